// BucketTable: the buckets of one collection, each held once and found in
// one probe by digest or by name.
//
// Entries live in one array and keep their index for as long as they are
// held (a removed entry's place is reused by a later insertion), so that
// other structures (the read cache's eviction queue) can refer to them by
// index. Two open-addressing index arrays of 8 bytes a slot point into it:
// one hashed by the digest's first 8 bytes, one by a case-folding hash of the
// full name. Names are shared, not copied: an entry reads the name of its
// Bucket, and keeps a copy only for other IBucket implementations. Digests
// fold ASCII case as names compare ignoring it, so both ways find the same
// entry. Name order, needed only by iteration, serialization and commits, is
// computed on demand (nameOrder).
//
// Memory: the entry array grows to the largest number of buckets held since
// the last clear(); each index has at least twice as many slots as entries.
//
// Not thread-safe: the owning collection guards it with its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Digest.h"
#include "IBucket.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

class Bucket;

class BucketTable {
public:
    using BucketPtr = dovel::SmartPtr<IBucket>;
    using Index = uint32_t;
    static constexpr Index kNone = 0xFFFFFFFFu;

    // A digest as the table compares and hashes it.
    struct Key {
        uint8_t bytes[Digest::kSize];
        uint64_t hash;
    };
    static Key keyOf(const Digest& digest) noexcept;
    // The case-folding hash of a full name: equal for names equal ignoring
    // ASCII case.
    static uint64_t nameHash(const dovel::WStr& name) noexcept;

    struct Entry {
        BucketPtr bucket;  // null while the entry is free
        const Bucket* own = nullptr;
        dovel::WStr foreignName;  // the name of a bucket that is not a Bucket
        Key key{};
        uint64_t nameHash = 0;
        uint32_t size = 0;  // the memory use recorded with the bucket
        Index nextFree = kNone;
    };

    BucketTable() = default;
    BucketTable(const BucketTable&) = delete;
    BucketTable& operator=(const BucketTable&) = delete;

    Index find(const Key& key) const noexcept;
    Index find(const dovel::WStr& name) const noexcept { return find(name, nameHash(name)); }
    Index find(const dovel::WStr& name, uint64_t hash) const noexcept;

    // Makes room for one insertion, so that insert() cannot fail. Throws
    // std::bad_alloc with nothing changed.
    void reserveOne();
    // Adds `bucket` (not null) under `key`, which must not be held; `own` is
    // the bucket as a Bucket or null, `foreignName` its name when `own` is
    // null. Requires: reserveOne() since the last insertion.
    Index insert(const BucketPtr& bucket, const Bucket* own, dovel::WStr&& foreignName, const Key& key,
                 uint64_t nameHash, uint32_t size) noexcept;
    // Puts `bucket`, of the same digest, in the place of entry `index`.
    void replace(Index index, const BucketPtr& bucket, const Bucket* own, dovel::WStr&& foreignName,
                 uint32_t size) noexcept;
    // Removes entry `index`; its bucket is released.
    void erase(Index index) noexcept;
    // Removes every entry; frees the arrays, or with `keepRoom` keeps them
    // for the next filling (freeing and allocating them anew on every
    // transaction costs more than the entries themselves).
    void clear(bool keepRoom = false) noexcept;

    uint32_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // The number of entry places, free ones included: every index is below it.
    Index capacity() const noexcept { return static_cast<Index>(entries_.size()); }
    const Entry& at(Index index) const noexcept { return entries_[index]; }
    bool held(Index index) const noexcept { return index < entries_.size() && !entries_[index].bucket.isNull(); }
    // The full name of a held entry.
    const dovel::WStr& nameOf(Index index) const noexcept;

    // Calls `visit(index)` for every held entry, in no particular order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (Index i = 0; i < entries_.size(); ++i)
            if (!entries_[i].bucket.isNull()) visit(i);
    }
    // The held entries in name order (checked before sorted: entries put in
    // name order, as a transaction's often are, need no sort). Throws
    // std::bad_alloc.
    std::vector<Index> nameOrder() const;

private:
    // A slot of an index: the entry and the upper half of its hash, so that
    // most mismatches are told without touching the entry.
    struct Slot {
        Index entry;
        uint32_t tag;
    };
    using Slots = std::vector<Slot>;

    static uint32_t tagOf(uint64_t hash) noexcept { return static_cast<uint32_t>(hash >> 32); }
    static void place(Slots& slots, uint64_t hash, Index entry) noexcept;
    // Removes the slot of `entry` from `slots`; `hashOf(index)` is the hash
    // the slots were placed by.
    template <typename HashOf>
    static void unplace(Slots& slots, Index entry, HashOf hashOf) noexcept;
    void rebuild(Slots& byKey, Slots& byName) const noexcept;

    std::vector<Entry> entries_;
    Slots byKey_;
    Slots byName_;
    uint32_t count_ = 0;
    Index freeList_ = kNone;
};

}  // namespace corvane
}  // namespace zemlo
