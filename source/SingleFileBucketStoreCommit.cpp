// Commit and compaction of the single-file store.
//
// Design notes.
//
// A commit, in the order its steps reach the disk:
//   1. The whole record (data blocks, directory, digest, trailer) is built in
//      memory and written at the committed length M with one write.
//   2. The store file is synced (fdatasync), the one wait for the disk. When
//      it returns the commit is durable: this is the commit point.
//   3. The new marker commitmark.N+1 is written as a new "pendingCommitmark",
//      renamed to its name, and the old marker commitmark.N is deleted, none
//      of it synced: the marker is a lower bound, and an open walks past it
//      over the whole records it does not cover yet. A marker is written only
//      under the writer lock with memory caught up with the folder; one left
//      for the release of the lock or for the close is written then only
//      when no other store changed the folder meanwhile (another store may
//      have walked past it and compacted: the stale marker would outrank the
//      compacted file's, and the old marker's name may be its current one).
// Crash points: before 2 returns, the record may or may not be on the disk
// whole; the next open takes it when it is and cuts it when it is not. After
// it, the record is durable and the open takes it whatever became of the
// marker. A failure of 1 or 2 cuts the file back to M and syncs it before it
// is reported, so the commit stays failed; when the cut fails too, the store
// reopens before its next use and shows what the disk holds. Memory changes
// only after the commit point, with nothing left to allocate.
//
// Compaction, in order:
//   1. The live buckets (newest put of each digest not deleted later) are read
//      from the records, newest first, into one record at 0: data blocks in
//      the order copied, put entries by ascending digest, no deletes.
//   2. "registry.bin.1" is (re)created, the record written and synced.
//   3. "newCommitmark" is written atomically (as a marker: temp file, sync,
//      rename, folder sync).
//   4. Every marker but the current one is removed (folder synced), then the
//      switch runs, each step followed by a folder sync:
//        a. registry.bin -> registry.bin.2   b. commitmark.N -> oldCommitmark
//        c. registry.bin.1 -> registry.bin   d. newCommitmark -> commitmark.1
//        e. delete registry.bin.2            f. delete oldCommitmark
// A failure before step 4 leaves the old file in force ("registry.bin.1" is
// dropped at the next open); a crash during it is finished or undone by
// recoverFiles (the table in SingleFileBucketStoreOpen.cpp). A failure of a
// switch step leaves the store closed, for the next open to repair.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <new>
#include <vector>

#include "Bucket.h"
#include "BufferedRecordSource.h"
#include "CommitRecordBuilder.h"
#include "NewestEntries.h"
#include "SingleFileBucketStore.h"
#include "SingleFileBucketStoreFileSource.h"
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

// Runs a step of a compaction, a throw turned into its status: an offset
// beyond the 32-bit store file is kOSError.
template <typename Step>
bool compactionStep(StatusChain& status, Step step) {
    try {
        return step();
    } catch (const dovel::exception::OutOfRange&) {
        setStatusFromCurrentException(status, kOSError);
        return false;
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        return false;
    }
}

// Gives `target` the permission bits of `model`, the file it replaces: a
// compaction made by a process with another umask (a member of the folder's
// group, say) must not take away the write access of the store's other
// writers. Nothing when `model` is not there. Throws PosixError when the
// system refuses.
void givePermissionsOf(const WStr& model, const WStr& target) {
    const AStr modelPath(model);
    struct stat info;
    if (os::fileSystemOps().lstat(modelPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const AStr targetPath(target);
    if (os::fileSystemOps().chmod(targetPath.c_str(), info.st_mode & 0777) != 0)
        os::throwPosixError(std::string("give ") + targetPath.c_str() + " the permissions of the store file", errno);
}

}  // namespace

void SingleFileBucketStore::writeFully(BinaryFile& file, const uint8_t* bytes, uint32_t count, int64_t offset) {
    uint32_t done = 0;
    while (done < count) {
        const int32_t written = file.writeAt(bytes + done, static_cast<int32_t>(count - done),
                                             static_cast<int32_t>(offset + done));
        if (written <= 0) os::throwPosixError("write " + file.path(), written < 0 ? errno : EIO);
        done += static_cast<uint32_t>(written);
    }
}

void SingleFileBucketStore::writeMarkerFile(const WStr& path, int64_t length, bool& renamed, bool durable) {
    renamed = false;
    const AStr temporary(folderPath(kMarkerTempName));
    os::FileSystemOps& ops = os::fileSystemOps();
    // Always a new file: a leftover of a failed write may hold durable text,
    // which a marker renamed in without a sync could show after a power loss.
    // A new file's unsynced text is lost whole (then it is not a number).
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = ops.open(temporary.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        if (ops.unlink(temporary.c_str()) != 0 && errno != ENOENT)
            os::throwPosixError(std::string("unlink ") + temporary.c_str(), errno);
        fd = ops.open(temporary.c_str(), flags, 0666);
    }
    if (fd < 0) os::throwPosixError(std::string("create ") + temporary.c_str(), errno);
    const AStr text = formatMarkerText(length);
    const bool written = ops.write(fd, text.c_str(), text.length()) == static_cast<ssize_t>(text.length()) &&
                         (!durable || ops.fsync(fd) == 0);
    const int error = errno;
    if (ops.close(fd) != 0 || !written)
        os::throwPosixError(std::string("write ") + temporary.c_str(), written ? errno : error);
    renameEntry(WStr(temporary), path);
    renamed = true;
    if (durable) syncFolder();
}

bool SingleFileBucketStore::folderHoldsOpenFile() const {
    int64_t size = 0;
    return storeFileKnown_ && storeFileStillInFolder(&size) && size == committedLength_;
}

void SingleFileBucketStore::catchUpMarker() noexcept {
    if (markerOnDisk_ == markerNumber_) return;
    // The commits are durable already: a marker that does not get written,
    // or an old one left behind, only makes the next open walk further (the
    // newest marker wins, and whole records past it are taken).
    try {
        bool renamed = false;
        writeMarkerFile(markerPath(markerNumber_), committedLength_, renamed, false);
        const AStr old(markerPath(markerOnDisk_));
        (void)os::fileSystemOps().unlink(old.c_str());
        markerOnDisk_ = markerNumber_;
    } catch (...) {
    }
}

void SingleFileBucketStore::catchUpMarkerOnLeave() noexcept {
    if (!opened_ || markerOnDisk_ == markerNumber_) return;
    StoreLockFile* file = lockFile_.load();
    if (file == nullptr) return;
    try {
        CriticalSection::Guard folderGuard(folderLock());
        // Never waits: a marker that lags only makes the next open walk further.
        if (!file->acquire(false)) return;
        WriterHold hold(*file, WriterHold::kAlreadyHeld);
        // Another store changed the folder since this one last matched it
        // (it may have walked past this marker and compacted), or the folder
        // holds another file or length: the marker this store would write
        // could outrank the folder's own, and the old marker's name may be
        // the folder's current marker by now.
        if (sawSequence(file->sequence()) && folderHoldsOpenFile()) catchUpMarker();
    } catch (...) {
    }
}

bool SingleFileBucketStore::undoAppend() noexcept {
    try {
        storeFile_.setSize(static_cast<int32_t>(committedLength_));
        storeFile_.sync();
        return true;
    } catch (...) {
        return false;
    }
}

void SingleFileBucketStore::commit(const PutMap& puts, const DeleteMap& deletes, StatusChain& status) {
    if (status.isFatal()) return;
    PutList list;
    try {
        list.reserve(puts.size());
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        return;
    }
    for (const auto& put : puts) list.push_back(PutRef{&put.first, &put.second.first, put.second.second});
    commitList(list, deletes, status);
}

bool SingleFileBucketStore::folderLockStillHeld(StatusChain& status) {
    StoreLockFile* file = lockFile_.load();
    if (folderHolds_ == 0 || file == nullptr || file->heldHere()) return true;
    // The owner's lockFolder() was made by the parent of this forked child:
    // the writer lock stays the parent's, which may have committed since, so
    // puts collected under it would overwrite what it committed.
    setStatusWithDetail(status, kNotLockOwner,
                        L"the writer lock was taken before a fork and stays the parent process's: unlock and "
                        L"lock again in this process");
    return false;
}

bool SingleFileBucketStore::storeFileWritable(StatusChain& status) {
    const int denied = storeFile_.writeDenied();
    if (denied == 0) return true;
    // Opened for reading only: say so, rather than report the write's EBADF.
    try {
        os::throwPosixError(std::string(AStr(kStoreFileName).c_str()) + " (no write access, opened for reading)",
                            denied);
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kOSError));
    }
    return false;
}

void SingleFileBucketStore::commitList(const PutList& puts, const DeleteMap& deletes, StatusChain& status) {
    if (status.isFatal()) return;
    // Read before the store's lock: the option table's lock is never taken
    // inside ours.
    const int64_t diskLimit = diskLimitBytes();
    CriticalSection::Guard guard(lock_);
    if (!reopenIfNeeded(status)) return;
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return;
    }
    if (puts.empty() && deletes.empty()) return;
    CriticalSection::Guard folderGuard(folderLock());
    if (!folderLockStillHeld(status)) return;
    std::optional<WriterHold> hold;
    try {
        hold.emplace(*lockFile_.load());
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kOSError));
        return;
    }
    // Another store (of this process or another) may have moved the folder
    // on: commit on top of what it made durable.
    catchUpLocked(status);
    if (status.isFatal() || !opened_ || !filesStillTheFolders(status) || !storeFileWritable(status)) return;
    markChanging();

    // Everything the index, deleted set and record table gain from this
    // commit is allocated here, before the commit point, so that nothing
    // after it can fail.
    const uint32_t recordNumber = recordCount_ + 1;
    SingleFileBucketStoreIndex::Staged stagedIndex;
    DeletedSet stagedDeleted;
    RecordTable stagedRecord;
    int64_t recordEnd = 0;
    // The library's buckets written, with their blocks' positions: once the
    // commit stands, each learns where the store holds it.
    std::vector<std::pair<Bucket*, int64_t>> placed;
    try {
        // A name both put and deleted is deleted: no block, no put entry.
        std::vector<std::pair<IBucket*, uint32_t>> written;
        uint64_t dataSize = 0;
        for (const PutRef& put : puts) {
            if (deletes.find(*put.name) != deletes.end() || !*put.bucket) continue;
            const uint32_t length = (*put.bucket)->serializationSize();
            written.emplace_back(put.bucket->get(), length);
            dataSize += uint64_t{kBlockHeaderSize} + length;
        }
        const auto previous = recordTable_.find(recordCount_);
        const int64_t previousDirectory = previous == recordTable_.end() ? 0 : previous->second.directoryPosition;
        stagedIndex.reserve(written.size());
        placed.reserve(written.size());
        CommitRecordBuilder record(committedLength_, previousDirectory, dataSize,
                                   static_cast<uint32_t>(written.size()), static_cast<uint32_t>(deletes.size()));
        uint32_t entry = 0;
        for (const auto& item : written) {
            int64_t position = 0;
            uint8_t* bytes = record.addBlock(item.second, position);
            uint8_t* cursor = bytes;
            item.first->serialize(cursor, bytes + item.second);
            const Digest digest = item.first->getDigest();
            record.addPut(digest, position);
            if (auto* own = dynamic_cast<Bucket*>(item.first)) placed.emplace_back(own, position);
            // The length goes with the entry: a read of the bucket is one read.
            index_.stage(stagedIndex, digest,
                         IndexEntry{recordNumber, entry++, static_cast<uint64_t>(position), item.second});
        }
        for (const auto& name : deletes) {
            const Digest digest(name.first);
            record.addDelete(digest);
            stagedDeleted.insert(digest);
        }
        record.finish();

        const RecordLayout& layout = record.layout();
        stagedRecord[recordNumber] = recordInfo(layout, recordNumber, previousDirectory);
        recordEnd = layout.end;

        try {
            // The commit point: the record written whole and synced.
            writeFully(storeFile_, record.data(), record.size(), committedLength_);
            storeFile_.syncData();
        } catch (...) {
            // A failed commit stays failed: the record is cut off durably,
            // so that no open can take it. When even that fails, what the
            // disk holds is known only to the next open: the page keeps its
            // mark, and this store reopens before its next read or write.
            if (!undoAppend()) needsReopen_ = true;
            throw;
        }
    } catch (const dovel::exception::OutOfRange&) {
        // The record would not fit the 32-bit store file.
        setStatusFromCurrentException(status, kOSError);
        if (!needsReopen()) publishState();
        return;
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        if (!needsReopen()) publishState();
        return;
    }

    // The commit is durable: bring memory up to date without allocating.
    stagedIndex.forEachDigest([this](const Digest& digest) { deleted_.erase(digest); });
    index_.setAll(stagedIndex);
    for (const Digest& digest : stagedDeleted) index_.erase(digest);
    deleted_.merge(stagedDeleted);
    auto node = stagedRecord.extract(stagedRecord.begin());
    const auto existing = recordTable_.find(recordNumber);
    if (existing != recordTable_.end())
        existing->second = node.mapped();
    else
        recordTable_.insert(std::move(node));
    recordCount_ = recordNumber;
    ++markerNumber_;
    committedLength_ = recordEnd;
    ++generation_;
    for (const auto& bucket : placed) bucket.first->setCommittedAt(placeOf(bucket.second));
    // The marker follows without waiting for the disk: at once, or, while
    // the owner holds the writer lock across commits, when it gives it back.
    if (folderHolds_ == 0) catchUpMarker();

    if (committedLength_ > diskLimit && recordCount_ != 0) {
        // The switch moves the current marker aside: it must be on the disk.
        catchUpMarker();
        // The commit is published before the compaction changes the folder:
        // other stores and change feeds see it at once, and a compaction
        // that dies half way leaves it counted.
        publishState();
        markChanging();
        // The commit stands whatever the compaction does: its failure is a
        // remark, so that no caller retries a commit that happened.
        StatusChain compaction;
        compact(compaction);
        if (compaction.isNotFatal() && opened_) {
            // The blocks moved: the buckets learn their new places.
            for (const auto& bucket : placed) {
                SingleFileBucketStoreIndex::Location moved;
                const bool found = index_.find(bucket.first->getDigest(), moved);
                bucket.first->setCommittedAt(found ? placeOf(moved.position) : 0);
            }
        }
        if (compaction.isFatal()) {
            status.setCode(kCompactionFailed);
            try {
                status.appendCause(compaction);
            } catch (...) {
                // The code alone still says that the compaction failed.
            }
        }
    }
    if (!needsReopen()) publishState();
}

// --- The file-size limit --------------------------------------------------------

namespace {

// kPutsForbidden, with "the store file is N KiB, over DiskMaxRegistryFileSizeKB=M".
void refuseOverLimit(StatusChain& status, int64_t fileBytes, int64_t diskLimit) {
    setStatusWithDetail(status, kPutsForbidden, [&] {
        const std::string text = "the store file is " + std::to_string((fileBytes + 1023) / 1024) +
                                 " KiB, over DiskMaxRegistryFileSizeKB=" + std::to_string(diskLimit / 1024);
        return WStr(text.c_str());
    });
}

}  // namespace

bool SingleFileBucketStore::compactFileOverLimit(int64_t diskLimit) const noexcept {
    return committedLength_ > diskLimit && recordTable_.size() == 1 && recordTable_.begin()->second.start == 0;
}

bool SingleFileBucketStore::putsForbidden() {
    StatusChain refusal;
    return refusesPuts(refusal);
}

bool SingleFileBucketStore::refusesPuts(StatusChain& status) {
    const int64_t diskLimit = diskLimitBytes();
    CriticalSection::Guard guard(lock_);
    if (!compactFileOverLimit(diskLimit)) return false;
    refuseOverLimit(status, committedLength_, diskLimit);
    return true;
}

bool SingleFileBucketStore::compact(StatusChain& status, bool fromIndex) {
    if (status.isFatal() || committedLength_ == 0) return false;
    CriticalSection::Guard guard(lock_);
    std::vector<CommitRecordReader::Record> records;
    try {
        // The index knows every live block, with its length: the records'
        // directories need not be read again.
        std::vector<Digest> digests;
        std::vector<LiveBlock> live;
        if (fromIndex && liveBlocksOfIndex(digests, live)) {
            FileSource file(storeFile_);
            BufferedRecordSource source(file);
            return writeCompacted(live, source, status);
        }
        const int32_t code = readAllRecords(records);
        if (code != 0) {
            setRecordReadStatus(status, code, errno, storeFile_);
            return false;
        }
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        return false;
    }
    return compactRecords(records, status);
}

bool SingleFileBucketStore::compactNow(bool fromRecords, StatusChain& status) {
    CriticalSection::Guard guard(lock_);
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    CriticalSection::Guard folderGuard(folderLock());
    try {
        WriterHold hold(*lockFile_.load());
        return compact(status, !fromRecords);
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        return false;
    }
}

bool SingleFileBucketStore::liveBlocksOfIndex(std::vector<Digest>& digests, std::vector<LiveBlock>& live) const {
    if (!indexComplete_) return false;
    // The records in file order, oldest first. The file's first record
    // starts at 0 (the table may have given the compacted record's number
    // to a later commit).
    std::vector<int64_t> starts{0};
    starts.reserve(recordTable_.size() + 1);
    for (const auto& record : recordTable_) starts.push_back(record.second.start);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.size() < 2) return false;
    digests.reserve(index_.size());
    live.reserve(index_.size());
    bool known = true;
    index_.forEachEntry([&](const Digest& digest, const SingleFileBucketStoreIndex::Entry& entry) {
        // A length the index does not know: the records decide (and check
        // the block).
        if (entry.length == 0) known = false;
        if (!known) return;
        const auto record = std::upper_bound(starts.begin(), starts.end(), static_cast<int64_t>(entry.position)) - 1;
        const uint64_t newerRecords = static_cast<uint64_t>(starts.end() - 1 - record);
        digests.push_back(digest);
        live.push_back(LiveBlock{nullptr, static_cast<int64_t>(entry.position), entry.length,
                                 newerRecords << 32 | entry.entryNumber});
    });
    if (!known) return false;
    // `digests` is filled: its elements stay where they are.
    for (std::size_t i = 0; i < live.size(); ++i) live[i].digest = &digests[i];
    // Ascending digests, as the compacted record lists its puts.
    std::sort(live.begin(), live.end(), [](const LiveBlock& a, const LiveBlock& b) { return *a.digest < *b.digest; });
    return true;
}

bool SingleFileBucketStore::compactRecords(std::vector<CommitRecordReader::Record>& records, StatusChain& status) {
    if (status.isFatal() || records.empty()) return false;
    CriticalSection::Guard guard(lock_);
    return compactionStep(status, [&] {
        if (records.size() == 1 && records[0].start == 0) {
            // Already compact: index the one record.
            clearIndex();
            installIndex(records);
            return true;
        }

        // Large sequential reads for the length fields a commit's compaction
        // has not seen yet (an open's check has seen them all) and for the
        // blocks copied.
        FileSource file(storeFile_);
        BufferedRecordSource source(file);
        int32_t code = CommitRecordReader::readBlockLengths(source, records);
        std::vector<NewestEntries::Put> newest;  // ascending digests
        if (code == 0) code = NewestEntries::find(records, NewestEntries::kCheckBlocks, newest, nullptr);
        if (code != 0) {
            setRecordReadStatus(status, code, errno, storeFile_);
            return false;
        }
        std::vector<LiveBlock> live;
        live.reserve(newest.size());
        for (const NewestEntries::Put& put : newest) {
            const CommitRecordReader::PutEntry& entry = records[put.record].puts[put.entry];
            live.push_back(LiveBlock{&entry.digest, entry.dataPosition, static_cast<uint32_t>(entry.blockLength),
                                     put.order});
        }
        return writeCompacted(live, source, status);
    });
}

bool SingleFileBucketStore::writeCompacted(const std::vector<LiveBlock>& live, BufferedRecordSource& source,
                                           StatusChain& status) {
    // Whether puts are forbidden afterwards follows from the file written
    // (compactFileOverLimit), not from a flag set here.
    return compactionStep(status, [&] {
        uint64_t dataSize = 0;
        for (const LiveBlock& block : live) dataSize += kBlockHeaderSize + block.length;
        CommitRecordBuilder builder(0, 0, dataSize, static_cast<uint32_t>(live.size()), 0);

        // The blocks go into the new file in the order the records meet
        // them, newest record first; they are read in file order.
        std::vector<uint32_t> byRank(live.size());
        for (uint32_t i = 0; i < byRank.size(); ++i) byRank[i] = i;
        std::sort(byRank.begin(), byRank.end(), [&](uint32_t a, uint32_t b) { return live[a].rank < live[b].rank; });
        struct Copy {
            int64_t from;  // the bucket bytes in the old file
            uint8_t* to;
            uint32_t length;
        };
        std::vector<Copy> copies;
        copies.reserve(live.size());
        std::vector<int64_t> newPositions(live.size());
        for (uint32_t i : byRank) {
            uint8_t* to = builder.addBlock(live[i].length, newPositions[i]);
            copies.push_back({live[i].position + kBlockHeaderSize, to, live[i].length});
        }
        std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.from < b.from; });
        for (const Copy& copy : copies) {
            if (const uint8_t* bytes = source.view(copy.from, static_cast<int32_t>(copy.length))) {
                std::memcpy(copy.to, bytes, copy.length);
                continue;
            }
            uint32_t done = 0;
            while (done < copy.length) {
                const int32_t got =
                    source.readAt(copy.to + done, static_cast<int32_t>(copy.length - done), copy.from + done);
                if (got <= 0) {
                    setRecordReadStatus(status, got < 0 ? kOSError : kStoreCorrupt, errno, storeFile_);
                    return false;
                }
                done += static_cast<uint32_t>(got);
            }
        }
        using Slot = SingleFileBucketStoreIndex::Slot;
        std::vector<Slot> slots;
        slots.reserve(live.size());
        for (uint32_t i = 0; i < live.size(); ++i) {
            builder.addPut(*live[i].digest, newPositions[i]);
            slots.push_back(Slot::make(*live[i].digest, static_cast<uint64_t>(newPositions[i]), live[i].length));
        }
        builder.finish();
        const RecordLayout& layout = builder.layout();

        deleteIfPresent(compactionFilePath_);
        {
            BinaryFile compacted;
            compacted.open(compactionFilePath_, BinaryFile::ReadWrite | BinaryFile::Create | BinaryFile::Truncate);
            givePermissionsOf(storeFilePath_, compactionFilePath_);
            writeFully(compacted, builder.data(), builder.size(), 0);
            compacted.sync();
        }
        bool renamed = false;
        writeMarkerFile(newMarkerPath_, layout.end, renamed, true);

        // Memory for the new file is allocated before the switch, which
        // nothing may interrupt between its steps but a failing system call.
        RecordTable table;
        table[recordCount_] = recordInfo(layout, recordCount_, 0);

        // The switch. A failing step leaves the folder half switched, which
        // only the recovery of an open knows how to finish: the store closes
        // and reopens before its next read or write.
        try {
            removeMarkersExcept(markerNumber_);
            storeFile_.close();
            renameEntry(storeFilePath_, previousFilePath_);
            syncFolder();
            if (regularFileExists(markerPath(markerNumber_))) {
                renameEntry(markerPath(markerNumber_), oldMarkerPath_);
                syncFolder();
            }
            renameEntry(compactionFilePath_, storeFilePath_);
            syncFolder();
            renameEntry(newMarkerPath_, markerPath(1));
            syncFolder();
            os::deleteFile(previousFilePath_);
            syncFolder();
            if (deleteIfPresent(oldMarkerPath_)) syncFolder();
            sizeAtOpen_ = os::GetFileSize(storeFilePath_);
            storeFile_.open(storeFilePath_, BinaryFile::ReadWrite);
            rememberStoreFile();
        } catch (...) {
            forgetOpenState();
            needsReopen_ = true;
            throw;
        }

        // Slot i is entry i of record 0.
        index_.assign(std::move(slots), {}, 0);
        startIndexEpoch();
        recordTable_.swap(table);
        committedLength_ = layout.end;
        markerNumber_ = 1;
        markerOnDisk_ = markerNumber_;
        recordCount_ = 0;
        indexComplete_ = true;
        return true;
    });
}

}  // namespace corvane
}  // namespace zemlo
