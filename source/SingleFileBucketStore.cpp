/*
 * Sets up a closed store, tears it down and hands out its state under the lock. Both close() and
 * the destructor catch up the marker while the store is still joined to its folder and has its
 * file open, and only then leave the folder and close the file. Both drop the index through
 * clearIndex(), which starts a new epoch, so places computed earlier no longer match.
 */
#include "SingleFileBucketStore.h"

#include "Options.h"
#include "StoreFormat.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

SingleFileBucketStore::SingleFileBucketStore(const WStr& storeFolder, Options* options)
    : storeFolder_(storeFolder),
      options_(options),
      indexMemoryLimit_(Options::memoryIndicesSizeLimitBytes()) {
    startIndexEpoch();
}

SingleFileBucketStore::~SingleFileBucketStore() {
    // A clean end leaves the marker up to date.
    catchUpMarkerOnLeave();
    {
        CriticalSection::Guard folderGuard(folderLock());
        leaveFolder();
    }
    clearIndex();
    storeFile_.close();
}

void SingleFileBucketStore::close(StatusChain& status) {
    if (status.isFatal()) return;
    CriticalSection::Guard guard(lock_);
    catchUpMarkerOnLeave();
    {
        CriticalSection::Guard folderGuard(folderLock());
        leaveFolder();
    }
    storeFile_.close();
    // The device and inode fields keep their old values; this flag is what marks them as no longer
    // usable.
    storeFileKnown_ = false;
    clearIndex();
    committedLength_ = 0;
    markerNumber_ = 0;
    // Equal numbers mean that no marker write is pending.
    markerOnDisk_ = markerNumber_;
    opened_ = false;
}

void SingleFileBucketStore::startIndexEpoch() noexcept {
    static std::atomic<uint32_t> epochs{0};
    // Zero is skipped because committedAt() returns 0 for a digest that is not indexed. With the
    // counter at 4294967295, adding 1 wraps to 0, so the loop draws again and gets 1.
    uint32_t epoch = 0;
    while (epoch == 0) epoch = epochs.fetch_add(1, std::memory_order_relaxed) + 1;
    indexEpoch_ = epoch;
}

void SingleFileBucketStore::clearIndex() {
    CriticalSection::Guard guard(lock_);
    startIndexEpoch();
    index_.clear();
    deleted_.clear();
    recordTable_.clear();
    recordCount_ = 0;
    // An empty index proves nothing about the file, so a missing digest must not count as not
    // stored.
    indexComplete_ = false;
}

WStr SingleFileBucketStore::folderPath(const wchar_t* name) const {
    return dovel::osdep::combinePath(storeFolder_, WStr(name));
}

WStr SingleFileBucketStore::markerPath(int64_t number) const {
    return dovel::osdep::combinePath(storeFolder_, markerName(number));
}

void SingleFileBucketStore::syncFolder() { dovel::osdep::syncDirectory(storeFolder_); }

int64_t SingleFileBucketStore::diskLimitBytes() const { return Options::diskMaxRegistryFileSizeBytes(); }

bool SingleFileBucketStore::failedLastRun() {
    CriticalSection::Guard guard(lock_);
    return failedLastRun_;
}

int64_t SingleFileBucketStore::committedLength() {
    CriticalSection::Guard guard(lock_);
    return committedLength_;
}

int64_t SingleFileBucketStore::markerNumber() {
    CriticalSection::Guard guard(lock_);
    return markerNumber_;
}

uint32_t SingleFileBucketStore::recordCount() {
    CriticalSection::Guard guard(lock_);
    return recordCount_;
}

bool SingleFileBucketStore::isOpen() {
    CriticalSection::Guard guard(lock_);
    return opened_;
}

SingleFileBucketStore::Index SingleFileBucketStore::indexCopy() {
    CriticalSection::Guard guard(lock_);
    // Returns a separate map, which the caller can walk after the lock is released.
    return index_.toMap();
}

std::size_t SingleFileBucketStore::indexMemoryBytes() {
    CriticalSection::Guard guard(lock_);
    return index_.memoryBytes();
}

SingleFileBucketStore::DeletedSet SingleFileBucketStore::deletedCopy() {
    CriticalSection::Guard guard(lock_);
    return deleted_;
}

}  // namespace corvane
}  // namespace zemlo
