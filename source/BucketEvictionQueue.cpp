#include "BucketEvictionQueue.h"

namespace zemlo {
namespace corvane {

void BucketEvictionQueue::reserve(Index places, uint32_t count) {
    if (heap_.capacity() < count) heap_.reserve(count < 2 * heap_.capacity() ? 2 * heap_.capacity() : count);
    if (position_.size() < places) {
        // Grown together: whichever allocation fails, the queue is unchanged.
        std::vector<uint32_t> position(position_);
        std::vector<double> seconds(seconds_);
        const size_t size = places < 2 * position_.size() ? 2 * position_.size() : places;
        position.resize(size, kAbsent);
        seconds.resize(size, 0.0);
        position_.swap(position);
        seconds_.swap(seconds);
    }
}

bool BucketEvictionQueue::before(Index a, Index b) const noexcept {
    if (seconds_[a] != seconds_[b]) return seconds_[a] < seconds_[b];
    return table_.nameOf(b) < table_.nameOf(a);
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
    position_[index] = static_cast<uint32_t>(heap_.size() - 1);
    siftUp(position_[index]);
}

void BucketEvictionQueue::update(Index index, double seconds) noexcept {
    const double old = seconds_[index];
    seconds_[index] = seconds;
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
    siftUp(at);
    siftDown(position_[last]);
}

void BucketEvictionQueue::clear() noexcept {
    std::vector<Index>().swap(heap_);
    std::vector<uint32_t>().swap(position_);
    std::vector<double>().swap(seconds_);
}

}  // namespace corvane
}  // namespace zemlo
