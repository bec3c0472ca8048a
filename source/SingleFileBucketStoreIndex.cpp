#include "SingleFileBucketStoreIndex.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemlo {
namespace corvane {

namespace {

using Slot = SingleFileBucketStoreIndex::Slot;

// A digest's 32 bytes, read in place.
struct DigestBytes {
    const uint8_t* bytes;

    explicit DigestBytes(const Digest& digest) noexcept : bytes(digest.data()) {}
    uint64_t prefix() const noexcept {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
        return word;
    }
    uint32_t key() const noexcept { return static_cast<uint32_t>(prefix() >> 32); }
    const uint8_t* rest() const noexcept { return bytes + 8; }
};

// The regrouped array: slots in groups of kGroupSlots, in the bytes the
// group's slots held. A group holds the keys of its slots (digest bytes
// 0..3 as a number, 4 bytes each), then the rest of each slot (36 bytes:
// digest bytes 4..31, the position, the length); a last, shorter group is
// laid out alike. Sixteen keys fill a cache line. Fields are read and
// written with memcpy: the storage holds bytes, whatever type it was
// allocated as.
constexpr std::size_t kGroupSlots = 16;
constexpr std::size_t kGroupBytes = kGroupSlots * sizeof(Slot);
constexpr std::size_t kKeyBytes = 4;
constexpr std::size_t kRestBytes = sizeof(Slot) - kKeyBytes;
// Within the rest of a slot.
constexpr std::size_t kDigestTailBytes = Digest::kSize - kKeyBytes;
constexpr std::size_t kPositionOffset = kDigestTailBytes;
constexpr std::size_t kLengthOffset = kDigestTailBytes + 4;

uint32_t loadU32(const unsigned char* at) noexcept {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The window of a guessed search: whole groups, at least kWindowMargin
// slots on either side of the guess.
constexpr std::size_t kWindowSlots = 2 * kGroupSlots;
constexpr int64_t kWindowMargin = 8;

// The number of keys below `key` in the kWindowSlots keys of the whole
// groups at `groups`.
std::size_t countBelow(const unsigned char* groups, uint32_t key) noexcept {
#if defined(__SSE2__)
    // Unsigned order as signed order of the keys with their top bit flipped.
    // The keys are ascending, so the ones below form a prefix of the window:
    // their comparison masks, packed to one bit each, are its low bits.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i wanted = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(key)), flip);
    const auto below = [&](const unsigned char* at) {
        return _mm_cmpgt_epi32(wanted, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), flip));
    };
    uint32_t bits = 0;
    for (std::size_t g = 0; g < kWindowSlots / kGroupSlots; ++g, groups += kGroupBytes) {
        const __m128i low = _mm_packs_epi32(below(groups), below(groups + 16));
        const __m128i high = _mm_packs_epi32(below(groups + 32), below(groups + 48));
        bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) << (g * kGroupSlots);
    }
    static_assert(kWindowSlots == 32, "one bit of a 32-bit word per key of the window");
    return ~bits == 0 ? kWindowSlots : static_cast<std::size_t>(__builtin_ctz(~bits));
#else
    std::size_t below = 0;
    for (std::size_t g = 0; g < kWindowSlots / kGroupSlots; ++g, groups += kGroupBytes)
        for (std::size_t k = 0; k < kGroupSlots; ++k) below += loadU32(groups + k * kKeyBytes) < key;
    return below;
#endif
}

// Interpolation probes of a search without a guess before it falls back to
// bisection: enough for uniform digests, and a bound on the cost of any
// other distribution.
constexpr int kInterpolationProbes = 4;

}  // namespace

SingleFileBucketStoreIndex::Slot SingleFileBucketStoreIndex::Slot::make(const Digest& digest, uint64_t position,
                                                                        uint64_t length) noexcept {
    const DigestBytes bytes(digest);
    Slot slot;
    slot.prefix = bytes.prefix();
    std::memcpy(slot.rest, bytes.rest(), sizeof slot.rest);
    slot.position = static_cast<uint32_t>(position) & ~kDead;
    slot.length = length <= UINT32_MAX ? static_cast<uint32_t>(length) : 0;
    return slot;
}

Digest SingleFileBucketStoreIndex::Slot::digest() const noexcept {
    uint8_t bytes[Digest::kSize];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(prefix >> (56 - 8 * i));
    std::memcpy(bytes + 8, rest, sizeof rest);
    const uint8_t* cursor = bytes;
    // 32 bytes are there: never throws.
    return Digest(cursor, bytes + Digest::kSize);
}

void SingleFileBucketStoreIndex::assign(std::vector<Slot>&& slots, std::vector<Origin>&& origins,
                                        uint32_t recordNumber) noexcept {
    slots_.swap(slots);
    origins_.swap(origins);
    recordNumber_ = recordNumber;
    liveSlots_ = 0;
    for (const Slot& slot : slots_)
        if ((slot.position & Slot::kDead) == 0) ++liveSlots_;
    const std::size_t n = slots_.size();
    lowestKey_ = n != 0 ? static_cast<uint32_t>(slots_.front().prefix >> 32) : 0;
    highestKey_ = n != 0 ? static_cast<uint32_t>(slots_.back().prefix >> 32) : 0;
    // Guessing pays only beyond one group, and needs keys spread out: the
    // density, fixed point with 32 fraction bits, stays below 2^31 (fewer
    // slots than half the spread of their keys, as uniform keys have). The
    // error of a guess grows with the array: the first is off by about the
    // square root of its size, each refinement takes the root of that.
    const uint64_t spread = highestKey_ - lowestKey_;
    slotsPerKey_ = n > kGroupSlots && n - 1 < spread / 2 ? (static_cast<uint64_t>(n - 1) << 32) / spread : 0;
    refinements_ = n <= (std::size_t(1) << 14) ? 1 : n <= (std::size_t(1) << 21) ? 2 : 3;
    // Regroups in place, one group at a time through a copy on the stack.
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(slots_.data());
    for (std::size_t first = 0; first < n; first += kGroupSlots) {
        const std::size_t count = n - first < kGroupSlots ? n - first : kGroupSlots;
        Slot group[kGroupSlots];
        std::memcpy(group, slots_.data() + first, count * sizeof(Slot));
        unsigned char* const keys = bytes + first * sizeof(Slot);
        unsigned char* const rests = keys + count * kKeyBytes;
        for (std::size_t k = 0; k < count; ++k) {
            const uint64_t prefix = group[k].prefix;
            const uint32_t key = static_cast<uint32_t>(prefix >> 32);
            std::memcpy(keys + k * kKeyBytes, &key, kKeyBytes);
            unsigned char* const rest = rests + k * kRestBytes;
            for (int i = 0; i < 4; ++i) rest[i] = static_cast<unsigned char>(prefix >> (24 - 8 * i));
            std::memcpy(rest + 4, group[k].rest, sizeof group[k].rest);
            std::memcpy(rest + kPositionOffset, &group[k].position, 4);
            std::memcpy(rest + kLengthOffset, &group[k].length, 4);
        }
    }
    added_.clear();
}

void SingleFileBucketStoreIndex::clear() noexcept {
    std::vector<Slot>().swap(slots_);
    std::vector<Origin>().swap(origins_);
    recordNumber_ = 0;
    liveSlots_ = 0;
    lowestKey_ = 0;
    highestKey_ = 0;
    slotsPerKey_ = 0;
    refinements_ = 0;
    added_.clear();
}

void SingleFileBucketStoreIndex::swap(SingleFileBucketStoreIndex& other) noexcept {
    slots_.swap(other.slots_);
    origins_.swap(other.origins_);
    std::swap(recordNumber_, other.recordNumber_);
    std::swap(liveSlots_, other.liveSlots_);
    std::swap(lowestKey_, other.lowestKey_);
    std::swap(highestKey_, other.highestKey_);
    std::swap(slotsPerKey_, other.slotsPerKey_);
    std::swap(refinements_, other.refinements_);
    added_.swap(other.added_);
}

uint32_t SingleFileBucketStoreIndex::keyAt(std::size_t i) const noexcept {
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(slots_.data());
    return loadU32(bytes + (i / kGroupSlots) * kGroupBytes + (i % kGroupSlots) * kKeyBytes);
}

std::size_t SingleFileBucketStoreIndex::restOffset(std::size_t i) const noexcept {
    const std::size_t first = i - i % kGroupSlots;
    const std::size_t left = slots_.size() - first;
    const std::size_t count = left < kGroupSlots ? left : kGroupSlots;
    return first * sizeof(Slot) + count * kKeyBytes + (i - first) * kRestBytes;
}

uint32_t SingleFileBucketStoreIndex::positionAt(std::size_t i) const noexcept {
    return loadU32(reinterpret_cast<const unsigned char*>(slots_.data()) + restOffset(i) + kPositionOffset);
}

uint32_t SingleFileBucketStoreIndex::lengthAt(std::size_t i) const noexcept {
    return loadU32(reinterpret_cast<const unsigned char*>(slots_.data()) + restOffset(i) + kLengthOffset);
}

int SingleFileBucketStoreIndex::compareTail(std::size_t i, const uint8_t* tail) const noexcept {
    return std::memcmp(reinterpret_cast<const unsigned char*>(slots_.data()) + restOffset(i), tail, kDigestTailBytes);
}

std::size_t SingleFileBucketStoreIndex::lowerBound(uint32_t key) const noexcept {
    const std::size_t n = slots_.size();
    if (slotsPerKey_ == 0) return lowerBoundBetween(key, 0, n);
    // A guess from the key at the array's average density, refined from the
    // key it finds (digests are uniform, so these land within a few slots),
    // then a count of the keys below in a window of whole groups around it:
    // loads that do not wait for each other, and no branch that depends on
    // them.
    const int64_t last = static_cast<int64_t>(n - 1);
    int64_t guess = static_cast<int64_t>((static_cast<uint64_t>(key - lowestKey_) * slotsPerKey_) >> 32);
    if (guess > last) guess = last;
    for (int step = 0; step < refinements_; ++step) {
        const int64_t distance =
            static_cast<int64_t>(key) - static_cast<int64_t>(keyAt(static_cast<std::size_t>(guess)));
        // |distance| < 2^32 and the density < 2^31: no overflow. The shift of
        // a negative product rounds down, which is as good a guess.
        guess += (distance * static_cast<int64_t>(slotsPerKey_)) >> 32;
        guess = guess < 0 ? 0 : guess > last ? last : guess;
    }
    const std::size_t start =
        static_cast<std::size_t>(guess > kWindowMargin ? guess - kWindowMargin : 0) & ~(kGroupSlots - 1);
    std::size_t below;
    std::size_t width = kWindowSlots;
    if (start + kWindowSlots <= n) {
        below = countBelow(reinterpret_cast<const unsigned char*>(slots_.data()) + start * sizeof(Slot), key);
    } else {
        width = n - start;
        below = 0;
        for (std::size_t i = start; i < n; ++i) below += keyAt(i) < key;
    }
    // The window holds the answer unless all of it lies on one side.
    if (below == 0 && start != 0) return lowerBoundBetween(key, 0, start);
    if (below == width && start + width != n) return lowerBoundBetween(key, start + width, n);
    return start + below;
}

std::size_t SingleFileBucketStoreIndex::lowerBoundBetween(uint32_t key, std::size_t lo, std::size_t hi) const
    noexcept {
    // Invariant: every slot before lo has a key below `key`, every slot from
    // hi on one not below it. Interpolation between the bounds while it
    // narrows them, a bounded number of times, then bisection.
    for (int probe = 0; probe < kInterpolationProbes && hi - lo > kGroupSlots; ++probe) {
        const uint32_t low = keyAt(lo);
        const uint32_t high = keyAt(hi - 1);
        if (key <= low) return lo;
        if (key > high) return hi;
        const double share = static_cast<double>(key - low) / static_cast<double>(high - low);
        std::size_t guess = lo + static_cast<std::size_t>(share * static_cast<double>(hi - 1 - lo));
        if (guess >= hi) guess = hi - 1;
        if (keyAt(guess) < key)
            lo = guess + 1;
        else
            hi = guess;
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (keyAt(mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t SingleFileBucketStoreIndex::findSlot(const Digest& digest) const noexcept {
    const std::size_t n = slots_.size();
    if (n == 0) return kAbsent;
    const DigestBytes bytes(digest);
    const uint32_t key = bytes.key();
    if (key < lowestKey_ || key > highestKey_) return kAbsent;
    std::size_t lo = lowerBound(key);
    if (lo == n || keyAt(lo) != key) return kAbsent;
    const uint8_t* const tail = bytes.bytes + kKeyBytes;
    // Usually the only slot of its key. Slots sharing a key are ordered by
    // the rest of their digests: bisected, for any number of them.
    if (lo + 1 == n || keyAt(lo + 1) != key) return compareTail(lo, tail) == 0 ? lo : kAbsent;
    std::size_t hi = key == UINT32_MAX ? n : lowerBoundBetween(key + 1, lo, n);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (compareTail(mid, tail) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && keyAt(lo) == key && compareTail(lo, tail) == 0 ? lo : kAbsent;
}

bool SingleFileBucketStoreIndex::killSlot(const Digest& digest) noexcept {
    const std::size_t i = findSlot(digest);
    if (i == kAbsent) return false;
    const uint32_t position = positionAt(i);
    if ((position & Slot::kDead) == 0) --liveSlots_;
    const uint32_t dead = position | Slot::kDead;
    std::memcpy(reinterpret_cast<unsigned char*>(slots_.data()) + restOffset(i) + kPositionOffset, &dead, sizeof dead);
    return true;
}

bool SingleFileBucketStoreIndex::find(const Digest& digest, Location& location) const noexcept {
    const std::size_t i = findSlot(digest);
    if (i != kAbsent) {
        const uint32_t position = positionAt(i);
        if ((position & Slot::kDead) == 0) {
            location.position = position;
            location.length = lengthAt(i);
            return true;
        }
    }
    const Entry* found = added_.find(digest);
    if (found == nullptr) return false;
    location.position = static_cast<int64_t>(found->position);
    location.length = found->length;
    return true;
}

void SingleFileBucketStoreIndex::set(const Digest& digest, const Entry& entry) {
    added_.set(digest, entry);  // first: it may throw
    killSlot(digest);
}

void SingleFileBucketStoreIndex::insertIfAbsent(const Digest& digest, const Entry& entry) {
    const std::size_t i = findSlot(digest);
    if (i != kAbsent && (positionAt(i) & Slot::kDead) == 0) return;
    added_.insertIfAbsent(digest, entry);
}

void SingleFileBucketStoreIndex::erase(const Digest& digest) noexcept {
    killSlot(digest);
    added_.erase(digest);
}

void SingleFileBucketStoreIndex::stage(Staged& staged, const Digest& digest, const Entry& entry) {
    const bool fresh = added_.find(digest) == nullptr;
    // Room first: a throw leaves the index and `staged` as they were.
    if (fresh) added_.reserve(added_.size() + staged.fresh_ + 1);
    staged.items_.push_back(Staged::Item{digest, entry, fresh});
    if (fresh) ++staged.fresh_;
}

void SingleFileBucketStoreIndex::setAll(Staged& staged) noexcept {
    // A digest of the table has no live slot: only a fresh one can kill one.
    for (const Staged::Item& item : staged.items_) {
        added_.setReserved(item.digest, item.entry);
        if (item.fresh) killSlot(item.digest);
    }
}

SingleFileBucketStoreIndex::Entry SingleFileBucketStoreIndex::entryOf(std::size_t i) const noexcept {
    Entry entry;
    entry.recordNumber = origins_.empty() ? recordNumber_ : origins_[i].recordNumber;
    entry.entryNumber = origins_.empty() ? static_cast<uint32_t>(i) : origins_[i].entryNumber;
    entry.position = positionAt(i) & ~Slot::kDead;
    entry.length = lengthAt(i);
    return entry;
}

Digest SingleFileBucketStoreIndex::digestAt(std::size_t i) const noexcept {
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(slots_.data());
    uint8_t digest[Digest::kSize];
    const uint32_t key = keyAt(i);
    for (int b = 0; b < 4; ++b) digest[b] = static_cast<uint8_t>(key >> (24 - 8 * b));
    std::memcpy(digest + kKeyBytes, bytes + restOffset(i), kDigestTailBytes);
    const uint8_t* cursor = digest;
    // 32 bytes are there: never throws.
    return Digest(cursor, digest + Digest::kSize);
}

std::map<Digest, SingleFileBucketStoreIndex::Entry> SingleFileBucketStoreIndex::toMap() const {
    std::map<Digest, Entry> result;
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if ((positionAt(i) & Slot::kDead) == 0) result.emplace_hint(result.end(), digestAt(i), entryOf(i));
    added_.forEach([&result](const Digest& digest, const Entry& entry) { result.emplace(digest, entry); });
    return result;
}

std::size_t SingleFileBucketStoreIndex::memoryBytes() const noexcept {
    return slots_.capacity() * sizeof(Slot) + origins_.capacity() * sizeof(Origin) + added_.memoryBytes();
}

static_assert(sizeof(SingleFileBucketStoreIndex::Slot) == 40, "an index slot is 40 bytes");
static_assert(kRestBytes == kDigestTailBytes + 8, "the rest of a slot: the digest after the key, position, length");

}  // namespace corvane
}  // namespace zemlo
