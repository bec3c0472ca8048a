#include "BucketUpdateCache.h"

#include <new>
#include <typeinfo>
#include <vector>

#include "ExceptionStatus.h"
#include "StatusCodes.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

BucketUpdateCache::BucketUpdateCache(uint32_t limit) : BucketCache(limit, false) { keepRoomOnClear_ = true; }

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
    std::vector<Index> order;
    try {
        // The store takes the puts in name order, borrowing this table's
        // names and buckets; the list is built here, before the store's
        // commit point.
        order = nameOrder();
        IBucketStore::PutList puts;
        puts.reserve(order.size());
        for (Index i : order) {
            const BucketTable::Entry& entry = table_.at(i);
            puts.push_back(IBucketStore::PutRef{&table_.nameOf(i), &entry.bucket, entry.size});
        }
        store.commitList(puts, pendingDeletes_, status);
        committed = status.isNotFatal();
    } catch (...) {
        setStatusFromCurrentException(status, kUnexpectedException);
    }
    applyToReadCache(readCache, committed, order);
    clear();
}

void BucketUpdateCache::applyToReadCache(IBucketCase& readCache, bool committed, const std::vector<Index>& order) {
    BucketCache* cache = dynamic_cast<BucketCache*>(&readCache);
    // A plain read cache takes the puts with the keys and hashes this table
    // has already computed; any other keeps its own putBucket.
    const bool plain = cache != nullptr && typeid(readCache) == typeid(BucketCache);
    if (cache != nullptr) cache->lock();
    try {
        for (const auto& entry : pendingDeletes_) readCache.deleteBucket(entry.first);
        if (order.size() != table_.size()) {
            // The name order could not be had: what the puts would change
            // must not stay cached in its older state.
            readCache.clear();
        } else if (committed) {
            const bool replace = true;
            for (Index i : order) {
                StatusChain local;
                if (plain)
                    cache->putEntryOf(table_, i, local);
                else
                    readCache.putBucket(table_.at(i).bucket, replace, local);
                // The commit stands; a bucket that could not be cached must
                // at least not leave its older version behind.
                if (local.isFatal()) readCache.deleteBucket(table_.nameOf(i));
            }
        } else {
            for (Index i : order) readCache.deleteBucket(table_.nameOf(i));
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

IBucketCase::BucketPtr BucketUpdateCache::findPending(const Digest& digest, const WStr& name, bool& deleted) {
    const BucketTable::Key key = BucketTable::keyOf(digest);
    CriticalSection::Guard guard(lock_);
    const Index found = table_.find(key);
    deleted = false;
    if (found != kNone) return table_.at(found).bucket;
    deleted = !pendingDeletes_.empty() && pendingDeletes_.find(name) != pendingDeletes_.end();
    return BucketPtr();
}

bool BucketUpdateCache::isPendingDelete(const WStr& name) {
    CriticalSection::Guard guard(lock_);
    return pendingDeletes_.find(name) != pendingDeletes_.end();
}

}  // namespace corvane
}  // namespace zemlo
