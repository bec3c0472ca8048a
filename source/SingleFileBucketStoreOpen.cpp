// Open and recovery of the single-file store.
//
// Design notes.
//
// Invariants of the store folder, kept by commit, compaction and recovery:
// (1) The current commit marker is the commitmark.<N> with the highest N whose
//     content is decimal; its content M is the committed length. The bytes
//     [0, M) of "registry.bin" are complete commit records; bytes beyond M
//     belong to an interrupted commit and are cut off at open.
// (2) A marker file is complete whenever its name exists: its text is written
//     to "pendingCommitmark", synced, renamed to the marker's name, and the
//     folder is synced.
// (3) The store file is synced before the marker that covers it is renamed in,
//     so a durable marker never covers bytes that are not durable.
// (4) "newCommitmark" is complete and durable before a compaction switch
//     begins, and it is the marker of "registry.bin.1".
// (5) The switch (SingleFileBucketStoreCommit.cpp) first removes every marker
//     but the current one, then, each step reaching the disk before the next:
//       a. registry.bin -> registry.bin.2   b. commitmark.N -> oldCommitmark
//       c. registry.bin.1 -> registry.bin   d. newCommitmark -> commitmark.1
//       e. delete registry.bin.2            f. delete oldCommitmark
//
// Where a crash leaves the folder, and the row of recoverFiles that repairs it
// ("bin", ".1", ".2" for the three store files, "new" for newCommitmark):
//   before a:       bin .1  -  new   row 2: drop .1 and new; the old file stays
//   after a or b:    -  .1 .2  new   row 4: c, remove stale markers, d, e
//   after c:        bin  - .2  new   row 3: remove stale markers, d, e, f
//   after d:        bin  - .2   -    row 3: e, f
//   after e:        bin  -  -   -    row 1: nothing (oldCommitmark may linger)
// Every repair step is followed by a folder sync, and each row is ordered so
// that a crash inside the repair leaves a state that a row repairs: the marker
// of the file that stays in force is moved in before anything else of the
// other file is deleted, and no stale marker with a higher number survives
// beside the commitmark.1 of a compacted file.
//
// (6) Bad input is reported, never repaired by guessing: a record failing its
//     checks, or a store file shorter than its committed length, makes open
//     fail with kStoreCorrupt before anything in the folder is cut or written.

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "SingleFileBucketStore.h"
#include "SingleFileBucketStoreFileSource.h"
#include "SingleFileBucketStoreStatus.h"
#include "StatusCodes.h"
#include "StoreFileOps.h"
#include "StoreFormat.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/GetFileSize.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/TextFile.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::BinaryFile;
using dovel::osdep::CriticalSection;
namespace os = dovel::osdep;

namespace {

// Reads a marker's content. False when it is not wholly decimal.
bool readMarker(const WStr& path, int64_t& length) {
    os::TextFile file;
    file.open(path, os::TextFile::ModeRead);
    const AStr line = file.readLine();
    // A second line means more than one number: not a marker's content.
    if (!file.readLine().empty()) return false;
    return parseMarkerText(line, length);
}

}  // namespace

void SingleFileBucketStore::open(uint32_t arg, StatusChain& status) {
    if (status.isFatal()) return;
    // The option table is read before the store's lock is taken: its lock is
    // never taken inside ours.
    const int64_t diskLimit = diskLimitBytes();
    CriticalSection::Guard guard(lock_);
    if (opened_) return;
    openArg_ = arg;
    CriticalSection::Guard folderGuard(folderLock());
    openFolder(diskLimit, status);
    noteFolderChange(opened_ && status.isNotFatal());
}

// The folder lock and the folder table are never destroyed: a store may be
// closed by a destructor that runs at process exit.
CriticalSection& SingleFileBucketStore::folderLock() {
    static CriticalSection* const section = new CriticalSection();
    return *section;
}

// One folder that stores of the process are on.
struct SingleFileBucketStore::FolderState {
    uint32_t stores = 0;   // stores joined
    uint64_t changes = 0;  // unique across folders: the value of the last change
};

std::map<std::pair<uint64_t, uint64_t>, SingleFileBucketStore::FolderState>& SingleFileBucketStore::folderStates() {
    static auto* const states = new std::map<std::pair<uint64_t, uint64_t>, FolderState>();
    return *states;
}

namespace {
// The source of FolderState::changes values; under the folder lock.
uint64_t nextFolderChange() {
    static uint64_t last = 0;
    return ++last;
}
}  // namespace

void SingleFileBucketStore::joinFolder() {
    leaveFolder();
    struct stat info;
    const AStr path(storeFolder_);
    if (os::fileSystemOps().stat(path.c_str(), &info) != 0) return;
    const std::pair<uint64_t, uint64_t> key(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
    FolderState& state = folderStates()[key];
    if (state.stores == 0) state.changes = nextFolderChange();
    ++state.stores;
    folderState_ = &state;
    folderChangeSeen_ = 0;
}

void SingleFileBucketStore::leaveFolder() noexcept {
    if (folderState_ == nullptr) return;
    if (--folderState_->stores == 0) {
        auto& states = folderStates();
        for (auto it = states.begin(); it != states.end(); ++it) {
            if (&it->second == folderState_) {
                states.erase(it);
                break;
            }
        }
    }
    folderState_ = nullptr;
}

void SingleFileBucketStore::noteFolderChange(bool seen) noexcept {
    if (folderState_ == nullptr) return;
    folderState_->changes = nextFolderChange();
    if (seen) folderChangeSeen_ = folderState_->changes;
}

void SingleFileBucketStore::openFolder(int64_t diskLimit, StatusChain& status) {
    try {
        joinFolder();
    } catch (...) {
        // Unidentified, the folder is checked before every commit.
    }
    scanCommitMarkers(status);
    if (status.isNotFatal()) recoverFiles(status);
    if (status.isNotFatal()) {
        StatusChain compactionStatus;
        const bool indexed = compact(compactionStatus, diskLimit);
        if (!(compactionStatus.isNotFatal() && indexed)) rebuildIndex(status);
    }
    if (status.isNotFatal()) {
        opened_ = true;
        return;
    }
    storeFile_.close();
    storeFileKnown_ = false;
    clearIndex();
}

void SingleFileBucketStore::rememberStoreFile() {
    storeFileKnown_ = false;
    struct stat info;
    const AStr path(storeFilePath_);
    if (os::fileSystemOps().stat(path.c_str(), &info) != 0) return;
    storeFileDevice_ = static_cast<uint64_t>(info.st_dev);
    storeFileInode_ = static_cast<uint64_t>(info.st_ino);
    storeFileKnown_ = true;
}

bool SingleFileBucketStore::isCurrent() {
    if (!storeFileKnown_) return false;
    // No store of the process changed the folder since this one last matched it.
    if (folderState_ != nullptr && folderState_->changes == folderChangeSeen_) return true;
    try {
        struct stat info;
        const AStr path(storeFilePath_);
        if (os::fileSystemOps().stat(path.c_str(), &info) != 0 ||
            static_cast<uint64_t>(info.st_dev) != storeFileDevice_ ||
            static_cast<uint64_t>(info.st_ino) != storeFileInode_)
            return false;
        // A new store's marker number is 0 while commitmark.1 holds "0".
        const int64_t current = markerNumber_ > 0 ? markerNumber_ : 1;
        int64_t length = 0;
        if (!os::fileExists(markerPath(current)) || !readMarker(markerPath(current), length) ||
            length != committedLength_)
            return false;
        if (os::fileExists(markerPath(current + 1))) return false;
        if (folderState_ != nullptr) folderChangeSeen_ = folderState_->changes;
        return true;
    } catch (...) {
        return false;
    }
}

void SingleFileBucketStore::scanCommitMarkers(StatusChain& status) {
    newMarkerPath_ = folderPath(kNewMarkerName);
    oldMarkerPath_ = folderPath(kOldMarkerName);
    try {
        struct Candidate {
            int64_t number;
            WStr path;
        };
        std::vector<Candidate> candidates;  // in listing order
        const dovel::Vector<WStr> listed = os::findFiles(folderPath(kMarkerPattern));
        for (uint32_t i = 0; i < listed.size(); ++i) {
            if (os::directoryExists(listed[i])) continue;
            const int64_t number = markerNumberOfPath(listed[i]);
            if (number < 0) {
                status.setCode(kMarkerNotANumber);
                return;
            }
            if (number > 0) candidates.push_back({number, listed[i]});
        }
        if (candidates.empty()) return;

        // The newest marker with a decimal content wins. Newer markers without
        // one are the torn leftovers of an interrupted commit. Nothing is
        // deleted before the winner has been read.
        std::vector<std::size_t> newestFirst(candidates.size());
        for (std::size_t i = 0; i < newestFirst.size(); ++i) newestFirst[i] = i;
        std::stable_sort(newestFirst.begin(), newestFirst.end(), [&](std::size_t a, std::size_t b) {
            return candidates[a].number > candidates[b].number;
        });
        std::size_t winner = candidates.size();
        int64_t length = 0;
        for (std::size_t i : newestFirst) {
            if (readMarker(candidates[i].path, length)) {
                winner = i;
                break;
            }
        }
        if (winner == candidates.size()) {
            status.setCode(kMarkerNotANumber);
            return;
        }
        const int64_t best = candidates[winner].number;
        for (const Candidate& c : candidates)
            if (c.number > best) os::deleteFile(c.path);

        // Older markers go as the listing meets a newer one, as they always have.
        int64_t running = 0;
        const WStr* runningPath = nullptr;
        for (const Candidate& c : candidates) {
            if (c.number > best || c.number <= running) continue;
            if (runningPath != nullptr) os::deleteFile(*runningPath);
            running = c.number;
            runningPath = &c.path;
        }
        markerNumber_ = best;
        committedLength_ = length;
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kOSError));
    }
}

void SingleFileBucketStore::removeMarkersExcept(int64_t keep) {
    const dovel::Vector<WStr> listed = os::findFiles(folderPath(kMarkerPattern));
    bool removed = false;
    for (uint32_t i = 0; i < listed.size(); ++i) {
        const int64_t number = markerNumberOfPath(listed[i]);
        if (number <= 0 || number == keep || os::directoryExists(listed[i])) continue;
        os::deleteFile(listed[i]);
        removed = true;
    }
    if (removed) syncFolder();
}

void SingleFileBucketStore::recoverFiles(StatusChain& status) {
    storeFilePath_ = folderPath(kStoreFileName);
    compactionFilePath_ = folderPath(kCompactionFileName);
    previousFilePath_ = folderPath(kPreviousFileName);
    sizeAtOpen_ = 0;
    try {
        if (os::fileExists(storeFilePath_))
            sizeAtOpen_ = os::GetFileSize(storeFilePath_);
        else
            failedLastRun_ = true;
        if (sizeAtOpen_ > 0 && sizeAtOpen_ != committedLength_) failedLastRun_ = true;

        const bool hasStore = os::fileExists(storeFilePath_);
        const bool hasCompacted = os::fileExists(compactionFilePath_);
        const bool hasPrevious = os::fileExists(previousFilePath_);
        const bool hasNewMarker = os::fileExists(newMarkerPath_);
        bool rescan = false;
        if (hasStore && hasCompacted) {
            // Row 2: the compaction was not switched in; drop it.
            os::deleteFile(compactionFilePath_);
            syncFolder();
            if (hasNewMarker) {
                os::deleteFile(newMarkerPath_);
                syncFolder();
            }
        } else if (hasStore && hasPrevious) {
            // Row 3: the compacted file is in place; finish the switch.
            if (hasNewMarker) {
                removeMarkersExcept(0);
                renameEntry(newMarkerPath_, markerPath(1));
                syncFolder();
                rescan = true;
            }
            os::deleteFile(previousFilePath_);
            syncFolder();
            if (deleteIfPresent(oldMarkerPath_)) syncFolder();
        } else if (!hasStore && hasCompacted && hasPrevious && hasNewMarker) {
            // Row 4: switched out but not in; complete the switch.
            renameEntry(compactionFilePath_, storeFilePath_);
            syncFolder();
            removeMarkersExcept(0);
            renameEntry(newMarkerPath_, markerPath(1));
            syncFolder();
            os::deleteFile(previousFilePath_);
            syncFolder();
            rescan = true;
        } else if (!hasStore && hasCompacted && hasPrevious) {
            // Row 5: no marker for the compacted file; restore the old one.
            if (os::fileExists(oldMarkerPath_)) {
                removeMarkersExcept(0);
                renameEntry(oldMarkerPath_, markerPath(1));
                syncFolder();
            }
            renameEntry(previousFilePath_, storeFilePath_);
            syncFolder();
            os::deleteFile(compactionFilePath_);
            syncFolder();
            rescan = true;
        }
        if (rescan) {
            // The markers found before the repair may be gone or stale.
            markerNumber_ = 0;
            committedLength_ = 0;
            scanCommitMarkers(status);
            if (status.isFatal()) return;
        }

        if (committedLength_ < 0 || committedLength_ > kMaxStoreFileSize) {
            status.setCode(kStoreCorrupt);
            return;
        }
        if (os::fileExists(storeFilePath_)) {
            sizeAtOpen_ = os::GetFileSize(storeFilePath_);
            // A file shorter than its committed length lost committed data.
            if (sizeAtOpen_ < committedLength_) {
                status.setCode(kStoreCorrupt);
                return;
            }
            storeFile_.open(storeFilePath_, BinaryFile::ReadWrite);
            rememberStoreFile();
        } else {
            if (committedLength_ > 0) {
                status.setCode(kStoreCorrupt);
                return;
            }
            storeFile_.open(storeFilePath_, BinaryFile::ReadWrite | BinaryFile::Truncate | BinaryFile::Create);
            rememberStoreFile();
            sizeAtOpen_ = 0;
        }
        if (sizeAtOpen_ > 0 && sizeAtOpen_ != committedLength_) {
            // The bytes of an interrupted commit.
            storeFile_.setSize(static_cast<int32_t>(committedLength_));
            storeFile_.sync();
        }
        if (sizeAtOpen_ == 0) {
            // A new store gets commitmark.1 holding "0"; the marker number
            // stays, so the first commit writes commitmark.1 again.
            writeCommitMarker(committedLength_, status);
        }
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
    }
}

int32_t SingleFileBucketStore::readAllRecords(std::vector<CommitRecordReader::Record>& records) {
    FileSource source(storeFile_);
    scanPosition_ = committedLength_;
    while (scanPosition_ > 0) {
        CommitRecordReader::Record record;
        const int32_t code = CommitRecordReader::read(source, scanPosition_, committedLength_, record);
        if (code != 0) return code;
        scanPosition_ = record.start;
        records.push_back(std::move(record));
    }
    return 0;
}

namespace {

// The index entries of `records` (newest first): the first event met for a
// digest decides, newest record first and a record's deletes before its
// puts; a delete puts the digest into `deleted`. `slots` ends up in
// ascending digest order.
void indexEntries(const std::vector<CommitRecordReader::Record>& records,
                  std::vector<SingleFileBucketStoreIndex::Slot>& slots, std::set<Digest>& deleted) {
    using Entry = SingleFileBucketStoreIndex::Entry;
    // A compacted record alone needs no sorting: its puts are in ascending
    // digest order.
    if (records.size() == 1 && records[0].deletes.empty()) {
        const std::vector<CommitRecordReader::PutEntry>& puts = records[0].puts;
        slots.reserve(puts.size());
        bool ascending = true;
        for (uint32_t i = 0; i < puts.size(); ++i) {
            if (i > 0 && !(puts[i - 1].digest < puts[i].digest)) {
                ascending = false;
                break;
            }
            slots.push_back({puts[i].digest, Entry{0, i, static_cast<uint64_t>(puts[i].dataPosition)}, true});
        }
        if (ascending) return;
        slots.clear();
    }
    struct Event {
        const Digest* digest;
        uint32_t order;
        bool isDelete;
        Entry entry;
    };
    std::size_t count = 0;
    for (const CommitRecordReader::Record& record : records) count += record.deletes.size() + record.puts.size();
    std::vector<Event> events;
    events.reserve(count);
    uint32_t n = 0;
    for (const CommitRecordReader::Record& record : records) {
        for (const Digest& digest : record.deletes)
            events.push_back({&digest, static_cast<uint32_t>(events.size()), true, Entry{}});
        uint32_t entry = 0;
        for (const CommitRecordReader::PutEntry& put : record.puts) {
            events.push_back({&put.digest, static_cast<uint32_t>(events.size()), false,
                              Entry{n, entry, static_cast<uint64_t>(put.dataPosition)}});
            ++entry;
        }
        ++n;
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (*a.digest < *b.digest) return true;
        if (*b.digest < *a.digest) return false;
        return a.order < b.order;
    });
    slots.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (i > 0 && *events[i - 1].digest == *event.digest) continue;
        if (event.isDelete)
            deleted.emplace_hint(deleted.end(), *event.digest);
        else
            slots.push_back({*event.digest, event.entry, true});
    }
}

}  // namespace

void SingleFileBucketStore::installIndex(const std::vector<CommitRecordReader::Record>& records) {
    std::vector<SingleFileBucketStoreIndex::Slot> slots;
    DeletedSet deleted;
    indexEntries(records, slots, deleted);
    RecordTable table;
    uint32_t n = 0;
    for (const CommitRecordReader::Record& record : records) {
        CommitRecordInfo info;
        info.recordNumber = n;
        info.start = record.start;
        info.trailerPosition = record.trailerPosition;
        info.directoryPosition = record.directory;
        info.dataStart = record.start + kRecordHeadSize;
        info.directoryEnd = record.end - kTrailerSize;
        info.length = record.end - record.start;
        info.previousDirectory = record.previousDirectory;
        info.putCount = record.putCount;
        info.deleteCount = record.deleteCount;
        info.directoryRepeat = record.directory;
        table.emplace_hint(table.end(), n, info);
        ++n;
    }
    SingleFileBucketStoreIndex index;
    index.assign(std::move(slots));
    index_.swap(index);
    deleted_.swap(deleted);
    recordTable_.swap(table);
    recordCount_ = n;
    indexComplete_ = true;
}

void SingleFileBucketStore::rebuildIndex(StatusChain& status) {
    if (status.isFatal()) return;
    CriticalSection::Guard guard(lock_);
    clearIndex();
    try {
        std::vector<CommitRecordReader::Record> records;
        const int32_t code = readAllRecords(records);
        if (code != 0) {
            status.setCode(code);
            return;
        }
        installIndex(records);
    } catch (...) {
        clearIndex();
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
    }
}

}  // namespace corvane
}  // namespace zemlo
