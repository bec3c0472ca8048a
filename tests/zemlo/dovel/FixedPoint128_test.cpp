/*
 * Checks signed 128-bit fixed-point numbers with 64 integer and 64 fraction bits, seen either as
 * four 32-bit words or as an int64_t floor plus a uint64_t fraction. The value equals integer +
 * fraction / 2^64, also below zero. Sums and differences are checked against hand-worked rows and,
 * where the compiler has __int128, against native arithmetic that wraps modulo 2^128. Comparison
 * and conversion from double have their own tables, built around the sign change and the ends of
 * the range.
 */
#include "zemlo/dovel/FixedPoint128.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

using Fixed = zemlo::dovel::tFixedPoint128<64, true>;
constexpr uint64_t kAllOnes = ~uint64_t(0);
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Prints the four words in hex from high to low, separated by colons and without padding, for
// failure messages. -0.25 shows as ffffffff:ffffffff:c0000000:0.
std::string show(const Fixed& f) {
    std::ostringstream out;
    out << std::hex << f.intHighWord() << ":" << f.intLowWord() << ":" << f.fracHighWord() << ":" << f.fracLowWord();
    return out.str();
}

TEST(FixedPoint128Test, WordsAreStoredInOrderAndCopied) {
    const Fixed f(0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u);
    Fixed copy = f;
    Fixed assigned;
    assigned = f;
    // The casts give the list elements one common type: &f is already a pointer to const, the
    // other two are not, and a braced list with mixed types would not compile here.
    for (const Fixed* x : {&f, static_cast<const Fixed*>(&copy), static_cast<const Fixed*>(&assigned)}) {
        EXPECT_EQ(x->intHighWord(), 0x01234567u);
        EXPECT_EQ(x->intLowWord(), 0x89ABCDEFu);
        EXPECT_EQ(x->fracHighWord(), 0xFEDCBA98u);
        EXPECT_EQ(x->fracLowWord(), 0x76543210u);
    }
    // The first two words form the integer part and the last two the fraction, higher word first
    // in both.
    EXPECT_EQ(f.integerPart(), 0x0123456789ABCDEFLL);
    EXPECT_EQ(f.fractionPart(), 0xFEDCBA9876543210ull);
    EXPECT_EQ(Fixed(), Fixed(0, 0, 0, 0));
}

TEST(FixedPoint128Test, NegativeValuesKeepAFloorIntegerPart) {
    // -0.25: all-ones integer words, fraction 0.75.
    const Fixed f = Fixed::fromDouble(-0.25);
    EXPECT_EQ(f, Fixed(0xFFFFFFFFu, 0xFFFFFFFFu, 0xC0000000u, 0)) << show(f);
    EXPECT_EQ(f.integerPart(), -1);
    // The sign is the top bit of the first word, so the smallest integer part has only that bit
    // set there.
    EXPECT_EQ(Fixed::fromParts(kMin, 0).intHighWord(), 0x80000000u);
    EXPECT_EQ(Fixed::fromParts(kMin, 0).integerPart(), kMin);
}

TEST(FixedPoint128Test, AdditionAndSubtractionCarryThroughTheFraction) {
    // Each row gives a, b, a + b and a - b as integer and fraction. For 5.25 - 6.0 the fractions
    // need no borrow and the integers give -1, so the result is -1 + 0.25 = -0.75. In the last row
    // one unit of 2^-64 carries through three full words into the highest, turning
    // 0x00000000FFFFFFFF into 0x0000000100000000.
    static const struct {
        int64_t ai;
        uint64_t af;
        int64_t bi;
        uint64_t bf;
        int64_t sumI;
        uint64_t sumF;
        int64_t diffI;
        uint64_t diffF;
    } cases[] = {
        {5, 1ull << 62, 6, 0, 11, 1ull << 62, -1, 1ull << 62},            // 5.25 -+ 6.0
        {0, 1ull << 63, 0, 1ull << 63, 1, 0, 0, 0},                       // 0.5 -+ 0.5
        {0, kAllOnes, 0, 1, 1, 0, 0, kAllOnes - 1},                       // carry into the integer words
        {0, 0, 0, 1, 0, 1, -1, kAllOnes},                                 // borrow out of them
        {-1, 1ull << 63, 0, 1ull << 62, -1, 3ull << 62, -1, 1ull << 62},  // -0.5 -+ 0.25
        {kMax, kAllOnes, 0, 1, kMin, 0, kMax, kAllOnes - 1},              // wraps modulo 2^128
        {kMin, 0, 0, 1, kMin, 1, kMax, kAllOnes},                         // and back
        {0x00000000FFFFFFFFLL, kAllOnes, 0, 1, 0x0000000100000000LL, 0, 0x00000000FFFFFFFFLL, kAllOnes - 1},
    };
    for (const auto& c : cases) {
        const Fixed a = Fixed::fromParts(c.ai, c.af);
        const Fixed b = Fixed::fromParts(c.bi, c.bf);
        const Fixed sum = a + b;
        const Fixed diff = a - b;
        EXPECT_EQ(sum, Fixed::fromParts(c.sumI, c.sumF)) << show(a) << " + " << show(b) << " = " << show(sum);
        EXPECT_EQ(diff, Fixed::fromParts(c.diffI, c.diffF)) << show(a) << " - " << show(b) << " = " << show(diff);
        Fixed x = a;
        // The compound operators must agree with the plain ones. Taking b away again restores a
        // even in the rows that overflow, because wrapping modulo 2^128 loses nothing.
        x += b;
        EXPECT_EQ(x, sum);
        x -= b;
        EXPECT_EQ(x, a) << show(a) << " + " << show(b) << " - " << show(b);
    }
}

// 32-bit targets have no __int128: there the comparison is reported as
// skipped; the arithmetic itself needs no 128-bit type.
TEST(FixedPoint128Test, ArithmeticMatchesNative128BitIntegers) {
#ifndef __SIZEOF_INT128__
    GTEST_SKIP() << "no native 128-bit integer on this target";
#else
    // Puts the integer part in the upper 64 bits and the fraction in the lower. As the type is
    // unsigned, overflow in the native sum is defined and wraps just as Fixed is expected to.
    auto native = [](const Fixed& f) {
        return static_cast<unsigned __int128>(static_cast<uint64_t>(f.integerPart())) << 64 | f.fractionPart();
    };
    // Seed of a xorshift generator. It is fixed, so a given build sees the same operands on every
    // run, and it must not be zero, since shifting and xoring zero yields zero forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 1000; ++i) {
        // next() >> 1 lies in 0..kMax, so subtracting kMax / 2 cannot overflow and gives values of
        // both signs. The offset depends on i % 2 for a and on i % 3 for b, so each of the four
        // combinations of shifted and unshifted operands occurs.
        const Fixed a = Fixed::fromParts(static_cast<int64_t>(next() >> 1) - (i % 2 ? kMax / 2 : 0), next());
        const Fixed b = Fixed::fromParts(static_cast<int64_t>(next() >> 1) - (i % 3 ? kMax / 2 : 0), next());
        ASSERT_TRUE(native(a + b) == native(a) + native(b)) << show(a) << " + " << show(b);
        ASSERT_TRUE(native(a - b) == native(a) - native(b)) << show(a) << " - " << show(b);
        // The same bits read as signed: in the unsigned form negative values would compare above
        // positive ones.
        const __int128 sa = static_cast<__int128>(native(a));
        const __int128 sb = static_cast<__int128>(native(b));
        ASSERT_EQ(a < b, sa < sb) << show(a) << " < " << show(b);
        ASSERT_EQ(a >= b, sa >= sb) << show(a) << " >= " << show(b);
    }
#endif
}

TEST(FixedPoint128Test, ComparisonOrdersSignedValues) {
    // Strictly ascending, so comparing two positions gives the expected answer for the two values.
    // Neighbours such as -2 with an all-ones fraction and -1 with 0 differ by one unit of 2^-64,
    // which catches a comparison that ignores the lower words.
    const Fixed ordered[] = {Fixed::fromParts(kMin, 0),
                             Fixed::fromParts(-2, kAllOnes),
                             Fixed::fromParts(-1, 0),
                             Fixed::fromParts(-1, 1),
                             Fixed(),
                             Fixed::fromParts(0, 1),
                             Fixed::fromParts(0, kAllOnes),
                             Fixed::fromParts(1, 0),
                             Fixed::fromParts(kMax, kAllOnes)};
    const size_t n = sizeof(ordered) / sizeof(ordered[0]);
    // Runs over both orders of each pair and over i == j, so equality of a value with itself is
    // covered too.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
            EXPECT_EQ(ordered[i] <= ordered[j], i <= j) << i << " " << j;
            EXPECT_EQ(ordered[i] > ordered[j], i > j) << i << " " << j;
            EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
            EXPECT_EQ(ordered[i] != ordered[j], i != j) << i << " " << j;
        }
    }
}

TEST(FixedPoint128Test, FromDoubleRoundsDownAndLimits) {
    // Conversion rounds toward minus infinity: -1.5 becomes -2 plus 0.5. 4503599627370497 is 2^52
    // + 1 and uses all 53 bits of a double, so a lost low bit would show. Values out of range stop
    // at the nearest end, -2^63 is itself the lower end, and NaN becomes zero.
    static const struct {
        double value;
        int64_t integer;
        uint64_t fraction;
    } cases[] = {
        {0.0, 0, 0},
        {1.5, 1, 1ull << 63},
        {-1.5, -2, 1ull << 63},
        {-0.0, 0, 0},
        {4503599627370497.0, 4503599627370497LL, 0},
        {1e300, kMax, kAllOnes},
        {-1e300, kMin, 0},
        {-9223372036854775808.0, kMin, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : cases) {
        const Fixed f = Fixed::fromDouble(c.value);
        EXPECT_EQ(f.integerPart(), c.integer) << c.value;
        EXPECT_EQ(f.fractionPart(), c.fraction) << c.value;
    }
    // A fraction below one keeps every bit of the double: 0.999999999 * 2^64 is an integer.
    const Fixed f = Fixed::fromDouble(0.999999999);
    EXPECT_EQ(f.integerPart(), 0);
    // ldexp changes only the exponent and the product is an integer with at most 53 significant
    // bits, so both sides are exact and plain equality is right.
    EXPECT_EQ(static_cast<double>(f.fractionPart()), std::ldexp(0.999999999, 64));
}

}  // namespace
