/*
 * Keeps counted pair pointers sorted in one block and adjusts two running sums with every change.
 * Lookups go through lowerBound(), which also yields the position where a missing key belongs. To
 * add a pair, a sole holder calls withRoomForOne(), continues with the table it returns, and
 * passes insert() the position found. A shared table is first replaced by a copy(), which counts
 * every pair once more. The changing methods check neither room, position nor sole holding.
 */
#include "BucketPairTable.h"

#include <cstring>
#include <new>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/HeapFootprint.h"

namespace zemlo {
namespace corvane {

static_assert(sizeof(BucketPairTable) % alignof(BucketPair*) == 0, "the pair pointers follow the header");

namespace {

constexpr uint32_t k_MinCapacity = 4;

std::size_t blockBytes(uint64_t capacity) {
    std::size_t pointers = 0;
    if (!dovel::arrayBytes(capacity, sizeof(BucketPair*), pointers)) throw std::bad_alloc();
    return sizeof(BucketPairTable) + pointers;
}

}  // namespace

BucketPairTable* BucketPairTable::create(uint32_t capacity) {
    return new (dovel::dllAlloc(blockBytes(capacity))) BucketPairTable(capacity);
}

// Relaxed order is enough because the caller already holds the table, so the count cannot reach 0
// meanwhile.
BucketPairTable* BucketPairTable::share(BucketPairTable* table) noexcept {
    if (table != nullptr) table->holders_.fetch_add(1, std::memory_order_relaxed);
    return table;
}

namespace {

// The pairs are blocks of their own, and each change of a count is a locked
// instruction that waits for its line: ask for all the lines first, so that
// the misses overlap instead of following one another.
void prefetchCounts(BucketPair* const* pairs, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) __builtin_prefetch(pairs[i], 1);
}

// A search prefetches only in tables of up to 16 pairs: with 17 it reads at most 5 of them, and
// fetching all would be mostly wasted.
constexpr uint32_t kPrefetchedSearch = 16;
constexpr uint32_t kPrefetchedWalk = 32;

void prefetchKeys(BucketPair* const* pairs, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) __builtin_prefetch(pairs[i]);
}

}  // namespace

void BucketPairTable::letGo(BucketPairTable* table) noexcept {
    // The last holder's release orders every other holder's reads before the
    // table's destruction.
    if (table == nullptr || table->holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    BucketPair** pairs = table->pairs();
    prefetchCounts(pairs, table->size_);
    for (uint32_t i = 0; i < table->size_; ++i) pairs[i]->release();
    table->~BucketPairTable();
    dovel::dllFree(table);
}

// The copy has exactly size_ + extra slots, added in 64 bits so that the sum cannot wrap. The
// caller's hold on the source table stays and must be let go separately.
BucketPairTable* BucketPairTable::copy(uint32_t extra) const {
    const uint64_t wanted = static_cast<uint64_t>(size_) + extra;
    if (wanted > 0xFFFFFFFFu) throw std::bad_alloc();
    BucketPairTable* table = create(static_cast<uint32_t>(wanted));
    BucketPair** from = pairs();
    BucketPair** to = table->pairs();
    prefetchCounts(from, size_);
    for (uint32_t i = 0; i < size_; ++i) {
        from[i]->addRef();
        to[i] = from[i];
    }
    table->size_ = size_;
    table->recordBytes_ = recordBytes_;
    table->pairFootprint_ = pairFootprint_;
    return table;
}

void BucketPairTable::prefetchPairs() const noexcept {
    prefetchKeys(pairs(), size_ < kPrefetchedWalk ? size_ : kPrefetchedWalk);
}

uint32_t BucketPairTable::lowerBound(const wchar_t* key, uint32_t length) const noexcept {
    BucketPair** pairs = this->pairs();
    // Each step of the search reads another pair's block: in a small table,
    // ask for them all at once.
    if (size_ <= kPrefetchedSearch) prefetchKeys(pairs, size_);
    // Pairs before `low` are less than the key, and those from low + count on are not. Searching
    // "d" in "a", "c", "e": "c" is less, so low becomes 2 and count 1; "e" is not, so count
    // becomes 0 and the result is 2.
    uint32_t low = 0;
    uint32_t count = size_;
    while (count != 0) {
        const uint32_t half = count / 2;
        if (pairs[low + half]->compareKey(key, length) < 0) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return low;
}

uint32_t BucketPairTable::find(const wchar_t* key, uint32_t length) const noexcept {
    const uint32_t position = lowerBound(key, length);
    // The size test comes first, since a key greater than all others gives a position past the
    // last pair.
    if (position != size_ && pairs()[position]->compareKey(key, length) == 0) return position;
    return size_;
}

uint32_t BucketPairTable::footprint() const noexcept {
    // Counted by size_, not capacity_, so growth alone does not change the figure. Sums beyond 32
    // bits are reported as the maximum.
    const uint64_t bytes = static_cast<uint64_t>(dovel::heapBlockFootprint(blockBytes(size_))) + pairFootprint_;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

BucketPairTable* BucketPairTable::withRoomForOne(BucketPairTable* table) {
    if (table->size_ < table->capacity_) return table;
    // Capacities 0 to 3 grow to 4, and from there they double: 4 to 8, 8 to 16. Once the block has
    // moved, the pointer passed in is dangling and only the returned one may be used.
    const uint64_t grown = table->capacity_ < k_MinCapacity ? k_MinCapacity : 2 * static_cast<uint64_t>(table->capacity_);
    if (grown > 0xFFFFFFFFu) throw std::bad_alloc();
    BucketPairTable* moved = create(static_cast<uint32_t>(grown));
    std::memcpy(moved->pairs(), table->pairs(), table->size_ * sizeof(BucketPair*));
    moved->size_ = table->size_;
    moved->recordBytes_ = table->recordBytes_;
    moved->pairFootprint_ = table->pairFootprint_;
    // The pairs moved with their counts: the old block is freed without them.
    table->~BucketPairTable();
    dovel::dllFree(table);
    return moved;
}

// The pair must be sealed before it gets here. As it does not change afterwards, removed() later
// subtracts the same amounts and the sums stay exact.
void BucketPairTable::added(const BucketPair& pair) noexcept {
    recordBytes_ += pair.recordBytes();
    pairFootprint_ += pair.footprint();
}

void BucketPairTable::removed(const BucketPair& pair) noexcept {
    recordBytes_ -= pair.recordBytes();
    pairFootprint_ -= pair.footprint();
}

// `position` must come from lowerBound() for the same key, or the order that the binary search
// relies on is lost. It may equal size_, in which case nothing is shifted.
void BucketPairTable::insert(uint32_t position, BucketPair* pair) noexcept {
    BucketPair** pairs = this->pairs();
    std::memmove(pairs + position + 1, pairs + position, (size_ - position) * sizeof(BucketPair*));
    pair->addRef();
    pairs[position] = pair;
    ++size_;
    added(*pair);
}

void BucketPairTable::replace(uint32_t position, BucketPair* pair) noexcept {
    BucketPair*& slot = pairs()[position];
    // Counting the new pair first keeps it alive if it is the very pair already in the slot. The
    // old one leaves the sums before its release, which may free it.
    pair->addRef();
    removed(*slot);
    slot->release();
    slot = pair;
    added(*pair);
}

void BucketPairTable::erase(uint32_t position) noexcept {
    BucketPair** pairs = this->pairs();
    // The sums read the pair's sizes, so this has to precede the release.
    removed(*pairs[position]);
    pairs[position]->release();
    std::memmove(pairs + position, pairs + position + 1, (size_ - position - 1) * sizeof(BucketPair*));
    --size_;
}

void BucketPairTable::eraseDataPairs() noexcept {
    BucketPair** pairs = this->pairs();
    uint32_t kept = 0;
    // Kept pairs slide down in order, so the table stays sorted, and their counts do not change.
    // With data, child, data, child, the children move from 1 and 3 to 0 and 1, and size_ becomes
    // 2.
    for (uint32_t i = 0; i < size_; ++i) {
        if (pairs[i]->isChildReference()) {
            pairs[kept++] = pairs[i];
        } else {
            removed(*pairs[i]);
            pairs[i]->release();
        }
    }
    size_ = kept;
}

}  // namespace corvane
}  // namespace zemlo
