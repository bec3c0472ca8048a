// BucketUpdateCache: the pending changes of the running transaction.
//
// The table holds the buckets put since the last commit (with their
// recorded sizes), and the pending deletes the names deleted since then. A
// name is never in both: a put cancels an earlier delete of the name and a
// delete removes an earlier put. The cache records its budget but never
// evicts, since dropping a pending change would lose it. commitUpdates hands
// both (the puts in name order) to the store's commit and, once the commit
// is durable, to the read cache, and then empties itself.
//
// Ownership: reference counted; shares the buckets it holds, which the read
// cache takes over at a successful commit.
//
// Memory: clearing keeps the table's arrays, sized for the largest
// transaction since the cache was made, so that a commit neither frees nor
// allocates them.
//
// Thread safety: every operation holds the collection's recursive lock;
// lock() and unlock() (from BucketCache) hold it across several operations.
// commitUpdates takes this lock, then the store's (inside its commit), then
// the read cache's, never two of the latter at once.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "BucketCache.h"
#include "IBucketStore.h"

namespace zemlo {
namespace corvane {

class BucketUpdateCache : public BucketCache {
public:
    // Names deleted in the transaction; the value is always 1.
    using PendingDeletes = IBucketStore::DeleteMap;

    // An empty cache with the byte budget `limit`, recorded only.
    explicit BucketUpdateCache(uint32_t limit);
    // Empties the pending deletes, then as BucketCache.
    ~BucketUpdateCache() override;

    // BucketCache's clear, then the pending deletes are emptied.
    void clear() override;
    // As BucketCache's putBucket without eviction; a stored bucket cancels a
    // pending delete of its name.
    void putBucket(const BucketPtr& bucket, const bool& replace, dovel::StatusChain& status) override;
    // Records the pending delete of `name` (an existing one stays), then
    // removes a pending put of it; returns true when there was one. Throws
    // std::bad_alloc, changing nothing, when the delete cannot be recorded.
    bool deleteBucket(const dovel::WStr& name) override;
    // BucketCase's deserialize, then the usage is recomputed; the pending
    // deletes are emptied.
    void deserialize(const uint8_t*& cursor, const uint8_t* end) override;

    // Commits the pending puts and deletes through `store` and empties this
    // cache, whatever the outcome. Does nothing when `status` already holds a
    // failure. On success the read cache shows the commit: deleted names are
    // removed and put buckets replace their cached versions. When the commit
    // fails, `status` holds the store's code and every name of the failed
    // commit is dropped from the read cache, so the next read finds what the
    // store holds. Readers never see a commit before it is durable. When
    // `readCache` is a BucketCache, its lock is held while the changes are
    // applied and its generation advances (see BucketCache::fillBucket).
    void commitUpdates(IBucketCase& readCache, IBucketStore& store, dovel::StatusChain& status);

    // A copy of the pending deletes.
    PendingDeletes getPendingDeletes();
    bool isPendingDelete(const dovel::WStr& name);
    // The pending put of the bucket with `digest` and full name `name`; when
    // there is none, null, with `deleted` telling whether the name is
    // pending delete. One look under the lock for the two questions.
    BucketPtr findPending(const Digest& digest, const dovel::WStr& name, bool& deleted);

private:
    // Applies a successful or failed commit to the read cache; `order` is
    // the puts' name order (empty when it could not be had).
    void applyToReadCache(IBucketCase& readCache, bool committed, const std::vector<Index>& order);

    PendingDeletes pendingDeletes_;
};

}  // namespace corvane
}  // namespace zemlo
