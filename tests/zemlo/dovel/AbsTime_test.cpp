/*
 * Checks conversions of a time value that counts seconds from 1904 as a signed whole part plus an
 * unsigned fraction in units of 2^-64 s. Clock readings come in through systemTimeFromClock and go
 * out as whole and fractional seconds or as a file time, a count of 100 ns units since 1601. The
 * larger tests run over tables whose rows pair stored parts with expected results. Negative rows
 * rely on the whole part being a floor, so -0.25 s is stored as -1 plus 0.75.
 */
#include "zemlo/dovel/AbsTime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>

#include "zemlo/dovel/osdep/CurrentSystemTime.h"

namespace {

using zemlo::dovel::AbsTime;
using zemlo::dovel::fractionalSeconds;
using zemlo::dovel::toFileTime;
using zemlo::dovel::wholeSeconds;
using zemlo::dovel::osdep::systemTimeFromClock;

constexpr uint64_t kAllOnes = ~uint64_t(0);
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Seconds from 1904-01-01 to 1970-01-01: 66 years with 17 leap days are 24107 days, times 86400.
constexpr int64_t kBias1970 = 2082844800LL;

TEST(AbsTimeTest, EpochBiases) {
    EXPECT_EQ(zemlo::dovel::k_1970_TO_1904_BIAS, AbsTime::fromParts(2082844800LL, 0));
    // Negative because 1601 lies before the 1904 origin: 110667 days times 86400 is 9561628800.
    EXPECT_EQ(zemlo::dovel::k_1601_TO_1904_BIAS, AbsTime::fromParts(-9561628800LL, 0));
    EXPECT_EQ(AbsTime(), AbsTime::fromParts(0, 0));  // 1904-01-01
}

TEST(AbsTimeTest, ClockReadingsConvertWithThe1970Bias) {
    // The nanoseconds count forward from the second, also before 1970: -1 s with 750000000 ns is a
    // quarter second before the epoch, not 1.75 s before it.
    static const struct {
        int64_t seconds;
        int32_t nanoseconds;
        int64_t integer;
        double fraction;
    } cases[] = {
        {0, 0, kBias1970, 0.0},  // 1970-01-01 00:00:00
        {0, 500000000, kBias1970, 0.5},
        {-1, 750000000, kBias1970 - 1, 0.75},  // 1969-12-31 23:59:59.75
        {-kBias1970, 0, 0, 0.0},               // 1904-01-01
        {-kBias1970 - 1, 0, -1, 0.0},          // before 1904: negative
        {1700000000, 123456789, kBias1970 + 1700000000, 0.123456789},
        {0, 999999999, kBias1970, 0.999999999},
    };
    for (const auto& c : cases) {
        const AbsTime t = systemTimeFromClock(c.seconds, c.nanoseconds);
        EXPECT_EQ(t.integerPart(), c.integer) << c.seconds << "s " << c.nanoseconds << "ns";
        // A decimal fraction such as 0.123456789 has no exact binary form, so this comparison
        // allows the few units of rounding that EXPECT_DOUBLE_EQ accepts.
        EXPECT_DOUBLE_EQ(fractionalSeconds(t), c.fraction) << c.seconds << "s " << c.nanoseconds << "ns";
    }
    // Looks at the raw fraction, so a reading without nanoseconds may not leave even one unit of
    // 2^-64 s behind.
    EXPECT_EQ(systemTimeFromClock(0, 0).fractionPart(), 0u);
}

TEST(AbsTimeTest, CurrentSystemTimeFollowsTheCalendarClock) {
    // The two time() calls bracket the reading. They drop the fraction and may come from a coarser
    // clock, hence one second of slack on either side.
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const AbsTime now = zemlo::dovel::CurrentSystemTime();
    const int64_t after = static_cast<int64_t>(time(nullptr));
    EXPECT_GE(now.integerPart(), before + kBias1970 - 1);
    EXPECT_LE(now.integerPart(), after + kBias1970 + 1);
}

TEST(AbsTimeTest, DifferenceOfTimes) {
    // 5.25 - 6.0 is -0.75, stored as -1 plus 0.25, and 0.25 of 2^64 is 1 << 62.
    const AbsTime d = AbsTime::fromDouble(5.25) - AbsTime::fromDouble(6.0);
    EXPECT_EQ(d.integerPart(), -1);
    EXPECT_EQ(d.fractionPart(), 1ull << 62);
    EXPECT_EQ(wholeSeconds(d), -1);
    EXPECT_EQ(fractionalSeconds(d), 0.25);
    EXPECT_EQ(d + AbsTime::fromDouble(6.0), AbsTime::fromDouble(5.25));
}

TEST(AbsTimeTest, WholeAndFractionalSecondsCarryAFractionThatRoundsToOne) {
    // A double holds 53 significant bits, so a 64-bit fraction close to one would convert to 1.0
    // and break the range [0, 1). Within 2^-52 of the next second the fraction is reported as 0
    // and the whole part goes up by one. Both functions must apply the same threshold, or their
    // sum would be a second off.
    static const struct {
        int64_t integer;
        uint64_t fraction;
        int64_t whole;
        double fractional;
    } cases[] = {
        {7, 0, 7, 0.0},
        {7, 1ull << 63, 7, 0.5},
        {7, kAllOnes, 8, 0.0},                   // one unit below the next second
        {7, kAllOnes - 2047, 8, 0.0},            // converts to 1 - 2^-53, within epsilon
        {7, kAllOnes - 4095, 8, 0.0},            // 1 - 2^-52: exactly one epsilon away
        {7, kAllOnes - 6143, 7, 1.0 - 0x3p-53},  // 1 - 3 * 2^-53 is told apart from one second
        {0, kAllOnes, 1, 0.0},
        {-1, kAllOnes, 0, 0.0},      // -2^-64 carries up to 0 seconds
        {-1, 3ull << 62, -1, 0.75},  // -0.25
        {-5, 0, -5, 0.0},
        {kMax, kAllOnes, kMax, 0.0},  // cannot carry past the largest value
        {kMin, 0, kMin, 0.0},
    };
    for (const auto& c : cases) {
        const AbsTime t = AbsTime::fromParts(c.integer, c.fraction);
        EXPECT_EQ(wholeSeconds(t), c.whole) << c.integer << " + " << c.fraction << "/2^64";
        EXPECT_EQ(fractionalSeconds(t), c.fractional) << c.integer << " + " << c.fraction << "/2^64";
        // The range holds for the kMax row too, where the whole part cannot grow and the fraction
        // still drops to 0.
        EXPECT_GE(fractionalSeconds(t), 0.0);
        EXPECT_LT(fractionalSeconds(t), 1.0);
    }
}

TEST(AbsTimeTest, FileTimeCountsHundredNanosecondsSince1601) {
    // Expected value: (integer + 9561628800) * 10^7 plus the fraction in 100 ns units, rounded
    // down. For -1 and 0.75 that is 95616287990000000 + 7500000 = 95616287997500000. One unit is
    // about 1844674407370.96 / 2^64 s, so ...370 still gives 0 and ...371 gives 1.
    static const struct {
        int64_t integer;
        uint64_t fraction;
        int64_t fileTime;
    } cases[] = {
        {0, 0, 95616288000000000LL},            // 1904-01-01
        {kBias1970, 0, 116444736000000000LL},   // 1970-01-01
        {-9561628800LL, 0, 0},                  // 1601-01-01
        {-9561628800LL, 1ull << 63, 5000000},   // half a second later
        {-9561628800LL, 1844674407370ull, 0},   // < 100 ns (0.99999... of a unit): truncated
        {-9561628800LL, 1844674407371ull, 1},   // just over 100 ns
        {-9561628801LL, 0, -10000000},          // a second before 1601
        {-9561628801LL, kAllOnes, -1},          // 2^-64 s before 1601 rounds down
        {-1, 3ull << 62, 95616287997500000LL},  // -0.25 s
        {922337203685LL - 9561628800LL, 0, 9223372036850000000LL},
        {922337203685LL - 9561628800LL, 1ull << 63, 9223372036854775807LL},  // 9223372036855000000: clamped
        {kMax, kAllOnes, kMax},
        {-922337203685LL - 9561628800LL, 0, -9223372036850000000LL},
        {-922337203686LL - 9561628800LL, 0, kMin},  // -9223372036860000000: clamped
        {-922337203686LL - 9561628800LL, 0xFFFFFFFFFFFFFFFFull, -9223372036850000001LL},
        {kMin, 0, kMin},
    };
    // The clamp may only act on the complete sum. In the row for -922337203686 with an all-ones
    // fraction, the seconds alone give -9223372036860000000, below int64_t, but adding 9999999
    // brings the result back into range.
    for (const auto& c : cases) {
        const AbsTime t = AbsTime::fromParts(c.integer, c.fraction);
        EXPECT_EQ(toFileTime(t), c.fileTime) << c.integer << " + " << c.fraction << "/2^64";
    }
}

TEST(AbsTimeTest, FileTimeOfTheClockMatchesTheUnixTime) {
    // 2023-11-14 22:13:20.12345675 UTC
    const AbsTime t = systemTimeFromClock(1700000000, 123456750);
    // 123456750 ns are 1234567.5 units and the half is dropped. Being half a unit from either
    // neighbour, the reading cannot be pushed to another count by rounding in the binary fraction.
    EXPECT_EQ(toFileTime(t), 116444736000000000LL + 1700000000LL * 10000000 + 1234567);
}

}  // namespace
