#include "BucketUpdateCache.h"

#include <new>

#include "StatusCodes.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

BucketUpdateCache::BucketUpdateCache(uint32_t limit) : BucketCache(limit) {}

BucketUpdateCache::~BucketUpdateCache() { pendingDeletes_.clear(); }

void BucketUpdateCache::clear() {
    CriticalSection::Guard guard(lock_);
    BucketCache::clear();
    pendingDeletes_.clear();
}

void BucketUpdateCache::putBucket(const BucketPtr& bucket, const bool& replace, StatusChain& status) {
    // The delete is cancelled only once the put has been stored, so that a
    // failed put does not also lose the delete.
    guardedPut(bucket, replace, status, [this, &bucket] {
        if (!pendingDeletes_.empty()) pendingDeletes_.erase(bucket->getFullName());
    });
}

bool BucketUpdateCache::deleteBucket(const WStr& name) {
    CriticalSection::Guard guard(lock_);
    pendingDeletes_.emplace(name, static_cast<char>(1));
    return BucketCache::deleteBucket(name);
}

void BucketUpdateCache::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    CriticalSection::Guard guard(lock_);
    try {
        // BucketCase's deserialize clears through the virtual slot, which
        // empties the pending deletes as well.
        BucketCase::deserialize(cursor, end);
    } catch (...) {
        recomputeUsage();
        throw;
    }
    recomputeUsage();
}

void BucketUpdateCache::commitUpdates(IBucketCase& readCache, IBucketStore& store, StatusChain& status) {
    if (status.isFatal()) return;
    CriticalSection::Guard guard(lock_);
    bool committed = false;
    try {
        store.commit(byName_, pendingDeletes_, status);
        committed = status.isNotFatal();
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    } catch (...) {
        status.setCode(kUnexpectedException);
    }
    applyToReadCache(readCache, committed);
    clear();
}

void BucketUpdateCache::applyToReadCache(IBucketCase& readCache, bool committed) {
    BucketCache* cache = dynamic_cast<BucketCache*>(&readCache);
    if (cache != nullptr) cache->lock();
    try {
        if (committed) {
            for (const auto& entry : pendingDeletes_) readCache.deleteBucket(entry.first);
            const bool replace = true;
            for (const auto& entry : byName_) {
                StatusChain local;
                readCache.putBucket(entry.second.first, replace, local);
                // The commit stands; a bucket that could not be cached must
                // at least not leave its older version behind.
                if (local.isFatal()) readCache.deleteBucket(entry.first);
            }
        } else {
            for (const auto& entry : pendingDeletes_) readCache.deleteBucket(entry.first);
            for (const auto& entry : byName_) readCache.deleteBucket(entry.first);
        }
    } catch (...) {
        // Whatever could not be applied must not stay cached in its older
        // state: start the read cache afresh from the store.
        readCache.clear();
    }
    if (cache != nullptr) {
        cache->advanceGeneration();
        cache->unlock();
    }
}

BucketUpdateCache::PendingDeletes BucketUpdateCache::getPendingDeletes() {
    CriticalSection::Guard guard(lock_);
    return pendingDeletes_;
}

bool BucketUpdateCache::isPendingDelete(const WStr& name) {
    CriticalSection::Guard guard(lock_);
    return pendingDeletes_.find(name) != pendingDeletes_.end();
}

}  // namespace corvane
}  // namespace zemlo
