// Fuzz target: the tool's reading of an import document (parseDocument) and
// the buckets the import makes of it.
//
// Any text either reads as a list of buckets or is refused with ValueError;
// nothing else may escape but std::bad_alloc. Every document that reads must
// also store: each bucket takes each of its pairs without a failure, since
// the import checks the whole document before it opens the store. The
// buckets so made export to a document that reads back to exactly them.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "Bucket.h"
#include "ExportDocument.h"
#include "FuzzSupport.h"
#include "RegistryValues.h"

using corvane_tool::BucketData;
using zemlo::corvane::Bucket;
using zemlo::corvane::IBucket;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;

namespace {

bool sameBuckets(const std::vector<BucketData>& a, const std::vector<BucketData>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].pairs != b[i].pairs) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<BucketData> documentBuckets;
    try {
        documentBuckets = corvane_tool::parseDocument(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const corvane_tool::ValueError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }

    std::vector<BucketData> stored;
    for (const BucketData& data : documentBuckets) {
        SmartPtr<IBucket> bucket(new Bucket(corvane_tool::toWStr(data.name), true));
        for (const auto& pair : data.pairs) {
            StatusChain status;
            try {
                corvane_tool::storeValue(*bucket, corvane_tool::toWStr(pair.first), pair.second, status);
            } catch (...) {
                corvane_fuzz::fail("a value of an accepted document cannot be stored");
            }
            corvane_fuzz::require(status.isNotFatal(), "a value of an accepted document is refused by its bucket");
        }
        stored.push_back(corvane_tool::readBucket(*bucket));
    }

    std::vector<BucketData> again;
    try {
        again = corvane_tool::parseDocument(corvane_tool::documentToJson(stored).dump());
    } catch (...) {
        corvane_fuzz::fail("an export of imported buckets does not read back");
    }
    corvane_fuzz::require(sameBuckets(stored, again), "an export of imported buckets reads back different buckets");
    return 0;
}
