// The JSON forms of values and the export document: every value reads back
// exactly, and malformed input is refused.
#if __has_include("ValueJson.h")
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExportDocument.h"
#include "ValueJson.h"

namespace {

using namespace corvane_tool;
using namespace zemlo::corvane;

ValueData make(BucketValueType type) {
    ValueData value;
    value.type = type;
    return value;
}

TEST(ValueJsonTest, EveryValueReadsBackExactly) {
    std::vector<std::pair<ValueData, std::string>> cases;
    ValueData v = make(kUINT64);
    v.integers = {~0ull};
    cases.emplace_back(v, "18446744073709551615");
    v = make(kINT64ARRAY);
    v.integers = {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull};
    cases.emplace_back(v, "[-9223372036854775808,9223372036854775807]");
    v = make(kFLOAT32ARRAY);
    v.integers = {0x7FC00000u, 0xFFC00000u, 0x7FA00001u, 0xFF800000u, 0x80000000u, 1u};
    cases.emplace_back(v, "[\"NaN\",\"-NaN\",\"NaN:0x7fa00001\",\"-Infinity\",-0.0,1.401298464324817e-45]");
    v = make(kFLOAT64);
    v.integers = {0x7FF0000000000001ull};
    cases.emplace_back(v, "\"NaN:0x7ff0000000000001\"");
    v = make(kSTRINGARRAY);
    v.wide = {u"A\xDC00", u"\xD83D\xDE00", u""};
    cases.emplace_back(v, "[{\"utf16\":\"0041dc00\"},\"\xf0\x9f\x98\x80\",\"\"]");
    v = make(kANSISTRINGARRAY);
    v.narrow = {std::string("\xff\x00", 2), "\xc3\xa9"};
    cases.emplace_back(v, "[{\"hex\":\"ff00\"},\"\xc3\xa9\"]");
    v = make(kBLOB);
    cases.emplace_back(v, "\"\"");
    v = make(kDIGEST);
    v.bytes.assign(32, 0xAB);
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "ab";
    cases.emplace_back(v, "\"" + hex + "\"");
    v = make(kBOOLARRAY);
    cases.emplace_back(v, "[]");
    for (const auto& c : cases) {
        const std::string text = valueToJson(c.first).dump();
        EXPECT_EQ(c.second, text) << typeName(c.first.type);
        const ValueData back = valueFromJson(c.first.type, Json::parse(text));
        EXPECT_TRUE(back == c.first) << typeName(c.first.type) << " " << text;
    }
}

TEST(ValueJsonTest, RefusesWhatDoesNotFit) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"int8", "128"},          {"uint8", "-1"},      {"int64", "9223372036854775808"},
        {"int32", "1.0"},         {"int32", "\"1\""},   {"bool", "1"},
        {"float32", "1e39"},      {"float32", "\"nan\""}, {"float64", "\"NaN:0x0000000000000001\""},
        {"string", "{\"utf16\":\"041\"}"}, {"string", "5"}, {"ansistring", "{\"hex\":\"f\"}"},
        {"blob", "\"0\""},        {"digest", "\"00\""}, {"int32[]", "1"},
        {"string[]", "[1]"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(valueFromJson(parseTypeName(c.first), Json::parse(c.second)), ValueError)
            << c.first << " " << c.second;
}

TEST(ValueJsonTest, DocumentsReadBackAndMalformedOnesAreRefused) {
    BucketData bucket;
    bucket.name = u"/a\xD800";
    ValueData value = make(kINT32);
    value.integers = {static_cast<uint64_t>(-5)};
    bucket.pairs.emplace_back(u"k", value);
    const Json document = documentToJson({bucket});
    const std::vector<BucketData> back = documentFromJson(Json::parse(document.dump()));
    ASSERT_EQ(1u, back.size());
    EXPECT_TRUE(back[0].name == bucket.name);
    ASSERT_EQ(1u, back[0].pairs.size());
    EXPECT_TRUE(back[0].pairs[0].second == value);

    for (const char* bad : {
             "[]",
             "{\"format\":\"corvane-export\",\"version\":2,\"buckets\":[]}",
             "{\"format\":\"corvane-export\",\"version\":1}",
             "{\"format\":\"corvane-export\",\"version\":1,\"buckets\":[{\"name\":\"\",\"values\":[]}]}",
             "{\"format\":\"corvane-export\",\"version\":1,\"buckets\":[{\"name\":\"/a\"}]}",
             "{\"format\":\"corvane-export\",\"version\":1,\"buckets\":[{\"name\":\"/a\",\"values\":[{\"key\":\"\","
             "\"type\":\"int8\",\"value\":1}]}]}",
             "{\"format\":\"corvane-export\",\"version\":1,\"buckets\":[{\"name\":\"/a\",\"values\":[{\"key\":\"k\","
             "\"type\":\"int8\"}]}]}",
         })
        EXPECT_THROW(documentFromJson(Json::parse(bad)), ValueError) << bad;
}

}  // namespace
#endif
