// Sharing the store folder with other stores, in this process and in others.
//
// Design notes.
//
// (1) Everything that changes the folder (an open's repairs and compaction, a
//     commit and its compaction) holds the folder's writer lock: the lock file
//     "registryLock" (StoreLockFile) against other processes, and the
//     process-wide folder lock against the other stores of this process.
// (2) The lock file's page holds the state of the last change: generation,
//     committed length, marker number, identity of "registry.bin". A store
//     marks the page as changing before it changes the folder and publishes
//     the new state once memory matches the folder again. A holder that dies
//     in between leaves the mark, and so does a failure after which memory
//     may not match the folder.
// (3) With the writer lock held, a store first catches up: when the page is
//     marked (a holder died, or failed, mid-change) or names another file, it
//     reopens the folder, which repairs it exactly as an open after a crash;
//     when it names a longer committed length of the same file, it reads only
//     the records appended since (each checked, digest included, and
//     chaining to the length it knew). A catch-up needs no system call when
//     the page has not changed since the store last looked.
// (4) A reader does not take the writer lock. Two atomic loads of the page,
//     its sequence counter and its generation (the 32-bit counter alone
//     comes round again), tell whether anything changed; if so it adopts the
//     appended records, or the file another store switched in, only when
//     that needs no repair, and otherwise keeps the state it knows, which is
//     consistent (an unlinked file stays readable through its descriptor).
//     The page is a hint: what it names is read from the files and checked.
// (5) A commit appends only to files the folder still holds: under the writer
//     lock it checks that "registry.bin" and "registryLock" are still the
//     folder's entries (a removed folder keeps both alive, unlinked, for the
//     processes that have them open, and would swallow every commit).

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "SingleFileBucketStore.h"
#include "SingleFileBucketStoreFileSource.h"
#include "SingleFileBucketStoreOpenPlan.h"
#include "SingleFileBucketStoreStatus.h"
#include "SingleFileBucketStoreWriterHold.h"
#include "StatusCodes.h"
#include "StoreFileOps.h"
#include "StoreFormat.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::BinaryFile;
using dovel::osdep::CriticalSection;
namespace os = dovel::osdep;

// The folder lock and the folder table are never destroyed: a store may be
// closed by a destructor that runs at process exit.
CriticalSection& SingleFileBucketStore::folderLock() {
    static CriticalSection* const section = [] {
        CriticalSection* made = new CriticalSection();
        // A commit holds the folder lock through its sync: a child forked
        // meanwhile by another thread would find it held by a thread it does
        // not have (a priority-inheriting lock then aborts the child).
        pthread_atfork(nullptr, nullptr, [] { folderLock().reinitialiseInChild(); });
        return made;
    }();
    return *section;
}

// One folder that stores of the process are on.
struct SingleFileBucketStore::FolderState {
    uint32_t stores = 0;  // stores joined
    // Shared by the stores joined; alive as long as any store keeps it.
    std::weak_ptr<StoreLockFile> lockFile;
};

std::map<std::pair<uint64_t, uint64_t>, SingleFileBucketStore::FolderState>& SingleFileBucketStore::folderStates() {
    static auto* const states = new std::map<std::pair<uint64_t, uint64_t>, FolderState>();
    return *states;
}

void SingleFileBucketStore::joinFolder() {
    leaveFolder();
    struct stat info;
    const AStr folder(storeFolder_);
    if (os::fileSystemOps().stat(folder.c_str(), &info) != 0)
        os::throwPosixError("stat " + std::string(folder.c_str()), errno);
    const std::pair<uint64_t, uint64_t> key(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
    auto& states = folderStates();
    FolderState& state = states[key];
    std::shared_ptr<StoreLockFile> lockFile = state.lockFile.lock();
    if (!lockFile) {
        try {
            const AStr path(os::combinePath(storeFolder_, WStr(StoreLockFile::kFileName)));
            lockFile = std::make_shared<StoreLockFile>(path.c_str());
            state.lockFile = lockFile;
        } catch (...) {
            if (state.stores == 0) states.erase(key);
            throw;
        }
    }
    if (std::find(lockFilesJoined_.begin(), lockFilesJoined_.end(), lockFile) == lockFilesJoined_.end())
        lockFilesJoined_.push_back(lockFile);
    ++state.stores;
    folderState_ = &state;
    if (lockFile_.load() != lockFile.get()) seenSequence_ = kNeverSeen;
    lockFile_ = lockFile.get();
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

void SingleFileBucketStore::markChanging() noexcept {
    if (StoreLockFile* file = lockFile_.load()) file->beginChange();
}

void SingleFileBucketStore::publishState() noexcept {
    StoreLockFile* file = lockFile_.load();
    if (file == nullptr) return;
    StoreLockFile::State state;
    state.generation = generation_;
    state.committedLength = committedLength_;
    state.markerNumber = markerNumber_;
    state.device = storeFileKnown_ ? storeFileDevice_ : 0;
    state.inode = storeFileKnown_ ? storeFileInode_ : 0;
    file->publish(state);
    noteSeen(file->sequence());
}

void SingleFileBucketStore::noteChanged(const Digest& digest) {
    if (!everythingChanged_) changed_.push_back(digest);
    hasChanges_ = true;
}

void SingleFileBucketStore::noteEverythingChanged() noexcept {
    everythingChanged_ = true;
    changed_.clear();
    hasChanges_ = true;
}

bool SingleFileBucketStore::adoptAppended(int64_t to, int64_t markerNumber) {
    if (to <= committedLength_ || to > kMaxStoreFileSize) return false;
    std::vector<CommitRecordReader::Record> records;  // newest first
    FileSource source(storeFile_);
    int64_t end = to;
    while (end > committedLength_) {
        CommitRecordReader::Record record;
        if (CommitRecordReader::readWhole(source, end, to, record) != 0) return false;
        end = record.start;
        records.push_back(std::move(record));
    }
    if (end != committedLength_) return false;

    try {
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            const uint32_t number = recordCount_ + 1;
            recordTable_[number] = recordInfo(*record, number);
            recordCount_ = number;
            for (const Digest& digest : record->deletes) {
                index_.erase(digest);
                deleted_.insert(digest);
                noteChanged(digest);
            }
            uint32_t entry = 0;
            for (const CommitRecordReader::PutEntry& put : record->puts) {
                deleted_.erase(put.digest);
                index_.set(put.digest, IndexEntry{number, entry++, static_cast<uint64_t>(put.dataPosition),
                                                  CommitRecordReader::blockLengthOf(put)});
                noteChanged(put.digest);
            }
        }
    } catch (...) {
        // Memory is half updated: start afresh at the next use.
        needsReopen_ = true;
        noteEverythingChanged();
    }
    committedLength_ = to;
    markerNumber_ = markerNumber;
    markerOnDisk_ = markerNumber_;
    return true;
}

bool SingleFileBucketStore::namesOpenFile(const StoreLockFile::State& state) const noexcept {
    return storeFileKnown_ && state.device == storeFileDevice_ && state.inode == storeFileInode_;
}

bool SingleFileBucketStore::adoptPublished(const StoreLockFile::State& state) {
    if (!namesOpenFile(state) || state.committedLength < committedLength_) return false;
    // What the page names is checked against the file itself: the records
    // appended must chain from the length this store knows, each whole and
    // with a matching digest. (Their marker may still be on its way: a writer
    // that holds the lock across commits writes it when it lets go.)
    if (state.committedLength == committedLength_) {
        markerNumber_ = state.markerNumber;
        markerOnDisk_ = markerNumber_;
        return true;
    }
    try {
        return adoptAppended(state.committedLength, state.markerNumber);
    } catch (...) {
        return false;
    }
}

bool SingleFileBucketStore::adoptFolderAsIs() noexcept {
    OpenPlan plan;
    BinaryFile file;
    std::vector<CommitRecordReader::Record> records;
    try {
        StatusChain status;
        scanCommitMarkers(plan, status);
        if (status.isNotFatal()) planRecovery(plan, status);
        if (status.isFatal()) return false;
        // Anything but a marked store file in force on its own needs the
        // writer: a repair, or a new store's first marker.
        if (plan.repair != OpenPlan::kNothing || plan.fileInForce != storeFilePath_ || !plan.hasMarker)
            return false;
        checkRecords(plan, false, file, records, status);
        if (status.isFatal()) return false;
    } catch (...) {
        // The folder changed while it was read (a marker replaced, a file
        // switched): nothing was adopted.
        return false;
    }
    try {
        clearIndex();
        installIndex(records);
        storeFile_.swap(file);
        committedLength_ = plan.committedLength;
        markerNumber_ = plan.markerAfter;
        markerOnDisk_ = markerNumber_;
        sizeAtOpen_ = plan.storeSize;
        rememberStoreFile();
    } catch (...) {
        // Memory is half replaced: closed until it reopens at the next use.
        const bool wasOpen = opened_;
        forgetOpenState();
        if (wasOpen) needsReopen_ = true;
        return false;
    }
    noteEverythingChanged();
    return true;
}

void SingleFileBucketStore::catchUpLocked(StatusChain& status) {
    StoreLockFile* file = lockFile_.load();
    if (file == nullptr) return;
    const uint32_t sequence = file->sequence();
    if (sawSequence(sequence)) return;
    StoreLockFile::State state;
    if (opened_ && file->read(state) && adoptPublished(state)) {
        generation_ = state.generation;
        noteSeen(sequence);
        return;
    }
    // A holder died or failed mid-change, or the store file was switched:
    // start from the folder as an open does, repairing what was left.
    const bool failed = failedLastRun_;
    forgetOpenState();
    openFolderLocked(status, kFailWhenRepairFails);
    failedLastRun_ = failed;
    if (!opened_) needsReopen_ = true;
}

void SingleFileBucketStore::catchUpForRead() {
    StoreLockFile* file = lockFile_.load();
    if (file == nullptr || !opened_) return;
    const uint32_t sequence = file->sequence();
    if (sawSequence(sequence) || (sequence & 1u) != 0) return;
    StoreLockFile::State state;
    if (!file->read(state)) return;
    const bool adopted = namesOpenFile(state) ? adoptPublished(state) : adoptFolderAsIs();
    if (!adopted) return;  // looked at again on the next read
    generation_ = state.generation;
    noteSeen(sequence);
}

bool SingleFileBucketStore::refresh(Changes& changes, StatusChain& status) {
    if (status.isFatal()) return false;
    StoreLockFile* file = lockFile_.load();
    // The one load a read costs when nothing changed.
    if (!hasChanges_.load(std::memory_order_acquire) && !needsReopen() &&
        (file == nullptr || sawSequence(file->sequence())))
        return false;
    if (!reopenBeforeUse(status)) return false;
    CriticalSection::Guard guard(lock_);
    catchUpForRead();
    return takeChanges(changes);
}

bool SingleFileBucketStore::takeChanges(Changes& changes) noexcept {
    if (!hasChanges_) return false;
    try {
        if (everythingChanged_) {
            changes.all = true;
            changes.digests.clear();
        } else if (!changes.all) {
            changes.digests.insert(changes.digests.end(), changed_.begin(), changed_.end());
        }
    } catch (...) {
        changes.all = true;
    }
    changed_.clear();
    everythingChanged_ = false;
    hasChanges_ = false;
    return true;
}

bool SingleFileBucketStore::lockFolder(bool wait, Changes& changes, StatusChain& status) {
    if (status.isFatal() || !reopenBeforeUse(status)) return false;
    StoreLockFile* file = lockFile_.load();
    if (file == nullptr || !isOpen()) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    if (!file->writable()) {
        // A reader without write access to the lock file: the writer lock
        // is not for it, and saying "held elsewhere" would be untrue.
        setStatusWithDetail(status, kOSError, L"registryLock: no write access, this process may only read the store");
        return false;
    }
    // The wait for another process happens outside the store's locks, so
    // that readers of this store go on meanwhile.
    try {
        if (!file->acquire(wait)) return false;
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kOSError));
        return false;
    }
    CriticalSection::Guard guard(lock_);
    CriticalSection::Guard folderGuard(folderLock());
    catchUpLocked(status);
    if (status.isFatal()) {
        file->release();
        return false;
    }
    // What the catch-up met goes to the caller now.
    takeChanges(changes);
    ++folderHolds_;
    return true;
}

void SingleFileBucketStore::unlockFolder() noexcept {
    try {
        CriticalSection::Guard guard(lock_);
        if (folderHolds_ > 0 && --folderHolds_ == 0) catchUpMarkerOnLeave();
    } catch (...) {
        // The store's lock failed: the marker lags, which the next open mends.
    }
    if (StoreLockFile* file = lockFile_.load()) file->release();
}

bool SingleFileBucketStore::filesStillTheFolders(StatusChain& status) {
    // Two lstat calls under the writer lock, beside the sync of the record.
    // A call that fails fails the commit, which changed nothing yet: the
    // next commit looks again.
    WStr gone;  // the entry the folder no longer holds
    try {
        if (!storeFileKnown_) rememberStoreFile();
        if (!storeFileKnown_) {
            const int error = errno;
            os::throwPosixError("fstat " + storeFile_.path(), error);
        }
        if (!storeFileStillInFolder())
            gone = kStoreFileName;
        else if (StoreLockFile* file = lockFile_.load(); file != nullptr && !file->stillInFolder())
            gone = WStr(StoreLockFile::kFileName);
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kOSError));
        return false;
    }
    if (gone.empty()) return true;
    // The folder was removed or its files replaced under this store: a
    // record appended now would go to a file that no open finds again.
    setStatusWithDetail(status, kOSError, [&gone] {
        return gone + WStr(
                          L": no longer in the store folder (removed or replaced): nothing was committed, the "
                          L"store reopens before its next use");
    });
    needsReopen_ = true;
    return false;
}

bool SingleFileBucketStore::storeFileStillInFolder(int64_t* size) const {
    return entryIsFile(AStr(storeFilePath_).c_str(), storeFileDevice_, storeFileInode_, size);
}

bool SingleFileBucketStore::folderLockedElsewhere(StatusChain& status) {
    if (status.isFatal()) return false;
    StoreLockFile* file = lockFile_.load();
    if (file == nullptr) return false;
    try {
        return file->heldElsewhere();
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kOSError));
        return false;
    }
}

}  // namespace corvane
}  // namespace zemlo
