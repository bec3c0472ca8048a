// The bucket table: one entry per bucket, found by digest and by name
// (ignoring ASCII case), through insertions and removals in any order.
#include "BucketTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Bucket.h"

namespace zemlo {
namespace corvane {
namespace {

using dovel::AStr;
using dovel::WStr;
using BucketPtr = BucketTable::BucketPtr;
using Index = BucketTable::Index;

// The index is part of the name, so no two values of i collide: nameOf(10) gives "/Group3/b00010".
// The capital G leaves something to fold when a test looks the name up in lower case.
WStr nameOf(int i) {
    wchar_t text[32];
    std::swprintf(text, 32, L"/Group%d/b%05d", i % 7, i);
    return WStr(text);
}

// Files one bucket under both the key of its digest and the hash of its name, so that either
// find() can be checked against the index returned here. Room is reserved before the insertion,
// and the local pointer keeps the bucket alive through the call.
Index put(BucketTable& table, const WStr& name) {
    dovel::SmartPtr<Bucket> bucket(new Bucket(name, true));
    table.reserveOne();
    return table.insert(BucketPtr(bucket.get()), bucket.get(), WStr(), BucketTable::keyOf(bucket->getDigest()),
                        BucketTable::nameHash(name), 1);
}

TEST(BucketTableTest, NamesAreFoundIgnoringAsciiCaseOnly) {
    // '@' is 0x40 and '`' is 0x60, the same 0x20 apart as 'A' and 'a', so a fold that sets that
    // bit without a range check would wrongly match them.
    static const struct {
        const wchar_t* held;
        const wchar_t* asked;
        bool found;
    } cases[] = {
        {L"/A/b", L"/a/B", true},
        {L"/abcdefghijklmnopqrstuvwxyz", L"/ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
        {L"/\u00e4", L"/\u00c4", false},  // not ASCII: not folded
        {L"/a", L"/a/", false},
        {L"/a@", L"/a`", false},  // the neighbours of the letters
        {L"/", L"", false},
    };
    for (const auto& c : cases) {
        BucketTable table;
        const Index index = put(table, WStr(c.held));
        const WStr asked(c.asked);
        EXPECT_EQ(table.find(asked), c.found ? index : BucketTable::kNone) << AStr(asked).c_str();
        if (c.found) {
            // Names that compare equal must hash equal, or the lookup would search in the wrong
            // place. Nothing is asked of unequal names, whose hashes may collide.
            EXPECT_EQ(BucketTable::nameHash(asked), BucketTable::nameHash(WStr(c.held)));
        }
    }
}

TEST(BucketTableTest, EveryHeldEntryIsFoundBothWaysThroughRemovalsAndReuse) {
    BucketTable table;
    std::vector<Index> indices;
    const int count = 3000;
    for (int i = 0; i < count; ++i) indices.push_back(put(table, nameOf(i)));
    // The fixed seed makes a failing order repeatable.
    std::mt19937 random(7);
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<bool> held(count, true);
    // Removes 2000 of the 3000 entries in shuffled order, which leaves gaps all over the table.
    for (int k = 0; k < 2 * count / 3; ++k) {
        table.erase(indices[order[k]]);
        held[order[k]] = false;
    }
    // Freed places are reused before the array grows.
    const Index places = table.capacity();
    for (int k = 0; k < 100; ++k) {
        // A returning name may get a different place from its first one, so its index is recorded
        // anew.
        indices[order[k]] = put(table, nameOf(order[k]));
        held[order[k]] = true;
    }
    EXPECT_EQ(table.capacity(), places);

    // Ends at 1100: the 1000 entries never removed plus the 100 put back.
    uint32_t expected = 0;
    for (int i = 0; i < count; ++i) {
        WStr lower = nameOf(i);
        lower.toLower();
        const Index byName = table.find(lower);
        const Index byKey = table.find(BucketTable::keyOf(Digest(nameOf(i))));
        if (held[i]) {
            ++expected;
            ASSERT_EQ(byName, indices[i]) << i;
            ASSERT_EQ(byKey, indices[i]) << i;
            // Found through the lower-case name, yet the table still holds the spelling it was
            // given.
            ASSERT_TRUE(table.nameOf(byName) == nameOf(i)) << i;
        } else {
            ASSERT_EQ(byName, BucketTable::kNone) << i;
            ASSERT_EQ(byKey, BucketTable::kNone) << i;
        }
    }
    EXPECT_EQ(table.size(), expected);
}

// In the third case a plain character comparison would put "/B" before "/a". In the last, '/'
// (0x2F) sorts before '_' (0x5F), so a child comes ahead of the sibling "/a_".
TEST(BucketTableTest, NameOrderIsTheCaseInsensitiveOrderWhateverTheInsertionOrder) {
    static const struct {
        std::vector<const wchar_t*> names;
        std::vector<const wchar_t*> sorted;
    } cases[] = {
        {{}, {}},
        {{L"/b", L"/A", L"/c"}, {L"/A", L"/b", L"/c"}},
        {{L"/a", L"/B", L"/c"}, {L"/a", L"/B", L"/c"}},
        {{L"/a/b", L"/a", L"/", L"/a_"}, {L"/", L"/a", L"/a/b", L"/a_"}},
    };
    for (const auto& c : cases) {
        BucketTable table;
        for (const wchar_t* name : c.names) put(table, WStr(name));
        std::vector<std::string> got;
        for (Index i : table.nameOrder()) got.push_back(AStr(table.nameOf(i)).c_str());
        std::vector<std::string> want;
        for (const wchar_t* name : c.sorted) want.push_back(AStr(WStr(name)).c_str());
        EXPECT_EQ(got, want);
    }
}

TEST(BucketTableTest, ClearEmptiesWithOrWithoutKeepingRoom) {
    for (bool keepRoom : {false, true}) {
        BucketTable table;
        for (int i = 0; i < 50; ++i) put(table, nameOf(i));
        table.clear(keepRoom);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.find(nameOf(3)), BucketTable::kNone);
        EXPECT_EQ(table.find(BucketTable::keyOf(Digest(nameOf(3)))), BucketTable::kNone);
        // Index 0 in both modes shows that places are handed out from the start again after
        // clear().
        EXPECT_EQ(put(table, nameOf(3)), 0u) << keepRoom;
        EXPECT_EQ(table.find(nameOf(3)), 0u);
    }
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
