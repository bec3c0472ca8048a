// DigestEntryTable: a hash table from a bucket digest to the store index's
// entry for it, for the digests that commits add beside the index's sorted
// array.
//
// Open addressing with linear probing over a power-of-two number of slots,
// at most half of them used; removal shifts the rest of a probe run back, so
// that no tombstones build up. A slot keeps the digest's 32 bytes, not a
// Digest object. The hash mixes all of the digest with a seed drawn once per
// process: digests read from a store file are outside input, and equal first
// bytes must not make probe runs long.
//
// Room can be reserved ahead, so that inserting afterwards never allocates
// (what a commit applies after its commit point).
//
// A plain value; no locking of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Digest.h"
#include "StoreIndexEntry.h"

namespace zemlo {
namespace corvane {

class DigestEntryTable {
public:
    using Entry = StoreIndexEntry;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The entry of `digest`, or null.
    const Entry* find(const Digest& digest) const noexcept;
    Entry* find(const Digest& digest) noexcept {
        const DigestEntryTable& self = *this;
        return const_cast<Entry*>(self.find(digest));
    }
    // Room for `count` entries in all without a further allocation. Throws
    // std::bad_alloc (the table then unchanged).
    void reserve(std::size_t count);
    // Sets the entry of `digest`. Throws std::bad_alloc (the table then
    // unchanged) when it must grow.
    void set(const Digest& digest, const Entry& entry);
    // Sets the entry of `digest` unless the table has one.
    void insertIfAbsent(const Digest& digest, const Entry& entry);
    // set() without allocating. Requires: room reserved for the entry.
    void setReserved(const Digest& digest, const Entry& entry) noexcept;
    // False when the table lacks `digest`.
    bool erase(const Digest& digest) noexcept;
    void clear() noexcept;
    void swap(DigestEntryTable& other) noexcept;

    // Calls `visit(digest, entry)` for every entry, in no particular order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const Slot& slot : slots_)
            if (slot.used) visit(digestOf(slot), slot.entry);
    }
    // The heap bytes of the slots.
    std::size_t memoryBytes() const noexcept { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint8_t digest[Digest::kSize];
        Entry entry;
        bool used;
    };
    static uint64_t hashOf(const uint8_t* digest) noexcept;
    static Digest digestOf(const Slot& slot) noexcept;
    // The slot of `bytes`, or of the end of its probe run (unused).
    std::size_t probe(const uint8_t* bytes) const noexcept;
    // Rebuilds the table with `slots` slots. Throws std::bad_alloc.
    void rehash(std::size_t slots);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace corvane
}  // namespace zemlo
