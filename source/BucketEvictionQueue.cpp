/*
 * Orders table entries in a binary heap by queued time, with ties going to the later name. reserve
 * does all the allocating, so it must come before a push; push, update and remove then only move
 * entries within the reserved arrays. heap_ and position_ mirror each other through set, which
 * lets update and remove find an entry's place without a search. Keys are comparable because they
 * all start at the same prefixLength_, and admit restores that whenever a new name shortens the
 * prefix.
 */
#include "BucketEvictionQueue.h"

#include "zemlo/dovel/osdep/CharacterAttributes.h"

namespace zemlo {
namespace corvane {

namespace {

// A unit as the names' case-insensitive order compares it.
int32_t folded(wchar_t unit) noexcept { return dovel::osdep::towupper(static_cast<int32_t>(unit)); }

}  // namespace

void BucketEvictionQueue::reserve(Index places, uint32_t count) {
    // Capacity at least doubles: from 100, a count of 101 reserves 200, while a count of 250
    // reserves 250.
    if (heap_.capacity() < count) heap_.reserve(count < 2 * heap_.capacity() ? 2 * heap_.capacity() : count);
    if (position_.size() < places) {
        // Grown together: whichever allocation fails, the queue is unchanged.
        std::vector<uint32_t> position(position_);
        std::vector<double> seconds(seconds_);
        std::vector<Key> keys(keys_);
        const size_t size = places < 2 * position_.size() ? 2 * position_.size() : places;
        position.resize(size, kAbsent);
        seconds.resize(size, 0.0);
        keys.resize(size);
        position_.swap(position);
        seconds_.swap(seconds);
        keys_.swap(keys);
    }
}

bool BucketEvictionQueue::before(Index a, Index b) const noexcept {
    if (seconds_[a] != seconds_[b]) return seconds_[a] < seconds_[b];
    const Key& ka = keys_[a];
    const Key& kb = keys_[b];
    // The operands are swapped because the later name goes first. Keys decide only when both are
    // exact and differ.
    if (ka.exact && kb.exact && (ka.high != kb.high || ka.low != kb.low))
        return ka.high != kb.high ? kb.high < ka.high : kb.low < ka.low;
    return table_.nameOf(b) < table_.nameOf(a);
}

// The first unit lands in the top byte, so comparing the integers compares the names unit by unit.
// With the prefix "/A/", the name "/a/b" gives 67 ('B' is 66, plus 1) in the top byte of `high`
// and zeros after it, which places it before "/a/bc".
BucketEvictionQueue::Key BucketEvictionQueue::keyOf(const dovel::WStr& name) const noexcept {
    Key key;
    key.exact = true;
    const wchar_t* units = name.data();
    const uint32_t length = name.length();
    for (uint32_t i = 0; i < kKeyUnits; ++i) {
        const uint32_t at = prefixLength_ + i;
        uint64_t byte = 0;
        if (at < length) {
            const int32_t unit = folded(units[at]);
            // A byte holds units 0..254 in their order, 0 being the end.
            if (unit < 0 || unit > 254) key.exact = false;
            byte = static_cast<uint64_t>(unit + 1) & 0xFFu;
        }
        uint64_t& half = i < 8 ? key.high : key.low;
        half = half << 8 | byte;
    }
    return key;
}

void BucketEvictionQueue::admit(Index index) noexcept {
    const dovel::WStr& name = table_.nameOf(index);
    const wchar_t* units = name.data();
    const uint32_t length = name.length();
    if (heap_.size() == 1) {
        // Alone in the queue: its own name is the shared prefix.
        prefixLength_ = length < kPrefixUnits ? length : kPrefixUnits;
        for (uint32_t i = 0; i < prefixLength_; ++i) prefix_[i] = folded(units[i]);
    } else {
        uint32_t shared = 0;
        while (shared < prefixLength_ && shared < length && folded(units[shared]) == prefix_[shared]) ++shared;
        if (shared < prefixLength_) {
            // The prefix only shrinks while other entries are queued. Going from "/A/BC" to a push
            // of "/a/bd" cuts it to 4 units and rekeys the others; their relative order stays the
            // same, so the heap needs no repair.
            prefixLength_ = shared;
            for (Index queued : heap_)
                if (queued != index) keys_[queued] = keyOf(table_.nameOf(queued));
        }
    }
    keys_[index] = keyOf(name);
}

void BucketEvictionQueue::siftUp(uint32_t at) noexcept {
    const Index moving = heap_[at];
    while (at > 0) {
        const uint32_t parent = (at - 1) / 2;
        if (!before(moving, heap_[parent])) break;
        set(at, heap_[parent]);
        at = parent;
    }
    set(at, moving);
}

void BucketEvictionQueue::siftDown(uint32_t at) noexcept {
    const Index moving = heap_[at];
    const uint32_t size = static_cast<uint32_t>(heap_.size());
    for (;;) {
        uint32_t child = 2 * at + 1;
        if (child >= size) break;
        if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
        if (!before(heap_[child], moving)) break;
        set(at, heap_[child]);
        at = child;
    }
    set(at, moving);
}

void BucketEvictionQueue::push(Index index, double seconds) noexcept {
    seconds_[index] = seconds;
    heap_.push_back(index);  // room reserved
    // Must follow push_back, since admit recognizes a lone entry by a heap size of 1.
    admit(index);
    position_[index] = static_cast<uint32_t>(heap_.size() - 1);
    siftUp(position_[index]);
}

void BucketEvictionQueue::update(Index index, double seconds) noexcept {
    const double old = seconds_[index];
    seconds_[index] = seconds;
    // The key stays: an entry is only ever replaced by one of the same name,
    // up to case, which the key ignores.
    if (seconds < old)
        siftUp(position_[index]);
    else
        siftDown(position_[index]);
}

void BucketEvictionQueue::remove(Index index) noexcept {
    if (!contains(index)) return;
    const uint32_t at = position_[index];
    position_[index] = kAbsent;
    const Index last = heap_.back();
    heap_.pop_back();
    if (last == index) return;
    set(at, last);
    // The last entry may come from another subtree, so it can belong above or below the gap.
    // siftUp may move it, hence the fresh look at its position for siftDown.
    siftUp(at);
    siftDown(position_[last]);
}

void BucketEvictionQueue::clear() noexcept {
    // Swapping releases the memory too, so a reserve is needed before the next push.
    std::vector<Index>().swap(heap_);
    std::vector<uint32_t>().swap(position_);
    std::vector<double>().swap(seconds_);
    std::vector<Key>().swap(keys_);
    prefixLength_ = 0;
}

}  // namespace corvane
}  // namespace zemlo
