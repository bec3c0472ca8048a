#include "SingleFileBucketStoreIndex.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zemlo {
namespace corvane {

void SingleFileBucketStoreIndex::assign(std::vector<Slot>&& slots) noexcept {
    slots_.swap(slots);
    liveSlots_ = 0;
    for (const Slot& slot : slots_)
        if (slot.live) ++liveSlots_;
    added_.clear();
}

void SingleFileBucketStoreIndex::clear() noexcept {
    std::vector<Slot>().swap(slots_);
    liveSlots_ = 0;
    added_.clear();
}

void SingleFileBucketStoreIndex::swap(SingleFileBucketStoreIndex& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(liveSlots_, other.liveSlots_);
    added_.swap(other.added_);
}

const SingleFileBucketStoreIndex::Slot* SingleFileBucketStoreIndex::findSlot(const Digest& digest) const noexcept {
    const auto at = std::lower_bound(slots_.begin(), slots_.end(), digest,
                                     [](const Slot& slot, const Digest& d) { return slot.digest < d; });
    if (at == slots_.end() || !(at->digest == digest)) return nullptr;
    return &*at;
}

SingleFileBucketStoreIndex::Slot* SingleFileBucketStoreIndex::findSlot(const Digest& digest) noexcept {
    const SingleFileBucketStoreIndex& self = *this;
    return const_cast<Slot*>(self.findSlot(digest));
}

const SingleFileBucketStoreIndex::Entry* SingleFileBucketStoreIndex::find(const Digest& digest) const noexcept {
    if (const Slot* slot = findSlot(digest)) return slot->live ? &slot->entry : nullptr;
    const auto found = added_.find(digest);
    return found == added_.end() ? nullptr : &found->second;
}

void SingleFileBucketStoreIndex::set(const Digest& digest, const Entry& entry) {
    if (Slot* slot = findSlot(digest)) {
        if (!slot->live) ++liveSlots_;
        slot->live = true;
        slot->entry = entry;
        return;
    }
    added_[digest] = entry;
}

void SingleFileBucketStoreIndex::insertIfAbsent(const Digest& digest, const Entry& entry) {
    if (Slot* slot = findSlot(digest)) {
        if (slot->live) return;
        slot->live = true;
        slot->entry = entry;
        ++liveSlots_;
        return;
    }
    added_.emplace(digest, entry);
}

void SingleFileBucketStoreIndex::erase(const Digest& digest) noexcept {
    if (Slot* slot = findSlot(digest)) {
        if (slot->live) --liveSlots_;
        slot->live = false;
        return;
    }
    added_.erase(digest);
}

void SingleFileBucketStoreIndex::setAll(std::map<Digest, Entry>& staged) noexcept {
    for (auto it = staged.begin(); it != staged.end();) {
        const auto next = std::next(it);
        if (Slot* slot = findSlot(it->first)) {
            if (!slot->live) ++liveSlots_;
            slot->live = true;
            slot->entry = it->second;
        } else {
            const auto found = added_.find(it->first);
            if (found != added_.end())
                found->second = it->second;
            else
                added_.insert(staged.extract(it));
        }
        it = next;
    }
}

std::map<Digest, SingleFileBucketStoreIndex::Entry> SingleFileBucketStoreIndex::toMap() const {
    std::map<Digest, Entry> result;
    for (const Slot& slot : slots_)
        if (slot.live) result.emplace_hint(result.end(), slot.digest, slot.entry);
    for (const auto& item : added_) result.emplace(item.first, item.second);
    return result;
}

}  // namespace corvane
}  // namespace zemlo
