/*
 * Converts buckets to the JSON tree of an export and back. Writing nests documentToJson over
 * bucketToJson over pairToJson and checks nothing itself; reading walks down the same levels and
 * throws at the first element that does not fit. Each level extends the JsonPath it was given by a
 * member or an index, so a refusal names the exact element. Checks run from the outside in,
 * because each one makes the next lookup valid.
 */
#include "ExportDocument.h"

#include "BucketName.h"
#include "JsonReader.h"
#include "TextCodec.h"

namespace corvane_tool {

namespace {

const char k_Format[] = "corvane-export";
constexpr int k_Version = 1;

BucketData bucketFromJson(const Json& json, const JsonPath& at) {
    if (!json.is_object()) refuse(at, describe(json) + " is not a bucket (an object with \"name\" and \"values\")");
    const Json& name = requiredMember(json, "name", at);
    const Json& values = requiredMember(json, "values", at);
    BucketData bucket;
    bucket.name = wideFromJson(name, at.member("name"));
    // A name under any other spelling would be stored where no command
    // finds it ("///" even makes the root a child of itself).
    if (!isNormalBucketName(bucket.name)) {
        std::string reason = describe(name) + " is not a bucket name in normal form";
        // An empty name is not passed to normalBucketName; it simply gets no suggestion.
        const std::u16string normal = bucket.name.empty() ? std::u16string() : normalBucketName(bucket.name);
        // The suggestion is left out when the normal form is empty, is not valid UTF-16 or is
        // longer than 40 code units. The name is refused either way.
        if (!normal.empty() && isValidUtf16(normal) && normal.size() <= 40)
            reason += " (that is " + previewText(utf16ToUtf8(normal)) + ")";
        refuse(at.member("name"), reason);
    }
    if (!values.is_array()) refuse(at.member("values"), describe(values) + " is not an array of values");
    bucket.pairs.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::u16string key;
        ValueData value;
        // The temporary path made by member() lives until the end of this statement, so the index
        // step may point at it during the call. Kept in a variable, the index step would point at
        // a destroyed parent.
        pairFromJson(values[i], key, value, at.member("values").index(i));
        bucket.pairs.emplace_back(std::move(key), std::move(value));
    }
    return bucket;
}

}  // namespace

Json bucketToJson(const BucketData& bucket) {
    Json values = Json::array();
    for (const auto& pair : bucket.pairs) values.push_back(pairToJson(pair.first, pair.second));
    return Json{{"name", wideToJson(bucket.name)}, {"values", values}};
}

Json documentToJson(const std::vector<BucketData>& buckets) {
    Json list = Json::array();
    for (const BucketData& bucket : buckets) list.push_back(bucketToJson(bucket));
    return Json{{"format", k_Format}, {"version", k_Version}, {"buckets", list}};
}

std::vector<BucketData> documentFromJson(const Json& document) {
    const JsonPath root;
    const std::string notExport =
        std::string("not a Corvane export (an object with \"format\": \"") + k_Format + "\")";
    if (!document.is_object()) refuse(root, describe(document) + " is " + notExport);
    const auto format = document.find("format");
    if (format == document.end()) refuse(root, "the member \"format\" is missing: " + notExport);
    // The type test must come first: get_ref throws the library's own exception, not a ValueError,
    // when the element is no string.
    if (!format->is_string() || format->get_ref<const std::string&>() != k_Format)
        refuse(root.member("format"), describe(*format) + " is not \"" + k_Format + "\": " + notExport);
    const Json& version = requiredMember(document, "version", root);
    // JSON numbers compare by value, so 1.0 is accepted like 1, while the string "1" is refused.
    if (version != k_Version)
        refuse(root.member("version"), describe(version) + " is not an export version this tool reads (1)");
    const Json& list = requiredMember(document, "buckets", root);
    if (!list.is_array()) refuse(root.member("buckets"), describe(list) + " is not an array of buckets");
    std::vector<BucketData> buckets;
    buckets.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        buckets.push_back(bucketFromJson(list[i], root.member("buckets").index(i)));
    return buckets;
}

std::vector<BucketData> parseDocument(const std::string& text) { return documentFromJson(parseJson(text)); }

}  // namespace corvane_tool
