/*
 * Loads the committed part of the store file into memory and walks it backwards, the start of each
 * record serving as the end of the next older one. StoreCheck::run picks the commit marker, reads
 * the bytes and drives RecordWalk, which checks one record per call and collects the newest
 * surviving version of each bucket. unreachable then follows the child digests through that
 * collection. The first damage in a record throws through damage(), so later steps rely on the
 * bounds that earlier ones proved. The newest-to-oldest order matters, because the first put or
 * delete seen for a digest decides it.
 */
#include "StoreCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "Bucket.h"
#include "CommitRecordReader.h"
#include "StatusNames.h"
#include "StoreFormat.h"
#include "TextCodec.h"
#include "RegistryValues.h"
#include "ToolError.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/path.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::AStr;
using zemlo::dovel::WStr;

namespace {

const char k_StoreFile[] = "registry.bin";

// The names the store creates or replaces in its folder. Another kind of
// entry under one of them (a directory named "pendingCommitmark", a symlink
// named "registry.bin") makes the store's writes, or every open, fail.
const char* const k_StoreFileNames[] = {"registry.bin",  "registry.bin.1",    "registry.bin.2", "newCommitmark",
                                        "oldCommitmark", "pendingCommitmark", "registryLock"};

// Compares whole names, so numbered markers such as commitmark.7 do not match here; run recognises
// those by pattern.
bool isStoreFileName(const std::string& name) {
    for (const char* storeName : k_StoreFileNames)
        if (name == storeName) return true;
    return false;
}

// "a directory", "a symbolic link", ...: what an entry that is not a regular
// file is, as its own type says (links are not followed).
const char* kindOfEntry(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::directory: return "a directory";
        case file_type::symlink: return "a symbolic link";
        case file_type::fifo: return "a FIFO";
        case file_type::socket: return "a socket";
        case file_type::block:
        case file_type::character: return "a device";
        // Also covers an entry whose type could not be read, since symlink_status with an error
        // code then returns a type that has no case here.
        default: return "not a regular file";
    }
}

// Offsets are absolute positions in the named file. Because it does not return, code after a
// failed test may take the tested condition as met.
[[noreturn]] void damage(const std::string& file, int64_t offset, const std::string& what) {
    throw ToolError(kExitNotFound, file + ": offset " + std::to_string(offset) + ": " + what);
}

// The bytes of the regular file at `path`, opened without following a
// symlink and without waiting (the open of a FIFO waits for a writer).
std::string readFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ToolError(kExitNotFound, path.string() + ": cannot be read");
    struct stat info;
    // The type is taken from the open descriptor, so it describes the very file that is read
    // below, even if the name was given to another entry since the folder was listed.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ToolError(kExitNotFound, path.string() + ": not a regular file");
    }
    std::string bytes;
    char chunk[65536];
    // Declared outside the loop because its last value tells the two endings apart: 0 is the end
    // of the file, -1 a read error, after which the partial bytes are dropped.
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    if (got < 0) throw ToolError(kExitNotFound, path.string() + ": cannot be read");
    return bytes;
}

WStr byteText(const std::string& bytes) {
    std::u16string units;
    // Going through unsigned char keeps bytes from 0x80 up in the range of one byte; a signed char
    // 0xE9 would widen to 0xFFE9.
    for (unsigned char byte : bytes) units += static_cast<char16_t>(byte);
    return toWStr(units);
}

// The store file's committed bytes, for the library's record reader.
class MemorySource : public CommitRecordReader::Source {
public:
    explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // Gives -1 for a negative argument, 0 at or past the end, and a short count near the end: with
    // 100 bytes, position 90 and count 20 it copies 10.
    int32_t readAt(uint8_t* buffer, int32_t count, int64_t position) override {
        if (position < 0 || count < 0) return -1;
        if (position >= static_cast<int64_t>(bytes_.size())) return 0;
        const int64_t available = static_cast<int64_t>(bytes_.size()) - position;
        // The comparison is made in 64 bits, and the cast is reached when the remainder is smaller
        // than count, so it fits in 32 bits.
        const int32_t n = available < count ? static_cast<int32_t>(available) : count;
        std::memcpy(buffer, bytes_.data() + position, static_cast<std::size_t>(n));
        return n;
    }

private:
    // A reference, not a copy: the vector must outlive this object.
    const std::vector<uint8_t>& bytes_;
};

struct Totals {
    uint64_t records = 0;
    // Counts put entries over the whole walk, so a bucket put in three records counts three times.
    uint64_t buckets = 0;
    uint64_t deletes = 0;
};

// The newest version of a stored bucket: its name and the digests of the
// children it links (Bucket::isChildReference).
struct StoredBucket {
    std::u16string name;
    // May hold digests of buckets that are not stored; unreachable skips those.
    std::vector<Digest> children;
};
using StoredBuckets = std::map<Digest, StoredBucket>;

// One instance serves one walk over one store, since what it learns from newer records decides how
// it treats older ones.
class RecordWalk {
public:
    explicit RecordWalk(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // Checks the record that ends at `end`; returns its start. Records are
    // checked newest first.
    int64_t checkRecord(int64_t end, Totals& totals);
    // Every bucket the checked records leave stored.
    const StoredBuckets& stored() const { return stored_; }

private:
    // Does no bounds check: the caller must have shown that eight bytes lie at `at`. A stored
    // value above the signed 64-bit range comes out negative, which the lower limits in the checks
    // then refuse.
    int64_t u64(int64_t at) const { return static_cast<int64_t>(getU64(bytes_.data() + at)); }
    uint32_t u32(int64_t at) const { return getU32(bytes_.data() + at); }
    void checkPuts(int64_t start, int64_t directory, uint32_t puts, std::set<Digest>& digests, Totals& totals);
    void checkBucket(int64_t entry, int64_t block, uint64_t length, const Digest& digest, Bucket& bucket);
    // Records the put of `bucket` when no newer record put or deleted it.
    void keepNewest(const Digest& digest, Bucket& bucket);

    const std::vector<uint8_t>& bytes_;
    // The digests a newer record already put or deleted.
    std::set<Digest> decided_;
    StoredBuckets stored_;
};

void RecordWalk::keepNewest(const Digest& digest, Bucket& bucket) {
    // A digest already in the set was settled by a newer record, so this older put is left out. If
    // record 3 deletes a bucket that record 1 put, the walk meets the delete first and the put is
    // not kept.
    if (!decided_.insert(digest).second) return;
    StoredBucket& kept = stored_[digest];
    const WStr name = bucket.getFullName();
    kept.name = fromWStr(name);
    zemlo::dovel::StatusChain status;
    int32_t handle = bucket.allocateIteratorHandle();
    WStr key;
    zemlo::dovel::SmartPtr<IBucketValue> value;
    // Tests for null before dereferencing the value. The key of a child reference becomes a digest
    // through the same constructor that unreachable uses on "/", so the two can be compared with
    // stored digests.
    for (bool more = bucket.getFirst(key, value, handle, status); more;
         more = bucket.getNext(key, value, handle, status))
        if (!value.isNull() && Bucket::isChildReference(name, key, *value)) kept.children.push_back(Digest(key));
    // The handle was allocated from this bucket above and is given back once the loop has ended.
    bucket.freeIteratorHandle(handle);
}

int64_t RecordWalk::checkRecord(int64_t end, Totals& totals) {
    // Must come first: the fields read below at fixed distances from the end are inside the buffer
    // only if a smallest record fits. Stray bytes left at the front of the file also end up here.
    if (end < static_cast<int64_t>(kMinimumRecordSize))
        damage(k_StoreFile, 0, "the " + std::to_string(end) + " bytes before offset " + std::to_string(end) +
                                   " cannot hold a commit record (at least " + std::to_string(kMinimumRecordSize) +
                                   " bytes)");
    if (std::memcmp(bytes_.data() + end - kEndMarkSize, SFBS_EOB_MARK, kEndMarkSize) != 0)
        damage(k_StoreFile, end - kEndMarkSize, "the end mark of the record ending at " + std::to_string(end) +
                                                    " is missing");
    const int64_t startField = end - kEndMarkSize - 8;
    const int64_t start = u64(startField);
    // The sign is tested before the subtraction, which could overflow for a hugely negative start.
    // The minimum distance also makes every call return a lower position, so the loop in run comes
    // to an end.
    if (start < 0 || end - start < static_cast<int64_t>(kMinimumRecordSize))
        damage(k_StoreFile, startField, "record start " + std::to_string(start) + " does not lie at least " +
                                            std::to_string(kMinimumRecordSize) + " bytes before the record end " +
                                            std::to_string(end));
    const int64_t digestAt = end - kTrailerSize;
    // The record's first field and its start field must point at each other, so a wrong start that
    // happens to lie in range is still noticed.
    const int64_t trailer = u64(start);
    if (trailer != startField)
        damage(k_StoreFile, startField, "record start " + std::to_string(start) + " and the trailer position " +
                                            std::to_string(trailer) + " at offset " + std::to_string(start) +
                                            " disagree (it should be " + std::to_string(startField) + ")");
    const int64_t directory = u64(start + 8);
    // The directory ends just before the record digest with its own
    // position repeated; the record digest does not cover that field's last
    // byte, so it is compared here.
    const int64_t repeatedAt = digestAt - kDirectoryTailSize;
    const int64_t repeated = u64(repeatedAt);
    if (repeated != directory)
        damage(k_StoreFile, repeatedAt, "repeated directory position " + std::to_string(repeated) + " differs from " +
                                            std::to_string(directory) + " named by the record start at offset " +
                                            std::to_string(start + 8));
    // Leaves room for the directory's head and tail, which keeps the reads of the previous
    // position and of both entry counts inside the record.
    if (directory < start + static_cast<int64_t>(kRecordHeadSize) ||
        directory > digestAt - static_cast<int64_t>(kDirectoryHeadSize + kDirectoryTailSize))
        damage(k_StoreFile, start + 8, "directory position " + std::to_string(directory) + " lies outside the record " +
                                           std::to_string(start) + ".." + std::to_string(end));
    // Tests the range alone, and 0 and the record's own start both pass. The walk moves by record
    // starts and does not follow this link.
    const int64_t previous = u64(directory);
    if (previous < 0 || previous > start)
        damage(k_StoreFile, directory, "previous directory position " + std::to_string(previous) +
                                           " lies beyond the record start " + std::to_string(start));
    const uint32_t puts = u32(directory + 8);
    const uint32_t deletes = u32(directory + 12);
    // Widened to 64 bits before multiplying, as a count can be as large as 4294967295. Once the
    // sum equals the digest's position, each put and delete entry is known to lie inside the
    // record, and the loops below index them without further tests.
    const int64_t directoryEnd = directory + kDirectoryHeadSize + int64_t(kPutEntrySize) * puts +
                                 int64_t(kDeleteEntrySize) * deletes + kDirectoryTailSize;
    if (directoryEnd != digestAt)
        damage(k_StoreFile, directory + 8, std::to_string(puts) + " put and " + std::to_string(deletes) +
                                               " delete entries do not end the directory at the record digest (offset " +
                                               std::to_string(digestAt) + ")");
    // The length stops one byte short of the digest: with start 1000 and the digest at 1200, 199
    // bytes are hashed, 1000 to 1198.
    const Digest computed = recordDigest(bytes_.data() + start, directoryEnd - 1 - start);
    const uint8_t* storedAt = bytes_.data() + digestAt;
    const Digest stored(storedAt, bytes_.data() + bytes_.size());
    if (!(computed == stored))
        damage(k_StoreFile, start, "the record digest of record " + std::to_string(start) + ".." + std::to_string(end) +
                                       " (stored at offset " + std::to_string(digestAt) + ") does not match its bytes");
    // Holds this record's digests alone, shared by puts and deletes so that a clash between the
    // two shows. Repeats across records are normal and are handled by decided_ instead.
    std::set<Digest> digests;
    // Runs before the deletes because it fills the set against which they are compared.
    checkPuts(start, directory, puts, digests, totals);
    const int64_t deleteEntries = directory + kDirectoryHeadSize + int64_t(kPutEntrySize) * puts;
    for (uint32_t i = 0; i < deletes; ++i) {
        const uint8_t* at = bytes_.data() + deleteEntries + int64_t(kDeleteEntrySize) * i;
        const Digest deleted(at, at + Digest::kSize);
        if (!digests.insert(deleted).second)
            damage(k_StoreFile, deleteEntries + int64_t(kDeleteEntrySize) * i,
                   "a deleted digest is also put or deleted elsewhere in the record");
        // Marks the digest as settled without storing a bucket, so that an older put of it is
        // ignored later. If a newer record has already decided it, this changes nothing.
        decided_.insert(deleted);
    }
    MemorySource source(bytes_);
    CommitRecordReader::Record record;
    // Comes after the checks above because a refusal here yields a status code without an offset,
    // while they can name the exact field.
    const int32_t code = CommitRecordReader::read(source, end, static_cast<int64_t>(bytes_.size()), record);
    if (code != 0)
        damage(k_StoreFile, start, std::string("the store's record reader refuses record ") + std::to_string(start) +
                                       ".." + std::to_string(end) + " (" + statusName(code) + ")");
    ++totals.records;
    totals.deletes += deletes;
    // Becomes the end of the next older record; 0 means that the front of the file was reached.
    return start;
}

void RecordWalk::checkPuts(int64_t start, int64_t directory, uint32_t puts, std::set<Digest>& digests,
                           Totals& totals) {
    for (uint32_t i = 0; i < puts; ++i) {
        const int64_t entry = directory + kDirectoryHeadSize + int64_t(kPutEntrySize) * i;
        const uint8_t* at = bytes_.data() + entry;
        const Digest digest(at, at + Digest::kSize);
        if (!digests.insert(digest).second)
            damage(k_StoreFile, entry, "the record puts this digest more than once");
        // An entry is a digest followed by the absolute position of its data block, which in turn
        // starts with its length.
        const int64_t block = u64(entry + Digest::kSize);
        // The upper limit leaves room for the block header, so the length can be read next. The
        // lower limit also catches negative positions.
        if (block < start + static_cast<int64_t>(kRecordHeadSize) ||
            block > directory - static_cast<int64_t>(kBlockHeaderSize))
            damage(k_StoreFile, entry + Digest::kSize, "data block position " + std::to_string(block) +
                                                           " lies outside the data area " +
                                                           std::to_string(start + kRecordHeadSize) + ".." +
                                                           std::to_string(directory));
        const uint64_t length = getU64(bytes_.data() + block);
        // The position check above keeps the subtraction from going below zero, so the unsigned
        // comparison also catches huge lengths. A block at 400 with the directory at 500 may hold
        // at most 100 bytes less the header.
        if (length == 0 || length > static_cast<uint64_t>(directory - block - kBlockHeaderSize))
            damage(k_StoreFile, block, "data block length " + std::to_string(length) +
                                           " does not fit before the directory at " + std::to_string(directory));
        Bucket bucket;
        checkBucket(entry, block, length, digest, bucket);
        // Follows checkBucket because it files the bucket under this digest, which has to be
        // proven to belong to the bucket's name first.
        keepNewest(digest, bucket);
        ++totals.buckets;
    }
}

void RecordWalk::checkBucket(int64_t entry, int64_t block, uint64_t length, const Digest& digest, Bucket& bucket) {
    const uint8_t* first = bytes_.data() + block + kBlockHeaderSize;
    const uint8_t* cursor = first;
    try {
        // Advances cursor past what it consumed; the limit is the end of this block, not of the
        // file.
        bucket.deserialize(cursor, first + length);
    } catch (const zemlo::dovel::exception::Exception& error) {
        damage(k_StoreFile, block + kBlockHeaderSize,
               std::string("the bucket in this data block does not deserialise (") + error.what() + ")");
    }
    // Catches bytes left over behind a bucket that deserialised without an exception.
    if (static_cast<uint64_t>(cursor - first) != length)
        damage(k_StoreFile, block + kBlockHeaderSize, "the bucket record is " + std::to_string(cursor - first) +
                                                          " bytes long, its data block " + std::to_string(length));
    // Ties the entry to the bucket's name. Child references are looked up by digest, so a wrong
    // one would put the bucket in the wrong place in the tree.
    if (!(bucket.getDigest() == digest))
        damage(k_StoreFile, entry, "the put entry's digest is not the digest of the name of its bucket " +
                                       quoteUnits(fromWStr(bucket.getFullName())));
}

// The names of the stored buckets that no walk from the root through child
// references reaches, in name order.
std::vector<std::u16string> unreachable(const StoredBuckets& stored) {
    std::set<Digest> reached;
    std::deque<Digest> next;
    const Digest root(WStr("/"));
    // Without a stored root nothing is reached, and every stored bucket is reported. A store with
    // no buckets gives an empty list.
    if (stored.count(root) != 0) {
        reached.insert(root);
        next.push_back(root);
    }
    while (!next.empty()) {
        // Needs no test against end(), because a digest is queued only after it was found in
        // stored.
        const auto found = stored.find(next.front());
        next.pop_front();
        // Marking a child as reached when it is queued means that it is queued once, so shared
        // children and cycles do not keep the loop running. A reference to a bucket that is not
        // stored is passed over.
        for (const Digest& child : found->second.children)
            if (stored.count(child) != 0 && reached.insert(child).second) next.push_back(child);
    }
    std::vector<std::u16string> names;
    for (const auto& bucket : stored)
        if (reached.count(bucket.first) == 0) names.push_back(bucket.second.name);
    // The map is ordered by digest; sorting by name gives a stable listing and decides which
    // bucket the final error names as the first.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void StoreCheck::run(const std::string& folderText, std::ostream& out) {
    namespace fs = std::filesystem;
    const fs::path folder(folderText);
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw ToolError(kExitNotFound, folderText + ": no such store folder");
    out << "store folder " << folderText << '\n';

    std::string markerName;
    int64_t markerNumber = -1;  // a new store's marker is commitmark.0
    std::vector<std::string> olderMarkers;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Looks at the entry itself, so a link to a regular file still counts as a link.
        const std::filesystem::file_type type = entry.symlink_status(error).type();
        if (type != std::filesystem::file_type::regular) {
            if (isStoreFileName(name))
                throw ToolError(kExitNotFound, name + ": is " + kindOfEntry(type) +
                                                   ", not a regular file: the store cannot write it");
            if (zemlo::dovel::osdep::fileNameMatches(name.c_str(), "commitmark.*"))
                out << "note: " << name << " is " << kindOfEntry(type) << ", not a commit marker, and is ignored\n";
            continue;
        }
        if (name == "newCommitmark" || name == "oldCommitmark" || name == "registry.bin.1" || name == "registry.bin.2")
            out << "note: " << name << " is left from an interrupted compaction; the next open completes or discards it\n";
        if (!zemlo::dovel::osdep::fileNameMatches(name.c_str(), "commitmark.*")) continue;
        const int64_t number = markerNumberOfPath(byteText(name));
        if (number < 0) {
            out << "note: " << name << " is not a numbered commit marker and is ignored\n";
            continue;
        }
        // The folder is listed in no particular order, so the highest number so far is kept. For
        // markers 3, 5, 4 the 3 is taken first, 5 displaces it to the older ones, and 4 goes there
        // directly.
        if (number > markerNumber) {
            if (!markerName.empty()) olderMarkers.push_back(markerName);
            markerName = name;
            markerNumber = number;
        } else {
            olderMarkers.push_back(name);
        }
    }
    // Printed after the scan, since it is not known before then which marker is the current one.
    for (const std::string& name : olderMarkers)
        out << "note: " << name << " is an older commit marker; the next open deletes it\n";

    const fs::path storePath = folder / k_StoreFile;
    const bool haveStore = fs::exists(storePath, error);
    if (markerName.empty()) {
        // Bytes without a marker are damage, whereas an absent or empty store file means that
        // there is no store here.
        if (haveStore && fs::file_size(storePath, error) > 0)
            damage(k_StoreFile, 0, "the store file has no commit marker (commitmark.N) beside it");
        throw ToolError(kExitNotFound, folderText + ": no store here (no commit marker)");
    }
    int64_t committed = 0;
    if (!parseMarkerText(AStr(readFile(folder / markerName).c_str()), committed))
        damage(markerName, 0, "the marker does not hold a decimal length");
    out << markerName << ": committed length " << committed << '\n';
    if (committed > kMaxStoreFileSize)
        damage(markerName, 0, "the committed length exceeds the largest store file (" +
                                  std::to_string(kMaxStoreFileSize) + " bytes)");
    // A committed length of 0 without a store file is accepted: no record has to be there.
    if (committed > 0 && !haveStore) damage(k_StoreFile, 0, "the store file is missing");
    std::vector<uint8_t> bytes;
    if (haveStore) {
        const std::string content = readFile(storePath);
        if (static_cast<int64_t>(content.size()) < committed)
            damage(k_StoreFile, static_cast<int64_t>(content.size()),
                   "the file ends before the committed length " + std::to_string(committed));
        if (static_cast<int64_t>(content.size()) > committed)
            out << "note: " << k_StoreFile << " holds " << (static_cast<int64_t>(content.size()) - committed)
                << " bytes after the committed length (whole records the next open takes as committed, "
                   "or an interrupted commit it cuts off)\n";
        // Leaves out the bytes after the committed length, so no check sees them. The size test
        // above keeps the end of this range inside the content.
        bytes.assign(content.begin(), content.begin() + committed);
    }

    Totals totals;
    // Keeps a reference to bytes, which must not change from here on.
    RecordWalk walk(bytes);
    // With a committed length of 900 and records 0..400 and 400..900, the calls return 400 and
    // then 0. The loop does not run for a length of 0.
    for (int64_t end = committed; end > 0;) end = walk.checkRecord(end, totals);
    out << k_StoreFile << ": " << totals.records << " commit records, " << totals.buckets << " bucket records, "
        << totals.deletes << " deletions checked\n";
    // Readable, yet out of reach of every walk of the tree: tree, export and
    // rm of a parent never see them.
    const std::vector<std::u16string> lost = unreachable(walk.stored());
    // Lists every lost bucket before the throw, whose message names just the first.
    for (const std::u16string& name : lost) out << "unreachable: " << quoteUnits(name) << '\n';
    if (!lost.empty())
        throw ToolError(kExitNotFound, std::string(k_StoreFile) + ": " + std::to_string(lost.size()) +
                                           " stored buckets that no walk from the root reaches (the first: " +
                                           quoteUnits(lost.front()) + "); tree and export leave them out");
    out << "sound\n";
}

}  // namespace corvane_tool
