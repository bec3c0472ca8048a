#include "NewestEntries.h"

#include <algorithm>
#include <cstring>

#include "StatusCodes.h"

namespace zemlo {
namespace corvane {

namespace {

constexpr uint32_t kDeleteEntry = UINT32_MAX;

struct Event {
    uint64_t prefix;  // the digest's first 8 bytes, the first most significant
    const Digest* digest;
    uint32_t order;
    uint32_t record;
    uint32_t entry;  // kDeleteEntry for a delete
};

uint64_t prefixOf(const Digest& digest) noexcept {
    uint8_t bytes[Digest::kSize];
    uint8_t* cursor = bytes;
    digest.serialize(cursor, bytes + Digest::kSize);
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
    return word;
}

bool sameDigest(const Event& a, const Event& b) noexcept { return a.prefix == b.prefix && *a.digest == *b.digest; }

bool before(const Event& a, const Event& b) noexcept {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (*a.digest < *b.digest) return true;
    if (*b.digest < *a.digest) return false;
    return a.order < b.order;
}

// Sorts `events` by before(): a counting sort by the prefix's top bits into
// about as many buckets as there are events, then each bucket by before().
// Digests are spread evenly, so the buckets hold one or two events; events
// that crowd into one bucket are still sorted right, only more slowly.
void sortEvents(std::vector<Event>& events) {
    if (std::is_sorted(events.begin(), events.end(), before)) return;
    constexpr unsigned kFewestBits = 6;
    constexpr unsigned kMostBits = 16;
    if (events.size() <= (std::size_t{1} << kFewestBits)) {
        std::sort(events.begin(), events.end(), before);
        return;
    }
    unsigned bits = kFewestBits;
    while (bits < kMostBits && (std::size_t{1} << bits) < events.size()) ++bits;
    const unsigned shift = 64 - bits;
    std::vector<uint32_t> first((std::size_t{1} << bits) + 1, 0);
    for (const Event& event : events) ++first[(event.prefix >> shift) + 1];
    for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    std::vector<Event> sorted(events.size());
    for (const Event& event : events) sorted[next[event.prefix >> shift]++] = event;
    for (std::size_t b = 0; b + 1 < first.size(); ++b)
        if (first[b + 1] - first[b] > 1) std::sort(sorted.begin() + first[b], sorted.begin() + first[b + 1], before);
    events.swap(sorted);
}

}  // namespace

int32_t NewestEntries::find(const std::vector<CommitRecordReader::Record>& records, Blocks blocks,
                            std::vector<Put>& puts, std::vector<const Digest*>* deleted) {
    puts.clear();
    if (deleted != nullptr) deleted->clear();
    // Takes records[n].puts[i], the entry met as `order`-th, which decides
    // its digest: 1, or kStoreCorrupt when its block must be checked and is
    // not whole.
    auto take = [&](uint32_t n, uint32_t i, uint32_t order) -> int32_t {
        if (blocks == kCheckBlocks && !CommitRecordReader::blockIsWhole(records[n], records[n].puts[i]))
            return kStoreCorrupt;
        puts.push_back({n, i, order});
        return 1;
    };

    // The one compacted record of an open decides every digest by itself:
    // its puts are in ascending digest order, without deletes.
    if (records.size() == 1 && records[0].deletes.empty()) {
        const std::vector<CommitRecordReader::PutEntry>& only = records[0].puts;
        bool ascending = true;
        for (std::size_t i = 1; i < only.size() && ascending; ++i) ascending = only[i - 1].digest < only[i].digest;
        if (ascending) {
            puts.reserve(only.size());
            for (uint32_t i = 0; i < only.size(); ++i) {
                const int32_t taken = take(0, i, i);
                if (taken < 0) return taken;
            }
            return 0;
        }
        puts.clear();
    }

    std::size_t count = 0;
    for (const CommitRecordReader::Record& record : records) count += record.deletes.size() + record.puts.size();
    std::vector<Event> events;
    events.reserve(count);
    for (uint32_t n = 0; n < records.size(); ++n) {
        const CommitRecordReader::Record& record = records[n];
        for (const Digest& digest : record.deletes)
            events.push_back({prefixOf(digest), &digest, static_cast<uint32_t>(events.size()), n, kDeleteEntry});
        for (uint32_t i = 0; i < record.puts.size(); ++i)
            events.push_back({prefixOf(record.puts[i].digest), &record.puts[i].digest,
                              static_cast<uint32_t>(events.size()), n, i});
    }
    sortEvents(events);

    puts.reserve(events.size());
    for (std::size_t i = 0; i < events.size();) {
        // The digest's first event, its newest entry, decides.
        const Event& event = events[i];
        if (event.entry == kDeleteEntry) {
            if (deleted != nullptr) deleted->push_back(event.digest);
        } else {
            const int32_t taken = take(event.record, event.entry, event.order);
            if (taken < 0) return taken;
        }
        ++i;
        while (i < events.size() && sameDigest(event, events[i])) ++i;
    }
    return 0;
}

}  // namespace corvane
}  // namespace zemlo
