/*
 * Stores entries in one slot array that find, insertion and removal all search through probe(),
 * which gives either the matching slot or the free slot ending the run. Growth happens in
 * reserve() before an insertion, which keeps half the slots free and so guarantees that each
 * search ends.
 */
#include "DigestEntryTable.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "HashMix.h"

namespace zemlo {
namespace corvane {

namespace {

// A power of two, and growth only doubles it, so `size - 1` works as the index mask.
constexpr std::size_t kMinSlots = 16;

uint64_t wordAt(const uint8_t* bytes) noexcept {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Drawn once per process, so that which digests share a probe run cannot be
// chosen from outside.
uint64_t processSeed() noexcept {
    static const uint64_t seed =
        hashMix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            reinterpret_cast<uintptr_t>(&seed));
    return seed;
}

}  // namespace

uint64_t DigestEntryTable::hashOf(const uint8_t* digest) noexcept {
    uint64_t h = processSeed();
    for (std::size_t i = 0; i < Digest::kSize; i += 8) h = hashMix(h ^ wordAt(digest + i));
    return h;
}

Digest DigestEntryTable::digestOf(const Slot& slot) noexcept {
    const uint8_t* cursor = slot.digest;
    // 32 bytes are there: never throws.
    return Digest(cursor, slot.digest + Digest::kSize);
}

// Requires a non-empty slot array: with no slots the mask would wrap to all ones. Callers check
// size_ or reserve first.
std::size_t DigestEntryTable::probe(const uint8_t* bytes) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hashOf(bytes) & mask;
    while (slots_[s].used && std::memcmp(slots_[s].digest, bytes, Digest::kSize) != 0) s = (s + 1) & mask;
    return s;
}

const DigestEntryTable::Entry* DigestEntryTable::find(const Digest& digest) const noexcept {
    if (size_ == 0) return nullptr;
    const Slot& slot = slots_[probe(digest.data())];
    return slot.used ? &slot.entry : nullptr;
}

void DigestEntryTable::reserve(std::size_t count) {
    // Eight entries fit 16 slots; a ninth needs 18, so the count doubles to 32.
    std::size_t slots = slots_.empty() ? kMinSlots : slots_.size();
    while (slots < 2 * count) slots *= 2;
    if (slots != slots_.size()) rehash(slots);
}

void DigestEntryTable::rehash(std::size_t slots) {
    std::vector<Slot> fresh(slots);  // may throw: nothing changed yet
    // After the swap `fresh` holds the old slots, and probe() already searches the new ones.
    fresh.swap(slots_);
    for (const Slot& slot : fresh)
        if (slot.used) slots_[probe(slot.digest)] = slot;
}

void DigestEntryTable::set(const Digest& digest, const Entry& entry) {
    // Reserves before looking, so even replacing an existing entry can grow the table and
    // invalidate pointers from find().
    reserve(size_ + 1);
    setReserved(digest, entry);
}

void DigestEntryTable::insertIfAbsent(const Digest& digest, const Entry& entry) {
    if (find(digest) != nullptr) return;
    set(digest, entry);
}

void DigestEntryTable::setReserved(const Digest& digest, const Entry& entry) noexcept {
    Slot& slot = slots_[probe(digest.data())];
    if (!slot.used) {
        std::memcpy(slot.digest, digest.data(), Digest::kSize);
        slot.used = true;
        ++size_;
    }
    slot.entry = entry;
}

bool DigestEntryTable::erase(const Digest& digest) noexcept {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = probe(digest.data());
    if (!slots_[hole].used) return false;
    // Backward shift: each later slot of the run whose home is not
    // cyclically after the hole moves into it, so that no probe run is ever
    // broken by a gap.
    for (std::size_t s = (hole + 1) & mask; slots_[s].used; s = (s + 1) & mask) {
        const std::size_t home = hashOf(slots_[s].digest) & mask;
        // With 16 slots, hole 14 and s 1, a home of 13 gives 4 >= 3 and the slot moves; a home of
        // 0 gives 1 >= 3 and it stays, since moving it would put it before its home.
        if (((s - home) & mask) >= ((s - hole) & mask)) {
            slots_[hole] = slots_[s];
            hole = s;
        }
    }
    slots_[hole].used = false;
    --size_;
    return true;
}

void DigestEntryTable::clear() noexcept {
    // Swapping with a temporary frees the memory, which vector::clear() would keep.
    std::vector<Slot>().swap(slots_);
    size_ = 0;
}

void DigestEntryTable::swap(DigestEntryTable& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(size_, other.size_);
}

}  // namespace corvane
}  // namespace zemlo
