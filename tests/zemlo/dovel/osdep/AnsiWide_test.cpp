/*
 * Checks the conversions between bytes and wide units, both as direct calls and through the string
 * constructors. A byte widens to the unit of the same value, and a unit above 0xFF narrows to '?'.
 */
#include <gtest/gtest.h>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/AnsiToWide.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/WideToAnsi.h"

using namespace zemlo::dovel;
namespace ex = zemlo::dovel::exception;

namespace {

TEST(AnsiWideTest, FallbackConversions) {
    wchar_t wide[4] = {};
    EXPECT_EQ(osdep::AnsiToWide("a\xE9\x7F\xFF", 4, wide, 4), 4u);
    EXPECT_EQ(wide[0], L'a');
    EXPECT_EQ(wide[1], 0x00E9);
    EXPECT_EQ(wide[2], 0x7F);
    EXPECT_EQ(wide[3], 0xFF);

    const wchar_t units[] = {L'a', 0x263A, 0xFF, 0x100};
    char narrow[4] = {};
    EXPECT_EQ(osdep::WideToAnsi(units, 4, narrow, 4), 4u);
    EXPECT_EQ(std::string(narrow, 4), std::string("a?\xFF?"));
}

TEST(AnsiWideTest, LengthQueryAndSmallDestination) {
    // A null destination of size 0 asks only for the length needed.
    EXPECT_EQ(osdep::AnsiToWide("abc", 3, nullptr, 0), 3u);
    EXPECT_EQ(osdep::WideToAnsi(L"abc", 3, nullptr, 0), 3u);
    wchar_t wide[2];
    char narrow[2];
    // A destination that is too short raises an error; the result is not cut to fit.
    EXPECT_THROW(osdep::AnsiToWide("abc", 3, wide, 2), osdep::PosixError);
    EXPECT_THROW(osdep::WideToAnsi(L"abc", 3, narrow, 2), osdep::PosixError);
}

TEST(AnsiWideTest, Locale) {
    wchar_t wide[1];
    char narrow[1];
    // Null, the empty name and "US-ASCII" are accepted. The match is case-sensitive, so "us-ascii"
    // is refused like an unknown name.
    for (const char* ok : {"", "US-ASCII", static_cast<const char*>(nullptr)}) {
        EXPECT_NO_THROW(osdep::AnsiToWide("a", 1, wide, 1, ok));
        EXPECT_NO_THROW(osdep::WideToAnsi(L"a", 1, narrow, 1, ok));
    }
    for (const char* bad : {"C", "UTF-8", "us-ascii", "en_US"}) {
        EXPECT_THROW(osdep::AnsiToWide("a", 1, wide, 1, bad), ex::InvalidLocale) << bad;
        EXPECT_THROW(osdep::WideToAnsi(L"a", 1, narrow, 1, bad), ex::InvalidLocale) << bad;
    }
}

TEST(AnsiWideTest, StringConstructorsUseTheFallback) {
    EXPECT_EQ(AStr(WStr(L"\x263A")).compare(AStr("?")), 0);
    EXPECT_EQ(WStr(AStr("\xE9"))[0], 0x00E9);
    EXPECT_EQ(WStr("\xE9").compare(WStr(L"\x00E9")), 0);
    EXPECT_EQ(AStr(L"x\x00E9").compare(AStr("x\xE9")), 0);
}

}  // namespace
