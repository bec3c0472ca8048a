/*
 * Keeps buckets in one entry array and finds them through two linear-probing indexes, one hashed
 * by digest and one by case-folded name. Both indexes hold entry numbers and always have the same
 * size. Adding takes two steps: reserveOne does the allocating and may throw, then insert fills a
 * place and enters it in both indexes. Erasing closes the gap in both indexes and chains the place
 * into a free list, which insert uses before it appends.
 */
#include "BucketTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Bucket.h"
#include "HashMix.h"

namespace zemlo {
namespace corvane {

using dovel::WStr;

namespace {

// Slots per index for `entries` entries: a power of two, at least twice
// `entries`, so that probe runs stay short.
size_t slotsFor(size_t entries) {
    // At most half the slots are ever taken: 8 entries get 16 slots, 9 get 32. The probe loops
    // rely on this, since only an empty slot ends an unsuccessful search.
    size_t slots = 16;
    while (slots < 2 * entries) slots *= 2;
    return slots;
}

constexpr BucketTable::Index k_EmptySlot = BucketTable::kNone;

// The unit as compareNoCase sees it (ASCII letters upper-cased), cut to the
// 16 bits a registry name's units have: equal names give equal values.
inline uint64_t folded(wchar_t unit) noexcept {
    const uint32_t u = static_cast<uint32_t>(unit);
    // The unsigned subtraction wraps for units below 'a', so one comparison tests both ends of the
    // range. 'a' (0x61) loses 32 and becomes 0x41; '{' (0x7B) gives 26 and stays as it is.
    return (u - (static_cast<uint32_t>(u - 'a' < 26u) << 5)) & 0xFFFFu;
}

}  // namespace

BucketTable::Key BucketTable::keyOf(const Digest& digest) noexcept {
    Key key;
    std::memcpy(key.bytes, digest.data(), Digest::kSize);
    // The digest is a hash already: its first 8 bytes are as good as any.
    std::memcpy(&key.hash, key.bytes, sizeof key.hash);
    return key;
}

uint64_t BucketTable::nameHash(const WStr& name) noexcept {
    const wchar_t* units = name.data();
    const uint32_t length = name.length();
    constexpr uint64_t k_Multiplier = 0x9E3779B97F4A7C15ull;
    // The length goes into the seed because the last word is padded with zeros, which alone would
    // not tell a short name from one with trailing zero units.
    uint64_t h = k_Multiplier ^ length;
    uint32_t i = 0;
    // Four units to a multiplication.
    for (; i + 4 <= length; i += 4) {
        const uint64_t word = folded(units[i]) | folded(units[i + 1]) << 16 | folded(units[i + 2]) << 32 |
                              folded(units[i + 3]) << 48;
        h = (h ^ word) * k_Multiplier;
    }
    uint64_t rest = 0;
    for (uint32_t shift = 0; i < length; ++i, shift += 16) rest |= folded(units[i]) << shift;
    return hashMix((h ^ rest) * k_Multiplier);
}

const WStr& BucketTable::nameOf(Index index) const noexcept {
    const Entry& entry = entries_[index];
    return entry.own != nullptr ? entry.own->fullNameRef() : entry.foreignName;
}

BucketTable::Index BucketTable::find(const Key& key) const noexcept {
    // Without slots the mask would wrap to all ones and the probe would read outside the array.
    if (byKey_.empty()) return kNone;
    const size_t mask = byKey_.size() - 1;
    const uint32_t tag = tagOf(key.hash);
    for (size_t s = key.hash & mask;; s = (s + 1) & mask) {
        const Slot& slot = byKey_[s];
        if (slot.entry == k_EmptySlot) return kNone;
        // The slot position comes from the low bits of the hash and the tag from the high ones, so
        // neighbours in a run seldom share a tag. The full digest still decides.
        if (slot.tag == tag && std::memcmp(entries_[slot.entry].key.bytes, key.bytes, Digest::kSize) == 0)
            return slot.entry;
    }
}

BucketTable::Index BucketTable::find(const WStr& name, uint64_t hash) const noexcept {
    if (byName_.empty()) return kNone;
    const size_t mask = byName_.size() - 1;
    const uint32_t tag = tagOf(hash);
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        const Slot& slot = byName_[s];
        if (slot.entry == k_EmptySlot) return kNone;
        if (slot.tag == tag && entries_[slot.entry].nameHash == hash && nameOf(slot.entry) == name) return slot.entry;
    }
}

// Does not look for an equal entry; the caller makes sure there is none and that a slot is free.
void BucketTable::place(Slots& slots, uint64_t hash, Index entry) noexcept {
    const size_t mask = slots.size() - 1;
    size_t s = hash & mask;
    while (slots[s].entry != k_EmptySlot) s = (s + 1) & mask;
    slots[s] = Slot{entry, tagOf(hash)};
}

template <typename HashOf>
void BucketTable::unplace(Slots& slots, Index entry, HashOf hashOf) noexcept {
    const size_t mask = slots.size() - 1;
    // The entry must be in the index, or this search would not end.
    size_t hole = hashOf(entry) & mask;
    while (slots[hole].entry != entry) hole = (hole + 1) & mask;
    // Backward shift: each later slot of the run whose home is not
    // cyclically after the hole moves into it, so that no probe run is ever
    // broken by a gap (no tombstones).
    for (size_t s = (hole + 1) & mask; slots[s].entry != k_EmptySlot; s = (s + 1) & mask) {
        const size_t home = hashOf(slots[s].entry) & mask;
        // Compares how far the slot is from its home with how far it is from the hole. With 16
        // slots, hole 15 and s 1, an entry with home 15 has distances 2 and 2 and moves; one with
        // home 0 has 1 and 2 and stays, as a search for it starts after the hole.
        if (((s - home) & mask) >= ((s - hole) & mask)) {
            slots[hole] = slots[s];
            hole = s;
        }
    }
    slots[hole].entry = k_EmptySlot;
}

void BucketTable::rebuild(Slots& byKey, Slots& byName) const noexcept {
    for (Index i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        // A free place still carries its old key and hash, so only the null bucket tells it apart.
        if (entry.bucket.isNull()) continue;
        place(byKey, entry.key.hash, i);
        place(byName, entry.nameHash, i);
    }
}

void BucketTable::reserveOne() {
    if (freeList_ == kNone && entries_.size() == entries_.capacity())
        entries_.reserve(entries_.empty() ? 16 : 2 * entries_.size());
    const size_t wanted = slotsFor(count_ + 1);
    if (byKey_.size() >= wanted) return;
    Slots byKey(wanted, Slot{k_EmptySlot, 0});
    // Both arrays are allocated before either member is swapped, so a failure here leaves the old
    // indexes in use.
    Slots byName(wanted, Slot{k_EmptySlot, 0});
    rebuild(byKey, byName);
    byKey_.swap(byKey);
    byName_.swap(byName);
}

BucketTable::Index BucketTable::insert(const BucketPtr& bucket, const Bucket* own, WStr&& foreignName,
                                       const Key& key, uint64_t hash, uint32_t size) noexcept {
    Index index;
    if (freeList_ != kNone) {
        index = freeList_;
        freeList_ = entries_[index].nextFree;
    } else {
        index = static_cast<Index>(entries_.size());
        entries_.emplace_back();  // room reserved: no allocation
    }
    Entry& entry = entries_[index];
    entry.bucket = bucket;
    entry.own = own;
    entry.foreignName = std::move(foreignName);
    entry.key = key;
    entry.nameHash = hash;
    entry.size = size;
    entry.nextFree = kNone;
    place(byKey_, key.hash, index);
    place(byName_, hash, index);
    ++count_;
    return index;
}

// The key and name hash stay, so neither index needs a change and the entry number remains valid
// for its holders. This holds only for a bucket with the same digest.
void BucketTable::replace(Index index, const BucketPtr& bucket, const Bucket* own, WStr&& foreignName,
                          uint32_t size) noexcept {
    Entry& entry = entries_[index];
    entry.bucket = bucket;
    entry.own = own;
    entry.foreignName = std::move(foreignName);
    entry.size = size;
}

void BucketTable::erase(Index index) noexcept {
    Entry& entry = entries_[index];
    unplace(byKey_, index, [this](Index i) { return entries_[i].key.hash; });
    unplace(byName_, index, [this](Index i) { return entries_[i].nameHash; });
    entry.bucket = BucketPtr();
    entry.own = nullptr;
    entry.foreignName = WStr();
    // Places are reused last in, first out: after erasing 3 and then 5, the next insertion takes
    // 5.
    entry.nextFree = freeList_;
    freeList_ = index;
    --count_;
}

void BucketTable::clear(bool keepRoom) noexcept {
    count_ = 0;
    freeList_ = kNone;
    if (keepRoom) {
        // The slots must be emptied along with the entries, or a later search would follow them to
        // entries that are gone.
        std::fill(byKey_.begin(), byKey_.end(), Slot{k_EmptySlot, 0});
        std::fill(byName_.begin(), byName_.end(), Slot{k_EmptySlot, 0});
        entries_.clear();
        return;
    }
    // The table is empty before the first bucket is released.
    std::vector<Entry> old;
    old.swap(entries_);
    // Swapping with a temporary gives the memory back, which the vector's own clear() would not
    // do.
    Slots().swap(byKey_);
    Slots().swap(byName_);
}

std::vector<BucketTable::Index> BucketTable::nameOrder() const {
    std::vector<Index> order;
    order.reserve(count_);
    forEach([&order](Index i) { order.push_back(i); });
    const auto byName = [this](Index a, Index b) { return nameOf(a) < nameOf(b); };
    if (!std::is_sorted(order.begin(), order.end(), byName)) std::sort(order.begin(), order.end(), byName);
    return order;
}

}  // namespace corvane
}  // namespace zemlo
