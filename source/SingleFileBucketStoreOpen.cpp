// Open and recovery of the single-file store.
//
// Design notes.
//
// Invariants of the store folder, kept by commit, compaction and recovery:
// (1) A commit is durable once its record is synced: the record proves by
//     itself that it was written whole (it starts where the record before it
//     ends, its framing is within the file, its end mark is there, its digest
//     matches). The current commit marker, the commitmark.<N> with the highest
//     N whose content is decimal (a new store's is commitmark.0), gives a
//     length M known to be committed: the bytes [0, M) are complete records.
//     Every whole, chained record past M is committed too (its marker did not
//     reach the disk); the first record past M that is not, and every byte
//     after it, belongs to an interrupted commit and is cut off at open, which
//     then syncs the store file (the records' writer may have died inside its
//     sync) and writes the marker of the records it took, durably.
// (2) A marker file is never seen half-written: its text goes into a new file
//     "pendingCommitmark", which is renamed to the marker's name. Markers
//     that an open or a compaction writes are synced with their folder; a
//     commit's marker is not (after a power loss it may be missing or empty,
//     which makes it a marker without a decimal content, or the old one may
//     still be there: either way the walk of (1) finds the record).
// (3) The store file is synced before any marker that covers it is renamed
//     in, so a marker never covers bytes that are not durable.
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
//   after a or b:    -  .1 .2  new   row 4: c, remove stale markers, d, e, f
//   after c:        bin  - .2  new   row 3: remove stale markers, d, e, f
//   after d:        bin  - .2   -    row 3: e, f
//   after e:        bin  -  -   -    row 1: nothing (oldCommitmark may linger)
// Every repair step is followed by a folder sync, and each row is ordered so
// that a crash inside the repair leaves a state that a row repairs: the marker
// of the file that stays in force is moved in before anything else of the
// other file is deleted, and no stale marker with a higher number survives
// beside the commitmark.1 of a compacted file.
//
// (6) An open that fails changes nothing in the folder. It first decides, by
//     reading only, which marker is current, which row below applies and so
//     which file stays in force with which committed length; then it checks
//     every record of that file up to that length (framing and record digest).
//     Only when all of that is good does it delete, move or cut anything,
//     and before the first such step it makes what it found durable (the
//     file in force, the marker it keeps or moves in, the folder's entries):
//     a dead writer's unsynced renames must not be lost under a repair step
//     that builds on them. A repair that fails leaves the folder to the next
//     writer: the open serves what it checked, as found, with a remark.
//     Bad input is reported, never repaired by guessing: a record failing its
//     checks, a store file shorter than its committed length, a non-empty
//     store file without any marker, or a folder that cannot be listed makes
//     open fail (kStoreCorrupt, kOSError) with the folder as it was.
// (7) A marker is a regular file named "commitmark." and decimal digits,
//     nothing else; any other name, and any entry of such a name that is not
//     a regular file (a folder, a FIFO, a symlink), is never opened, never
//     deleted and decides nothing.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "BufferedRecordSource.h"
#include "NewestEntries.h"
#include "SingleFileBucketStore.h"
#include "SingleFileBucketStoreFileSource.h"
#include "SingleFileBucketStoreOpenPlan.h"
#include "SingleFileBucketStoreStatus.h"
#include "SingleFileBucketStoreWriterHold.h"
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

// Syncs the regular file at `path` (its content and size). Throws PosixError.
void syncFile(const WStr& path) {
    const AStr name(path);
    os::FileSystemOps& ops = os::fileSystemOps();
    const int fd = ops.open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) os::throwOpenError(std::string("open ") + name.c_str(), errno);
    const bool synced = ops.fsync(fd) == 0;
    const int error = errno;
    ops.close(fd);
    if (!synced) os::throwPosixError(std::string("fsync ") + name.c_str(), error);
}

// Whether the folder entry `path` is a regular file, looked at through a
// descriptor of the entry itself (O_PATH), which follows no symlink and does
// not open the file for reading (the open of a FIFO waits for a writer).
// False when it is absent; throws PosixError when it cannot be looked at.
bool isRegularEntry(const WStr& path) {
    const AStr name(path);
    os::FileSystemOps& ops = os::fileSystemOps();
    const int fd = ops.open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        os::throwPosixError(std::string("look at ") + name.c_str(), errno);
    }
    struct stat info;
    const bool looked = ops.fstat(fd, &info) == 0;
    const int error = errno;
    ops.close(fd);
    if (!looked) os::throwPosixError(std::string("look at ") + name.c_str(), error);
    return S_ISREG(info.st_mode);
}

}  // namespace

void SingleFileBucketStore::open(uint32_t arg, StatusChain& status) {
    if (status.isFatal()) return;
    CriticalSection::Guard guard(lock_);
    if (opened_) return;
    openArg_ = arg;
    CriticalSection::Guard folderGuard(folderLock());
    openFolder(status, kOpenAsFound);
    // The owner starts from what this open found: nothing is news to it.
    changed_.clear();
    everythingChanged_ = false;
    hasChanges_ = false;
}

void SingleFileBucketStore::openFolder(StatusChain& status, RepairFailure onRepairFailure) {
    try {
        if (folderState_ == nullptr) joinFolder();
        StoreLockFile& file = *lockFile_.load();
        if (!file.acquire(false)) {
            // Another process holds the writer lock, perhaps for a long
            // session: open what it has committed, changing nothing, unless
            // the folder needs a repair (then wait for the lock).
            if (adoptFolderAsIs()) {
                openedAsIs();
                return;
            }
            // A process that may only read never takes the writer lock: it
            // reads the folder as found and leaves the repair to a writer.
            if (!file.writable()) {
                openReadOnlyAsFound(status);
                return;
            }
            // Also when the folder changed while it was read, or does not add
            // up: the open under the lock finds out, and reports what it finds.
            file.acquire(true);
        }
        WriterHold hold(file, WriterHold::kAlreadyHeld);
        openFolderLocked(status, onRepairFailure);
    } catch (...) {
        // The folder's lock file cannot be opened or locked.
        status.setCode(storeCodeOfCurrentException(kOSError));
        forgetOpenState();
    }
}

void SingleFileBucketStore::openFolderLocked(StatusChain& status, RepairFailure onRepairFailure) {
    // An open adds no commit: it carries the folder's generation on, also
    // from a page that a holder who died left marked as changing.
    StoreLockFile::State page;
    bool pageRead = false;
    if (StoreLockFile* file = lockFile_.load()) pageRead = file->readHeld(page);
    if (pageRead) generation_ = page.generation;
    // A second pass runs when the first one's repair or compaction switch
    // failed half way (a failing system call): the folder is then in a state
    // that a repair finishes, and the second pass repairs it as an open
    // after a crash would. Only that pass's failure is reported.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<CommitRecordReader::Record> records;
        StatusChain passStatus;
        bool repairing = false;
        OpenPlan plan;
        try {
            scanCommitMarkers(plan, passStatus);
            if (passStatus.isNotFatal()) planRecovery(plan, passStatus);
            if (passStatus.isNotFatal()) checkRecords(plan, true, storeFile_, records, passStatus);
            // Commits past the published length were made durable by a
            // writer that died before it published them: they count.
            if (passStatus.isNotFatal() && pageRead) generation_ = page.generation + unpublishedCommits(page, records);
            if (passStatus.isNotFatal()) {
                // From here on the folder changes: other stores must not
                // trust the shared page until it is published again.
                markChanging();
                repairing = true;
                recoverFiles(plan);
            }
        } catch (...) {
            passStatus.setCode(storeCodeOfCurrentException(kUnexpectedException));
        }
        if (passStatus.isFatal()) {
            if (repairing && pass == 0) {
                forgetOpenState();
                continue;
            }
            if (repairing && onRepairFailure == kOpenAsFound && openAsFound(plan, records)) {
                // Readers are served; the page stays marked as changing, so
                // that the next writer repairs (or fails as this open did).
                status.setCode(kOpenedWithoutRepair);
                try {
                    status.appendCause(passStatus);
                } catch (...) {
                }
                return;
            }
            status.assign(passStatus);
            break;
        }
        bool indexed = false;
        if (pass == 0) {
            // A failing compaction is silent: the checked file stays in force.
            StatusChain compactionStatus;
            const bool compact = records.size() == 1 && records[0].start == 0;
            indexed = compactRecords(records, compactionStatus) && compactionStatus.isNotFatal();
            // A file just compacted is indexed as a read of it would index it.
            if (indexed && !compact) indexAsReadBack();
            // The switch failed: the folder is half switched.
            if (!indexed && !storeFile_.isOpen()) continue;
        }
        if (!indexed) {
            // The records just checked are what the file holds.
            try {
                clearIndex();
                installIndex(records);
            } catch (...) {
                status.setCode(storeCodeOfCurrentException(kUnexpectedException));
                break;
            }
        }
        opened_ = true;
        needsReopen_ = false;
        noteEverythingChanged();
        publishState();
        return;
    }
    forgetOpenState();
}

uint64_t SingleFileBucketStore::unpublishedCommits(const StoreLockFile::State& page,
                                                   const std::vector<CommitRecordReader::Record>& records) const {
    uint64_t device = 0;
    uint64_t inode = 0;
    if (!storeFile_.identity(device, inode) || device != page.device || inode != page.inode) return 0;
    uint64_t count = 0;
    for (const CommitRecordReader::Record& record : records)
        if (record.start >= page.committedLength) ++count;
    return count;
}

void SingleFileBucketStore::openedAsIs() noexcept {
    opened_ = true;
    needsReopen_ = false;
    // The writer publishes its state when it is done; until then the page
    // is looked at again on every read.
    StoreLockFile::State page;
    StoreLockFile* file = lockFile_.load();
    const uint32_t sequence = file->sequence();
    if (file->read(page) && storeFileKnown_ && page.device == storeFileDevice_ && page.inode == storeFileInode_ &&
        page.committedLength == committedLength_) {
        generation_ = page.generation;
        noteSeen(sequence);
    }
}

void SingleFileBucketStore::forgetOpenState() noexcept {
    storeFile_.close();
    storeFileKnown_ = false;
    clearIndex();
    opened_ = false;
    markerNumber_ = 0;
    markerOnDisk_ = markerNumber_;
    committedLength_ = 0;
}

bool SingleFileBucketStore::reopenIfNeeded(StatusChain& status) {
    if (!needsReopen_.load(std::memory_order_acquire)) return true;
    // The flags describe this store's first open.
    const bool failed = failedLastRun_;
    forgetOpenState();
    CriticalSection::Guard folderGuard(folderLock());
    // A store opened as found serves reads, which need no remark; a commit's
    // catch-up repairs first (the page is marked), or fails.
    StatusChain reopen;
    openFolder(reopen, kOpenAsFound);
    if (reopen.isFatal()) status.assign(reopen);
    failedLastRun_ = failed;
    return opened_ && status.isNotFatal();
}

void SingleFileBucketStore::rememberStoreFile() noexcept {
    // The identity of the descriptor, not of the name: a switch by another
    // process between the open and this call must not pass the file it
    // replaced for the one it switched in.
    storeFileKnown_ = storeFile_.identity(storeFileDevice_, storeFileInode_);
}

void SingleFileBucketStore::scanCommitMarkers(OpenPlan& plan, StatusChain& status) {
    newMarkerPath_ = folderPath(kNewMarkerName);
    oldMarkerPath_ = folderPath(kOldMarkerName);
    struct Candidate {
        int64_t number;
        WStr path;
    };
    std::vector<Candidate> candidates;  // in listing order
    // A listing that fails throws: it is never taken for a folder without markers.
    const dovel::Vector<WStr> listed = os::findFiles(folderPath(kMarkerPattern));
    for (uint32_t i = 0; i < listed.size(); ++i) {
        const int64_t number = markerNumberOfPath(listed[i]);
        if (number == kNotAMarker || !isRegularEntry(listed[i])) continue;
        if (number == kMarkerNumberTooLarge) {
            status.setCode(kMarkerNotANumber);
            return;
        }
        candidates.push_back({number, listed[i]});
    }
    if (candidates.empty()) return;

    // The newest marker with a decimal content wins. Markers without one are
    // the torn leftovers of an interrupted commit; when no marker has one,
    // the walk over the records from the start of the file decides.
    std::vector<std::size_t> newestFirst(candidates.size());
    for (std::size_t i = 0; i < newestFirst.size(); ++i) newestFirst[i] = i;
    std::stable_sort(newestFirst.begin(), newestFirst.end(), [&](std::size_t a, std::size_t b) {
        return candidates[a].number > candidates[b].number;
    });
    std::size_t winner = candidates.size();
    int64_t length = 0;
    for (std::size_t i : newestFirst) {
        if (readMarkerFile(candidates[i].path, length)) {
            winner = i;
            break;
        }
    }
    if (winner == candidates.size()) {
        for (const Candidate& c : candidates) plan.staleMarkers.push_back(c.path);
        return;
    }
    const int64_t best = candidates[winner].number;
    for (const Candidate& c : candidates)
        if (c.number > best) plan.staleMarkers.push_back(c.path);

    // Older markers go as the listing meets a newer one, as they always have.
    int64_t running = -1;
    const WStr* runningPath = nullptr;
    for (const Candidate& c : candidates) {
        if (c.number > best || c.number <= running) continue;
        if (runningPath != nullptr) plan.staleMarkers.push_back(*runningPath);
        running = c.number;
        runningPath = &c.path;
    }
    plan.hasMarker = true;
    plan.markerNumber = best;
    plan.markerLength = length;
}

void SingleFileBucketStore::planRecovery(OpenPlan& plan, StatusChain& status) {
    storeFilePath_ = folderPath(kStoreFileName);
    compactionFilePath_ = folderPath(kCompactionFileName);
    previousFilePath_ = folderPath(kPreviousFileName);
    plan.hasStore = regularFileExists(storeFilePath_);
    const bool hasCompacted = regularFileExists(compactionFilePath_);
    const bool hasPrevious = regularFileExists(previousFilePath_);
    plan.hasNewMarker = regularFileExists(newMarkerPath_);
    if (plan.hasStore) plan.storeSize = os::GetFileSize(storeFilePath_);
    plan.failedLastRun = !plan.hasStore || (plan.storeSize > 0 && plan.storeSize != plan.markerLength);

    // The length a compaction's own marker gives its file.
    bool lengthFromMarker = true;  // false: from newCommitmark or oldCommitmark
    auto readCompactionMarker = [&](const WStr& path) {
        if (!readMarkerFile(path, plan.committedLength)) status.setCode(kMarkerNotANumber);
        plan.markerAfter = 1;
        lengthFromMarker = false;
    };
    plan.committedLength = plan.markerLength;
    plan.markerAfter = plan.markerNumber;
    if (plan.hasStore && hasCompacted) {
        plan.repair = OpenPlan::kDropCompaction;
        plan.fileInForce = storeFilePath_;
    } else if (plan.hasStore && hasPrevious) {
        plan.repair = OpenPlan::kFinishSwitch;
        plan.fileInForce = storeFilePath_;
        if (plan.hasNewMarker) readCompactionMarker(newMarkerPath_);
    } else if (!plan.hasStore && hasCompacted && hasPrevious && plan.hasNewMarker) {
        plan.repair = OpenPlan::kCompleteSwitch;
        plan.fileInForce = compactionFilePath_;
        readCompactionMarker(newMarkerPath_);
    } else if (!plan.hasStore && hasCompacted && hasPrevious) {
        plan.repair = OpenPlan::kRestoreOld;
        plan.fileInForce = previousFilePath_;
        // Without oldCommitmark the switch stopped before moving the marker.
        if (regularFileExists(oldMarkerPath_)) readCompactionMarker(oldMarkerPath_);
    } else if (plan.hasStore) {
        plan.fileInForce = storeFilePath_;
    }
    if (status.isFatal()) return;

    if (plan.committedLength < 0 || plan.committedLength > kMaxStoreFileSize) {
        status.setCode(kStoreCorrupt);
        return;
    }
    if (plan.fileInForce.empty()) {
        // No store file: only a new store may lack one.
        if (plan.committedLength > 0) status.setCode(kStoreCorrupt);
        return;
    }
    plan.lengthKnown = !lengthFromMarker || plan.hasMarker;
}

void SingleFileBucketStore::checkRecords(OpenPlan& plan, bool walk, BinaryFile& file,
                                         std::vector<CommitRecordReader::Record>& records, StatusChain& status) {
    file.close();
    if (&file == &storeFile_) storeFileKnown_ = false;
    if (plan.fileInForce.empty()) return;
    // Opened for writing without changing a byte; the descriptor follows the
    // file through the renames of the repair.
    file.open(plan.fileInForce, BinaryFile::ReadWrite | BinaryFile::ReadOnlyWhenDenied);
    const int64_t size = os::GetFileSize(plan.fileInForce);
    plan.fileSize = size;
    // A file shorter than its committed length lost committed data.
    if (size < plan.committedLength) {
        status.setCode(kStoreCorrupt);
        return;
    }
    FileSource direct(file);
    // The walk goes back from the end, record by record, and every record is
    // read whole for its digest: one window serves it in a few large reads.
    // The digests are checked two records at a time, computed together; a
    // failure is reported as a walk checking each record before it reads the
    // next one reports it: the digest of the record still unchecked first.
    BufferedRecordSource source(direct);
    bool unchecked = false;  // records.back()'s digest
    auto checkUnchecked = [&]() {
        return unchecked ? CommitRecordReader::verifyDigest(source, records.back()) : 0;
    };
    for (int64_t end = plan.committedLength; end > 0;) {
        CommitRecordReader::Record record;
        int32_t code = 0;
        try {
            code = CommitRecordReader::read(source, end, plan.committedLength, record);
            if (code == 0) records.push_back(std::move(record));
        } catch (...) {
            const int32_t earlier = checkUnchecked();
            if (earlier == 0) throw;
            setRecordReadStatus(status, earlier, errno, file);
            return;
        }
        if (code != 0) {
            const int error = errno;
            const int32_t earlier = checkUnchecked();
            setRecordReadStatus(status, earlier != 0 ? earlier : code, error, file);
            return;
        }
        end = records.back().start;
        if (unchecked) {
            const std::size_t n = records.size();
            if ((code = CommitRecordReader::verifyDigests(source, records[n - 2], records[n - 1])) != 0) {
                setRecordReadStatus(status, code, errno, file);
                return;
            }
        }
        unchecked = !unchecked;
    }
    if (const int32_t code = checkUnchecked()) {
        setRecordReadStatus(status, code, errno, file);
        return;
    }
    plan.markedLength = plan.committedLength;
    if (!walk) return;

    // Past the committed length: every further record that is whole and
    // chained (it starts where the last one ended, its framing lies within
    // the file, its end mark is there and its digest matches its bytes) was
    // made durable by its commit, whose marker did not reach the disk. The
    // first one that fails any check, and all after it, is an interrupted
    // commit. A read that fails decides nothing: the open fails, changing
    // nothing. Taken records go first: the list is newest first.
    std::vector<CommitRecordReader::Record> taken;
    for (int64_t start = plan.committedLength;;) {
        CommitRecordReader::Record record;
        const int32_t code = CommitRecordReader::readWholeAt(source, start, size, record);
        if (code == kOSError) {
            setRecordReadStatus(status, code, errno, file);
            return;
        }
        if (code != 0) break;
        start = record.end;
        taken.push_back(std::move(record));
    }
    // Records without any marker are no new store: bytes that hold no whole
    // record cannot be cut to nothing on a guess.
    if (!plan.lengthKnown && taken.empty() && size > 0) {
        status.setCode(kStoreCorrupt);
        return;
    }
    if (taken.empty()) return;
    plan.recordsPastMarker = static_cast<int64_t>(taken.size());
    plan.committedLength = taken.back().end;
    records.insert(records.begin(), std::make_move_iterator(taken.rbegin()), std::make_move_iterator(taken.rend()));
}

void SingleFileBucketStore::makeFoundDurable(OpenPlan& plan) {
    // The file in force: records the walk takes past the marker may never
    // have been synced by their writer, who died inside its sync.
    if (storeFile_.isOpen()) {
        storeFile_.syncData();
        plan.storeFileSynced = true;
    }
    // The marker the repair keeps or moves in: a commit's marker, and so
    // oldCommitmark made of one, was written without a sync.
    switch (plan.repair) {
    case OpenPlan::kNothing:
    case OpenPlan::kDropCompaction:
        if (plan.hasMarker) syncFile(markerPath(plan.markerNumber));
        break;
    case OpenPlan::kFinishSwitch:
    case OpenPlan::kCompleteSwitch:
        if (plan.hasNewMarker) syncFile(newMarkerPath_);
        break;
    case OpenPlan::kRestoreOld:
        if (regularFileExists(oldMarkerPath_)) syncFile(oldMarkerPath_);
        break;
    }
    // A dead writer's renames and deletes: until the folder is synced, a
    // power loss may keep a repair step and lose the step it builds on.
    syncFolder();
}

void SingleFileBucketStore::recoverFiles(OpenPlan& plan) {
    if (plan.repairs()) makeFoundDurable(plan);
    for (const WStr& marker : plan.staleMarkers) os::deleteFile(marker);
    switch (plan.repair) {
    case OpenPlan::kNothing:
        break;
    case OpenPlan::kDropCompaction:
        // Row 2: the compaction was not switched in; drop it.
        os::deleteFile(compactionFilePath_);
        syncFolder();
        if (plan.hasNewMarker) {
            os::deleteFile(newMarkerPath_);
            syncFolder();
        }
        break;
    case OpenPlan::kFinishSwitch:
        // Row 3: the compacted file is in place; finish the switch.
        if (plan.hasNewMarker) {
            removeMarkersExcept(kNoMarker);
            renameEntry(newMarkerPath_, markerPath(1));
            syncFolder();
        }
        os::deleteFile(previousFilePath_);
        syncFolder();
        if (deleteIfPresent(oldMarkerPath_)) syncFolder();
        break;
    case OpenPlan::kCompleteSwitch:
        // Row 4: switched out but not in; complete the switch.
        renameEntry(compactionFilePath_, storeFilePath_);
        syncFolder();
        removeMarkersExcept(kNoMarker);
        renameEntry(newMarkerPath_, markerPath(1));
        syncFolder();
        os::deleteFile(previousFilePath_);
        syncFolder();
        // The old file's marker, moved aside when the switch stopped after
        // its second step, is needed no more.
        if (deleteIfPresent(oldMarkerPath_)) syncFolder();
        break;
    case OpenPlan::kRestoreOld:
        // Row 5: no marker for the compacted file; restore the old one.
        if (regularFileExists(oldMarkerPath_)) {
            removeMarkersExcept(kNoMarker);
            renameEntry(oldMarkerPath_, markerPath(1));
            syncFolder();
        }
        renameEntry(previousFilePath_, storeFilePath_);
        syncFolder();
        os::deleteFile(compactionFilePath_);
        syncFolder();
        break;
    }
    if (plan.failedLastRun) failedLastRun_ = true;
    markerNumber_ = plan.markerAfter;
    committedLength_ = plan.committedLength;

    if (!storeFile_.isOpen())
        storeFile_.open(storeFilePath_, BinaryFile::ReadWrite | BinaryFile::Truncate | BinaryFile::Create);
    rememberStoreFile();
    sizeAtOpen_ = os::GetFileSize(storeFilePath_);
    if (sizeAtOpen_ > committedLength_) {
        // The bytes of an interrupted commit.
        storeFile_.setSize(static_cast<int32_t>(committedLength_));
        storeFile_.sync();
    }
    markerOnDisk_ = markerNumber_;
    bool renamed = false;
    if (plan.recordsPastMarker > 0) {
        // The markers of the commits the walk took, as they would have been:
        // one number per record, written durably before the store is used.
        const WStr previous = markerPath(markerNumber_);
        markerNumber_ += plan.recordsPastMarker;
        writeMarkerFile(markerPath(markerNumber_), committedLength_, renamed, true);
        markerOnDisk_ = markerNumber_;
        deleteIfPresent(previous);
    } else if (sizeAtOpen_ == 0 && !plan.hasMarker) {
        // A new store starts with commitmark.0 holding "0", so that a store
        // file without any marker is never a new one.
        writeMarkerFile(markerPath(0), 0, renamed, true);
    }
}

bool SingleFileBucketStore::openAsFound(const OpenPlan& plan,
                                        std::vector<CommitRecordReader::Record>& records) noexcept {
    // No file to read (a new store whose file could not be made), or one the
    // failed step closed.
    if (plan.fileInForce.empty() || !storeFile_.isOpen()) return false;
    // Records past the marker count only once they are known durable.
    const bool walked = plan.recordsPastMarker > 0 && plan.storeFileSynced;
    const std::size_t unsynced = walked ? 0 : static_cast<std::size_t>(plan.recordsPastMarker);
    try {
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(unsynced));
        clearIndex();
        installIndex(records);
    } catch (...) {
        return false;
    }
    committedLength_ = walked ? plan.committedLength : plan.markedLength;
    markerNumber_ = plan.markerAfter + (walked ? plan.recordsPastMarker : 0);
    // The marker is left to the writer that repairs.
    markerOnDisk_ = markerNumber_;
    if (plan.failedLastRun) failedLastRun_ = true;
    sizeAtOpen_ = plan.fileSize;
    rememberStoreFile();
    opened_ = true;
    needsReopen_ = false;
    noteEverythingChanged();
    return true;
}

void SingleFileBucketStore::openReadOnlyAsFound(StatusChain& status) {
    OpenPlan plan;
    std::vector<CommitRecordReader::Record> records;
    StatusChain found;
    try {
        scanCommitMarkers(plan, found);
        if (found.isNotFatal()) planRecovery(plan, found);
        // Records past the marker are not known durable: they are left out.
        if (found.isNotFatal()) checkRecords(plan, false, storeFile_, records, found);
    } catch (...) {
        found.setCode(storeCodeOfCurrentException(kOSError));
    }
    if (found.isFatal()) {
        status.assign(found);
        forgetOpenState();
        return;
    }
    if (!openAsFound(plan, records)) {
        setStatusWithDetail(status, kOSError,
                            L"registryLock: no write access, and the folder needs a writer's repair before it "
                            L"can be read");
        forgetOpenState();
        return;
    }
    openedAsIs();
    status.setCode(kOpenedWithoutRepair);
    try {
        const WStr why(L"registryLock: no write access: the folder's repair is left to a writer");
        status.appendLink(kOSError, &why);
    } catch (...) {
    }
}

void SingleFileBucketStore::removeMarkersExcept(int64_t keep) {
    const dovel::Vector<WStr> listed = os::findFiles(folderPath(kMarkerPattern));
    bool removed = false;
    for (uint32_t i = 0; i < listed.size(); ++i) {
        const int64_t number = markerNumberOfPath(listed[i]);
        if (number < 0 || number == keep || !isRegularEntry(listed[i])) continue;
        os::deleteFile(listed[i]);
        removed = true;
    }
    if (removed) syncFolder();
}

int32_t SingleFileBucketStore::readAllRecords(std::vector<CommitRecordReader::Record>& records) {
    FileSource file(storeFile_);
    BufferedRecordSource source(file);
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

SingleFileBucketStore::CommitRecordInfo SingleFileBucketStore::recordInfo(const CommitRecordReader::Record& record,
                                                                          uint32_t number) noexcept {
    CommitRecordInfo info;
    info.recordNumber = number;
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
    return info;
}

SingleFileBucketStore::CommitRecordInfo SingleFileBucketStore::recordInfo(const RecordLayout& layout, uint32_t number,
                                                                          int64_t previousDirectory) noexcept {
    CommitRecordInfo info;
    info.recordNumber = number;
    info.start = layout.start;
    info.trailerPosition = layout.trailer;
    info.directoryPosition = layout.directory;
    info.dataStart = layout.dataStart;
    info.directoryEnd = layout.directoryEnd;
    info.length = layout.length();
    info.previousDirectory = previousDirectory;
    info.putCount = layout.putCount;
    info.deleteCount = layout.deleteCount;
    info.directoryRepeat = layout.directory;
    return info;
}

void SingleFileBucketStore::installIndex(const std::vector<CommitRecordReader::Record>& records) {
    std::vector<NewestEntries::Put> newest;
    std::vector<const Digest*> deletedDigests;
    NewestEntries::find(records, NewestEntries::kBlocksChecked, newest, &deletedDigests);
    using Slot = SingleFileBucketStoreIndex::Slot;
    std::vector<Slot> slots;
    slots.reserve(newest.size());
    // Slot i is entry i of the one record of a compacted file: its origin
    // needs no room.
    bool implicitOrigins = true;
    for (std::size_t i = 0; i < newest.size(); ++i) {
        const NewestEntries::Put& put = newest[i];
        const CommitRecordReader::PutEntry& entry = records[put.record].puts[put.entry];
        slots.push_back(Slot::make(entry.digest, static_cast<uint64_t>(entry.dataPosition),
                                   entry.lengthKnown ? entry.blockLength : 0));
        if (put.record != 0 || put.entry != i) implicitOrigins = false;
    }
    std::vector<SingleFileBucketStoreIndex::Origin> origins;
    if (!implicitOrigins) {
        origins.reserve(newest.size());
        for (const NewestEntries::Put& put : newest) origins.push_back({put.record, put.entry});
    }
    DeletedSet deleted;
    for (const Digest* digest : deletedDigests) deleted.emplace_hint(deleted.end(), *digest);
    RecordTable table;
    uint32_t n = 0;
    for (const CommitRecordReader::Record& record : records) {
        table.emplace_hint(table.end(), n, recordInfo(record, n));
        ++n;
    }
    SingleFileBucketStoreIndex index;
    index.assign(std::move(slots), std::move(origins), 0);
    index_.swap(index);
    startIndexEpoch();
    deleted_.swap(deleted);
    recordTable_.swap(table);
    recordCount_ = n;
    indexComplete_ = true;
}

void SingleFileBucketStore::indexAsReadBack() noexcept {
    // The table holds the compacted record alone, under the record count the
    // compaction found; a read of the file numbers it 0 and counts 1.
    if (recordTable_.size() != 1) return;
    auto node = recordTable_.extract(recordTable_.begin());
    node.key() = 0;
    node.mapped().recordNumber = 0;
    recordTable_.insert(std::move(node));
    recordCount_ = 1;
}

}  // namespace corvane
}  // namespace zemlo
