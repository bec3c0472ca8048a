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

Digest digestOf(int i) { return Digest(zemlo::dovel::WStr(("/n" + std::to_string(i)).c_str())); }

// An index of the digests of "/n0".."/n(count-1)", at positions 100 + i.
SingleFileBucketStoreIndex makeIndex(int count, std::map<Digest, Entry>& expected) {
    std::vector<SingleFileBucketStoreIndex::Slot> slots;
    for (int i = 0; i < count; ++i) {
        const Entry entry{0, 0, static_cast<uint64_t>(100 + i)};
        slots.push_back({digestOf(i), entry, true});
        expected[digestOf(i)] = entry;
    }
    std::sort(slots.begin(), slots.end(), [](const SingleFileBucketStoreIndex::Slot& a,
                                             const SingleFileBucketStoreIndex::Slot& b) { return a.digest < b.digest; });
    SingleFileBucketStoreIndex index;
    index.assign(std::move(slots));
    return index;
}

void expectSame(const SingleFileBucketStoreIndex& index, const std::map<Digest, Entry>& expected, int upTo) {
    EXPECT_EQ(index.size(), expected.size());
    for (int i = 0; i < upTo; ++i) {
        const auto want = expected.find(digestOf(i));
        const Entry* got = index.find(digestOf(i));
        if (want == expected.end()) {
            EXPECT_EQ(got, nullptr) << i;
        } else {
            ASSERT_NE(got, nullptr) << i;
            EXPECT_EQ(got->position, want->second.position) << i;
            EXPECT_EQ(got->recordNumber, want->second.recordNumber) << i;
        }
    }
    const std::map<Digest, Entry> copy = index.toMap();
    ASSERT_EQ(copy.size(), expected.size());
    auto w = expected.begin();
    for (const auto& item : copy) {
        EXPECT_TRUE(item.first == w->first);
        EXPECT_EQ(item.second.position, w->second.position);
        ++w;
    }
}

TEST(SingleFileBucketStoreIndexTest, EmptyIndexFindsNothing) {
    SingleFileBucketStoreIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(digestOf(1)), nullptr);
    index.erase(digestOf(1));
    EXPECT_TRUE(index.empty());
}

TEST(SingleFileBucketStoreIndexTest, ChangesToArrayAndAddedDigests) {
    std::map<Digest, Entry> expected;
    SingleFileBucketStoreIndex index = makeIndex(200, expected);
    expectSame(index, expected, 300);

    // Array digests changed, removed, removed twice, and put back; digests
    // added beside the array, changed and removed.
    const Entry changed{7, 1, 5000};
    index.set(digestOf(3), changed);
    expected[digestOf(3)] = changed;
    index.erase(digestOf(10));
    index.erase(digestOf(10));
    expected.erase(digestOf(10));
    index.erase(digestOf(11));
    const Entry back{8, 0, 6000};
    index.set(digestOf(11), back);
    expected[digestOf(11)] = back;
    for (int i = 200; i < 260; ++i) {
        const Entry added{9, 0, static_cast<uint64_t>(7000 + i)};
        index.set(digestOf(i), added);
        expected[digestOf(i)] = added;
    }
    index.set(digestOf(250), changed);
    expected[digestOf(250)] = changed;
    index.erase(digestOf(251));
    expected.erase(digestOf(251));
    expectSame(index, expected, 300);

    // insertIfAbsent keeps what is there and fills what is not.
    index.insertIfAbsent(digestOf(3), Entry{1, 1, 1});
    index.insertIfAbsent(digestOf(10), Entry{2, 2, 2});
    expected[digestOf(10)] = Entry{2, 2, 2};
    index.insertIfAbsent(digestOf(251), Entry{3, 3, 3});
    expected[digestOf(251)] = Entry{3, 3, 3};
    expectSame(index, expected, 300);

    SingleFileBucketStoreIndex other;
    other.swap(index);
    EXPECT_TRUE(index.empty());
    expectSame(other, expected, 300);
    other.clear();
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(other.find(digestOf(3)), nullptr);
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
