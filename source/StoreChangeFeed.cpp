#include "StoreChangeFeed.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>

#include "SingleFileBucketStoreStatus.h"
#include "StatusCodes.h"
#include "StoreFileSource.h"
#include "StoreFormat.h"
#include "zemlo/dovel/SerializedString.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::WStr;
using dovel::osdep::BinaryFile;

namespace {

// Offset of the full name in a bucket's serialized bytes: format version and
// bucket version come first.
constexpr uint32_t kNameOffset = 8;

}  // namespace

StoreChangeFeed::StoreChangeFeed(const WStr& folder, const WStr& name, bool subtree)
    : folder_(folder), name_(name), subtree_(subtree), nameDigest_(name) {
    const dovel::AStr path(dovel::osdep::combinePath(folder, WStr(StoreLockFile::kFileName)));
    lockFilePath_ = path.c_str();
    page_.reset(new StoreLockFile(lockFilePath_));
}

bool StoreChangeFeed::inScope(const WStr& name) const {
    if (name == name_) return true;
    if (!subtree_) return false;
    // Names compare as the registry compares them: without regard to case.
    const uint32_t length = name_.length();
    if (length == 1 && name_[0] == L'/') return true;
    return name.length() > length && name[length] == L'/' &&
           WStr::compareNoCase(name.c_str(), length, name_.c_str(), length) == 0;
}

bool StoreChangeFeed::openPublished(const StoreLockFile::State& state, uint32_t sequence, StoreFile& into) const {
    into.file.close();
    into.length = 0;
    try {
        into.file.open(dovel::osdep::combinePath(folder_, WStr(kStoreFileName)), BinaryFile::Read);
    } catch (...) {
        // A switch that began after the page was read moves the name away
        // for a moment: look again. Otherwise the open's failure stands.
        if (page_->sequence() != sequence) return false;
        throw;
    }
    return into.file.identity(into.device, into.inode) && into.device == state.device && into.inode == state.inode;
}

int32_t StoreChangeFeed::readRecords(StoreFile& file, int64_t from, int64_t to, std::vector<Record>& newestFirst) {
    StoreFileSource source(file.file);
    int64_t end = to;
    while (end > from) {
        Record record;
        const int32_t code = CommitRecordReader::readWhole(source, end, to, record);
        if (code != 0) return code;
        end = record.start;
        newestFirst.push_back(std::move(record));
    }
    return end == from ? 0 : kStoreCorrupt;
}

int32_t StoreChangeFeed::readTail(StoreFile& file, std::vector<Record>& oldestFirst) {
    StoreFileSource source(file.file);
    // Positioned reads only: moving the position to the end costs nothing.
    const int64_t size = file.file.seek(0, 2);
    if (size < 0) return kOSError;
    // The walk ends at the first record that is not whole and chained, as
    // the open's walk past the marker does; a read that fails ends the poll.
    for (int64_t start = file.length;;) {
        Record record;
        const int32_t code = CommitRecordReader::readWholeAt(source, start, size, record);
        if (code == kOSError) return code;
        if (code != 0) return 0;
        start = record.end;
        oldestFirst.push_back(std::move(record));
    }
}

bool StoreChangeFeed::readBlock(StoreFile& file, const Record& record, int64_t position, WStr& name,
                                Digest& content) {
    // The record's digest was checked: its blocks are as written, and a read
    // that fails is a failure of the poll, never a bucket skipped.
    StoreFileSource source(file.file);
    auto readFully = [&](uint8_t* into, uint32_t count, int64_t at) {
        for (uint32_t done = 0; done < count;) {
            const int32_t got = source.readAt(into + done, static_cast<int32_t>(count - done), at + done);
            if (got <= 0) dovel::osdep::throwPosixError("read " + file.file.path(), got < 0 ? errno : EIO);
            done += static_cast<uint32_t>(got);
        }
    };
    uint8_t lengthField[kBlockHeaderSize];
    if (position < record.start || position + kBlockHeaderSize > record.end) return false;
    readFully(lengthField, kBlockHeaderSize, position);
    const uint64_t length = getU64(lengthField);
    // A block of length 0 holds no bucket.
    if (length < kNameOffset || length > static_cast<uint64_t>(record.end - position - kBlockHeaderSize))
        return false;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    readFully(bytes.data(), static_cast<uint32_t>(length), position + kBlockHeaderSize);
    try {
        const uint8_t* cursor = bytes.data() + kNameOffset;
        dovel::deserialize(name, cursor, bytes.data() + bytes.size());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
    content = recordDigest(bytes.data(), static_cast<int64_t>(bytes.size()));
    return true;
}

bool StoreChangeFeed::putInScope(StoreFile& file, const Record& record, const CommitRecordReader::PutEntry& put,
                                 WStr& name, Digest& content) const {
    // A single bucket is found by its digest, without reading any block.
    if (!subtree_ && !(put.digest == nameDigest_)) return false;
    // The block must hold the bucket the entry names, as a read of it checks:
    // a block that holds another bucket changes neither.
    return readBlock(file, record, put.dataPosition, name, content) && inScope(name) && Digest(name) == put.digest;
}

const StoreChangeFeed::Known* StoreChangeFeed::Overlay::find(const Digest& digest) const {
    const auto changed = changes.find(digest);
    if (changed != changes.end()) return changed->second.live ? &changed->second : nullptr;
    const auto known = base.find(digest);
    return known == base.end() ? nullptr : &known->second;
}

void StoreChangeFeed::Overlay::applyTo(Table& table) noexcept {
    while (!changes.empty()) {
        auto node = changes.extract(changes.begin());
        const auto existing = table.find(node.key());
        if (!node.mapped().live) {
            if (existing != table.end()) table.erase(existing);
        } else if (existing != table.end()) {
            existing->second = std::move(node.mapped());
        } else {
            table.insert(std::move(node));
        }
    }
}

void StoreChangeFeed::applyRecord(StoreFile& file, const Record& record, uint64_t generation, Overlay& overlay,
                                  std::deque<Commit>& out) const {
    Commit commit;
    commit.generation = generation;
    for (const CommitRecordReader::PutEntry& put : record.puts) {
        WStr name;
        Digest content;
        if (!putInScope(file, record, put, name, content)) continue;
        commit.buckets.push_back({name, false});
        overlay.changes[put.digest] = Known{name, content, true};
    }
    for (const Digest& digest : record.deletes) {
        const Known* known = overlay.find(digest);
        if (known == nullptr) continue;
        commit.buckets.push_back({known->name, true});
        Known gone{known->name, Digest(), false};
        overlay.changes[digest] = std::move(gone);
    }
    if (!commit.buckets.empty()) out.push_back(std::move(commit));
}

void StoreChangeFeed::tableOf(StoreFile& file, const std::vector<Record>& newestFirst, Table& table) const {
    // The newest event of a digest decides; a record's deletes and puts never
    // name the same digest.
    std::set<Digest> decided;
    for (const Record& record : newestFirst) {
        for (const Digest& digest : record.deletes) decided.insert(digest);
        for (const CommitRecordReader::PutEntry& put : record.puts) {
            if (!decided.insert(put.digest).second) continue;
            WStr name;
            Digest content;
            if (putInScope(file, record, put, name, content)) table[put.digest] = Known{name, content};
        }
    }
}

void StoreChangeFeed::compare(const Table& before, const Table& after, uint64_t generation,
                              std::deque<Commit>& out) {
    Commit commit;
    commit.generation = generation;
    commit.resync = true;
    for (const auto& entry : after) {
        const auto old = before.find(entry.first);
        if (old == before.end() || !(old->second.content == entry.second.content))
            commit.buckets.push_back({entry.second.name, false});
    }
    for (const auto& entry : before)
        if (after.find(entry.first) == after.end()) commit.buckets.push_back({entry.second.name, true});
    if (!commit.buckets.empty()) out.push_back(std::move(commit));
}

void StoreChangeFeed::deliver(std::deque<Commit>& found, std::deque<Commit>& out) {
    const std::size_t before = out.size();
    try {
        for (Commit& commit : found) out.push_back(std::move(commit));
    } catch (...) {
        // All or nothing: the poll that read them fails and is repeated.
        while (out.size() > before) out.pop_back();
        throw;
    }
}

dovel::CaughtStatus StoreChangeFeed::start() {
    started_ = false;
    try {
        return statusOf(startFromPage());
    } catch (...) {
        return storeCodeOfCurrentException(kUnexpectedException);
    }
}

dovel::CaughtStatus StoreChangeFeed::poll(std::deque<Commit>& out) {
    if (!started_) return start();
    try {
        return statusOf(pollPage(out));
    } catch (...) {
        return storeCodeOfCurrentException(kUnexpectedException);
    }
}

dovel::CaughtStatus StoreChangeFeed::statusOf(int32_t code) const noexcept {
    const int error = errno;
    dovel::CaughtStatus caught(code);
    if (code != kOSError) return caught;
    try {
        const dovel::AStr path(dovel::osdep::combinePath(folder_, WStr(kStoreFileName)));
        setStatusFromErrno(caught.status(), error != 0 ? error : EIO, std::string("read ") + path.c_str());
    } catch (...) {
        // The code alone.
    }
    return caught;
}

int32_t StoreChangeFeed::startFromPage() {
    StoreLockFile::State state;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A change under way is waited for a little: a commit publishes
        // within milliseconds. A page left marked by a writer that died
        // stays so until the next writer repairs the folder; the feed
        // then starts at that writer's publish.
        for (int wait = 0; wait < 100 && (page_->sequence() & 1u) != 0; ++wait) ::usleep(1000);
        const uint32_t sequence = page_->sequence();
        if (!page_->read(state)) return 0;
        StoreFile file;
        std::vector<Record> records;
        if (!openPublished(state, sequence, file)) continue;  // the folder moved on while it was read
        const int32_t code = readRecords(file, 0, state.committedLength, records);
        if (page_->sequence() != sequence) continue;
        if (code != 0) return code;
        Table table;
        tableOf(file, records, table);
        takeOver(file, table, state);
        seenSequence_ = sequence;
        started_ = true;
        return 0;
    }
    // The folder changed all the time it was read: the next look starts.
    return 0;
}

int32_t StoreChangeFeed::followSwitch(const StoreLockFile::State& state, uint32_t sequence, std::deque<Commit>& out,
                                      bool& retry) {
    retry = false;
    StoreFile next;
    std::vector<Record> records;
    if (!openPublished(state, sequence, next)) {
        retry = true;  // switched again meanwhile
        return 0;
    }
    const int32_t code = readRecords(next, 0, state.committedLength, records);
    if (code != 0) {
        retry = page_->sequence() != sequence;
        return code;
    }
    std::deque<Commit> found;
    // A switch is rare: the tables here are whole copies.
    Table table = table_;
    uint64_t generation = generation_;
    if (next.device == current_.device && next.inode == current_.inode) {
        // The file the feed has, whose records did not add up from where the
        // feed stood: compare its whole state with what was reported.
        Table now;
        tableOf(next, records, now);
        compare(table, now, state.generation, found);
        records.clear();
        table.swap(now);
    } else if (current_.file.isOpen()) {
        // The commits the old file gained before it was switched out.
        std::vector<Record> tail;
        const int32_t tailCode = readTail(current_, tail);
        if (tailCode != 0) return tailCode;
        Overlay overlay{table, {}};
        for (const Record& record : tail) applyRecord(current_, record, ++generation, overlay, found);
        overlay.applyTo(table);
    }
    // The new file's first record is the state it started with: after one
    // compaction, the state the old file ended with.
    const uint64_t appended = records.empty() ? 0 : records.size() - 1;
    const uint64_t atFirst = state.generation >= appended ? state.generation - appended : 0;
    if (!records.empty()) {
        Table first;
        tableOf(next, std::vector<Record>(records.end() - 1, records.end()), first);
        compare(table, first, std::max(atFirst, generation), found);
        table.swap(first);
    }
    uint64_t recordGeneration = atFirst;
    Overlay overlay{table, {}};
    for (auto record = records.rbegin() + (records.empty() ? 0 : 1); record != records.rend(); ++record)
        applyRecord(next, *record, ++recordGeneration, overlay, found);
    overlay.applyTo(table);

    deliver(found, out);
    takeOver(next, table, state);
    return 0;
}

void StoreChangeFeed::takeOver(StoreFile& file, Table& table, const StoreLockFile::State& state) noexcept {
    current_.file.swap(file.file);
    current_.device = file.device;
    current_.inode = file.inode;
    current_.length = state.committedLength;
    table_.swap(table);
    generation_ = state.generation;
}

int32_t StoreChangeFeed::pollPage(std::deque<Commit>& out) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint32_t sequence = page_->sequence();
        // Odd: a change is under way (or its holder died, and the next
        // writer repairs and publishes); its publish wakes the watchers.
        if ((sequence & 1u) != 0 || (sequence == seenSequence_ && page_->generation() == generation_)) return 0;
        StoreLockFile::State state;
        if (!page_->read(state)) continue;
        const bool sameFile = state.device == current_.device && state.inode == current_.inode;
        // The file only grows until a compaction replaces it: a page that
        // names it with fewer bytes than the feed has read is stale (or
        // torn), as the store's own catch-up takes it. It is no news; the
        // next publish is looked at.
        if (sameFile && state.committedLength < current_.length) return 0;
        if (sameFile) {
            std::vector<Record> records;
            const int32_t code = readRecords(current_, current_.length, state.committedLength, records);
            if (code == 0) {
                std::deque<Commit> found;
                Overlay overlay{table_, {}};
                const uint64_t count = records.size();
                uint64_t generation = state.generation >= count ? state.generation - count : 0;
                generation = std::max(generation, generation_);
                for (auto record = records.rbegin(); record != records.rend(); ++record)
                    applyRecord(current_, *record, ++generation, overlay, found);
                deliver(found, out);
                overlay.applyTo(table_);
                current_.length = state.committedLength;
                generation_ = state.generation;
                seenSequence_ = sequence;
                return 0;
            }
            if (page_->sequence() != sequence) continue;
            // A failing read: the next poll looks again.
            if (code == kOSError || code == kOutOfMemory) return code;
            // The page names this file but its records do not add up:
            // read the folder afresh and compare.
        }
        bool retry = false;
        const int32_t code = followSwitch(state, sequence, out, retry);
        if (retry) continue;
        if (code == 0) seenSequence_ = sequence;
        return code;
    }
    return 0;
}

}  // namespace corvane
}  // namespace zemlo
