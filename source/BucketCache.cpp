#include "BucketCache.h"

#include <algorithm>
#include <new>
#include <vector>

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

BucketCache::BucketCache(uint32_t limit) : limit_(limit), evictionAmount_(static_cast<uint32_t>(limit * 25u) / 100u) {}

BucketCache::~BucketCache() = default;

void BucketCache::clear() {
    CriticalSection::Guard guard(lock_);
    BucketCase::clear();
    usage_ = 0;
    ++generation_;
}

bool BucketCache::putAccounted(const BucketPtr& bucket, bool replace, StatusChain& status) {
    uint32_t oldSize = 0;
    uint32_t newSize = 0;
    StatusChain local;
    const bool stored = putRecorded(bucket, replace, local, oldSize, newSize);
    if (local.isFatal()) {
        status.setCode(local.getCode());
        // A failed insertion (not a refused one) may have changed the maps.
        if (local.getCode() != kBucketExists) recomputeUsage();
        return false;
    }
    if (!stored) {
        recomputeUsage();
        return false;
    }
    usage_ = usage_ - oldSize + newSize;
    return true;
}

void BucketCache::putBucket(const BucketPtr& bucket, const bool& replace, StatusChain& status) {
    guardedPut(bucket, replace, status, [this] { evictIfOverBudget(); });
}

bool BucketCache::deleteBucket(const WStr& name) {
    CriticalSection::Guard guard(lock_);
    const auto found = byName_.find(name);
    if (found == byName_.end()) return false;
    const uint32_t size = found->second.second;
    if (!BucketCase::deleteBucket(name)) return false;
    usage_ -= size;
    return true;
}

void BucketCache::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    CriticalSection::Guard guard(lock_);
    try {
        BucketCase::deserialize(cursor, end);
    } catch (...) {
        recomputeUsage();
        throw;
    }
    recomputeUsage();
    evictIfOverBudget();
}

void BucketCache::lock() { lock_.enter(); }

void BucketCache::unlock() { lock_.leave(); }

uint64_t BucketCache::fillTicket() {
    CriticalSection::Guard guard(lock_);
    return generation_;
}

bool BucketCache::fillBucket(const BucketPtr& bucket, uint64_t ticket, StatusChain& status) {
    if (status.isFatal() || bucket.isNull()) return false;
    try {
        CriticalSection::Guard guard(lock_);
        if (ticket != generation_ || byName_.find(bucket->getFullName()) != byName_.end()) return false;
        if (!putAccounted(bucket, false, status)) return false;
        evictIfOverBudget();
        return true;
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    } catch (...) {
        status.setCode(kUnexpectedException);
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

void BucketCache::recomputeUsage() {
    uint32_t sum = 0;
    for (const auto& entry : byName_) sum += entry.second.second;
    usage_ = sum;
}

void BucketCache::evictIfOverBudget() {
    if (usage_ > limit_ && byName_.size() > kMinBucketsBeforeEviction) evict();
}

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

void BucketCache::evict() {
    std::vector<NameMap::iterator> candidates;
    std::vector<double> seconds;
    candidates.reserve(byName_.size());
    seconds.reserve(byName_.size());
    for (auto it = byName_.begin(); it != byName_.end(); ++it) {
        if (it->first == k_RootName) continue;
        candidates.push_back(it);
        seconds.push_back(secondsOf(it->second.first->getLastAccessTime()));
    }
    uint32_t freed = 0;
    for (size_t index : evictionOrder(seconds)) {
        const NameMap::iterator entry = candidates[index];
        freed += entry->second.second;
        byDigest_.erase(entry->second.first->getDigest());
        byName_.erase(entry);
        if (freed >= evictionAmount_) break;
    }
    usage_ -= freed;
    invalidateIterators();
}

void BucketCache::dropBuckets(bool all, const std::vector<Digest>& digests) noexcept {
    try {
        dovel::osdep::CriticalSection::Guard guard(lock_);
        try {
            if (all) {
                clear();
            } else {
                for (const Digest& digest : digests)
                    if (BucketPtr cached = getBucket(digest)) deleteBucket(cached->getFullName());
            }
        } catch (...) {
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
