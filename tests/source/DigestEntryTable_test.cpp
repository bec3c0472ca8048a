// The hash table beside the index's sorted array: against an ordered map
// through long runs of sets and erases (so that removals shift probe runs
// across the table's wrap), digests that share their first bytes, reserved
// room that setReserved fills without growing, and a failed growth.
#include "DigestEntryTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <string>

#include "support/FailingAllocation.h"
#include "zemlo/dovel/StringBase.h"

namespace {

using zemlo::corvane::Digest;
using zemlo::corvane::DigestEntryTable;
using Entry = DigestEntryTable::Entry;

// Without a shared prefix the digest is the hash of n in decimal, which spreads over all bytes.
// With one, 28 zero bytes come before n in big-endian order, so 0x0102 ends in 01 02, and a table
// that picks slots by leading bytes gets one long probe run.
Digest digestOf(uint32_t n, bool sharedPrefix) {
    uint8_t bytes[Digest::kSize] = {};
    if (!sharedPrefix) {
        const Digest hashed(zemlo::dovel::WStr(std::to_wstring(n).c_str()));
        uint8_t* out = bytes;
        hashed.serialize(out, bytes + Digest::kSize);
    } else {
        // Only the last four bytes differ.
        for (int i = 0; i < 4; ++i) bytes[Digest::kSize - 1 - i] = static_cast<uint8_t>(n >> (8 * i));
    }
    const uint8_t* in = bytes;
    return Digest(in, bytes + Digest::kSize);
}

// Every field depends on n, so a mixed-up entry shows: 50 gives 50, 51, 816 and 1.
Entry entryOf(uint32_t n) { return Entry{n, n + 1, 16u * n + 16u, n % 7}; }

bool sameEntry(const Entry* a, const Entry& b) {
    // A null pointer counts as a mismatch, so a missing entry fails the check instead of crashing
    // the test.
    return a != nullptr && a->recordNumber == b.recordNumber && a->entryNumber == b.entryNumber &&
           a->position == b.position && a->length == b.length;
}

TEST(DigestEntryTable, AgreesWithAnOrderedMapThroughSetsAndErases) {
    for (const bool sharedPrefix : {false, true}) {
        DigestEntryTable table;
        std::map<uint32_t, Entry> expected;
        uint32_t random = 7;
        for (int step = 0; step < 20000; ++step) {
            // A fixed seed makes each run identical. Separate bit ranges choose key and action:
            // the first step yields 3429651764, so n is 132 and the action is a set.
            random = random * 1103515245u + 12345u;
            const uint32_t n = (random >> 16) % 600;
            if ((random >> 8) % 3 == 0) {
                // erase reports whether the digest was present, which the map's own erase count
                // confirms.
                EXPECT_EQ(table.erase(digestOf(n, sharedPrefix)), expected.erase(n) == 1);
            } else {
                // The entry comes from the step and not from n, so an old value left after an
                // overwrite is noticed.
                table.set(digestOf(n, sharedPrefix), entryOf(step));
                expected[n] = entryOf(step);
            }
        }
        ASSERT_EQ(table.size(), expected.size());
        for (uint32_t n = 0; n < 600; ++n) {
            const auto found = expected.find(n);
            if (found == expected.end())
                EXPECT_EQ(table.find(digestOf(n, sharedPrefix)), nullptr) << n;
            else
                EXPECT_TRUE(sameEntry(table.find(digestOf(n, sharedPrefix)), found->second)) << n;
        }
        std::size_t visited = 0;
        table.forEach([&](const Digest&, const Entry&) { ++visited; });
        EXPECT_EQ(visited, expected.size());
    }
}

TEST(DigestEntryTable, ReservedRoomIsFilledWithoutGrowing) {
    DigestEntryTable table;
    table.set(digestOf(1, false), entryOf(1));
    // reserve takes the total number of entries, not the extra ones: 101 here, filled by the 100
    // sets below.
    table.reserve(table.size() + 100);
    const std::size_t bytes = table.memoryBytes();
    corvane_test::g_failAllocation = 1;  // any allocation now fails
    for (uint32_t n = 2; n < 102; ++n) table.setReserved(digestOf(n, false), entryOf(n));
    // Switched off before the checks, which may need memory themselves.
    corvane_test::g_failAllocation = 0;
    EXPECT_EQ(table.memoryBytes(), bytes);
    EXPECT_EQ(table.size(), 101u);
    EXPECT_TRUE(sameEntry(table.find(digestOf(50, false)), entryOf(50)));
}

TEST(DigestEntryTable, AFailedGrowthLeavesTheTableAsItWas) {
    DigestEntryTable table;
    uint32_t n = 0;
    // Fill up to the growth point.
    while (true) {
        const std::size_t bytes = table.memoryBytes();
        table.set(digestOf(n, false), entryOf(n));
        ++n;
        // Stops just after a growth, skipping those among the first 20 entries, so the table has
        // free room again.
        if (table.memoryBytes() != bytes && n > 20) break;
    }
    while (true) {
        const std::size_t bytes = table.memoryBytes();
        corvane_test::g_failAllocation = 1;
        bool threw = false;
        try {
            table.set(digestOf(n, false), entryOf(n));
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        corvane_test::g_failAllocation = 0;
        if (!threw) {
            // A set that succeeds while allocation fails must have used existing room. The loop
            // repeats until one needs growth and throws.
            ASSERT_EQ(table.memoryBytes(), bytes);
            ++n;
            continue;
        }
        // Keys 0 to n - 1 are in the table and n is the rejected one, so the size is n and every
        // older entry must still be found.
        EXPECT_EQ(table.size(), n);
        EXPECT_EQ(table.find(digestOf(n, false)), nullptr);
        for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(sameEntry(table.find(digestOf(i, false)), entryOf(i))) << i;
        break;
    }
}

}  // namespace
