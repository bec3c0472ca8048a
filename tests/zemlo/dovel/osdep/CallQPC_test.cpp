/*
 * Checks the conversion of clock counts into time units, and that readings of the monotonic clock
 * do not run backwards.
 */
#include "zemlo/dovel/osdep/CallQPC.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "zemlo/dovel/osdep/Yield.h"

using namespace zemlo::dovel::osdep;

namespace {

TEST(CallQPC, ConvertsCountsWithA128BitProduct) {
    // The result is count x 10^9 / frequency / resolution, with the fraction dropped. Three counts
    // at 1000000 per second are 3000 ns, or 30 units of 100 ns. For 2^63 counts the product with
    // 10^9 needs more than 64 bits, so a 64-bit intermediate would give a wrong quotient.
    static const struct {
        uint64_t count;
        uint64_t frequency;
        uint64_t resolution;
        uint64_t units;
    } cases[] = {
        {3, 1000000, 100, 30},
        {1000000000, 1000000000, 100, 10000000},
        {1000000000, 1000000000, 1000, 1000000},
        {1000000000, 1000000000, 1000000, 1000},
        {1000000000, 1000000000, 1000000000, 1},
        {1000000000, 1000000000, 250, 4000000},    // 10^9 / 250
        {1000000000, 1000000000, 3000000000u, 0},  // a unit longer than a second
        {uint64_t{1} << 63, 1000000000, 100, 92233720368547758u},
        {UINT64_MAX, 3, 100, 6148914691233183872u},  // the low 64 bits of a larger quotient
        {UINT64_MAX, 7, 250, 10540996613547743780u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallQPC::toUnits(c.count, c.frequency, c.resolution), c.units)
            << c.count << " counts at " << c.frequency << "/s in units of " << c.resolution << " ns";
    }
}

TEST(CallQPC, CountsNanosecondsOfTheMonotonicClock) {
    const CallQPC qpc;
    EXPECT_EQ(qpc.frequency(), 1000000000u);
    EXPECT_EQ(CallQPC(1000000).frequency(), 1000000u);
    uint64_t previous = qpc.now(k_FILETIME);
    for (int i = 0; i < 1000; ++i) {
        yield();
        const uint64_t now = qpc.now(k_FILETIME);
        ASSERT_GE(now, previous);
        previous = now;
    }
    // This timestamp is taken after the last reading, so once divided by 100 to match its unit it
    // cannot be smaller.
    EXPECT_GE(zemloTimestamp64() / 100, previous);
}

}  // namespace
