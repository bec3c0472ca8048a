// SingleFileBucketStore: the registry's store, one append-only file of commit
// records in a store folder, with an in-memory index of where the newest
// version of every stored bucket lies.
//
// The folder holds "registry.bin" (the commit records), one commit marker
// "commitmark.<N>" whose text is the committed length of "registry.bin", and,
// only while a compaction is switched in, "registry.bin.1", "registry.bin.2",
// "newCommitmark" and "oldCommitmark". open() repairs what an interrupted run
// left and indexes the file; commit() appends one record and syncs it (the
// commit point), then advances the marker without a sync; compaction rewrites
// the live buckets
// into a file of one record. The crash-safety rules are written down in
// SingleFileBucketStoreCommit.cpp and SingleFileBucketStoreOpen.cpp.
//
// Ownership: the store owns its file, index and record table. It is not
// reference counted; its owner deletes it. It keeps a pointer to the options
// it was given but does not own them; the two limits it needs are read from
// the process-wide option table (Options::configEntries_).
//
// Thread safety: every operation holds the store's recursive lock for its
// whole duration, so any thread may call any operation. Every file and folder
// operation goes through the file layer (and so through fileSystemOps()).
//
// Several stores may share a folder: two managers of one process, or stores
// in several processes (an application and the corvane tool). Everything
// that changes the folder (open with its repairs and compaction, commit)
// runs under the folder's writer lock, the lock file of StoreLockFile, and in
// one process also under one process-wide lock. Before a commit, and when the
// writer lock is taken through lockFolder(), the store brings itself up to
// the folder's state: it reads the records other stores appended since the
// length it knows, or reopens when the store file was switched or a holder
// died mid-commit. Readers use the lock file's shared page to see, with one
// atomic load, whether anything changed, and then catch up the same way
// without the writer lock (a reader never waits for a writer). The digests of
// the buckets that such a catch-up met are kept for the owner's caches
// (refresh()).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "CommitRecordReader.h"
#include "Digest.h"
#include "IBucketStore.h"
#include "SingleFileBucketStoreIndex.h"
#include "StoreLockFile.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/BinaryFile.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

namespace zemlo {
namespace corvane {

class BufferedRecordSource;

class Options;
struct RecordLayout;

class SingleFileBucketStore : public IBucketStore {
public:
    // Where the newest data block of a bucket lies, and which record entry
    // said so.
    using IndexEntry = SingleFileBucketStoreIndex::Entry;

    // The positions of one record appended or scanned (absolute, in bytes).
    struct CommitRecordInfo {
        uint32_t recordNumber = 0;
        int64_t start = 0;
        int64_t trailerPosition = 0;
        int64_t directoryPosition = 0;
        int64_t dataStart = 0;
        int64_t directoryEnd = 0;
        int64_t length = 0;
        int64_t previousDirectory = 0;
        uint32_t putCount = 0;
        uint32_t deleteCount = 0;
        int64_t directoryRepeat = 0;  // the directory's last field
    };

    // A copy of the index, for diagnostics and tests.
    using Index = std::map<Digest, IndexEntry>;
    using DeletedSet = std::set<Digest>;
    using RecordTable = std::map<uint32_t, CommitRecordInfo>;

    // A closed store on `storeFolder`. `options` may be null; it is not owned.
    // No file is touched.
    SingleFileBucketStore(const dovel::WStr& storeFolder, Options* options);
    // Drops the index and closes the file; writes nothing.
    ~SingleFileBucketStore() override;
    SingleFileBucketStore(const SingleFileBucketStore&) = delete;
    SingleFileBucketStore& operator=(const SingleFileBucketStore&) = delete;

    // Finds the current marker, checks every committed record (framing and
    // record digest) of the file that stays in force, and only then repairs
    // the folder after a crash, cuts off an interrupted commit, compacts the
    // file and builds the index. Does nothing when `status` holds a failure or
    // the store is open. Failures: kMarkerNotANumber (no marker with a decimal
    // content), kStoreCorrupt (a record fails its checks or its digest, the
    // file is shorter than its committed length, or a non-empty store file has
    // no marker), kStoreDeserializationError, kOSError (also a folder that
    // cannot be listed), kOutOfMemory, kUnexpectedException. The store then
    // stays closed, and every failure found by checking leaves the folder
    // exactly as it was. A compaction that fails during open is silent; one
    // whose switch failed is repaired by a second pass over the folder.
    void open(uint32_t arg, dovel::StatusChain& status) override;
    // Closes the file and drops the index; writes nothing.
    void close(dovel::StatusChain& status) override;

    // kStoreNotOpen on a closed store; kOutOfMemory; kStoreDeserializationError
    // when the stored bytes are not a bucket or the bucket read is not the one
    // asked for (its name has another digest). Not stored: empty, no status.
    // A store that needs a reopen (below) reopens first and reports the
    // reopen's failure.
    BucketPtr readBucket(const dovel::WStr& name, dovel::StatusChain& status) override;
    BucketPtr readBucket(const Digest& digest, dovel::StatusChain& status) override;
    // The index epoch and the block's position; 0 when not indexed.
    uint64_t committedAt(const Digest& digest, dovel::StatusChain& status) override;

    // Appends one record with the puts (names not also deleted) and deletes,
    // then writes the next marker. Both maps empty: nothing happens. Failures
    // before the commit point leave the store as it was: kStoreNotOpen,
    // kOutOfMemory, kStoreBufferOverflow (a bucket wrote beyond its size),
    // kOSError, kUnexpectedException. A failure once the new marker has been
    // renamed in (its folder sync failed) is kOSError with an outcome that is
    // known only after a reopen: the record stays, and the store reopens
    // before its next read or write. When the file then exceeds
    // DiskMaxRegistryFileSizeKB it is compacted; a failing compaction leaves
    // the commit reported as done, with the remark kCompactionFailed (and the
    // compaction's code as a further link).
    void commit(const PutMap& puts, const DeleteMap& deletes, dovel::StatusChain& status) override;
    void commitList(const PutList& puts, const DeleteMap& deletes, dovel::StatusChain& status) override;

    bool bucketExists(const BucketPtr& bucket, dovel::StatusChain& status) override;
    bool bucketExists(const dovel::WStr& name, dovel::StatusChain& status) override;

    bool failedLastRun() override;
    // Decided from the store file as this store last caught up with it, so
    // that every store on the folder, in any process, enforces the limit:
    // true while that file is one compacted record longer than
    // DiskMaxRegistryFileSizeKB (a longer file of several records is
    // compacted by the next commit). The refusal's detail names the file's
    // size and the limit.
    bool putsForbidden() override;
    bool refusesPuts(dovel::StatusChain& status) override;

    // Several stores on one folder.
    bool refresh(Changes& changes, dovel::StatusChain& status) override;
    bool lockFolder(bool wait, Changes& changes, dovel::StatusChain& status) override;
    void unlockFolder() noexcept override;
    bool folderLockedElsewhere(dovel::StatusChain& status) override;

    // Whether memory no longer matches the folder (a failure after a commit
    // point, or a compaction switch that failed): the next read or write then
    // reopens the store first.
    bool needsReopen() const noexcept { return needsReopen_.load(std::memory_order_acquire); }

    // State for diagnostics and tests, under the lock.
    int64_t committedLength();
    int64_t markerNumber();
    uint32_t recordCount();
    bool isOpen();
    Index indexCopy();
    DeletedSet deletedCopy();
    // The heap bytes of the index (not of the deleted set or record table).
    std::size_t indexMemoryBytes();
    // Compacts the store file now, as a commit compacts an outgrown file;
    // with `fromRecords`, from the records' directories as an open does,
    // rather than from the index. For tests.
    bool compactNow(bool fromRecords, dovel::StatusChain& status);

private:
    class FileSource;

    // The folder entry `name` of the store folder.
    dovel::WStr folderPath(const wchar_t* name) const;
    dovel::WStr markerPath(int64_t number) const;

    // Folders shared with other stores (SingleFileBucketStoreFolder.cpp).
    // The lock under which the stores of the process change their folders;
    // taken inside a store's own lock, and no other lock is taken inside it
    // but the lock file's.
    static dovel::osdep::CriticalSection& folderLock();
    struct FolderState;
    // The folders that stores of the process are on, by device and inode of
    // the folder. Requires: the folder lock held.
    static std::map<std::pair<uint64_t, uint64_t>, FolderState>& folderStates();
    // Which folder this store is on, with its lock file (opened on the first
    // join in the process): looked up at open, left at close. joinFolder()
    // throws PosixError when the lock file cannot be opened. Require: the
    // folder lock held.
    void joinFolder();
    void leaveFolder() noexcept;
    // Holds the folder's writer lock for the length of a scope.
    class WriterHold;
    // Brings memory up to the folder's state with the writer lock held:
    // adopts the records appended since the committed length it knows, or
    // reopens (repairing what a holder that died left) when that is not
    // enough. Requires: the store's lock, the folder lock and the writer lock.
    void catchUpLocked(dovel::StatusChain& status);
    // The same for a reader without the writer lock: adopts appended records,
    // or a store file another store switched in, and changes nothing in the
    // folder; whatever does not add up is left for the next look. Requires:
    // the store's lock.
    void catchUpForRead();
    // Whether `state` names the store file this store has open.
    bool namesOpenFile(const StoreLockFile::State& state) const noexcept;
    // Brings memory to the published `state` of the same store file: checks
    // its marker and adopts the records appended since. False when `state`
    // names another file or does not add up; memory is then unchanged.
    bool adoptPublished(const StoreLockFile::State& state);
    // Reads and checks the records from `from` to `to` (the new committed
    // length) and applies them to memory, oldest first. False when they do
    // not chain from `from` or fail a check; memory is then unchanged.
    bool adoptAppended(int64_t to, int64_t markerNumber);
    // Opens the folder's current store file as it is, changing nothing, when
    // that needs no repair (the store file another store switched in, or a
    // folder whose writer lock another process holds). False when it needs
    // the writer, or when the folder changed while it was read; memory is
    // then unchanged (or, when memory ran out half way, the store closed and
    // needing a reopen).
    bool adoptFolderAsIs() noexcept;
    // The shared page: mark the folder as being changed (a holder that dies
    // leaves the mark), and publish the state of memory once it is done.
    // Require: the writer lock held.
    void markChanging() noexcept;
    void publishState() noexcept;
    // Whether "registry.bin" and "registryLock" in the folder are still the
    // files this store has open; otherwise kOSError with a detail naming the
    // file, and the store reopens before its next use. A file that cannot be
    // looked at gives kOSError with its errno, the store left as it is.
    // Requires: the writer lock held.
    bool filesStillTheFolders(dovel::StatusChain& status);
    // Whether the folder's "registry.bin" is the file this store has open
    // (one lstat), its size in `size` when given. Throws PosixError when the
    // lstat fails for a reason other than the file's absence. Requires:
    // storeFileKnown_.
    bool storeFileStillInFolder(int64_t* size = nullptr) const;
    // Whether memory matches the page as it is at `sequence`. An odd counter
    // (a change under way, or one whose holder died) is never taken as seen,
    // and kNeverSeen, being odd, never matches a counter the page may take.
    // The 32-bit counter comes round again after 2^31 changes, so the page's
    // generation must be the one seen too.
    bool sawSequence(uint32_t sequence) const noexcept {
        if ((sequence & 1u) != 0 || sequence != seenSequence_.load(std::memory_order_relaxed)) return false;
        const StoreLockFile* file = lockFile_.load(std::memory_order_relaxed);
        return file != nullptr && file->generationStamp() == seenGeneration();
    }
    // Requires: memory matches the page as it was at `sequence` (a page that
    // moved on since is then taken as not seen).
    void noteSeen(uint32_t sequence) noexcept {
        const StoreLockFile* file = lockFile_.load(std::memory_order_relaxed);
        const uint64_t generation = file != nullptr ? file->generationStamp() : 0;
        seenGenerationLow_.store(static_cast<uint32_t>(generation), std::memory_order_relaxed);
        seenGenerationHigh_.store(static_cast<uint32_t>(generation >> 32), std::memory_order_relaxed);
        seenSequence_ = (sequence & 1u) == 0 ? sequence : kNeverSeen;
    }
    static constexpr uint32_t kNeverSeen = 1;
    // Moves what catch-ups met into `changes`; true when there was anything.
    // Requires: the store's lock.
    bool takeChanges(Changes& changes) noexcept;
    // Records `digest` (or everything) as changed for refresh().
    void noteChanged(const Digest& digest);
    void noteEverythingChanged() noexcept;

    // Open and recovery (SingleFileBucketStoreOpen.cpp).
    // What an open does when its repair fails (a full disk, a folder in the
    // way of the marker): fail, or open the folder as found for reads, with
    // the remark kOpenedWithoutRepair (the repair's code as its next link).
    // A writer's catch-up always fails: it never writes on an unrepaired
    // folder.
    enum RepairFailure { kFailWhenRepairFails, kOpenAsFound };
    // Steps of open after its checks: markers, recovery, compaction, index,
    // under the folder's writer lock. Requires: the store's lock and the
    // folder lock held, the store closed. Sets opened_ on success.
    void openFolder(dovel::StatusChain& status, RepairFailure onRepairFailure);
    // False with kNotLockOwner when the owner holds lockFolder() but this
    // process does not hold the writer lock (a child forked by the holder).
    // Requires: the folder lock.
    bool folderLockStillHeld(dovel::StatusChain& status);
    // False with kOSError (the errno that denied writing) when the store
    // file was opened for reading only, for want of write access.
    bool storeFileWritable(dovel::StatusChain& status);
    // For a process without write access to the lock file, which never
    // takes the writer lock: opens the folder as found, without repairing
    // it, with the remark kOpenedWithoutRepair; fails when there is nothing
    // to read as found. Requires: the store's lock and the folder lock.
    void openReadOnlyAsFound(dovel::StatusChain& status);
    // Marks the store open after adoptFolderAsIs() opened it without the
    // writer lock. Requires: the store's lock.
    void openedAsIs() noexcept;
    // How many of `records` (the store file's, as just checked) lie past the
    // committed length `page` names for that same file.
    uint64_t unpublishedCommits(const StoreLockFile::State& page,
                                const std::vector<CommitRecordReader::Record>& records) const;
    // openFolder() with the writer lock already held.
    void openFolderLocked(dovel::StatusChain& status, RepairFailure onRepairFailure);
    // Closes and opens the store again when it needs a reopen; false (with
    // the reopen's code in `status`) when that failed. Requires: the store's
    // lock held, not the folder lock.
    bool reopenIfNeeded(dovel::StatusChain& status);
    // reopenIfNeeded() for an operation that has not taken the store's lock
    // yet: takes it only when a reopen is needed.
    bool reopenBeforeUse(dovel::StatusChain& status);
    // Forgets the open file and the index, keeping the flags; the store is
    // closed afterwards. Requires: the store's lock held.
    void forgetOpenState() noexcept;
    // Records which file the store file descriptor has open.
    void rememberStoreFile() noexcept;
    // What open found in the folder and what it will do about it, decided
    // before anything in the folder changes.
    struct OpenPlan;
    // Reading only: the current marker and the markers to drop.
    void scanCommitMarkers(OpenPlan& plan, dovel::StatusChain& status);
    // Reading only: which repair the folder needs, which file is then the
    // store file and what its committed length is.
    void planRecovery(OpenPlan& plan, dovel::StatusChain& status);
    // Opens the file that stays in force (without changing it) and reads and
    // checks every committed record of it into `records`, newest first. With
    // `walk`, also the whole records past the plan's committed length (made
    // durable by commits whose marker was lost), moving the plan's length on.
    void checkRecords(OpenPlan& plan, bool walk, dovel::osdep::BinaryFile& file,
                      std::vector<CommitRecordReader::Record>& records, dovel::StatusChain& status);
    // The repairs of `plan`, on a folder whose records are known good; a
    // failing step throws what the file layer throws.
    void recoverFiles(OpenPlan& plan);
    // After a failed repair: memory from the checked `records` of `plan`, the
    // file in force open as it is, the marker left as it is. False when there
    // is no file to read, or memory ran out (the index is then empty).
    bool openAsFound(const OpenPlan& plan, std::vector<CommitRecordReader::Record>& records) noexcept;
    // Before the first repair step: syncs what the repair builds on, the
    // file in force, the marker it keeps or moves in, and the folder's
    // entries as found. Throws what the file layer throws.
    void makeFoundDurable(OpenPlan& plan);
    // After an open's compaction: the record table and count that a read of
    // the compacted file gives (the index already matches it). No I/O, so an
    // open cannot fail once its compaction is switched in.
    void indexAsReadBack() noexcept;
    void clearIndex();
    // Reads the records from the committed length back to 0 into `records`
    // (newest first). Returns 0 or the code of the first failure.
    int32_t readAllRecords(std::vector<CommitRecordReader::Record>& records);
    // The table entry of a record read from the file, or of one laid out to
    // be written.
    static CommitRecordInfo recordInfo(const CommitRecordReader::Record& record, uint32_t number) noexcept;
    static CommitRecordInfo recordInfo(const RecordLayout& layout, uint32_t number, int64_t previousDirectory) noexcept;
    // Makes the index, deleted set, record table and record count those of
    // `records` (newest first).
    void installIndex(const std::vector<CommitRecordReader::Record>& records);
    // Deletes every commit marker except number `keep` (kNoMarker keeps none)
    // and syncs the folder when it deleted one. Throws what the file layer
    // throws.
    static constexpr int64_t kNoMarker = -1;
    void removeMarkersExcept(int64_t keep);

    // Commit and compaction (SingleFileBucketStoreCommit.cpp).
    // Brings the marker up to memory (writes marker markerNumber_ holding the
    // committed length and deletes the one on the disk) without waiting for
    // the disk; failures are swallowed (the commits are durable, and an open
    // walks past a marker that lags). Requires: the store's lock, the folder
    // lock and the writer lock, with memory caught up with the folder (a
    // commit's catch-up): a stale marker could outrank the folder's own.
    void catchUpMarker() noexcept;
    // catchUpMarker() for a store that closes or gives back the writer lock:
    // takes the folder lock and the writer lock without waiting, and writes
    // the marker only when no other store changed the folder since this one
    // last matched it and "registry.bin" is still the file this store has
    // open, at the committed length it knows. Requires: the store's lock.
    void catchUpMarkerOnLeave() noexcept;
    // Whether the folder's "registry.bin" is the file this store has open,
    // as long as the committed length. Throws what storeFileStillInFolder
    // throws.
    bool folderHoldsOpenFile() const;
    // Writes `length` as the whole content of marker `path`, atomically:
    // through a temporary file renamed over `path`; when `durable`, the
    // temporary file is synced before the rename and the folder after it.
    // Throws what the file layer throws; `renamed` tells whether `path`
    // already holds the new content.
    void writeMarkerFile(const dovel::WStr& path, int64_t length, bool& renamed, bool durable);
    // Writes `count` bytes at `offset` of `file`; throws PosixError on failure.
    static void writeFully(dovel::osdep::BinaryFile& file, const uint8_t* bytes, uint32_t count, int64_t offset);
    // Cuts the store file back to the committed length and syncs it; false
    // when that failed.
    bool undoAppend() noexcept;
    // Takes the live blocks from the index when it knows them all (unless
    // `fromIndex` is false), else reads the records from the file; true when
    // the file was already compact and indexed as it is.
    bool compact(dovel::StatusChain& status, bool fromIndex = true);
    // Compacts the committed `records` (newest first) of the store file. True
    // when they are already one compacted record, which is then indexed. A
    // failure of a switch step closes the store file and marks the store as
    // needing a reopen.
    bool compactRecords(std::vector<CommitRecordReader::Record>& records, dovel::StatusChain& status);
    // A block the compacted file keeps: its bucket's digest, where the block
    // lies in the store file and how long its bucket bytes are, and its rank
    // in the order the records meet the blocks (newest record first).
    struct LiveBlock {
        const Digest* digest;
        int64_t position;
        uint32_t length;
        uint64_t rank;
    };
    // The live blocks as the index holds them, in ascending digest order, the
    // digests kept in `digests`; false (and nothing to go by) when the index
    // is not complete, knows a length as unknown or empty, or the file holds
    // one record only. Throws std::bad_alloc.
    bool liveBlocksOfIndex(std::vector<Digest>& digests, std::vector<LiveBlock>& live) const;
    // Writes `live` (ascending digests), read through `source`, as the one
    // record of a new store file and switches it in (see compactRecords).
    bool writeCompacted(const std::vector<LiveBlock>& live, BufferedRecordSource& source, dovel::StatusChain& status);
    void syncFolder();
    int64_t diskLimitBytes() const;
    // The file-size limit (SingleFileBucketStoreCommit.cpp). Whether the
    // store file is one compacted record over `diskLimit` bytes. Requires:
    // the store's lock.
    bool compactFileOverLimit(int64_t diskLimit) const noexcept;

    // Reads (on-demand scan, SingleFileBucketStoreRead.cpp).
    void scanForDigest(const Digest& digest, dovel::StatusChain& status);
    // The bucket of `digest` from its data block at `block`, read with one
    // read when the block is as long as the index says (or, of unknown
    // length, short). Checks the block's own length field and that the bucket
    // read has `digest`, the digest of `name` when the read is by name (null
    // otherwise). Requires: the store's lock, the store open.
    BucketPtr readBlock(const Digest& digest, const SingleFileBucketStoreIndex::Location& block,
                        const dovel::WStr* name, dovel::StatusChain& status);
    // Where the newest block of `digest` lies, after catching up with other
    // stores' commits: false when it is not stored, or with kStoreNotOpen or
    // the scan's code in `status`. Requires: the store's lock.
    bool locateLocked(const Digest& digest, SingleFileBucketStoreIndex::Location& found, dovel::StatusChain& status);
    // readBucket of `digest`, read by `name` when it is not null.
    BucketPtr readIndexed(const Digest& digest, const dovel::WStr* name, dovel::StatusChain& status);

    uint32_t openArg_ = 0;
    dovel::osdep::CriticalSection lock_;
    SingleFileBucketStoreIndex index_;
    DeletedSet deleted_;
    dovel::WStr storeFolder_;
    bool opened_ = false;
    Options* options_;
    dovel::WStr storeFilePath_;
    dovel::osdep::BinaryFile storeFile_;
    int64_t sizeAtOpen_ = 0;
    int64_t scanPosition_ = 0;
    uint32_t recordCount_ = 0;
    RecordTable recordTable_;
    int64_t markerNumber_ = 0;
    int64_t committedLength_ = 0;
    dovel::WStr compactionFilePath_;
    dovel::WStr previousFilePath_;
    dovel::WStr newMarkerPath_;
    dovel::WStr oldMarkerPath_;
    bool failedLastRun_ = false;
    int64_t indexMemoryLimit_ = 0;
    // Every stored digest is in the index or the deleted set, so a missing
    // digest needs no scan of the file.
    bool indexComplete_ = false;
    // The file system's identity of the open store file, to tell whether
    // "registry.bin" is still the file this store has open.
    bool storeFileKnown_ = false;
    uint64_t storeFileDevice_ = 0;
    uint64_t storeFileInode_ = 0;
    // The folder's entry in the process's folder table (null while the store
    // is on none), and its lock file: the one of the folder last joined. The
    // lock files joined stay alive with the store, so that refresh() may look
    // at the page without the store's lock.
    FolderState* folderState_ = nullptr;
    std::atomic<StoreLockFile*> lockFile_{nullptr};
    std::vector<std::shared_ptr<StoreLockFile>> lockFilesJoined_;
    // The shared page's sequence counter when memory last matched it, and
    // the generation memory is at. Read without the lock by refresh().
    std::atomic<uint32_t> seenSequence_{kNeverSeen};
    // As two words: the 32-bit target has no lock-free 64-bit atomics. A
    // torn read only makes a store look at the folder once more.
    std::atomic<uint32_t> seenGenerationLow_{0};
    std::atomic<uint32_t> seenGenerationHigh_{0};
    uint64_t seenGeneration() const noexcept {
        return uint64_t{seenGenerationHigh_.load(std::memory_order_relaxed)} << 32 |
               seenGenerationLow_.load(std::memory_order_relaxed);
    }
    uint64_t generation_ = 0;
    // Numbers the index as it was built (by the open, a compaction, a switch
    // to another file): with a block's position, a place no other contents
    // share. Drawn from one counter of the process, so never 0 and never
    // one that another store or an earlier index of this one had.
    uint32_t indexEpoch_ = 0;
    void startIndexEpoch() noexcept;
    uint64_t placeOf(int64_t position) const noexcept {
        return static_cast<uint64_t>(indexEpoch_) << 32 | static_cast<uint64_t>(position);
    }
    // What catch-ups met since the owner last asked (refresh(), lockFolder()).
    std::vector<Digest> changed_;
    bool everythingChanged_ = false;
    std::atomic<bool> hasChanges_{false};
    // The marker number whose file is on the disk (markerNumber_ but while
    // commits made under the owner's writer lock wait for it), and how many
    // lockFolder() holds the owner has.
    int64_t markerOnDisk_ = 0;
    uint32_t folderHolds_ = 0;
    // Set when memory may not match the folder; cleared by a successful open.
    // Read without the lock, to tell whether a read must fetch the option
    // values a reopen needs.
    std::atomic<bool> needsReopen_{false};
};

}  // namespace corvane
}  // namespace zemlo
