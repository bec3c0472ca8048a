#include "ExportDocument.h"

namespace corvane_tool {

namespace {

const char k_Format[] = "corvane-export";
constexpr int k_Version = 1;

BucketData bucketFromJson(const Json& json) {
    if (!json.is_object() || !json.contains("name") || !json.contains("values") || !json["values"].is_array())
        throw ValueError("a bucket must be an object with \"name\" and a \"values\" array");
    BucketData bucket;
    bucket.name = wideFromJson(json["name"]);
    if (bucket.name.empty()) throw ValueError("a bucket name must not be empty");
    for (const Json& pair : json["values"]) {
        std::u16string key;
        ValueData value;
        pairFromJson(pair, key, value);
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
    if (!document.is_object() || document.value("format", std::string()) != k_Format)
        throw ValueError(std::string("not a Corvane export (expected \"format\": \"") + k_Format + "\")");
    if (!document.contains("version") || document["version"] != k_Version)
        throw ValueError("unsupported export version (this tool reads version 1)");
    if (!document.contains("buckets") || !document["buckets"].is_array())
        throw ValueError("the export has no \"buckets\" array");
    std::vector<BucketData> buckets;
    for (const Json& bucket : document["buckets"]) buckets.push_back(bucketFromJson(bucket));
    return buckets;
}

}  // namespace corvane_tool
