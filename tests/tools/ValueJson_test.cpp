// The JSON forms of values and the export document: every value reads back
// exactly, and malformed input is refused.
#if __has_include("ValueJson.h")
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExportDocument.h"
#include "JsonReader.h"
#include "ValueJson.h"

namespace {

using namespace corvane_tool;
using namespace zemlo::corvane;

// A value of `type` without content, which is already a complete empty array, string or blob. The
// tests then fill the member that suits the type: integers, wide, narrow or bytes.
ValueData make(BucketValueType type) {
    ValueData value;
    value.type = type;
    return value;
}

// Checks both directions: the value must give exactly the expected text, and that text must give
// the value back. Comparing only the round trip would let the written format change unnoticed.
TEST(ValueJsonTest, EveryValueReadsBackExactly) {
    std::vector<std::pair<ValueData, std::string>> cases;
    ValueData v = make(kUINT64);
    // All 64 bits set, 18446744073709551615: it fits neither a signed 64-bit integer nor, exactly,
    // a double, so the reader must keep it unsigned.
    v.integers = {~0ull};
    cases.emplace_back(v, "18446744073709551615");
    v = make(kINT64ARRAY);
    // Signed elements are held as their 64-bit patterns: the first is the smallest int64, the
    // second the largest.
    v.integers = {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull};
    cases.emplace_back(v, "[-9223372036854775808,9223372036854775807]");
    v = make(kFLOAT32ARRAY);
    // Elements are the bits of each float. JSON has no numeral for NaN or infinity, so these
    // become strings: the plain quiet NaN by name, with its sign, and 0x7fa00001 with its bits,
    // which the name alone would lose. The last two are minus zero, whose sign must survive, and
    // the smallest subnormal, 2 to the power -149.
    v.integers = {0x7FC00000u, 0xFFC00000u, 0x7FA00001u, 0xFF800000u, 0x80000000u, 1u};
    cases.emplace_back(v, "[\"NaN\",\"-NaN\",\"NaN:0x7fa00001\",\"-Infinity\",-0.0,1.401298464324817e-45]");
    v = make(kFLOAT64);
    // A NaN with the quiet bit clear; arithmetic or a conversion on the way could set that bit,
    // and the comparison would then fail.
    v.integers = {0x7FF0000000000001ull};
    cases.emplace_back(v, "\"NaN:0x7ff0000000000001\"");
    v = make(kSTRINGARRAY);
    // 0xDC00 is a low surrogate without its partner and has no UTF-8 form, so the whole string is
    // written as four hex digits per unit, 0041 for the A. The second string is a proper pair and
    // becomes four bytes of UTF-8.
    v.wide = {u"A\xDC00", u"\xD83D\xDE00", u""};
    cases.emplace_back(v, "[{\"utf16\":\"0041dc00\"},\"\xf0\x9f\x98\x80\",\"\"]");
    v = make(kANSISTRINGARRAY);
    // The length is given because the second byte is null and would end a literal. 0xff is not
    // valid UTF-8, so that string goes to hex, while the second is valid and stays text.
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
        // The text does not name its type: "[]" could be any empty array, so the type is handed
        // in.
        const ValueData back = valueFromJson(c.first.type, Json::parse(text));
        EXPECT_TRUE(back == c.first) << typeName(c.first.type) << " " << text;
    }
}

TEST(ValueJsonTest, RefusesWhatDoesNotFit) {
    // Each text is well-formed JSON, so what is refused is its fit to the type. 128 and
    // 9223372036854775808 are one above the largest int8 and int64, 1.0 is whole but not written
    // as an integer, and 1e39 exceeds the largest float32, about 3.4e38. The bits
    // 0x0000000000000001 are a finite double, not a NaN. "041" is short of a four-digit unit, "f"
    // and "0" are half bytes, and "00" is one byte where a digest has 32.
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
    // The name ends in a high surrogate without its partner, so names too must survive without a
    // plain UTF-8 form.
    bucket.name = u"/a\xD800";
    ValueData value = make(kINT32);
    // An int32 is held sign-extended to 64 bits: -5 is 0xFFFFFFFFFFFFFFFB, not 0x00000000FFFFFFFB.
    value.integers = {static_cast<uint64_t>(-5)};
    bucket.pairs.emplace_back(u"k", value);
    const Json document = documentToJson({bucket});
    const std::vector<BucketData> back = documentFromJson(Json::parse(document.dump()));
    // ASSERT, not EXPECT: the lines below index into the result.
    ASSERT_EQ(1u, back.size());
    EXPECT_TRUE(back[0].name == bucket.name);
    ASSERT_EQ(1u, back[0].pairs.size());
    EXPECT_TRUE(back[0].pairs[0].second == value);

    // Each text parses as JSON and has one flaw: an array at the top, version 2, no buckets, an
    // empty name, no values, an empty key, a value left out.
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

// parseDocument, the import's whole reading of its text: what it accepts
// comes back as documentToJson wrote it.
TEST(ValueJsonTest, ParsedDocumentsReadBack) {
    BucketData bucket;
    bucket.name = u"/a/b";
    ValueData value = make(kFLOAT64ARRAY);
    // The numeral needs all its digits: 1.797693134862316e+308, one digit shorter, is already
    // beyond the range of a double.
    value.integers = {0x7FEFFFFFFFFFFFFFull, 0x8000000000000000ull};  // the largest double, -0
    bucket.pairs.emplace_back(u"k", value);
    BucketData root;
    root.name = u"/";
    // Indented by two, so the reader also meets line breaks and spaces. The root has no pairs and
    // must still come back, in first place.
    const std::string text = documentToJson({root, bucket}).dump(2);
    const std::vector<BucketData> back = parseDocument(text);
    ASSERT_EQ(2u, back.size());
    EXPECT_TRUE(back[0].name == root.name);
    EXPECT_TRUE(back[1].name == bucket.name);
    ASSERT_EQ(1u, back[1].pairs.size());
    EXPECT_TRUE(back[1].pairs[0].second == value);
}

// Objects small and large, with names given again (later values replace
// earlier ones in their places) and nested objects: read exactly as the
// library's own builder reads them, order of first appearance included.
TEST(ValueJsonTest, MembersNamedAgainReadAsTheLibraryReadsThem) {
    // The first reads as {"a":3,"b":2}: a keeps its place and takes the later value. In the
    // second, 5 replaces a whole object.
    const std::vector<std::string> cases = {
        R"({"a":1,"b":2,"a":3})",
        R"({"z":{"q":1,"q":{"r":2}},"y":[],"z":5})",
    };
    std::vector<std::string> all = cases;
    std::string large = "{";
    for (int i = 0; i < 3000; ++i) {
        // 7919 shares no factor with 1000, so each run of 1000 steps meets every name once, in
        // scattered order: 0, 919, 838 and so on. Name 919 comes at i = 1, 1001 and 2001 and ends
        // as {"v":-2001}.
        const int name = (i * 7919) % 1000;  // each name three times
        large += (i == 0 ? "\"m" : ",\"m") + std::to_string(name) + "\":{\"v\":" + std::to_string(i) +
                 ",\"v\":" + std::to_string(-i) + "}";
    }
    all.push_back(large + "}");
    for (const std::string& text : all) {
        const Json read = parseJson(text);
        // Compared as text, so that the order of the members counts as well as their values.
        EXPECT_EQ(Json::parse(text).dump(), read.dump()) << text.substr(0, 80);
    }
    // The large text stands last; its 3000 members must have merged into 1000.
    EXPECT_EQ(1000u, parseJson(all.back()).size());
}

// Nesting up to kMaxJsonDepth levels is JSON like any other; one more level
// is refused where it starts.
TEST(ValueJsonTest, NestingIsRefusedBeyondTheLimit) {
    const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parseJson(deepest).is_array());
    try {
        // One array more around the deepest accepted text, so the innermost is the one too many.
        parseJson("[" + deepest + "]");
        ADD_FAILURE() << "accepted " << kMaxJsonDepth + 1 << " levels";
    } catch (const ValueError& error) {
        std::string path;
        // The outermost array is the document and adds no step, so the array at level
        // kMaxJsonDepth + 1 has kMaxJsonDepth steps in its path.
        for (std::size_t i = 0; i < kMaxJsonDepth; ++i) path += "[0]";
        // The message spells out 32, so a change of kMaxJsonDepth must be followed here.
        EXPECT_EQ(path + ": arrays and objects nested deeper than 32 levels", std::string(error.what()));
    }
}

struct RefusedText {
    std::string text;
    std::string message;  // exactly, or its start when it ends in "..."
};

// Every refusal names the element at fault by its path and type, in one
// short line.
TEST(ValueJsonTest, RefusalsNameTheElementsPath) {
    // Leaves the buckets array and the document open; a case that is to be well formed closes them
    // with "]}".
    const std::string head = R"({"format":"corvane-export","version":1,"buckets":[)";
    // Wraps `members` in a single value that already has the key "k". A case that gives "key"
    // again replaces it, which is how the empty key is tested.
    const auto pair = [&](const std::string& members) {
        return head + R"({"name":"/a","values":[{"key":"k",)" + members + "}]}]}";
    };
    const std::string big(1000, 'x');
    // Broken JSON is reported before a wrong shape: in "1,}" the 1 is no bucket, yet the refusal
    // is for the syntax at buckets[1]. Null bytes are added as std::string(1, '\0'), since a
    // literal would end at them, and their offsets count from the start of the text: {"name":"/a
    // is 11 bytes, hence head.size() + 11.
    const std::vector<RefusedText> cases = {
        {"{not json", "the document: the text is not JSON: parse error at line 1, column 3: ..."},
        {head + "1,}", "buckets[1]: the text is not JSON: ..."},
        {head + R"({"name":"/a","values":[{"key":"k", "a key with spaces":[1,}]}]})",
         "buckets[0].values[0][\"a key with spaces\"][1]: the text is not JSON: ..."},
        {head + "]}" + std::string(1, '\0'),
         "the document: a NUL byte at offset " + std::to_string(head.size() + 2) + " (JSON text holds none)"},
        {head + R"({"name":"/a)" + std::string(1, '\0') + "\"}]}",
         "buckets[0].name: a NUL byte at offset " + std::to_string(head.size() + 11) + " (JSON text holds none)"},
        {std::string(1, '\0') + "{}", "the document: a NUL byte at offset 0 (JSON text holds none)"},
        {pair(R"("type":"float64","value":-1e309)"),
         "buckets[0].values[0].value: a number beyond the range of a double"},
        {"[1]", "the document: an array (1 element) is not a Corvane export (an object with ..."},
        {"{}", "the document: the member \"format\" is missing: not a Corvane export ..."},
        {R"({"format":["corvane-export"],"version":1,"buckets":[]})",
         "format: an array (1 element) is not \"corvane-export\": not a Corvane export ..."},
        {R"({"format":")" + big + R"(","version":1,"buckets":[]})",
         "format: a string of 1000 bytes is not \"corvane-export\": not a Corvane export ..."},
        {R"({"format":"corvane-export","version":"1","buckets":[]})",
         "version: \"1\" is not an export version this tool reads (1)"},
        {R"({"format":"corvane-export","version":1,"buckets":{}})",
         "buckets: an object (0 members) is not an array of buckets"},
        {head + "null]}", "buckets[0]: null is not a bucket (an object with \"name\" and \"values\")"},
        {head + R"({"name":"/a"}]})", "buckets[0]: the member \"values\" is missing"},
        {head + R"({"name":true,"values":[]}]})",
         "buckets[0].name: true is not a text (a JSON string or {\"utf16\": \"...\"})"},
        {head + R"({"name":"","values":[]}]})", "buckets[0].name: \"\" is not a bucket name in normal form"},
        {head + R"({"name":"a//b/","values":[]}]})",
         "buckets[0].name: \"a//b/\" is not a bucket name in normal form (that is \"/a/b\")"},
        {head + R"({"name":{"utf16":"002f002f"},"values":[]}]})",
         "buckets[0].name: an object (1 member) is not a bucket name in normal form (that is \"/\")"},
        {head + R"({"name":"/a","values":[[]]}]})",
         "buckets[0].values[0]: an array (0 elements) is not a value (an object with ..."},
        {head + R"({"name":"/a","values":[{"key":"k","type":"int8"}]}]})",
         "buckets[0].values[0]: the member \"value\" is missing"},
        {pair(R"("key":"","type":"int8","value":1)"), "buckets[0].values[0].key: a key must not be empty"},
        {pair(R"("type":")" + big + R"(","value":1)"),
         "buckets[0].values[0].type: a string of 1000 bytes is not a type (one of bool ..."},
        {pair(R"("type":"uint8[]","value":[1,256])"), "buckets[0].values[0].value[1]: 256 does not fit uint8"},
        {pair(R"("type":"int32","value":[)" + big + "])"), "buckets[0].values[0].value[0]: the text is not JSON: ..."},
        {pair(R"("type":"bool","value":{"a":1,"b":2})"),
         "buckets[0].values[0].value: an object (2 members) is not a bool"},
        {pair(R"("type":"float32","value":"NaN:0x7f80000g")"),
         "buckets[0].values[0].value: \"NaN:0x7f80000g\" is not a NaN's bits in hex"},
        {pair(R"("type":"string[]","value":["a",{"utf16":"d8"}])"),
         "buckets[0].values[0].value[1]: an object (1 member) is not a text (a JSON string or {\"utf16\": \"...\"})"},
        {pair(R"("type":"ansistring","value":{"hex":"0g"})"),
         "buckets[0].values[0].value: an object (1 member) is not a narrow string (a JSON string or {\"hex\": ..."},
        {pair(R"("type":"digest","value":")" + big + "\""),
         "buckets[0].values[0].value: a string of 1000 bytes is not 64 hex digits"},
        {pair(R"("type":"int8[]","value":5)"),
         "buckets[0].values[0].value: 5 is not an array, as the value of a int8[] is"},
    };
    for (const RefusedText& c : cases) {
        const std::string shown = c.text.size() > 200 ? c.text.substr(0, 200) + "..." : c.text;
        try {
            parseDocument(c.text);
            ADD_FAILURE() << "accepted " << shown;
        } catch (const ValueError& error) {
            const std::string message = error.what();
            // Only the very end counts: a message ending in "...\"})" is still compared whole.
            const bool prefix = c.message.size() > 3 && c.message.compare(c.message.size() - 3, 3, "...") == 0;
            // rfind from position 0 can match only at the start, so 0 means that the message
            // begins with the expected text.
            if (prefix)
                EXPECT_EQ(0u, message.rfind(c.message.substr(0, c.message.size() - 3), 0)) << shown << "\n" << message;
            else
                EXPECT_EQ(c.message, message) << shown;
            // Checked for prefix cases too, whose tails are not compared; a message that quoted
            // the 1000-byte string in full would fail here.
            EXPECT_LT(message.size(), 300u) << shown;
            EXPECT_EQ(std::string::npos, message.find('\n')) << shown;
        }
    }
}

}  // namespace
#endif
