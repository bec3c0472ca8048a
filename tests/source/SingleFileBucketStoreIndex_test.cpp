// The store's index: a sorted array of digests with entries added beside it.
#include "SingleFileBucketStoreIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zemlo/dovel/StringBase.h"

namespace {

using zemlo::corvane::Digest;
using zemlo::corvane::SingleFileBucketStoreIndex;
using Entry = SingleFileBucketStoreIndex::Entry;
using Slot = SingleFileBucketStoreIndex::Slot;

Digest digestOf(int i) { return Digest(zemlo::dovel::WStr(("/n" + std::to_string(i)).c_str())); }

Digest digestOfBytes(const std::vector<uint8_t>& bytes) {
    const uint8_t* cursor = bytes.data();
    return Digest(cursor, bytes.data() + bytes.size());
}

// An index of `digests` (any order) at positions 100 + i with length 10 + i,
// as entry i (in digest order) of record 0, or with explicit origins.
SingleFileBucketStoreIndex makeIndex(const std::vector<Digest>& digests, bool explicitOrigins,
                                     std::map<Digest, Entry>& expected) {
    std::map<Digest, int> order;
    for (std::size_t i = 0; i < digests.size(); ++i) order[digests[i]] = static_cast<int>(i);
    std::vector<Slot> slots;
    std::vector<SingleFileBucketStoreIndex::Origin> origins;
    uint32_t entry = 0;
    for (const auto& item : order) {
        const uint32_t i = static_cast<uint32_t>(item.second);
        slots.push_back(Slot::make(item.first, 100 + i, 10 + i));
        const uint32_t record = explicitOrigins ? 3 + i % 5 : 0;
        const uint32_t number = explicitOrigins ? i : entry;
        if (explicitOrigins) origins.push_back({record, number});
        expected[item.first] = Entry{record, number, 100 + i, 10 + i};
        ++entry;
    }
    SingleFileBucketStoreIndex index;
    index.assign(std::move(slots), std::move(origins), 0);
    return index;
}

std::vector<Digest> nameDigests(int count) {
    std::vector<Digest> digests;
    for (int i = 0; i < count; ++i) digests.push_back(digestOf(i));
    return digests;
}

void expectEntry(const Entry& got, const Entry& want, const std::string& what) {
    EXPECT_EQ(got.position, want.position) << what;
    EXPECT_EQ(got.length, want.length) << what;
    EXPECT_EQ(got.recordNumber, want.recordNumber) << what;
    EXPECT_EQ(got.entryNumber, want.entryNumber) << what;
}

// `index` holds exactly `expected`: every digest of `probes` is found or not
// as it should be, and the copy lists the same entries.
void expectSame(const SingleFileBucketStoreIndex& index, const std::map<Digest, Entry>& expected,
                const std::vector<Digest>& probes) {
    EXPECT_EQ(index.size(), expected.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto want = expected.find(probes[i]);
        SingleFileBucketStoreIndex::Location got;
        if (want == expected.end()) {
            EXPECT_FALSE(index.find(probes[i], got)) << i;
        } else {
            ASSERT_TRUE(index.find(probes[i], got)) << i;
            EXPECT_EQ(got.position, static_cast<int64_t>(want->second.position)) << i;
            EXPECT_EQ(got.length, want->second.length) << i;
        }
    }
    const std::map<Digest, Entry> copy = index.toMap();
    ASSERT_EQ(copy.size(), expected.size());
    auto w = expected.begin();
    for (const auto& item : copy) {
        EXPECT_TRUE(item.first == w->first);
        expectEntry(item.second, w->second, "copy");
        ++w;
    }
}

TEST(SingleFileBucketStoreIndexTest, EmptyIndexFindsNothing) {
    SingleFileBucketStoreIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.contains(digestOf(1)));
    index.erase(digestOf(1));
    EXPECT_TRUE(index.empty());
}

TEST(SingleFileBucketStoreIndexTest, FindsEveryDigestOfAnyDistribution) {
    // Name digests (uniform); digests crowded into one corner, sharing their
    // first 8 bytes, or at the ends of the range, where an interpolation
    // guesses badly; sizes around the point where the search stops guessing.
    auto crowded = [](int count, int varyFrom) {
        std::vector<Digest> digests;
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> bytes(Digest::kSize, 0);
            bytes[0] = i < 3 ? 0xFF : 0x00;  // three at the top, the rest at the bottom
            bytes[varyFrom] = static_cast<uint8_t>(i >> 8);
            bytes[varyFrom + 1] = static_cast<uint8_t>(i);
            bytes[31] = static_cast<uint8_t>(i * 7);
            digests.push_back(digestOfBytes(bytes));
        }
        return digests;
    };
    const struct {
        const char* what;
        std::vector<Digest> digests;
    } cases[] = {
        {"one name", nameDigests(1)},
        {"8 names", nameDigests(8)},
        {"9 names", nameDigests(9)},
        {"3000 names", nameDigests(3000)},
        {"crowded in the first bytes", crowded(500, 6)},
        {"sharing 8 bytes", crowded(500, 12)},
    };
    for (const auto& c : cases) {
        for (bool explicitOrigins : {false, true}) {
            std::map<Digest, Entry> expected;
            const SingleFileBucketStoreIndex index = makeIndex(c.digests, explicitOrigins, expected);
            std::vector<Digest> probes = c.digests;
            for (int i = 0; i < 200; ++i) probes.push_back(digestOf(100000 + i));  // absent
            // Absent neighbours: each digest with its last byte changed.
            for (std::size_t i = 0; i < c.digests.size() && i < 300; ++i) {
                std::vector<uint8_t> bytes(Digest::kSize);
                uint8_t* cursor = bytes.data();
                c.digests[i].serialize(cursor, bytes.data() + bytes.size());
                bytes[31] ^= 0x80;
                const Digest neighbour = digestOfBytes(bytes);
                if (expected.count(neighbour) == 0) probes.push_back(neighbour);
            }
            SCOPED_TRACE(c.what);
            expectSame(index, expected, probes);
        }
    }
}

TEST(SingleFileBucketStoreIndexTest, ChangesToArrayAndAddedDigests) {
    for (bool explicitOrigins : {false, true}) {
        SCOPED_TRACE(explicitOrigins ? "explicit origins" : "implicit origins");
        std::map<Digest, Entry> expected;
        SingleFileBucketStoreIndex index = makeIndex(nameDigests(200), explicitOrigins, expected);
        const std::vector<Digest> probes = nameDigests(300);
        expectSame(index, expected, probes);

        // Array digests changed, removed, removed twice, and put back; digests
        // added beside the array, changed and removed.
        const Entry changed{7, 1, 5000, 44};
        index.set(digestOf(3), changed);
        expected[digestOf(3)] = changed;
        index.erase(digestOf(10));
        index.erase(digestOf(10));
        expected.erase(digestOf(10));
        index.erase(digestOf(11));
        const Entry back{8, 0, 6000, 0};
        index.set(digestOf(11), back);
        expected[digestOf(11)] = back;
        for (int i = 200; i < 260; ++i) {
            const Entry added{9, 0, static_cast<uint64_t>(7000 + i), 5};
            index.set(digestOf(i), added);
            expected[digestOf(i)] = added;
        }
        index.set(digestOf(250), changed);
        expected[digestOf(250)] = changed;
        index.erase(digestOf(251));
        expected.erase(digestOf(251));
        expectSame(index, expected, probes);

        // insertIfAbsent keeps what is there and fills what is not.
        index.insertIfAbsent(digestOf(3), Entry{1, 1, 1, 1});
        index.insertIfAbsent(digestOf(4), Entry{1, 1, 1, 1});
        index.insertIfAbsent(digestOf(10), Entry{2, 2, 2, 2});
        expected[digestOf(10)] = Entry{2, 2, 2, 2};
        index.insertIfAbsent(digestOf(251), Entry{3, 3, 3, 3});
        expected[digestOf(251)] = Entry{3, 3, 3, 3};
        expectSame(index, expected, probes);

        // setAll: an array digest, a removed one, an added one and a new one.
        SingleFileBucketStoreIndex::Staged staged;
        for (int i : {5, 10, 252, 270}) {
            const Entry entry{20, static_cast<uint32_t>(i), static_cast<uint64_t>(9000 + i), 7};
            index.stage(staged, digestOf(i), entry);
            expected[digestOf(i)] = entry;
        }
        // A digest staged twice keeps its later entry, fresh or not.
        for (int i : {10, 270}) {
            const Entry entry{21, static_cast<uint32_t>(i), static_cast<uint64_t>(9500 + i), 8};
            index.stage(staged, digestOf(i), entry);
            expected[digestOf(i)] = entry;
        }
        index.setAll(staged);
        expectSame(index, expected, probes);

        SingleFileBucketStoreIndex other;
        other.swap(index);
        EXPECT_TRUE(index.empty());
        expectSame(other, expected, probes);
        other.clear();
        EXPECT_TRUE(other.empty());
        EXPECT_FALSE(other.contains(digestOf(3)));
    }
}

// A digest whose first four bytes (the key the array groups and searches
// by) are `key`, the rest from `tail`.
Digest digestWithKey(uint32_t key, int tail) {
    std::vector<uint8_t> bytes(Digest::kSize, 0x33);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(key >> (24 - 8 * i));
    bytes[4] = static_cast<uint8_t>(tail >> 8);
    bytes[5] = static_cast<uint8_t>(tail);
    bytes[31] = static_cast<uint8_t>(tail * 13);
    return digestOfBytes(bytes);
}

TEST(SingleFileBucketStoreIndexTest, RegroupedArrayOfEverySizeAndShape) {
    // Sizes around the groups of sixteen slots and the window of 32 keys
    // (the last group shorter or whole), one beyond a single refinement of
    // the guess; keys at both ends of their range, runs of equal keys in
    // the middle of a group and across groups, a crowd that the guess
    // misses.
    auto ends = [](int count) {
        std::vector<Digest> digests;
        for (int i = 0; i < count; ++i) digests.push_back(digestWithKey(i % 2 ? 0xFFFFFFFFu - i : i, i));
        for (int i = 0; i < 2; ++i) digests.push_back(digestWithKey(0xFFFFFFFFu, 1000 + i));  // the highest key, twice
        return digests;
    };
    auto runs = [](int count, int run) {
        std::vector<Digest> digests = nameDigests(count);
        for (int i = 0; i < run; ++i) digests.push_back(digestWithKey(0x80000000u, i));
        for (int i = 0; i < 3; ++i) digests.push_back(digestWithKey(0x40000000u, i));
        return digests;
    };
    auto crowd = [](int count) {
        std::vector<Digest> digests = nameDigests(count);
        for (int i = 0; i < count; ++i) digests.push_back(digestWithKey(0x12340000u + i, i));
        return digests;
    };
    std::vector<std::pair<std::string, std::vector<Digest>>> cases;
    for (int count : {2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 16385, 20000})
        cases.emplace_back(std::to_string(count) + " names", nameDigests(count));
    cases.emplace_back("keys at the ends", ends(40));
    cases.emplace_back("a run of 5 equal keys", runs(200, 5));
    cases.emplace_back("a run of 40 equal keys", runs(200, 40));
    cases.emplace_back("a crowd", crowd(300));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::map<Digest, Entry> expected;
        SingleFileBucketStoreIndex index = makeIndex(c.second, false, expected);
        std::vector<Digest> probes = c.second;
        // Absent: other names, neighbours in the rest of the digest and in
        // the key, the ends of the key range.
        for (int i = 0; i < 300; ++i) probes.push_back(digestOf(500000 + i));
        for (std::size_t i = 0; i < c.second.size(); i += 7) {
            std::vector<uint8_t> bytes(c.second[i].data(), c.second[i].data() + Digest::kSize);
            for (int at : {31, 3}) {
                bytes[at] ^= 0x01;
                if (expected.count(digestOfBytes(bytes)) == 0) probes.push_back(digestOfBytes(bytes));
                bytes[at] ^= 0x01;
            }
        }
        for (uint32_t key : {0u, 0xFFFFFFFFu}) probes.push_back(digestWithKey(key, 9999));
        expectSame(index, expected, probes);

        // Slots killed all over, the first and the last, and one put back;
        // the array keeps finding the rest.
        const std::size_t n = c.second.size();
        for (std::size_t i = 0; i < n; i += 3) {
            index.erase(c.second[i]);
            expected.erase(c.second[i]);
        }
        index.erase(c.second[n - 1]);
        expected.erase(c.second[n - 1]);
        const Entry back{4, 2, 777, 9};
        index.set(c.second[0], back);
        expected[c.second[0]] = back;
        expectSame(index, expected, probes);
    }
}

TEST(SingleFileBucketStoreIndexTest, OneSlotAndEmptyArrays) {
    for (int count : {0, 1}) {
        SCOPED_TRACE(count);
        std::map<Digest, Entry> expected;
        SingleFileBucketStoreIndex index = makeIndex(nameDigests(count), false, expected);
        expectSame(index, expected, nameDigests(5));
        index.set(digestOf(3), Entry{1, 0, 50, 5});
        expected[digestOf(3)] = Entry{1, 0, 50, 5};
        index.erase(digestOf(0));
        expected.erase(digestOf(0));
        expectSame(index, expected, nameDigests(5));
    }
}

TEST(SingleFileBucketStoreIndexTest, DigestOrderIsBytewiseUnsigned) {
    // Digests that differ in one byte, high bit set or not, at every offset.
    const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    std::vector<std::vector<uint8_t>> bytes;
    for (uint32_t at : {0u, 7u, 8u, 15u, 31u})
        for (uint8_t v : values) {
            std::vector<uint8_t> b(Digest::kSize, 0x55);
            b[at] = v;
            bytes.push_back(b);
        }
    for (const auto& x : bytes)
        for (const auto& y : bytes) {
            const uint8_t* cx = x.data();
            const uint8_t* cy = y.data();
            const Digest dx(cx, x.data() + x.size());
            const Digest dy(cy, y.data() + y.size());
            const int order = std::memcmp(x.data(), y.data(), Digest::kSize);
            EXPECT_EQ(dx < dy, order < 0);
            EXPECT_EQ(dx == dy, order == 0);
        }
}

}  // namespace
