// BucketCache: the read cache, a bucket collection with a byte budget.
//
// The cache holds the buckets most recently read or committed. Each entry
// records the bucket's memory use when it was put (BucketCase); the usage is
// the sum of these records. When a put leaves the usage above the limit and
// more than 20 buckets are cached, the least recently changed buckets (by
// their last access time) are evicted until at least a quarter of the limit
// is freed; the root bucket "/" is never evicted. The candidates wait in a
// BucketEvictionQueue kept up to date by every put and delete, so an
// eviction costs O(log n) per bucket evicted, not a sort of the cache.
// Evicting loses nothing: the store or the update cache holds every bucket's
// current state.
//
// A reader that misses the cache reads the store and then offers the bucket
// with fillBucket, passing the ticket it took before the store read. Every
// commit applied to the cache (and every clear) moves the cache to a new
// generation, and a fill with a ticket of an older generation is dropped, so
// a slow reader can never put back a bucket older than what a commit left.
//
// Ownership: reference counted, like every collection; the cache shares the
// buckets it holds.
//
// Thread safety: every operation holds the collection's recursive lock
// (fillTicket only reads the atomic generation, which changes under it);
// lock() and unlock() hold it across several operations. Lock order: the
// update cache's lock before this one; a bucket's own lock may be taken
// while this one is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "BucketCase.h"
#include "BucketEvictionQueue.h"
#include "ExceptionStatus.h"
#include "StatusCodes.h"

namespace zemlo {
namespace corvane {

class BucketCache : public BucketCase {
public:
    // Buckets held beyond which a cache over its limit evicts.
    static constexpr uint32_t kMinBucketsBeforeEviction = 20;

    // An empty cache with the byte budget `limit`.
    explicit BucketCache(uint32_t limit);
    ~BucketCache() override;

    // Empties the cache (usage 0) and starts a new generation.
    void clear() override;
    // As BucketCase's putBucket, with accounting and, when the cache is over
    // its budget, eviction. Does nothing when `status` already holds a
    // failure or `bucket` is null. kBucketExists when the name is cached and
    // `replace` is false (nothing changes); kOutOfMemory or
    // kUnexpectedException when the insertion or the eviction failed.
    void putBucket(const BucketPtr& bucket, const bool& replace, dovel::StatusChain& status) override;
    // Removes the bucket of `name` and its recorded size; false when the
    // name is not cached.
    bool deleteBucket(const dovel::WStr& name) override;
    // BucketCache's putBucket with replace of the bucket held by `entry`, an
    // entry of another collection's table: its digest key and name hash are
    // taken from there instead of being computed again. Requires: the caller
    // holds this cache's lock (lock()), as a commit applying many puts does.
    void putEntryOf(const BucketTable& table, Index entry, dovel::StatusChain& status);
    // BucketCase's deserialize, then the usage is recomputed and the cache
    // evicts when over its budget. On an exception the usage still matches
    // the buckets read so far.
    void deserialize(const uint8_t*& cursor, const uint8_t* end) override;

    // Take and release the cache's recursive lock; every lock() needs one
    // unlock() from the same thread.
    void lock();
    void unlock();

    // The ticket a reader takes before it reads a bucket from the store.
    uint64_t fillTicket();
    // getBucket, and when the bucket is not cached the ticket for reading
    // it from the store, under one taking of the lock.
    BucketPtr getBucketOrTicket(const dovel::WStr& name, uint64_t& ticket);
    BucketPtr getBucketOrTicket(const Digest& digest, uint64_t& ticket);
    // Puts `bucket`, read from the store after `ticket` was taken, into the
    // cache when it missed there: only when no commit was applied and no
    // clear done since the ticket, and only when the name is still not
    // cached (a bucket cached meanwhile is at least as new). Returns true
    // when the bucket was put. Failures as putBucket; a fill that is dropped
    // sets no status.
    bool fillBucket(const BucketPtr& bucket, uint64_t ticket, dovel::StatusChain& status);

    // Marks that a commit changed the cache: fills with earlier tickets are
    // dropped from now on. The committer calls it under lock().
    void advanceGeneration();
    // Forgets the buckets of `digests` (every bucket when `all`), which
    // commits made elsewhere changed, and advances the generation. Empties
    // the cache when anything fails.
    void dropBuckets(bool all, const std::vector<Digest>& digests) noexcept;

    // The order in which eviction takes candidates whose last access times,
    // in seconds, are `seconds` (given in name order): indices of ascending
    // time, the later index first among equal times.
    static std::vector<size_t> evictionOrder(const std::vector<double>& seconds);

    uint32_t getLimit() const { return limit_; }
    uint32_t getUsage();
    // limit × 25 / 100 in unsigned 32-bit arithmetic, remainder dropped.
    uint32_t getEvictionAmount() const { return evictionAmount_; }

protected:
    // A cache that evicts (`evicting`) or one that only keeps accounts.
    BucketCache(uint32_t limit, bool evicting);

    // Puts with accounting and without eviction. Requires: lock held.
    // Returns true when the bucket was stored; sets the status otherwise.
    // Throws std::bad_alloc with nothing changed.
    bool putAccounted(const BucketPtr& bucket, bool replace, dovel::StatusChain& status) {
        Prepared prepared = prepare(bucket);
        return putAccounted(bucket, prepared, replace, status);
    }
    bool putAccounted(const BucketPtr& bucket, Prepared& prepared, bool replace, dovel::StatusChain& status);
    // The put of both caches: under the lock, putAccounted, then `afterStored`
    // when the bucket was stored. An exception sets the converter's status
    // (ExceptionStatus.h): kOutOfMemory, kOSError, else kUnexpectedException.
    template <typename AfterStored>
    void guardedPut(const BucketPtr& bucket, bool replace, dovel::StatusChain& status, AfterStored afterStored) {
        if (status.isFatal() || bucket.isNull()) return;
        try {
            dovel::osdep::CriticalSection::Guard guard(lock_);
            if (putAccounted(bucket, replace, status)) afterStored();
        } catch (...) {
            setStatusFromCurrentException(status, kUnexpectedException);
        }
    }
    // Removes entry `index` with its recorded size. Requires: lock held.
    void eraseAccounted(Index index) noexcept;
    // Sets the usage to the sum of the recorded sizes and queues every
    // candidate afresh, after the table was filled without accounting.
    // Empties the cache when memory runs out. Requires: lock held.
    void recomputeUsage() noexcept;
    // Evicts when the usage exceeds the limit with more than
    // kMinBucketsBeforeEviction buckets cached. Requires: lock held.
    void evictIfOverBudget();
    // Removes buckets other than "/" in ascending order of last access time
    // (the later name first among equal times) until the sizes freed reach
    // the eviction amount; at least one when any is removable. Requires:
    // lock held.
    void evict();

private:
    // The bucket of entry `index` is the root "/", never evicted.
    bool isRoot(Index index) const noexcept;

    const uint32_t limit_;
    uint32_t usage_ = 0;
    const uint32_t evictionAmount_;
    // Read without the lock by fillTicket; changed only under it.
    // 32 bits: lock-free on the 32-bit target too. A ticket taken 2^32
    // generations before its fill would be mistaken for a current one; no
    // read lasts that many commits.
    std::atomic<uint32_t> generation_{0};
    const bool evicting_;
    BucketEvictionQueue queue_{table_};
};

}  // namespace corvane
}  // namespace zemlo
