// BucketPairTable: a bucket's pairs in key order, in one flat block.
//
// The block holds a small header and an array of pair pointers sorted by key
// ignoring ASCII case (the order of WStr's operator<), so a lookup is a
// binary search and a walk a step along the array. Buckets copied from one
// another hold the same table until one of them changes its pairs: that one
// takes a private copy of the array, which shares every pair (BucketPair), so
// a change of one value copies pointers, never keys or values. A table held
// by one bucket is changed in place.
//
// The header keeps two running sums, so that a bucket's record size and
// memory figure cost nothing to ask for: the record bytes of all pairs and
// their heap footprint.
//
// Ownership: each holder counts once (share/letGo); the last one frees the
// table, which lets go of its pairs.
//
// Thread safety: a table with more than one holder is only read, by any
// number of threads; the holder count is atomic. Only a sole holder changes
// it, under that holder's own lock (Bucket's).
#pragma once

#include <atomic>
#include <cstdint>

#include "BucketPair.h"

namespace zemlo {
namespace corvane {

class BucketPairTable {
public:
    // An empty table with room for `capacity` pairs and one holder. Throws
    // std::bad_alloc.
    static BucketPairTable* create(uint32_t capacity);
    // Counts one more holder of `table` (may be null) and returns it.
    static BucketPairTable* share(BucketPairTable* table) noexcept;
    // Counts one holder less; the last one frees the table.
    static void letGo(BucketPairTable* table) noexcept;
    // A private copy with room for `extra` more pairs, holding the same
    // pairs. Throws std::bad_alloc.
    BucketPairTable* copy(uint32_t extra) const;

    BucketPairTable(const BucketPairTable&) = delete;
    BucketPairTable& operator=(const BucketPairTable&) = delete;

    // Whether only the caller holds the table. A count of 1 cannot rise
    // behind the caller's back: a new holder only comes from a copy of the
    // caller's bucket, which takes the caller's lock. The acquire orders the
    // reads of a holder that let go before the caller's changes.
    bool soleHolder() const noexcept { return holders_.load(std::memory_order_acquire) == 1; }

    uint32_t size() const noexcept { return size_; }
    const BucketPair& at(uint32_t position) const noexcept { return *pairs()[position]; }
    BucketPair* pairAt(uint32_t position) const noexcept { return pairs()[position]; }
    // The first position whose key is not less than `key` (size() if none).
    uint32_t lowerBound(const wchar_t* key, uint32_t length) const noexcept;
    // Asks for the blocks of the first pairs (up to a few dozen) ahead of a
    // walk that reads them all.
    void prefetchPairs() const noexcept;
    // The position of `key`, or size() when absent.
    uint32_t find(const wchar_t* key, uint32_t length) const noexcept;

    // Σ recordBytes() of the pairs.
    uint64_t recordBytes() const noexcept { return recordBytes_; }
    // The heap bytes of the block (counted for its pairs, not its spare
    // room) and of every pair.
    uint32_t footprint() const noexcept;

    // --- changes; Requires: soleHolder() ---------------------------------------

    // `table` (or, when it is full, a larger block with the same content) with
    // room for one more pair. Throws std::bad_alloc with `table` unchanged.
    static BucketPairTable* withRoomForOne(BucketPairTable* table);
    // Puts `pair` at `position`, counting a holder of it. Requires: room.
    void insert(uint32_t position, BucketPair* pair) noexcept;
    // Replaces the pair at `position` by `pair`, counting a holder of it.
    void replace(uint32_t position, BucketPair* pair) noexcept;
    void erase(uint32_t position) noexcept;
    // Removes every pair that is not a child reference.
    void eraseDataPairs() noexcept;

private:
    explicit BucketPairTable(uint32_t capacity) noexcept : capacity_(capacity) {}
    ~BucketPairTable() = default;
    BucketPair** pairs() const noexcept {
        return reinterpret_cast<BucketPair**>(const_cast<BucketPairTable*>(this) + 1);
    }
    void added(const BucketPair& pair) noexcept;
    void removed(const BucketPair& pair) noexcept;

    std::atomic<uint32_t> holders_{1};
    uint32_t size_ = 0;
    uint32_t capacity_;
    uint64_t recordBytes_ = 0;
    uint64_t pairFootprint_ = 0;
    // The pair pointers follow the header in its block.
};

}  // namespace corvane
}  // namespace zemlo
