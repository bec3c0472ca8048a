// The command line's value texts: parsing every type, refusing what does not
// fit, and printing.
#if __has_include("ValueText.h")
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueText.h"

namespace {

using namespace corvane_tool;

struct ParseCase {
    std::string type;
    std::vector<std::string> arguments;
    std::string printed;  // empty: refused with ValueError
};

// Brackets around the arguments keep empty ones and spaces visible in a failure: int32 with " 1"
// shows as "int32 [ 1]", and no argument differs from an empty one.
std::string shown(const ParseCase& c) {
    std::string text = c.type;
    for (const std::string& a : c.arguments) text += " [" + a + "]";
    return text;
}

TEST(ValueTextTest, ParsesAndPrintsOrRefuses) {
    // Limits come with their neighbours: -128 is taken and -129 refused. Hex gives a value, not a
    // bit pattern, so 0x80 is 128 and does not fit int8. 3.5e38 exceeds the largest float32, while
    // 1e-46 is under half the smallest subnormal and rounds to 0 instead of being refused.
    const std::vector<ParseCase> cases = {
        {"bool", {"true"}, "true"},
        {"bool", {"1"}, "true"},
        {"bool", {"False"}, ""},
        {"int8", {"127"}, "127"},
        {"int8", {"-128"}, "-128"},
        {"int8", {"-129"}, ""},
        {"int8", {"0x7f"}, "127"},
        {"int8", {"0x80"}, ""},
        {"uint8", {"256"}, ""},
        {"uint8", {"-0"}, "0"},
        {"uint16", {"-1"}, ""},
        {"int16", {"+1"}, ""},
        {"int32", {" 1"}, ""},
        {"int32", {"1 "}, ""},
        {"int32", {""}, ""},
        {"int32", {"0x"}, ""},
        {"uint32", {"0xFFFFFFFF"}, "4294967295"},
        {"uint32", {"4294967296"}, ""},
        {"int64", {"-9223372036854775808"}, "-9223372036854775808"},
        {"int64", {"9223372036854775808"}, ""},
        {"uint64", {"18446744073709551615"}, "18446744073709551615"},
        {"uint64", {"18446744073709551616"}, ""},
        {"float32", {"0.1"}, "0.1"},
        {"float32", {"3.4028235e38"}, "3.4028235e+38"},
        {"float32", {"3.5e38"}, ""},
        {"float32", {"1e-46"}, "0"},
        {"float64", {"-0"}, "-0"},
        {"float64", {"1e309"}, ""},
        {"float64", {"inf"}, "inf"},
        {"float64", {"-nan"}, "-nan"},
        {"float64", {"0x1p3"}, "8"},
        {"float64", {"1.5e"}, ""},
        {"string", {"a\"\\\n\t\x01"}, "\"a\\\"\\\\\\n\\t\\u0001\""},
        {"string", {"\xed\xa0\x80"}, ""},  // an encoded surrogate is no UTF-8
        {"string", {"\xc0\x80"}, ""},      // overlong
        {"ansistring", {"\xed\xa0\x80"}, "\"\\xed\\xa0\\x80\""},
        {"blob", {"0A0b"}, "0a0b"},
        {"blob", {"0g"}, ""},
        {"blob", {"123"}, ""},
        {"digest", {std::string(63, '1')}, ""},
        {"digest", {std::string(64, 'F')}, std::string(64, 'f')},
        {"int32", {"1", "2"}, ""},
        {"int32", {}, ""},
        {"int32[]", {}, "[]"},
        {"int32[]", {"1", "x"}, ""},
        {"string[]", {"", "b"}, "[\"\", \"b\"]"},
    };
    for (const ParseCase& c : cases) {
        // Because empty text marks a refusal, a value that prints as nothing, such as an empty
        // blob, cannot be a case here.
        if (c.printed.empty()) {
            EXPECT_THROW(parseValue(parseTypeName(c.type), c.arguments), ValueError) << shown(c);
            continue;
        }
        // Catching the error names the failing case and lets the remaining ones run.
        try {
            EXPECT_EQ(c.printed, formatValue(parseValue(parseTypeName(c.type), c.arguments))) << shown(c);
        } catch (const ValueError& error) {
            ADD_FAILURE() << shown(c) << ": " << error.what();
        }
    }
}

TEST(ValueTextTest, TypeNamesRoundTrip) {
    // Walks the numeric codes, so a type added between these two is covered at once, and a gap in
    // the codes would have to have a name as well.
    for (int code = zemlo::corvane::kDIGEST; code <= zemlo::corvane::kFLOAT64ARRAY; ++code) {
        const auto type = static_cast<zemlo::corvane::BucketValueType>(code);
        EXPECT_EQ(type, parseTypeName(typeName(type))) << typeName(type);
    }
    for (const char* name : {"blob[]", "digest[]", "int", "int32[][]", "[]", "", "INT32"})
        EXPECT_THROW(parseTypeName(name), ValueError) << name;
}

TEST(ValueTextTest, FloatsPrintTheShortestTextThatReadsBack) {
    // These are the bits of the double nearest to 0.1.
    EXPECT_EQ("0.1", formatFloat64(0x3FB999999999999Aull));
    // The nearest float32 is slightly above 0.1; printed with a double's precision it would show
    // as 0.10000000149011612.
    EXPECT_EQ("0.1", formatFloat32(0x3DCCCCCDu));
    EXPECT_EQ("5e-324", formatFloat64(1));
    // This form drops the payload, which the JSON form keeps as "NaN:0x7fa00001".
    EXPECT_EQ("nan", formatFloat32(0x7FA00001u));
}

}  // namespace
#endif
