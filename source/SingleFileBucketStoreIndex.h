// SingleFileBucketStoreIndex: the store's in-memory index, from bucket digest
// to where the newest data block of that bucket lies and how long it is.
//
// Most of the index comes from the one record an open or a compaction leaves,
// or from the records of an open merged into one list: a sorted array of
// 40-byte slots (the digest, the block position and its length), without a
// heap node or Digest object per entry. Once handed over, the array is
// regrouped in place: each run of sixteen slots keeps the first 4 digest
// bytes of its slots (their keys) together in one block of 64 bytes,
// followed by the rest of the sixteen slots. A search reads only keys until
// it finds an equal one, so that a digest the index lacks costs two or three
// cache lines of keys, a tenth of the array, which stay in the processor's
// caches: a guess from the key at the array's average density (digests are
// uniform), refined from the key found there, then a count of the keys
// below in the window of 32 keys around it; other distributions fall back
// to interpolation and bisection. Digests that later commits add or change
// go into a hash table beside it; a changed or removed digest of the array
// leaves its slot in place, marked dead.
//
// A plain value owned by its store; no locking of its own (the store's lock
// covers every use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Digest.h"
#include "DigestEntryTable.h"
#include "StoreIndexEntry.h"

namespace zemlo {
namespace corvane {

class SingleFileBucketStoreIndex {
public:
    // Where the newest data block of a bucket lies, and which record entry
    // said so.
    using Entry = StoreIndexEntry;

    // What a read needs of an entry.
    struct Location {
        int64_t position = 0;
        uint32_t length = 0;  // 0: unknown
    };

    // One digest of the sorted array as assign() takes it: 40 bytes. The
    // store file is addressed with 31 bits, so the top bit of the position is
    // free for the mark of a dead slot.
    struct Slot {
        uint64_t prefix;       // digest bytes 0..7, the first most significant
        uint8_t rest[24];      // digest bytes 8..31
        uint32_t position;     // data block position; kDead set: not indexed
        uint32_t length;       // block length, 0 when unknown

        static constexpr uint32_t kDead = 0x80000000u;
        // A live slot of `digest`. Requires: position < 2^31.
        static Slot make(const Digest& digest, uint64_t position, uint64_t length) noexcept;
        Digest digest() const noexcept;
    };
    // The record and entry number of a slot, when they are not implicit.
    struct Origin {
        uint32_t recordNumber;
        uint32_t entryNumber;
    };

    // Replaces the whole index with `slots`, whose digests must be strictly
    // ascending. `origins` holds the record and entry number of each slot,
    // or is empty when slot i is entry i of record `recordNumber` (the puts of
    // one compacted record). Takes the vectors' storage over and regroups the
    // slots in it; allocates nothing and throws nothing.
    void assign(std::vector<Slot>&& slots, std::vector<Origin>&& origins, uint32_t recordNumber) noexcept;
    void clear() noexcept;
    void swap(SingleFileBucketStoreIndex& other) noexcept;

    std::size_t size() const noexcept { return liveSlots_ + added_.size(); }
    bool empty() const noexcept { return size() == 0; }

    // True and `location` set when `digest` is indexed.
    bool find(const Digest& digest, Location& location) const noexcept;
    bool contains(const Digest& digest) const noexcept {
        Location ignored;
        return find(digest, ignored);
    }
    // Indexes `digest` at `entry`, replacing an entry it has. Throws
    // std::bad_alloc (the index is then unchanged).
    void set(const Digest& digest, const Entry& entry);
    // Indexes `digest` at `entry` unless it is indexed already.
    // Throws std::bad_alloc (the index is then unchanged).
    void insertIfAbsent(const Digest& digest, const Entry& entry);
    void erase(const Digest& digest) noexcept;
    // What a commit will index, gathered by stage() before its commit point
    // and applied by setAll() after it. stage() makes room in the table
    // beside the array for every digest new to it, so that setAll() only
    // stores.
    class Staged {
    public:
        void reserve(std::size_t count) { items_.reserve(count); }
        // Calls `visit(digest)` for every staged digest.
        template <typename Visit>
        void forEachDigest(Visit visit) const {
            for (const Item& item : items_) visit(item.digest);
        }

    private:
        friend class SingleFileBucketStoreIndex;
        struct Item {
            Digest digest;
            Entry entry;
            bool fresh;  // not in the table beside the array when staged
        };
        std::vector<Item> items_;
        std::size_t fresh_ = 0;
    };
    // Adds (digest -> entry) to `staged`, a later entry of a digest
    // replacing an earlier one; changes nothing in the index. Throws
    // std::bad_alloc.
    void stage(Staged& staged, const Digest& digest, const Entry& entry);
    // Indexes every digest of `staged` at its entry, replacing entries the
    // index has. Allocates nothing. For the steps after a commit point,
    // which must not fail. Requires: the index unchanged since staging.
    void setAll(Staged& staged) noexcept;

    // Every indexed digest with its entry, in ascending digest order.
    std::map<Digest, Entry> toMap() const;
    // Calls `visit(digest, entry)` for every indexed digest: the array's in
    // ascending order, then the others in no particular order.
    template <typename Visit>
    void forEachEntry(Visit visit) const {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if ((positionAt(i) & Slot::kDead) == 0) visit(digestAt(i), entryOf(i));
        added_.forEach(visit);
    }
    // The bytes the index holds on the heap (the array at its capacity, the
    // origins and the table beside it).
    std::size_t memoryBytes() const noexcept;

private:
    static constexpr std::size_t kAbsent = ~std::size_t(0);

    // The number of the array slot of `digest`, dead or alive; kAbsent when
    // the array lacks it.
    std::size_t findSlot(const Digest& digest) const noexcept;
    // Slot `i` of the regrouped array: its key (digest bytes 0..3 as a
    // number), the byte offset of the rest of it, its fields; the order of
    // its digest bytes 4..31 against `tail`, as memcmp.
    uint32_t keyAt(std::size_t i) const noexcept;
    std::size_t restOffset(std::size_t i) const noexcept;
    uint32_t positionAt(std::size_t i) const noexcept;
    uint32_t lengthAt(std::size_t i) const noexcept;
    int compareTail(std::size_t i, const uint8_t* tail) const noexcept;
    // The first slot whose key is not below `key`, n when there is none.
    // Requires: a non-empty array.
    std::size_t lowerBound(uint32_t key) const noexcept;
    // The same, knowing that it lies in [lo, hi]: for any distribution.
    std::size_t lowerBoundBetween(uint32_t key, std::size_t lo, std::size_t hi) const noexcept;
    // Marks the array slot of `digest` dead; false when the array lacks it.
    bool killSlot(const Digest& digest) noexcept;
    Entry entryOf(std::size_t i) const noexcept;
    Digest digestAt(std::size_t i) const noexcept;

    std::vector<Slot> slots_;  // the storage of the regrouped array, ascending digests
    std::vector<Origin> origins_;  // parallel to the slots, or empty
    uint32_t recordNumber_ = 0;    // of every slot when origins_ is empty
    std::size_t liveSlots_ = 0;
    uint32_t lowestKey_ = 0;   // of the first slot
    uint32_t highestKey_ = 0;  // of the last slot
    uint64_t slotsPerKey_ = 0;  // slots per unit of key distance, times 2^32; 0: no guessing
    int refinements_ = 0;      // guesses after the first one
    DigestEntryTable added_;  // digests without a live slot
};

}  // namespace corvane
}  // namespace zemlo
