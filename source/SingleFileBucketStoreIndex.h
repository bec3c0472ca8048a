// SingleFileBucketStoreIndex: the store's in-memory index, from bucket digest
// to where the newest data block of that bucket lies.
//
// Most of the index comes from one compacted record, whose put entries are
// already in ascending digest order: that part is a sorted array without a
// heap node per entry, searched by bisection. Digests that later commits add
// go into a small ordered map beside it; changes and removals of digests of
// the array are made in place (a removed slot stays, marked dead).
//
// A plain value owned by its store; no locking of its own (the store's lock
// covers every use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Digest.h"

namespace zemlo {
namespace corvane {

class SingleFileBucketStoreIndex {
public:
    // Where the newest data block of a bucket lies, and which record entry
    // said so.
    struct Entry {
        uint32_t recordNumber = 0;
        uint32_t entryNumber = 0;
        uint64_t position = 0;
    };

    // One digest of the sorted array.
    struct Slot {
        Digest digest;
        Entry entry;
        bool live;
    };

    // Replaces the whole index with `slots`. Requires: the digests strictly
    // ascending. Throws nothing; the vector's storage is taken over.
    void assign(std::vector<Slot>&& slots) noexcept;
    void clear() noexcept;
    void swap(SingleFileBucketStoreIndex& other) noexcept;

    std::size_t size() const noexcept { return liveSlots_ + added_.size(); }
    bool empty() const noexcept { return size() == 0; }

    // The entry of `digest`, or null when it is not indexed. The pointer stays
    // valid until the index is next changed.
    const Entry* find(const Digest& digest) const noexcept;
    bool contains(const Digest& digest) const noexcept { return find(digest) != nullptr; }
    // Indexes `digest` at `entry`, replacing an entry it has. Throws
    // std::bad_alloc (the index is then unchanged).
    void set(const Digest& digest, const Entry& entry);
    // Indexes `digest` at `entry` unless it is indexed already.
    // Throws std::bad_alloc (the index is then unchanged).
    void insertIfAbsent(const Digest& digest, const Entry& entry);
    void erase(const Digest& digest) noexcept;
    // Indexes every digest of `staged` at its entry, replacing entries the
    // index has. Allocates nothing: the map nodes of digests new to the index
    // move out of `staged` into the index. For the steps after a commit
    // point, which must not fail.
    using Staged = std::map<Digest, Entry>;
    void setAll(Staged& staged) noexcept;

    // Every indexed digest with its entry, in ascending digest order.
    std::map<Digest, Entry> toMap() const;

private:
    Slot* findSlot(const Digest& digest) noexcept;
    const Slot* findSlot(const Digest& digest) const noexcept;

    std::vector<Slot> slots_;  // ascending digests
    std::size_t liveSlots_ = 0;
    std::map<Digest, Entry> added_;  // digests not in slots_
};

}  // namespace corvane
}  // namespace zemlo
