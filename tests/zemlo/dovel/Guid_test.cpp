/*
 * Checks 16-byte identifiers made of a clock value, a 14-bit clock sequence and a six-byte node
 * address. formatGUID is given fixed parts to pin down the byte layout, and clockOfGUID reads the
 * clock back. MakeGUID is then run live for its marker bits, its node and a clock that moves
 * forward with each value. A default-constructed Guid is a fresh value rather than the null one,
 * and the comparison and thread tests depend on that.
 */
#include "zemlo/dovel/Guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "zemlo/dovel/osdep/EthernetAddress.h"
#include "zemlo/dovel/osdep/MakeGUID.h"

using zemlo::dovel::Guid;
using namespace zemlo::dovel::osdep;

namespace {

std::vector<uint8_t> bytesOf(const Guid& value) { return std::vector<uint8_t>(value.bytes(), value.bytes() + 16); }

// The raw bytes as a set key. The explicit length of 16 keeps zero bytes in the key instead of
// ending it at the first one.
std::string keyOf(const Guid& value) { return std::string(reinterpret_cast<const char*>(value.bytes()), 16); }

TEST(Guid, NullIsTheFixedValue) {
    const std::vector<uint8_t> expected = {0x5D, 0xCB, 0x16, 0x16, 0x8A, 0xDE, 0x44, 0x96,
                                           0x8D, 0x70, 0x89, 0x5D, 0x84, 0x03, 0x4A, 0x17};
    EXPECT_EQ(corvane_test::hexBytes(bytesOf(Guid::null())), corvane_test::hexBytes(expected));
    EXPECT_TRUE(Guid::null().isNull());

    Guid value;
    // Default construction yields a new identifier; null is a particular value that must be asked
    // for with setNull() or Guid::null().
    EXPECT_FALSE(value.isNull());
    value.setNull();
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(value, Guid::null());

    const uint8_t zeros[16] = {};
    EXPECT_FALSE(Guid::fromBytes(zeros).isNull());
}

TEST(Guid, CopiesAndComparesTheBytes) {
    const Guid first;
    const Guid second;
    EXPECT_NE(first, second);
    Guid copy(first);
    EXPECT_EQ(copy, first);
    copy = second;
    EXPECT_EQ(copy, second);
    EXPECT_EQ(Guid::fromBytes(first.bytes()), first);
    uint8_t changed[16];
    std::memcpy(changed, first.bytes(), 16);
    // Flips one bit in the last byte, so a comparison that stops short of 16 bytes would miss the
    // difference.
    changed[15] ^= 1;
    EXPECT_NE(Guid::fromBytes(changed), first);
}

TEST(MakeGUID, LaysOutClockSequenceAndNode) {
    // The timestamp is the clock plus a base, which the row with clock 0 shows as
    // 0x00146CBC68AC8000. Its low 32 bits come first, then the middle 16, then the top 12 below
    // the version digit 1, each high byte first. In the third row 0x01DA498AED83C000 plus the base
    // is 0x01EEB64756304000, stored as 56304000 B647 11EE. The clock sequence 0x4123 is cut to
    // 0x0123 and gets the leading bits 10, giving 81 23.
    static const struct {
        int64_t clock;
        uint16_t clockSeq;
        EthernetAddress node;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0,
         0x3FFF,
         {{1, 2, 3, 4, 5, 6}},
         {0x68, 0xAC, 0x80, 0x00, 0x6C, 0xBC, 0x10, 0x14, 0xBF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
        {1,
         0x2A5A,
         {{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}},
         {0x68, 0xAC, 0x80, 0x01, 0x6C, 0xBC, 0x10, 0x14, 0xAA, 0x5A, 0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}},
        // Only the low 14 bits of the clock sequence count.
        {0x01DA498AED83C000,
         0x4123,
         {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
         {0x56, 0x30, 0x40, 0x00, 0xB6, 0x47, 0x11, 0xEE, 0x81, 0x23, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
    };
    for (const auto& c : cases) {
        const Guid value = formatGUID(c.clock, c.clockSeq, c.node);
        EXPECT_EQ(corvane_test::hexBytes(bytesOf(value)), corvane_test::hexBytes(c.bytes)) << "clock " << c.clock;
        // The reverse path: the three timestamp pieces are put together again and the base is
        // taken off.
        EXPECT_EQ(clockOfGUID(value), c.clock);
    }
}

TEST(MakeGUID, CarriesVersionVariantAndNodeAndAdvancesTheClock) {
    const EthernetAddress& node = nodeAddress();
    // 2020-01-01 00:00 UTC in 100-nanosecond intervals since 1601.
    const int64_t k2020 = 132223104000000000;
    std::set<std::string> seen;
    int64_t previous = 0;
    for (int i = 0; i < 5000; ++i) {
        const Guid value = MakeGUID();
        const uint8_t* b = value.bytes();
        // The upper half of byte 6 is the version, 1 for time-based identifiers. Below it, the top
        // two bits of byte 8 are the variant and must be 10.
        ASSERT_EQ(b[6] & 0xF0, 0x10) << i;
        ASSERT_EQ(b[8] & 0xC0, 0x80) << i;
        ASSERT_EQ(std::memcmp(b + 10, node.bytes, 6), 0) << i;
        const int64_t clock = clockOfGUID(value);
        // Strictly greater, although the loop may run faster than the system clock ticks: two
        // values may not share a clock reading.
        ASSERT_GT(clock, previous) << i;
        ASSERT_TRUE(seen.insert(keyOf(value)).second) << i;
        previous = clock;
    }
    // Shows that the clock is real calendar time and not just a counter that rises from zero.
    EXPECT_GT(previous, k2020);
}

TEST(MakeGUID, ClockSequenceStaysForAForwardClock) {
    const Guid first = MakeGUID();
    const Guid second = MakeGUID();
    // Bytes 8 and 9 hold the variant bits and the clock sequence, which must not change from one
    // value to the next while the clock runs forward.
    EXPECT_EQ(first.bytes()[8], second.bytes()[8]);
    EXPECT_EQ(first.bytes()[9], second.bytes()[9]);
}

TEST(GuidThreads, ValuesFromManyThreadsAreUnique) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<Guid>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread fills only its own inner vector, and the outer one already has its full
        // size, so the threads share nothing but the generator. t is captured by value because the
        // loop goes on changing it.
        threads.emplace_back([&made, t] {
            made[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) made[t].push_back(Guid());
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::set<std::string> values;
    std::set<int64_t> clocks;
    for (const std::vector<Guid>& list : made) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            values.insert(keyOf(list[i]));
            clocks.insert(clockOfGUID(list[i]));
            // Within one thread the clock must rise from value to value; between threads only
            // uniqueness is required.
            if (i > 0) {
                EXPECT_GT(clockOfGUID(list[i]), clockOfGUID(list[i - 1]));
            }
        }
    }
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // The 16000 clock values have to differ as well, so uniqueness may not rest on the clock
    // sequence alone.
    EXPECT_EQ(clocks.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(EthernetAddress, NodeIsChosenOnceAndARandomOneIsMulticast) {
    const EthernetAddress& first = nodeAddress();
    // Compares addresses, not contents: both calls must return the same stored object.
    EXPECT_EQ(&first, &nodeAddress());
    EthernetAddress read;
    // If an interface address can be read, it has to be the node. Otherwise the node is random and
    // carries the multicast bit, the lowest bit of the first byte, which a network card's own
    // address does not have.
    if (readInterfaceAddress(read)) {
        EXPECT_EQ(std::memcmp(read.bytes, first.bytes, 6), 0);
    } else {
        EXPECT_EQ(first.bytes[0] & 0x01, 0x01);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(randomNodeAddress().bytes[0] & 0x01, 0x01);
}

}  // namespace
