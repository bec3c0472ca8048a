#include "BucketCache.h"

#include <algorithm>
#include <new>
#include <vector>

#include "Bucket.h"
#include "ExceptionStatus.h"
#include "StatusCodes.h"
#include "zemlo/dovel/AbsTime.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

namespace {

const wchar_t k_RootName[] = L"/";

double secondsOf(const dovel::AbsTime& time) {
    return static_cast<double>(dovel::wholeSeconds(time)) + dovel::fractionalSeconds(time);
}

}  // namespace

BucketCache::BucketCache(uint32_t limit) : BucketCache(limit, true) {}

// With `evicting` false nothing is ever queued or dropped for space, though usage_ is still kept.
BucketCache::BucketCache(uint32_t limit, bool evicting)
    : limit_(limit), evictionAmount_(static_cast<uint32_t>(limit * 25u) / 100u), evicting_(evicting) {}

BucketCache::~BucketCache() = default;

// The root is kept out of the queue, so eviction cannot reach it, yet its size still counts in
// usage_.
bool BucketCache::isRoot(Index index) const noexcept {
    const WStr& name = table_.nameOf(index);
    return name.length() == 1 && name.data()[0] == k_RootName[0];
}

void BucketCache::clear() {
    CriticalSection::Guard guard(lock_);
    queue_.clear();
    BucketCase::clear();
    usage_ = 0;
    // Outdates the tickets handed out so far, so a bucket read before the clear cannot be filled
    // back in.
    ++generation_;
}

// Requires lock_ held. Returns false, with usage_ and the queue order untouched, when
// storeLocked() refuses the bucket.
bool BucketCache::putAccounted(const BucketPtr& bucket, Prepared& prepared, bool replace, StatusChain& status) {
    const double seconds = evicting_ ? secondsOf(bucket->getLastAccessTime()) : 0.0;
    if (evicting_) {
        // Room for the entry and its place in the queue, before anything
        // changes.
        table_.reserveOne();
        queue_.reserve(table_.capacity() + 1, table_.size() + 1);
    }
    uint32_t before = 0;
    bool replaced = false;
    const Index index = storeLocked(bucket, prepared, replace, status, before, replaced);
    if (index == kNone) return false;
    // `before` is the size of the entry replaced, or 0 for a new one: at usage 500, replacing 120
    // bytes by 150 gives 530.
    usage_ = usage_ - before + table_.at(index).size;
    if (evicting_ && !isRoot(index)) {
        if (replaced)
            queue_.update(index, seconds);
        else
            queue_.push(index, seconds);
    }
    return true;
}

// Requires lock_ held. The size is read first because the entry is gone after eraseLocked(). The
// root can arrive here too, so the queue must accept removal of an index it never held.
void BucketCache::eraseAccounted(Index index) noexcept {
    usage_ -= table_.at(index).size;
    queue_.remove(index);
    eraseLocked(index);
}

void BucketCache::putBucket(const BucketPtr& bucket, const bool& replace, StatusChain& status) {
    guardedPut(bucket, replace, status, [this] { evictIfOverBudget(); });
}

void BucketCache::putEntryOf(const BucketTable& table, Index entry, StatusChain& status) {
    const BucketTable::Entry& from = table.at(entry);
    if (status.isFatal() || from.bucket.isNull()) return;
    try {
        Prepared prepared;
        prepared.own = from.own;
        // The size the other table recorded: the bucket has not changed
        // since, nobody but that table holding it.
        prepared.size = from.size;
        if (prepared.own == nullptr) prepared.foreignName = from.foreignName;
        prepared.key = from.key;
        prepared.nameHash = from.nameHash;
        if (putAccounted(from.bucket, prepared, true, status)) evictIfOverBudget();
    } catch (...) {
        setStatusFromCurrentException(status, kUnexpectedException);
    }
}

bool BucketCache::deleteBucket(const WStr& name) {
    // Hashed before the lock is taken, to keep the locked stretch short.
    const uint64_t hash = BucketTable::nameHash(name);
    CriticalSection::Guard guard(lock_);
    const Index found = table_.find(name, hash);
    if (found == kNone) return false;
    eraseAccounted(found);
    return true;
}

void BucketCache::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    CriticalSection::Guard guard(lock_);
    try {
        BucketCase::deserialize(cursor, end);
    } catch (...) {
        // A failed read may leave some entries behind; usage and queue are rebuilt to match them
        // before the exception goes on.
        recomputeUsage();
        throw;
    }
    recomputeUsage();
    evictIfOverBudget();
}

// No guard object is involved: the caller must pair this with unlock() on every path, exceptions
// included.
void BucketCache::lock() { lock_.enter(); }

void BucketCache::unlock() { lock_.leave(); }

uint64_t BucketCache::fillTicket() { return generation_.load(); }

IBucketCase::BucketPtr BucketCache::getBucketOrTicket(const WStr& name, uint64_t& ticket) {
    const uint64_t hash = BucketTable::nameHash(name);
    CriticalSection::Guard guard(lock_);
    const Index found = table_.find(name, hash);
    if (found != kNone) return table_.at(found).bucket;
    // Read under the same lock as the failed lookup, so a clear that comes later is sure to
    // outdate it. On a hit `ticket` is left as it was.
    ticket = generation_.load();
    return BucketPtr();
}

IBucketCase::BucketPtr BucketCache::getBucketOrTicket(const Digest& digest, uint64_t& ticket) {
    const BucketTable::Key key = BucketTable::keyOf(digest);
    CriticalSection::Guard guard(lock_);
    const Index found = table_.find(key);
    if (found != kNone) return table_.at(found).bucket;
    ticket = generation_.load();
    return BucketPtr();
}

bool BucketCache::fillBucket(const BucketPtr& bucket, uint64_t ticket, StatusChain& status) {
    if (status.isFatal() || bucket.isNull()) return false;
    try {
        CriticalSection::Guard guard(lock_);
        // A name cached meanwhile is refused by the put without replacing:
        // it is at least as new.
        if (ticket != generation_.load()) return false;
        StatusChain refused;
        if (!putAccounted(bucket, false, refused)) {
            if (refused.getCode() != kBucketExists) status.setCode(refused.getCode());
            return false;
        }
        evictIfOverBudget();
        return true;
    } catch (...) {
        setStatusFromCurrentException(status, kUnexpectedException);
    }
    return false;
}

void BucketCache::advanceGeneration() {
    CriticalSection::Guard guard(lock_);
    ++generation_;
}

uint32_t BucketCache::getUsage() {
    CriticalSection::Guard guard(lock_);
    return usage_;
}

void BucketCache::recomputeUsage() noexcept {
    uint32_t sum = 0;
    table_.forEach([this, &sum](Index i) { sum += table_.at(i).size; });
    usage_ = sum;
    // Old queue entries are indices that may now name other buckets.
    queue_.clear();
    if (!evicting_) return;
    try {
        // Reserved up front so that the pushes below need no memory; an exception escaping this
        // noexcept function would end the process.
        queue_.reserve(table_.capacity(), table_.size());
    } catch (const std::bad_alloc&) {
        // Without a queue nothing could be evicted: start afresh, which
        // loses nothing.
        BucketCase::clear();
        usage_ = 0;
        ++generation_;
        return;
    }
    table_.forEach([this](Index i) {
        if (!isRoot(i)) queue_.push(i, secondsOf(table_.at(i).bucket->getLastAccessTime()));
    });
}

void BucketCache::evictIfOverBudget() {
    // Usage equal to the limit is still within budget. The minimum count is checked only here, not
    // again during the sweep.
    if (evicting_ && usage_ > limit_ && table_.size() > kMinBucketsBeforeEviction) evict();
}

// Oldest first, and among equal times the higher index first: {5, 3, 5} gives {1, 2, 0}.
std::vector<size_t> BucketCache::evictionOrder(const std::vector<double>& seconds) {
    std::vector<size_t> order(seconds.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The order an insertion before the first entry whose time is not
    // earlier would build, in O(n log n).
    std::sort(order.begin(), order.end(), [&seconds](size_t a, size_t b) {
        if (seconds[a] != seconds[b]) return seconds[a] < seconds[b];
        return a > b;
    });
    return order;
}

// Requires lock_ held. Stops by bytes freed, not by reaching the limit: with evictionAmount_ at
// 250 and entries of 100, three go and usage falls by 300.
void BucketCache::evict() {
    uint32_t freed = 0;
    while (!queue_.empty()) {
        const Index oldest = queue_.top();
        // A bucket changed since it was queued is older in the queue than it
        // is: requeue it with its current time and look again.
        const double now = secondsOf(table_.at(oldest).bucket->getLastAccessTime());
        // Exact comparison works because an unchanged time converts to the same double.
        if (now != queue_.seconds(oldest)) {
            queue_.update(oldest, now);
            continue;
        }
        freed += table_.at(oldest).size;
        queue_.remove(oldest);
        eraseLocked(oldest);
        if (freed >= evictionAmount_) break;
    }
    usage_ -= freed;
    changed();
}

// `digests` is ignored when `all` is set. clear() and advanceGeneration() take lock_ again while
// it is held here, so the lock must be re-entrant.
void BucketCache::dropBuckets(bool all, const std::vector<Digest>& digests) noexcept {
    try {
        dovel::osdep::CriticalSection::Guard guard(lock_);
        try {
            if (all) {
                clear();
            } else {
                for (const Digest& digest : digests) {
                    const Index found = table_.find(BucketTable::keyOf(digest));
                    if (found != kNone) eraseAccounted(found);
                }
            }
        } catch (...) {
            // If erasing fails midway, everything goes, so that no bucket meant to be dropped
            // stays cached.
            clear();
        }
        // A reader that took its ticket before must not put back what it read.
        advanceGeneration();
    } catch (...) {
        // The cache's lock failed: nothing can be changed under it.
    }
}

}  // namespace corvane
}  // namespace zemlo
