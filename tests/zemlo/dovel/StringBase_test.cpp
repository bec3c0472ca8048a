/*
 * Pins the behaviour of the narrow and wide strings: comparison, conversion between the two,
 * buffer growth, searching, moving and the checks on lengths. The operators ==, != and < ignore
 * ASCII case while compare() is exact, so tests that care about the precise contents use
 * compare(). Lengths are 32-bit, and a request that cannot be met throws and leaves the string
 * unchanged. Wide strings hold 16-bit units even where wchar_t is wider, which is why some tests
 * skip themselves on a 16-bit wchar_t.
 */
#include "zemlo/dovel/StringBase.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/NumericCast.h"
#include "zemlo/dovel/SafeInteger.h"

using zemlo::dovel::AStr;
using zemlo::dovel::WStr;
namespace ex = zemlo::dovel::exception;

namespace {

// The compare functions return differences such as -2 or 32, so the table can only be checked
// after reducing them to -1, 0 or 1.
int sign(int32_t v) { return (v > 0) - (v < 0); }

TEST(StringBaseTest, CaseInsensitiveOrderingTable) {
    static const struct {
        const wchar_t* a;
        const wchar_t* b;
        int noCase;  // sign of the case-insensitive compare
        int exact;   // sign of compare()
    } cases[] = {
        {L"Bucket", L"BUCKET", 0, 1},
        {L"abc", L"abcd", -1, -1},
        {L"abc", L"ab", 1, 1},
        {L"a", L"B", -1, 1},
        {L"", L"", 0, 0},
        {L"", L"a", -1, -1},
        {L"[", L"a", 1, -1},  // folding is to upper case: '[' (91) sorts after 'A'
        {L"_", L"A", 1, 1},
        {L"\x00E9", L"\x00C9", 1, 1},  // only ASCII letters fold
        {L"Z", L"z", 0, -1},
    };
    for (const auto& c : cases) {
        const WStr a(c.a), b(c.b);
        EXPECT_EQ(sign(a.compareNoCase(b)), c.noCase) << "a=" << a << " b=" << b;
        EXPECT_EQ(sign(a.compare(b)), c.exact) << "a=" << a << " b=" << b;
        // The operators must agree with compareNoCase and not with compare(): "Bucket" and
        // "BUCKET" are equal here although their exact comparison gives a positive value.
        EXPECT_EQ(a == b, c.noCase == 0) << a;
        EXPECT_EQ(a != b, c.noCase != 0) << a;
        EXPECT_EQ(a < b, c.noCase < 0) << a;
        EXPECT_EQ(b<a, c.noCase> 0) << a;
        EXPECT_EQ(sign(WStr::compareNoCase(c.a, c.b)), c.noCase) << a;
        EXPECT_EQ(a == c.b, c.noCase == 0) << a;
    }
}

// The result is the difference of the first units that differ, after folding in the
// case-insensitive form. If one string is a prefix of the other, it is the difference in length:
// "ab" against "abcd" gives 2 - 4 = -2.
TEST(StringBaseTest, CompareValuesAreUnitAndLengthDifferences) {
    EXPECT_EQ(WStr(L"ab").compareNoCase(WStr(L"abcd")), -2);
    EXPECT_EQ(WStr(L"abcd").compareNoCase(WStr(L"ab")), 2);
    EXPECT_EQ(WStr(L"a").compareNoCase(WStr(L"C")), 'A' - 'C');
    EXPECT_EQ(WStr(L"a").compare(WStr(L"A")), 'a' - 'A');
    EXPECT_EQ(WStr::compareNoCase(L"ab", L"ABCD"), -2);
    // A null pointer compares like an empty string.
    EXPECT_EQ(WStr::compareNoCase(nullptr, L""), 0);
    EXPECT_EQ(AStr("\xE9").compare(AStr("a")), 0xE9 - 'a');  // bytes compare unsigned
    EXPECT_EQ(AStr("Key") == AStr("kEY"), true);
}

// The map orders its keys with <, which folds case, so the second assignment overwrites the value
// of the first instead of adding a key. That leaves two entries, "Bucket" and "bucket/child".
TEST(StringBaseTest, MapKeyFoldsAsciiCase) {
    std::map<WStr, int> m;
    m[L"Bucket"] = 1;
    m[L"BUCKET"] = 2;
    m["bucket/child"] = 3;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[L"bUcKeT"], 2);
}

TEST(StringBaseTest, WideFromNarrowLiteral) {
    const WStr w("registry.bin");
    EXPECT_EQ(w.length(), 12u);
    EXPECT_EQ(w, WStr(L"registry.bin"));
    EXPECT_EQ(w.compare(WStr(L"registry.bin")), 0);
    EXPECT_EQ(WStr("\xE9")[0], 0xE9);  // each byte keeps its value
    // U+263A does not fit into one byte and becomes '?'.
    EXPECT_EQ(AStr(WStr(L"a\x263A")), AStr("a?"));
    EXPECT_EQ(WStr(AStr("x\xE9")).compare(WStr(L"x\x00E9")), 0);
    EXPECT_TRUE(WStr(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(WStr(static_cast<const wchar_t*>(nullptr)).empty());
}

TEST(StringBaseTest, CallerElementsAboveBmpAreStoredAsSurrogatePairs) {
    if (sizeof(wchar_t) < 4) GTEST_SKIP() << "16-bit wchar_t";
    const wchar_t raw[] = {L'a', static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0x110000), 0};
    const WStr w(raw);
    ASSERT_EQ(w.length(), 4u);
    // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower ten
    // bits, 0x200, to 0xDC00. The next element, 0x110000, lies past the last code point and is
    // stored as the single unit 0xFFFD, so three elements make four units.
    EXPECT_EQ(w[1], 0xD83D);
    EXPECT_EQ(w[2], 0xDE00);
    EXPECT_EQ(w[3], 0xFFFD);
    EXPECT_TRUE(w == raw);

    WStr appended(L"a");
    appended.append(static_cast<wchar_t>(0x10000));
    appended.append(2, static_cast<wchar_t>(0x10FFFF));
    const wchar_t expected[] = {L'a', 0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0xDBFF, 0xDFFF};
    EXPECT_EQ(appended.compare(WStr(expected, 7)), 0);
    // One unit for the "a", four for raw and two for the pair of 0x10000 make seven.
    EXPECT_EQ((WStr(L"a") + raw + L'\x10000').length(), 7u);
    EXPECT_EQ(AStr(raw), AStr("a???"));  // a pair is two units, each '?'
}

// Appending beyond the capacity reserves twice the new length, while assigning reserves no more
// than the new length. An assignment that fits keeps the buffer unless twice its length is below
// the capacity: with a capacity of 10, length 5 keeps it (10 >= 10) and length 4 gives it up (8 <
// 10).
TEST(StringBaseTest, CapacityRules) {
    WStr s(L"abcd");
    EXPECT_EQ(s.capacity(), 4u);  // construction: exactly n + 1 units
    s.append(L'e');
    EXPECT_EQ(s.capacity(), 10u);  // growing: 2n
    s.append(L"fgh");
    EXPECT_EQ(s.capacity(), 10u);  // fits
    s.assign(L"abcde", 5);
    EXPECT_EQ(s.capacity(), 10u);  // 2n >= capacity: kept
    s.assign(L"abcd", 4);
    EXPECT_EQ(s.capacity(), 4u);  // shrinks to exactly n
    s.assign(L"abcdefghijk", 11);
    EXPECT_EQ(s.capacity(), 11u);  // grows to exactly n
    s = WStr(L"xy");
    EXPECT_EQ(s.capacity(), 2u);
    EXPECT_EQ(WStr().capacity(), 0u);
    EXPECT_EQ(WStr(L"abc").substr(1).capacity(), 2u);
    EXPECT_EQ((WStr(L"ab") + WStr(L"cde")).capacity(), 5u);
}

// The source may point into the string's own buffer, so assign and append must not free or
// overwrite it before the units are copied.
TEST(StringBaseTest, AssignFromOwnBuffer) {
    WStr s(L"hello");
    s.assign(s.c_str(), s.length());
    EXPECT_EQ(s.compare(WStr(L"hello")), 0);
    s.assign(s.c_str() + 1, 3);
    EXPECT_EQ(s.compare(WStr(L"ell")), 0);
    // A null source gives an empty string whatever length is passed with it.
    s.assign(nullptr, 7);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(*s.c_str(), 0);
    WStr& self = s;
    s = self;
    s.append(s);
    EXPECT_TRUE(s.empty());
    s = L"ab";
    s.append(s);
    // The text doubles twice, from "ab" to "abab" to "abababab"; this second time the source is a
    // bare pointer into the buffer that has to grow.
    s.append(s.c_str());
    EXPECT_EQ(s.compare(WStr(L"abababab")), 0);
}

TEST(StringBaseTest, AppendAndSubstr) {
    WStr s;
    // The second call takes three units from index 2, "234", and the third takes the rest from
    // index 1, "b", for a total of seven units.
    s.append(3, L'x').append(WStr(L"0123456"), 2, 3).append(WStr(L"ab"), 1, WStr::npos);
    EXPECT_EQ(s.compare(WStr(L"xxx234b")), 0);
    EXPECT_THROW(s.append(WStr(L"ab"), 3, 1), ex::OutOfRange);
    EXPECT_EQ(s.substr(3, 2).compare(WStr(L"23")), 0);
    EXPECT_EQ(s.substr(5).compare(WStr(L"4b")), 0);
    EXPECT_EQ(s.substr(5, 100).compare(WStr(L"4b")), 0);
    // A start equal to the length is valid and gives an empty result; only one beyond it throws.
    EXPECT_TRUE(s.substr(7).empty());
    EXPECT_THROW(s.substr(8), ex::OutOfRange);
    EXPECT_THROW(s.append(0xFFFFFFFFu, L'x'), ex::OutOfRange);
    EXPECT_EQ(s.length(), 7u);
}

TEST(StringBaseTest, ToLowerChangesOnlyAsciiLetters) {
    WStr s(L"AbZ\x00C9[@_");
    s.toLower();
    EXPECT_EQ(s.compare(WStr(L"abz\x00C9[@_")), 0);
}

// The indices refer to "/a/bc/a/", whose slashes are at 0, 2, 5 and 7. For rfind the second
// argument limits where a match may start, so "/a" at 5 is not found from 4 and the one at 0 is
// returned. A failed search returns npos.
TEST(StringBaseTest, Searches) {
    const WStr s(L"/a/bc/a/");
    static const struct {
        uint32_t got;
        uint32_t expected;
        const char* what;
    } cases[] = {
        {s.find(L'/'), 0, "find /"},
        {s.find(L'/', 1), 2, "find / from 1"},
        {s.find(L'/', 8), WStr::npos, "find at end"},
        {s.find(L'z'), WStr::npos, "find missing"},
        {s.rfind(L'/'), 7, "rfind /"},
        {s.rfind(L'/', 6), 5, "rfind / from 6"},
        {s.rfind(L'a', 0), WStr::npos, "rfind a from 0"},
        {WStr().rfind(L'a'), WStr::npos, "rfind on empty"},
        {s.rfind(WStr(L"/a")), 5, "rfind text"},
        {s.rfind(WStr(L"/a"), 4), 0, "rfind text from 4"},
        {s.rfind(WStr(L"/a/bc/a/x")), WStr::npos, "rfind longer text"},
        {s.find_first_not_of(WStr(L"/a")), 3, "first not of"},
        {s.find_first_not_of(L"/abc"), WStr::npos, "first not of all"},
        {AStr("a.b.c").find(AStr(".c")), 3, "narrow find"},
        {AStr("a.b.c").find(AStr("."), 2), 3, "narrow find from"},
        {AStr("a.b.c").find(AStr("x")), AStr::npos, "narrow find missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(StringBaseTest, MoveLeavesEmptyString) {
    WStr a(L"content");
    WStr b(std::move(a));
    // A string that was moved from must stay usable: it is empty, its c_str() is still terminated,
    // and it can be appended to again.
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(*a.c_str(), 0);
    a.append(L"again");
    EXPECT_EQ(a.compare(WStr(L"again")), 0);
    b = std::move(a);
    EXPECT_EQ(b.compare(WStr(L"again")), 0);
}

// SafeInteger and numericCast throw OutOfRange where plain arithmetic or a cast would wrap or lose
// the value. The limits themselves still pass, such as 0xFFFFFFFE + 1.
TEST(StringBaseTest, GuardedLengthArithmetic) {
    using zemlo::dovel::numericCast;
    using zemlo::dovel::SafeInteger;
    EXPECT_EQ((SafeInteger<uint32_t>(0xFFFFFFFEu) + 1u).get(), 0xFFFFFFFFu);
    EXPECT_THROW(SafeInteger<uint32_t>(0xFFFFFFFFu) + 1u, ex::OutOfRange);
    EXPECT_THROW(SafeInteger<uint32_t>(0x80000000u) * 2u, ex::OutOfRange);
    EXPECT_THROW(SafeInteger<uint32_t>(1u) - 2u, ex::OutOfRange);
    EXPECT_EQ(numericCast<uint32_t>(uint64_t(0xFFFFFFFFu)), 0xFFFFFFFFu);
    EXPECT_THROW(numericCast<uint32_t>(uint64_t(0x100000000u)), ex::OutOfRange);
    EXPECT_THROW(numericCast<uint32_t>(-1), ex::OutOfRange);
    EXPECT_THROW(numericCast<int32_t>(0x80000000u), ex::OutOfRange);
    EXPECT_EQ(numericCast<int8_t>(int64_t(-128)), -128);
    // A new length beyond 32 bits is refused before anything is allocated.
    WStr s(L"ab");
    // 2 + 0xFFFFFFFE is 0x100000000, one more than a 32-bit length can hold.
    EXPECT_THROW(s.append(0xFFFFFFFEu, L'x'), ex::OutOfRange);
    EXPECT_EQ(s.compare(WStr(L"ab")), 0);
}

// With a 32-bit size_t, the buffer of 2^30 wide units and more ((units + 1)
// x 4 bytes) does not fit: the string refuses it as an allocation the heap
// cannot supply and stays as it was. A 64-bit size_t holds every such size.
TEST(StringBaseTest, BufferSizesBeyondSizeTAreRefused) {
    if (sizeof(size_t) > 4) GTEST_SKIP() << "every buffer size of a 32-bit length fits a 64-bit size_t";
    // The smallest size tried needs (0x3FFFFFFF + 1) x 4 = 2^32 bytes, which would wrap to 0 in a
    // 32-bit size_t.
    for (const uint32_t units : {0x3FFFFFFFu, 0x40000000u, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
        WStr s(L"ab");
        EXPECT_THROW(s.resize(units), std::bad_alloc) << units;
        EXPECT_EQ(s.compare(WStr(L"ab")), 0);
        if (units > 0x7FFFFFFFu) continue;  // twice that is beyond 32 bits: OutOfRange
        // The two units already held bring the new length to exactly units, and growing asks for
        // twice that.
        EXPECT_THROW(s.append(units - 2, L'x'), std::bad_alloc) << units;
        EXPECT_EQ(s.compare(WStr(L"ab")), 0);
    }
}

TEST(StringBaseTest, OutOfRangeCallerUnitsCompareWithoutOverflow) {
    if (sizeof(wchar_t) < 4) GTEST_SKIP() << "16-bit wchar_t";
    const wchar_t low[] = {static_cast<wchar_t>(INT32_MIN), 0};
    const wchar_t high[] = {static_cast<wchar_t>(INT32_MAX), 0};
    // INT32_MIN - INT32_MAX is -4294967295, which does not fit into an int32_t. A wrapped
    // difference would be 1 and turn the order around.
    EXPECT_LT(WStr::compareNoCase(low, high), 0);
    EXPECT_GT(WStr::compareNoCase(high, low), 0);
    EXPECT_TRUE(WStr(low) == low);  // stored as U+FFFD, like the comparand
}

}  // namespace
