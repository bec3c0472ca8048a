/*
 * Checks integer-to-text and text-to-integer conversion, then the case mapping of single
 * characters. Tables run IntegerToString and StringToInteger through signs, prefixes, bases and
 * the limits of 32 and 64 bits, and a failing row prints its own input. One test feeds the output
 * of the first conversion into the second, so both have to agree on the decimal form. Input that
 * does not fit the type, or a base outside 2 to 36, has to throw UnableToConvert.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/CharacterAttributes.h"
#include "zemlo/dovel/osdep/IntegerToString.h"
#include "zemlo/dovel/osdep/StringToInteger.h"

using namespace zemlo::dovel;
using namespace zemlo::dovel::osdep;
namespace ex = zemlo::dovel::exception;

namespace {

TEST(IntegerToStringTest, Table) {
    // A minus sign is written in base 10 alone. Other bases print the 64-bit pattern, so -1 gives
    // sixteen F's in base 16 and sixty-four ones in base 2.
    static const struct {
        int64_t value;
        uint32_t base;
        const wchar_t* expected;
    } signedCases[] = {
        {0, 10, L"0"},
        {-5, 10, L"-5"},
        {255, 16, L"FF"},
        {-1, 16, L"FFFFFFFFFFFFFFFF"},
        {std::numeric_limits<int64_t>::min(), 10, L"-9223372036854775808"},
        {std::numeric_limits<int64_t>::max(), 10, L"9223372036854775807"},
        {-1, 2, L"1111111111111111111111111111111111111111111111111111111111111111"},
        {35, 36, L"Z"},
        {36, 36, L"10"},
    };
    for (const auto& c : signedCases) {
        const WStr got = IntegerToString<int64_t>(c.value, c.base);
        EXPECT_EQ(got.compare(WStr(c.expected)), 0) << c.value << " base " << c.base << " gave " << got;
    }
    // An unsigned value has no sign in base 10 either: 0xFFFFFFFF prints as 4294967295, not as -1.
    static const struct {
        uint32_t value;
        uint32_t base;
        const wchar_t* expected;
    } unsignedCases[] = {
        {0, 16, L"0"},
        {255, 16, L"FF"},
        {0xFFFFFFFFu, 10, L"4294967295"},
        {0xFFFFFFFFu, 2, L"11111111111111111111111111111111"},
        {8, 8, L"10"},
    };
    for (const auto& c : unsignedCases) {
        const WStr got = IntegerToString<uint32_t>(c.value, c.base);
        EXPECT_EQ(got.compare(WStr(c.expected)), 0) << c.value << " base " << c.base << " gave " << got;
    }
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((IntegerToString<uint32_t, AStr>(255, 16)).compare(AStr("FF")), 0);
}

TEST(IntegerToStringTest, BadBase) {
    // 1 and 37 lie just outside the accepted range; 36 is the last base, where 35 is the digit Z.
    for (uint32_t base : {0u, 1u, 37u, 100u}) {
        EXPECT_THROW(IntegerToString<uint32_t>(1, base), ex::UnableToConvert) << base;
        EXPECT_THROW(IntegerToString<int64_t>(-1, base), ex::UnableToConvert) << base;
    }
}

TEST(StringToIntegerTest, Signed32Table) {
    // Leading white space is skipped, then a sign, then digits are read up to the first unit that
    // is no digit of the base. "129" in base 2 therefore stops at the 2 and gives 1, and no digits
    // at all give 0. A minus may be followed by a plus but not the reverse: "-+17" is -17 while
    // "+-17" is 0.
    static const struct {
        const wchar_t* text;
        uint32_t base;
        int32_t expected;
    } cases[] = {
        {L"  -42xyz", 10, -42},
        {L"0x1F", 16, 31},
        {L"0X1f", 16, 31},
        {L"", 10, 0},
        {L" \t\r\n", 10, 0},
        {L"-2147483648", 10, std::numeric_limits<int32_t>::min()},
        {L"2147483647", 10, std::numeric_limits<int32_t>::max()},
        {L"+17", 10, 17},
        {L"-+17", 10, -17},
        {L"+-17", 10, 0},
        {L"-0", 10, 0},
        {L"0x", 16, 0},  // only two units: no prefix, "0" then 'x' ends it
        {L"0x1", 16, 1},
        {L"-10", 16, 16},  // the sign is ignored outside base 10
        {L"FFFFFFFF", 16, -1},
        {L"z", 36, 35},
        {L"129", 2, 1},
        {L"12a", 10, 12},
        {L" 7 8", 10, 7},
    };
    for (const auto& c : cases) {
        const WStr text(c.text);
        EXPECT_EQ(StringToInteger<int32_t>(text, c.base), c.expected) << "\"" << text << "\" base " << c.base;
        // The same row runs through the narrow overload, which must give the same result.
        const AStr narrow(text);
        EXPECT_EQ(StringToInteger<int32_t>(narrow, c.base), c.expected) << "\"" << narrow << "\" base " << c.base;
    }
}

TEST(StringToIntegerTest, Signed64AndOverflow) {
    EXPECT_EQ(StringToInteger<int64_t>(WStr(L"-9223372036854775808")), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(StringToInteger<int64_t>(WStr(L"9223372036854775807")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(StringToInteger<int64_t>(WStr(L"FFFFFFFFFFFFFFFF"), 16), -1);
    // Decimal text is held to the signed range: 18446744073709551615 would fit 64 bits as a
    // pattern but is refused. 18446744073709551616 is 2^64 and would wrap to 0 if overflow went
    // unnoticed.
    static const struct {
        const wchar_t* text;
        uint32_t base;
    } bad64[] = {
        {L"9223372036854775808", 10},  {L"-9223372036854775809", 10}, {L"18446744073709551615", 10},
        {L"18446744073709551616", 10}, {L"10000000000000000", 16},    {L"99999999999999999999999", 10},
    };
    for (const auto& c : bad64)
        EXPECT_THROW(StringToInteger<int64_t>(WStr(c.text), c.base), ex::UnableToConvert) << WStr(c.text);
    static const wchar_t* const bad32[] = {L"2147483648", L"-2147483649", L"4294967295", L"4294967296"};
    for (const wchar_t* text : bad32)
        EXPECT_THROW(StringToInteger<int32_t>(WStr(text)), ex::UnableToConvert) << WStr(text);
    // This is 2^32, one bit too wide, while FFFFFFFF in the table above still fits and reads as
    // -1.
    EXPECT_THROW(StringToInteger<int32_t>(WStr(L"100000000"), 16), ex::UnableToConvert);
    for (uint32_t base : {0u, 1u, 37u}) EXPECT_THROW(StringToInteger<int32_t>(WStr(L"1"), base), ex::UnableToConvert);
}

TEST(StringToIntegerTest, RoundTripsIntegerToString) {
    // The minimum has no positive counterpart in int64_t, so neither direction may rely on
    // negating it as a signed value.
    for (int64_t v : {int64_t(0), int64_t(-1), int64_t(123456789012345), std::numeric_limits<int64_t>::min()})
        EXPECT_EQ(StringToInteger<int64_t>(IntegerToString<int64_t>(v, 10)), v) << v;
}

TEST(CharacterAttributesTest, OnlyAsciiLettersChangeCase) {
    // '@', '[', '`' and '{' are the direct neighbours of the letter ranges and catch a bound that
    // is off by one. 0xE9 and 0xC9 are a case pair in Latin-1, yet must stay as they are.
    static const struct {
        int32_t c, upper, lower;
    } cases[] = {
        {'a', 'A', 'a'},    {'z', 'Z', 'z'},    {'A', 'A', 'a'},          {'Z', 'Z', 'z'},
        {'@', '@', '@'},    {'[', '[', '['},    {'`', '`', '`'},          {'{', '{', '{'},
        {0xE9, 0xE9, 0xE9}, {0xC9, 0xC9, 0xC9}, {0x263A, 0x263A, 0x263A}, {-1, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(towupper(c.c), c.upper) << c.c;
        EXPECT_EQ(towlower(c.c), c.lower) << c.c;
        // Qualified because the C library's global toupper and tolower take an int too, which
        // could make a plain call ambiguous.
        EXPECT_EQ(osdep::toupper(c.c), c.upper) << c.c;
        EXPECT_EQ(osdep::tolower(c.c), c.lower) << c.c;
    }
}

}  // namespace
