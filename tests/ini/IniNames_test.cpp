#include "ini/IniNames.h"

#include <gtest/gtest.h>

namespace {

using zemlo::dovel::iniCompareNames;

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(IniNamesTest, ComparesAsStrcmpOnUpperCasedTrimmedText) {
    static const struct {
        const char* a;
        const char* b;
        int order;  // without regard to case
        int caseSensitiveOrder;
    } cases[] = {
        {"Corvane", "corvane", 0, -1},
        {"  Corvane", "corvane \t", 0, -1},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"ab  ", "abc", -1, -1},
        {"abc", "ab\t\r\n", 1, 1},
        {"a b", "a  b", 1, 1},  // inner white space counts
        {"_", "a", 1, -1},      // "_" (0x5F) sorts after "A" (0x41), before "a" (0x61)
        {"[", "z", 1, -1},
        {"", "   ", 0, 0},
        {"", "a", -1, -1},
        {"\xE9", "\xC9", 1, 1},  // bytes above 0x7F are not letters here
        {"\x80", "a", 1, 1},     // and compare as unsigned bytes
        {"ab ", "ab\x03", -1, -1},  // trailing white space is no byte: "ab" is a prefix
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(iniCompareNames(c.a, c.b, false)), c.order) << "\"" << c.a << "\" vs \"" << c.b << "\"";
        EXPECT_EQ(sign(iniCompareNames(c.b, c.a, false)), -c.order) << "\"" << c.b << "\" vs \"" << c.a << "\"";
        EXPECT_EQ(sign(iniCompareNames(c.a, c.b, true)), c.caseSensitiveOrder)
            << "\"" << c.a << "\" vs \"" << c.b << "\" (case-sensitive)";
    }
}

}  // namespace
