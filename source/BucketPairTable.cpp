#include "BucketPairTable.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/HeapFootprint.h"

namespace zemlo {
namespace corvane {

static_assert(sizeof(BucketPairTable) % alignof(BucketPair*) == 0, "the pair pointers follow the header");

namespace {

constexpr uint32_t k_MinCapacity = 4;
// A store that moves at most this many pointers of the run (2 KiB) goes into
// it: as cheap as a search of the side tree, and a small bucket never has one.
constexpr uint32_t k_MaxRunShift = 256;
// An estimate of a side tree node's heap block: the tree's links and colour,
// and the element.
constexpr std::size_t k_WaitingNodeBytes = 4 * sizeof(void*) + sizeof(void*);

std::size_t blockBytes(uint64_t capacity) {
    std::size_t pointers = 0;
    if (!dovel::arrayBytes(capacity, sizeof(BucketPair*), pointers)) throw std::bad_alloc();
    return sizeof(BucketPairTable) + pointers;
}

}  // namespace

BucketPairTable* BucketPairTable::create(uint32_t capacity) {
    return new (dovel::dllAlloc(blockBytes(capacity))) BucketPairTable(capacity);
}

BucketPairTable* BucketPairTable::share(BucketPairTable* table) noexcept {
    if (table == nullptr) return table;
    table->settle();
    table->holders_.fetch_add(1, std::memory_order_relaxed);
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
    prefetchCounts(pairs, table->runSize_);
    for (uint32_t i = 0; i < table->runSize_; ++i) pairs[i]->release();
    if (table->waiting_ != nullptr) {
        for (const Waiting& waiting : *table->waiting_) waiting.pair->release();
        delete table->waiting_;
    }
    table->~BucketPairTable();
    dovel::dllFree(table);
}

BucketPairTable* BucketPairTable::copy(uint32_t extra) const {
    assert(settled());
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
    table->runSize_ = runSize_;
    table->digestPairs_ = digestPairs_;
    table->recordBytes_ = recordBytes_;
    table->pairFootprint_ = pairFootprint_;
    return table;
}

void BucketPairTable::settle() noexcept {
    if (waiting_ == nullptr) return;
    // From the back: the run's pairs move up by the count of waiting pairs
    // above them, so no slot is written before it was read.
    BucketPair** run = pairs();
    uint32_t read = runSize_;
    uint32_t write = size_;
    for (auto waiting = waiting_->rbegin(); waiting != waiting_->rend(); ++waiting) {
        BucketPair* pair = waiting->pair;
        while (read != 0 && run[read - 1]->compareKey(*pair) > 0) run[--write] = run[--read];
        run[--write] = pair;
    }
    runSize_ = size_;
    delete waiting_;
    waiting_ = nullptr;
}

void BucketPairTable::prefetchPairs() const noexcept {
    prefetchKeys(pairs(), runSize_ < kPrefetchedWalk ? runSize_ : kPrefetchedWalk);
}

uint32_t BucketPairTable::lowerBound(const wchar_t* key, uint32_t length) const noexcept {
    BucketPair** pairs = this->pairs();
    // Each step of the search reads another pair's block: in a small table,
    // ask for them all at once.
    if (runSize_ <= kPrefetchedSearch) prefetchKeys(pairs, runSize_);
    uint32_t low = 0;
    uint32_t count = runSize_;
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

const BucketPair* BucketPairTable::find(const wchar_t* key, uint32_t length) const noexcept {
    const uint32_t position = lowerBound(key, length);
    if (position != runSize_ && pairs()[position]->compareKey(key, length) == 0) return pairs()[position];
    return findWaiting(key, length);
}

const BucketPair* BucketPairTable::findWaiting(const wchar_t* key, uint32_t length) const noexcept {
    if (waiting_ == nullptr) return nullptr;
    const auto found = waiting_->find(WaitingOrder::Key{key, length});
    return found != waiting_->end() ? found->pair : nullptr;
}

uint32_t BucketPairTable::footprint() const noexcept {
    uint64_t bytes = static_cast<uint64_t>(dovel::heapBlockFootprint(blockBytes(size_))) + pairFootprint_;
    if (waiting_ != nullptr)
        bytes += dovel::heapBlockFootprint(sizeof(WaitingTree)) +
                 static_cast<uint64_t>(waiting_->size()) * dovel::heapBlockFootprint(k_WaitingNodeBytes);
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

BucketPairTable* BucketPairTable::withRoomForOne(BucketPairTable* table) {
    if (table->size_ < table->capacity_) return table;
    const uint64_t grown = table->capacity_ < k_MinCapacity ? k_MinCapacity : 2 * static_cast<uint64_t>(table->capacity_);
    if (grown > 0xFFFFFFFFu) throw std::bad_alloc();
    BucketPairTable* moved = create(static_cast<uint32_t>(grown));
    std::memcpy(moved->pairs(), table->pairs(), table->runSize_ * sizeof(BucketPair*));
    moved->size_ = table->size_;
    moved->runSize_ = table->runSize_;
    moved->digestPairs_ = table->digestPairs_;
    moved->recordBytes_ = table->recordBytes_;
    moved->pairFootprint_ = table->pairFootprint_;
    moved->waiting_ = table->waiting_;
    // The pairs and the side tree moved with their counts: the old block is
    // freed without them.
    table->~BucketPairTable();
    dovel::dllFree(table);
    return moved;
}

void BucketPairTable::added(const BucketPair& pair) noexcept {
    recordBytes_ += pair.recordBytes();
    pairFootprint_ += pair.footprint();
    if (pair.isChildReference()) ++digestPairs_;
}

void BucketPairTable::removed(const BucketPair& pair) noexcept {
    recordBytes_ -= pair.recordBytes();
    pairFootprint_ -= pair.footprint();
    if (pair.isChildReference()) --digestPairs_;
}

bool BucketPairTable::insert(uint32_t position, BucketPair* pair) {
    assert(size_ < capacity_);
    if (runSize_ - position <= k_MaxRunShift) {
        insertIntoRun(position, pair);
        return true;
    }
    addWaiting(pair);
    return false;
}

void BucketPairTable::insertIntoRun(uint32_t position, BucketPair* pair) noexcept {
    BucketPair** pairs = this->pairs();
    std::memmove(pairs + position + 1, pairs + position, (runSize_ - position) * sizeof(BucketPair*));
    pair->addRef();
    pairs[position] = pair;
    ++runSize_;
    ++size_;
    added(*pair);
}

void BucketPairTable::addWaiting(BucketPair* pair) {
    std::unique_ptr<WaitingTree> made;
    if (waiting_ == nullptr) made.reset(new WaitingTree);
    WaitingTree& tree = waiting_ != nullptr ? *waiting_ : *made;
    tree.insert(Waiting{pair});
    if (made != nullptr) waiting_ = made.release();
    pair->addRef();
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

void BucketPairTable::replaceWaiting(BucketPair* pair) noexcept {
    const auto found = waiting_->find(WaitingOrder::Key{pair->key(), pair->keyLength()});
    assert(found != waiting_->end());
    pair->addRef();
    removed(*found->pair);
    found->pair->release();
    found->pair = pair;
    added(*pair);
}

void BucketPairTable::erase(uint32_t position) noexcept {
    BucketPair** pairs = this->pairs();
    removed(*pairs[position]);
    pairs[position]->release();
    std::memmove(pairs + position, pairs + position + 1, (runSize_ - position - 1) * sizeof(BucketPair*));
    --runSize_;
    --size_;
}

void BucketPairTable::eraseWaiting(const BucketPair& pair) noexcept {
    const auto found = waiting_->find(WaitingOrder::Key{pair.key(), pair.keyLength()});
    assert(found != waiting_->end());
    BucketPair* gone = found->pair;
    waiting_->erase(found);
    removed(*gone);
    gone->release();
    --size_;
    if (waiting_->empty()) {
        delete waiting_;
        waiting_ = nullptr;
    }
}

void BucketPairTable::eraseDataPairs() noexcept {
    settle();
    BucketPair** pairs = this->pairs();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < runSize_; ++i) {
        if (pairs[i]->isChildReference()) {
            pairs[kept++] = pairs[i];
        } else {
            removed(*pairs[i]);
            pairs[i]->release();
        }
    }
    runSize_ = kept;
    size_ = kept;
}

}  // namespace corvane
}  // namespace zemlo
