#include "SingleFileBucketStoreIndex.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace zemlo {
namespace corvane {

namespace {

// A digest's 32 bytes.
struct DigestBytes {
    uint8_t bytes[Digest::kSize];

    explicit DigestBytes(const Digest& digest) noexcept {
        uint8_t* cursor = bytes;
        // Room for exactly 32 bytes: never throws.
        digest.serialize(cursor, bytes + Digest::kSize);
    }
    uint64_t prefix() const noexcept {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
        return word;
    }
    const uint8_t* rest() const noexcept { return bytes + 8; }
};

// Whether `slot` orders before the digest of `prefix` and `rest` (bytewise).
bool slotBefore(const SingleFileBucketStoreIndex::Slot& slot, uint64_t prefix, const uint8_t* rest) noexcept {
    if (slot.prefix != prefix) return slot.prefix < prefix;
    return std::memcmp(slot.rest, rest, sizeof slot.rest) < 0;
}

bool slotIs(const SingleFileBucketStoreIndex::Slot& slot, uint64_t prefix, const uint8_t* rest) noexcept {
    return slot.prefix == prefix && std::memcmp(slot.rest, rest, sizeof slot.rest) == 0;
}

// Interpolation probes before the search falls back to bisection: enough
// for uniform digests, and a bound on the cost of any other distribution.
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
    added_.clear();
}

void SingleFileBucketStoreIndex::clear() noexcept {
    std::vector<Slot>().swap(slots_);
    std::vector<Origin>().swap(origins_);
    recordNumber_ = 0;
    liveSlots_ = 0;
    added_.clear();
}

void SingleFileBucketStoreIndex::swap(SingleFileBucketStoreIndex& other) noexcept {
    slots_.swap(other.slots_);
    origins_.swap(other.origins_);
    std::swap(recordNumber_, other.recordNumber_);
    std::swap(liveSlots_, other.liveSlots_);
    added_.swap(other.added_);
}

const SingleFileBucketStoreIndex::Slot* SingleFileBucketStoreIndex::findSlot(const Digest& digest) const noexcept {
    if (slots_.empty()) return nullptr;
    const DigestBytes key(digest);
    const uint64_t prefix = key.prefix();
    const Slot* const slots = slots_.data();
    // Invariant: every slot before lo orders before the key, every slot from
    // hi on does not.
    std::size_t lo = 0;
    std::size_t hi = slots_.size();
    for (int probe = 0; probe < kInterpolationProbes && hi - lo > 8; ++probe) {
        const uint64_t low = slots[lo].prefix;
        const uint64_t high = slots[hi - 1].prefix;
        if (prefix < low || prefix > high) return nullptr;
        if (high == low) break;
        const double share = static_cast<double>(prefix - low) / static_cast<double>(high - low);
        std::size_t guess = lo + static_cast<std::size_t>(share * static_cast<double>(hi - 1 - lo));
        if (guess >= hi) guess = hi - 1;
        if (slots[guess].prefix < prefix)
            lo = guess + 1;
        else if (slots[guess].prefix > prefix)
            hi = guess;
        else
            break;
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (slotBefore(slots[mid], prefix, key.rest()))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == slots_.size() || !slotIs(slots[lo], prefix, key.rest())) return nullptr;
    return slots + lo;
}

SingleFileBucketStoreIndex::Slot* SingleFileBucketStoreIndex::findSlot(const Digest& digest) noexcept {
    const SingleFileBucketStoreIndex& self = *this;
    return const_cast<Slot*>(self.findSlot(digest));
}

bool SingleFileBucketStoreIndex::killSlot(const Digest& digest) noexcept {
    Slot* slot = findSlot(digest);
    if (slot == nullptr) return false;
    if ((slot->position & Slot::kDead) == 0) --liveSlots_;
    slot->position |= Slot::kDead;
    return true;
}

bool SingleFileBucketStoreIndex::find(const Digest& digest, Location& location) const noexcept {
    if (const Slot* slot = findSlot(digest)) {
        if ((slot->position & Slot::kDead) == 0) {
            location.position = slot->position;
            location.length = slot->length;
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
    const Slot* slot = findSlot(digest);
    if (slot != nullptr && (slot->position & Slot::kDead) == 0) return;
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

SingleFileBucketStoreIndex::Entry SingleFileBucketStoreIndex::entryOf(const Slot& slot) const noexcept {
    Entry entry;
    const std::size_t i = static_cast<std::size_t>(&slot - slots_.data());
    entry.recordNumber = origins_.empty() ? recordNumber_ : origins_[i].recordNumber;
    entry.entryNumber = origins_.empty() ? static_cast<uint32_t>(i) : origins_[i].entryNumber;
    entry.position = slot.position & ~Slot::kDead;
    entry.length = slot.length;
    return entry;
}

std::map<Digest, SingleFileBucketStoreIndex::Entry> SingleFileBucketStoreIndex::toMap() const {
    std::map<Digest, Entry> result;
    for (const Slot& slot : slots_)
        if ((slot.position & Slot::kDead) == 0) result.emplace_hint(result.end(), slot.digest(), entryOf(slot));
    added_.forEach([&result](const Digest& digest, const Entry& entry) { result.emplace(digest, entry); });
    return result;
}

std::size_t SingleFileBucketStoreIndex::memoryBytes() const noexcept {
    return slots_.capacity() * sizeof(Slot) + origins_.capacity() * sizeof(Origin) + added_.memoryBytes();
}

static_assert(sizeof(SingleFileBucketStoreIndex::Slot) == 40, "an index slot is 40 bytes");

}  // namespace corvane
}  // namespace zemlo
