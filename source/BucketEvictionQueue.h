// BucketEvictionQueue: the read cache's eviction candidates, in the order in
// which eviction takes them.
//
// A binary heap of table entries keyed by the last access time each had when
// it was queued (in seconds, as a double), least recent first, and among
// equal times the later full name (in the table's case-insensitive order)
// first. A bucket's time only grows when it changes, so a queued time is a
// lower bound of the current one: the cache re-reads the time of the entry
// at the top and, when it moved, updates it before it takes it (see
// BucketCache::evict), which yields the order of a sort of every candidate
// by its current time, at O(log n) per step.
//
// Most ties are between buckets of one commit, whose names share a long
// prefix and lie scattered on the heap. Each queued entry therefore carries
// a comparison key: its name's code units, case folded, from the end of the
// prefix that every queued name shares; two keys that differ order their
// names, equal keys fall back to the names themselves.
//
// Memory: one index, one double and a 24-byte key per table entry place,
// plus the heap.
//
// Not thread-safe: the read cache guards it with its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "zemlo/dovel/StringBase.h"

#include "BucketTable.h"

namespace zemlo {
namespace corvane {

class BucketEvictionQueue {
public:
    using Index = BucketTable::Index;

    // A queue of entries of `table`, which must outlive it.
    explicit BucketEvictionQueue(const BucketTable& table) : table_(table) {}
    BucketEvictionQueue(const BucketEvictionQueue&) = delete;
    BucketEvictionQueue& operator=(const BucketEvictionQueue&) = delete;

    // Makes room for entries with indices below `places` and for `count`
    // queued entries, so that push cannot fail. Throws std::bad_alloc with
    // nothing changed.
    void reserve(Index places, uint32_t count);
    // Queues `index` with `seconds`. Requires: not queued, room reserved.
    void push(Index index, double seconds) noexcept;
    // Gives the queued `index` the time `seconds`. Requires: its entry's name
    // unchanged since the push but for case.
    void update(Index index, double seconds) noexcept;
    // Takes `index` out of the queue when it is queued.
    void remove(Index index) noexcept;
    void clear() noexcept;

    bool empty() const noexcept { return heap_.empty(); }
    bool contains(Index index) const noexcept { return index < position_.size() && position_[index] != kAbsent; }
    // The first candidate. Requires: not empty.
    Index top() const noexcept { return heap_.front(); }
    // The time `index` was queued or last updated with. Requires: queued.
    double seconds(Index index) const noexcept { return seconds_[index]; }

private:
    static constexpr uint32_t kAbsent = 0xFFFFFFFFu;
    // Units of the shared prefix kept, and units a key holds.
    static constexpr uint32_t kPrefixUnits = 64;
    static constexpr uint32_t kKeyUnits = 16;

    // Units kKeyUnits from `prefixLength_` on, one byte each: 0 past the
    // name's end, else the folded unit + 1. Not `exact` when a unit does not
    // fit a byte: such a key orders nothing.
    struct Key {
        uint64_t high = 0;
        uint64_t low = 0;
        bool exact = false;
    };

    // Whether entry `a` is taken before entry `b`.
    bool before(Index a, Index b) const noexcept;
    // Gives the entry just pushed its key, first shortening the shared
    // prefix to what its name shares with it (which rekeys every queued
    // entry).
    void admit(Index index) noexcept;
    Key keyOf(const dovel::WStr& name) const noexcept;
    void siftUp(uint32_t at) noexcept;
    void siftDown(uint32_t at) noexcept;
    void set(uint32_t at, Index index) noexcept {
        heap_[at] = index;
        position_[index] = at;
    }

    const BucketTable& table_;
    std::vector<Index> heap_;
    std::vector<uint32_t> position_;  // by entry index: its place in heap_
    std::vector<double> seconds_;     // by entry index
    std::vector<Key> keys_;           // by entry index
    // A prefix of every queued name, case folded.
    int32_t prefix_[kPrefixUnits] = {};
    uint32_t prefixLength_ = 0;
};

}  // namespace corvane
}  // namespace zemlo
