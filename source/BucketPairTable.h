// BucketPairTable: a bucket's pairs in key order.
//
// The pairs live in one flat block: a small header and an array of pair
// pointers sorted by key ignoring ASCII case (the order of WStr's
// operator<), the run, so that a lookup is a binary search and a walk a step
// along the array. Buckets copied from one another hold the same table until
// one of them changes its pairs: that one takes a private copy of the array,
// which shares every pair (BucketPair), so a change of one value copies
// pointers, never keys or values. A table held by one bucket is changed in
// place.
//
// A key that belongs after the run's last one, or close to its end, goes
// into the run. One that belongs far inside it would move every pointer
// after it: it waits instead in a side tree, ordered the same way, whose keys
// are never in the run. settle() merges the waiting pairs into the run in
// one pass, without allocating (the block always has room for every pair);
// a walk, a record, a comparison or a share of the table asks for it. So a
// store in scattered order costs a logarithmic search, and the first walk
// after such stores one linear merge, where moving the array at each store
// made a bucket of n keys cost n^2. Positions (at, lowerBound, insert, replace,
// erase) are positions in the run; walking all pairs by position needs a
// settled table. Only a table with one holder has waiting pairs: share()
// settles first, so a shared table is always one run.
//
// The header keeps running sums, so that a bucket's record size and memory
// figure cost nothing to ask for: the record bytes of all pairs and their
// heap footprint; and the count of kDIGEST pairs, so that a merge looks for
// changed child references only in a bucket that has some.
//
// Ownership: each holder counts once (share/letGo); the last one frees the
// table, which lets go of its pairs.
//
// Thread safety: a table with more than one holder is only read, by any
// number of threads; the holder count is atomic. Only a sole holder changes
// it (settle() included), under that holder's own lock (Bucket's).
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include "BucketPair.h"

namespace zemlo {
namespace corvane {

class BucketPairTable {
public:
    // An empty table with room for `capacity` pairs and one holder. Throws
    // std::bad_alloc.
    static BucketPairTable* create(uint32_t capacity);
    // Settles `table` (may be null), counts one more holder of it and
    // returns it. Requires: the caller holds the lock of `table`'s holder.
    static BucketPairTable* share(BucketPairTable* table) noexcept;
    // Counts one holder less; the last one frees the table.
    static void letGo(BucketPairTable* table) noexcept;
    // A private copy with room for `extra` more pairs, holding the same
    // pairs. Throws std::bad_alloc. Requires: settled().
    BucketPairTable* copy(uint32_t extra) const;

    BucketPairTable(const BucketPairTable&) = delete;
    BucketPairTable& operator=(const BucketPairTable&) = delete;

    // Whether only the caller holds the table. A count of 1 cannot rise
    // behind the caller's back: a new holder only comes from a copy of the
    // caller's bucket, which takes the caller's lock. The acquire orders the
    // reads of a holder that let go before the caller's changes.
    bool soleHolder() const noexcept { return holders_.load(std::memory_order_acquire) == 1; }

    // Every pair, waiting or not.
    uint32_t size() const noexcept { return size_; }
    // The pairs in the run: size() once settled.
    uint32_t runSize() const noexcept { return runSize_; }
    // Whether every pair is in the run.
    bool settled() const noexcept { return waiting_ == nullptr; }
    // Merges the waiting pairs into the run. Requires: soleHolder() or
    // settled().
    void settle() noexcept;

    const BucketPair& at(uint32_t position) const noexcept { return *pairs()[position]; }
    BucketPair* pairAt(uint32_t position) const noexcept { return pairs()[position]; }
    // The first run position whose key is not less than `key` (runSize() if
    // none).
    uint32_t lowerBound(const wchar_t* key, uint32_t length) const noexcept;
    // Asks for the blocks of the first pairs (up to a few dozen) ahead of a
    // walk that reads them all.
    void prefetchPairs() const noexcept;
    // The pair of `key` wherever it is, or null.
    const BucketPair* find(const wchar_t* key, uint32_t length) const noexcept;
    // The waiting pair of `key`, or null.
    const BucketPair* findWaiting(const wchar_t* key, uint32_t length) const noexcept;

    // The pairs whose value is a kDIGEST (BucketPair::isChildReference).
    uint32_t digestPairs() const noexcept { return digestPairs_; }
    // Σ recordBytes() of the pairs.
    uint64_t recordBytes() const noexcept { return recordBytes_; }
    // The heap bytes of the block (counted for its pairs, not its spare
    // room), of the side tree and of every pair.
    uint32_t footprint() const noexcept;

    // --- changes; Requires: soleHolder() ---------------------------------------

    // `table` (or, when it is full, a larger block with the same content) with
    // room for one more pair. Throws std::bad_alloc with `table` unchanged.
    static BucketPairTable* withRoomForOne(BucketPairTable* table);
    // Adds `pair`, whose key the table does not hold, counting a holder of
    // it; `position` is the run position lowerBound gives for its key. True
    // when it went into the run at `position`, false when it waits. Throws
    // std::bad_alloc with the table unchanged. Requires: room.
    bool insert(uint32_t position, BucketPair* pair);
    // Replaces the pair at run `position` by `pair`, counting a holder of it.
    void replace(uint32_t position, BucketPair* pair) noexcept;
    // Replaces the waiting pair with `pair`'s key by `pair`. Requires: one
    // waits.
    void replaceWaiting(BucketPair* pair) noexcept;
    void erase(uint32_t position) noexcept;
    // Removes the waiting pair with `pair`'s key. Requires: one waits.
    void eraseWaiting(const BucketPair& pair) noexcept;
    // Removes every pair that is not a child reference; settles first.
    void eraseDataPairs() noexcept;

private:
    // A pair in the side tree. The pointer may change to a pair with an
    // equal key: the order stays.
    struct Waiting {
        mutable BucketPair* pair;
    };
    struct WaitingOrder {
        using is_transparent = void;
        struct Key {
            const wchar_t* units;
            uint32_t length;
        };
        bool operator()(const Waiting& a, const Waiting& b) const noexcept { return a.pair->compareKey(*b.pair) < 0; }
        bool operator()(const Waiting& a, const Key& b) const noexcept {
            return a.pair->compareKey(b.units, b.length) < 0;
        }
        bool operator()(const Key& a, const Waiting& b) const noexcept {
            return b.pair->compareKey(a.units, a.length) > 0;
        }
    };
    using WaitingTree = std::set<Waiting, WaitingOrder>;

    explicit BucketPairTable(uint32_t capacity) noexcept : capacity_(capacity) {}
    ~BucketPairTable() = default;
    BucketPair** pairs() const noexcept {
        return reinterpret_cast<BucketPair**>(const_cast<BucketPairTable*>(this) + 1);
    }
    void added(const BucketPair& pair) noexcept;
    void removed(const BucketPair& pair) noexcept;
    // Puts `pair` into the run at `position`. Requires: room.
    void insertIntoRun(uint32_t position, BucketPair* pair) noexcept;
    void addWaiting(BucketPair* pair);

    std::atomic<uint32_t> holders_{1};
    uint32_t size_ = 0;
    uint32_t runSize_ = 0;
    uint32_t digestPairs_ = 0;
    uint32_t capacity_;
    uint64_t recordBytes_ = 0;
    uint64_t pairFootprint_ = 0;
    // Null when nothing waits; never an empty tree.
    WaitingTree* waiting_ = nullptr;
    // The pair pointers follow the header in its block.
};

}  // namespace corvane
}  // namespace zemlo
