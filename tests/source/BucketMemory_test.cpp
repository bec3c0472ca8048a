// The memory a bucket reports (what the caches budget with) against what its
// heap blocks really occupy, measured with the allocator's own statistics.
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <string>
#include <vector>

#include "Bucket.h"
#include "zemlo/dovel/StringBase.h"

using namespace zemlo::corvane;
using zemlo::dovel::AStr;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

namespace {

using BucketPtr = SmartPtr<IBucket>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// These sanitizers replace malloc, so the C library's statistics would not see the buckets'
// blocks.
constexpr bool k_HeapIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in an inner #if because a preprocessor without __has_feature could not
// parse it, even behind a defined() check in the same condition.
constexpr bool k_HeapIsMeasurable = false;
#else
constexpr bool k_HeapIsMeasurable = true;
#endif
#else
constexpr bool k_HeapIsMeasurable = true;
#endif

// Bytes in blocks now in use, as the allocator counts them. Only the difference between two calls
// means anything here, since the test program has allocations of its own.
size_t heapInUse() { return mallinfo2().uordblks; }

std::vector<uint8_t> recordOf(const BucketPtr& bucket) {
    // The buffer gets its full size first, because serialize writes through a raw pointer up to
    // the given end and cannot grow the vector.
    std::vector<uint8_t> bytes(bucket->serializationSize());
    uint8_t* out = bytes.data();
    bucket->serialize(out, bytes.data() + bytes.size());
    return bytes;
}

}  // namespace

// Buckets as the read cache holds them (read from their records): the figure
// is within 30% of the heap they occupy, measured over many buckets so that
// the allocator's caches of freed blocks do not count.
TEST(BucketMemory, ReportedUseMatchesTheHeap) {
    if (!k_HeapIsMeasurable) GTEST_SKIP() << "the sanitizer's allocator keeps its own accounts";
    // The cases differ in what dominates the memory: the bare bucket, small mixed values, one
    // large block, many pairs, and arrays with child references. An estimate that is off for one
    // kind shows up in its own case.
    static const struct {
        const char* what;
        std::function<void(IBucket&)> fill;
    } cases[] = {
        {"no pairs", [](IBucket&) {}},
        {"ten mixed values",
         [](IBucket& b) {
             StatusChain s;
             b.storeValueAtKey(WStr("counter"), int32_t(7), s, true);
             b.storeValueAtKey(WStr("name"), WStr("device-00042"), s, true);
             b.storeValueAtKey(WStr("enabled"), true, s, true);
             b.storeValueAtKey(WStr("gain"), 42.5, s, true);
             b.storeValueAtKey(WStr("serial"), int64_t(42000000294), s, true);
             b.storeValueAtKey(WStr("address"), AStr("192.168.10.17"), s, true);
             b.storeValueAtKey(WStr("port"), uint16_t(4042), s, true);
             b.storeValueAtKey(WStr("mask"), uint32_t(0xFFFFFF00u), s, true);
             b.storeValueAtKey(WStr("scale"), 1.25f, s, true);
             b.storeValueAtKey(WStr("label"), WStr("pump station north"), s, true);
         }},
        {"a 1 KiB blob",
         [](IBucket& b) {
             StatusChain s;
             std::vector<uint8_t> blob(1024, 0x5A);
             b.storeValueAtKey(WStr("calibration"), blob.data(), 1024, true, s, true);
         }},
        {"200 integers",
         [](IBucket& b) {
             StatusChain s;
             for (int i = 0; i < 200; ++i) b.storeValueAtKey(WStr(std::to_string(i).c_str()), int32_t(i), s, true);
         }},
        {"string arrays and child references",
         [](IBucket& b) {
             StatusChain s;
             const WStr wide[] = {WStr("alpha"), WStr("beta"), WStr("a longer third element")};
             const AStr narrow[] = {AStr("x"), AStr("yz")};
             b.storeValueAtKey(WStr("wide"), wide, 3, s, true);
             b.storeValueAtKey(WStr("narrow"), narrow, 2, s, true);
             for (const char* child : {"c1", "c2", "c3"}) b.createChildBucketReference(WStr(child), s, true);
         }},
    };
    // The sum over 300 buckets is compared, so a small one-time allocation hardly changes the
    // result.
    constexpr int kBuckets = 300;
    for (const auto& c : cases) {
        // The model is only a source for the record. It is built before the measurement starts and
        // does not count in it.
        BucketPtr model(new Bucket(WStr("/bench/g007/b00712"), true));
        c.fill(*model);
        const std::vector<uint8_t> record = recordOf(model);
        std::vector<BucketPtr> buckets;
        // Reserved before the first reading, so the vector's own array is left out and does not
        // grow during the loop.
        buckets.reserve(kBuckets);
        const size_t before = heapInUse();
        uint64_t reported = 0;
        for (int i = 0; i < kBuckets; ++i) {
            Bucket* raw = new Bucket();
            // The SmartPtr takes the bucket over at once and keeps it allocated until the second
            // reading; `raw` stays usable beside it.
            buckets.emplace_back(raw);
            // Set anew for each bucket, so every one is read from the start of the same record.
            const uint8_t* in = record.data();
            raw->deserialize(in, record.data() + record.size());
            reported += raw->getMemUsage();
        }
        const double measured = static_cast<double>(heapInUse() - before);
        // The tolerance follows the measured value: with 300000 bytes on the heap, a reported sum
        // from 210000 to 390000 passes. An estimate that is too high fails just like one that is
        // too low.
        EXPECT_NEAR(static_cast<double>(reported), measured, 0.3 * measured)
            << c.what << ": " << reported / kBuckets << " reported, " << measured / kBuckets << " on the heap";
    }
}
