// Bucket collections: put and replace, lookups by name and digest, deletes,
// iteration with handles, the collection record and its bad forms.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Bucket.h"
#include "BucketCase.h"
#include "StatusCodes.h"
#include "support/RegistryTestSupport.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"

using namespace zemlo::corvane;
using corvane_test::hexBytes;
using corvane_test::parseHex;
using corvane_test::recordOf;
using zemlo::dovel::AStr;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
namespace exception = zemlo::dovel::exception;

namespace {

using BucketPtr = SmartPtr<IBucket>;
using CasePtr = SmartPtr<IBucketCase>;
using Bytes = std::vector<uint8_t>;

// The characters are copied into the result before the temporary AStr is destroyed, so the caller
// never holds a pointer into it.
std::string narrow(const WStr& text) { return AStr(text).c_str(); }

// A value of 0 stores nothing, so the bucket stays without values; any other number goes under
// "v".
BucketPtr makeBucket(const char* name, int32_t value = 0) {
    BucketPtr bucket(new Bucket(WStr(name), true));
    StatusChain status;
    if (value != 0) bucket->storeValueAtKey(WStr("v"), value, status, false);
    return bucket;
}

// Reads `bytes` into a new collection; the whole record must be consumed.
CasePtr readRecord(const Bytes& bytes) { return corvane_test::readRecordAs<BucketCase, CasePtr>(bytes); }

// Full names in iteration order, joined by ",".
std::string namesOf(const CasePtr& collection) {
    std::string names;
    // Each call walks with its own handle and frees it, so concurrent callers do not move each
    // other's position. The status is not looked at: if another thread changes the collection, the
    // walk ends early and the names gathered so far are returned.
    int32_t handle = collection->allocateIteratorHandle();
    StatusChain status;
    for (BucketPtr b = collection->getFirstBucket(handle); b; b = collection->getNextBucket(handle, status)) {
        if (!names.empty()) names += ",";
        names += narrow(b->getFullName());
    }
    collection->freeIteratorHandle(handle);
    return names;
}

// Exposes the recorded sizes and counts the clear() calls, as the caches do.
class ProbeCase : public BucketCase {
public:
    void clear() override {
        // Counting in the override reveals whether the base class clears through a virtual call. A
        // derived cache needs that to reset its own state when a record is read.
        ++clears;
        BucketCase::clear();
    }
    // Gives 0 for a name that is not in the table.
    uint32_t recordedSize(const char* name) {
        const Index found = table_.find(WStr(name));
        return found == kNone ? 0 : table_.at(found).size;
    }
    // The entries that a lookup by their digest finds.
    size_t digestEntries() const {
        size_t found = 0;
        // An entry counts only if looking up its own digest leads back to the same index. One
        // whose digest is missing or leads elsewhere is left out.
        table_.forEach([this, &found](Index i) { found += table_.find(table_.at(i).key) == i ? 1 : 0; });
        return found;
    }
    int clears = 0;
};

const char k_Root7[] = "01 00 00 00 07 00 00 00 01 00 00 00 2F 00 00 00 00";

}  // namespace

TEST(BucketCase, PutReplaceAndLookups) {
    static const struct {
        const char* what;
        bool replace;
        int32_t code;
        int32_t valueAfter;
    } cases[] = {
        {"without replace", false, kBucketExists, 1},
        {"with replace", true, 0, 2},
    };
    for (const auto& c : cases) {
        CasePtr collection(new BucketCase());
        StatusChain status;
        // The two names differ only in case and so compete for one entry; the lookups below use a
        // third spelling.
        BucketPtr first = makeBucket("/A/b", 1);
        BucketPtr second = makeBucket("/a/B", 2);
        collection->putBucket(first, false, status);
        ASSERT_STATUS(status, 0);
        collection->putBucket(second, c.replace, status);
        EXPECT_STATUS(status, c.code) << c.what;
        EXPECT_EQ(collection->getNumBuckets(), 1u) << c.what;
        BucketPtr byName = collection->getBucket(WStr("/a/b"));
        BucketPtr byDigest = collection->getBucket(Digest(WStr("/a/b")));
        ASSERT_TRUE(byName) << c.what;
        EXPECT_EQ(byName, byDigest) << c.what;
        EXPECT_EQ(byName, c.replace ? second : first) << c.what;  // the same object, not a copy
        // A fresh status is needed because `status` still holds the refusal in the first case.
        StatusChain s;
        EXPECT_EQ(byName->getBucketValue(WStr("v"), s)->getInt32Value(s), c.valueAfter) << c.what;
    }
}

TEST(BucketCase, DeleteAndCount) {
    ProbeCase* probe = new ProbeCase();
    // The smart pointer owns the probe. The raw pointer gives access to members the interface
    // lacks and is valid only while `collection` lives.
    CasePtr collection(probe);
    StatusChain status;
    for (const char* name : {"/x", "/a", "/M"}) collection->putBucket(makeBucket(name), false, status);
    // The order ignores case while the stored spelling is kept. By character code /M would come
    // before /a.
    EXPECT_EQ(namesOf(collection), "/a,/M,/x");
    EXPECT_FALSE(collection->deleteBucket(WStr("/b")));
    EXPECT_EQ(collection->getNumBuckets(), 3u);
    EXPECT_TRUE(collection->deleteBucket(WStr("/m")));
    EXPECT_EQ(collection->getNumBuckets(), 2u);
    EXPECT_EQ(probe->digestEntries(), 2u);
    EXPECT_FALSE(collection->bucketExists(WStr("/M")));
    EXPECT_TRUE(collection->bucketExists(WStr("/X")));
    EXPECT_FALSE(collection->getBucket(Digest(WStr("/M"))));
    collection->clear();
    EXPECT_EQ(collection->getNumBuckets(), 0u);
    EXPECT_EQ(probe->digestEntries(), 0u);
}

TEST(BucketCase, RecordsMemoryUse) {
    ProbeCase* probe = new ProbeCase();
    CasePtr collection(probe);
    BucketPtr bucket = makeBucket("/a", 5);
    const uint32_t usage = static_cast<Bucket*>(bucket.get())->getMemUsage();
    StatusChain status;
    collection->putBucket(bucket, false, status);
    EXPECT_EQ(probe->recordedSize("/A"), usage);
    // Measured when put, not refreshed by later changes.
    bucket->storeValueAtKey(WStr("more"), int32_t(1), status, false);
    EXPECT_EQ(probe->recordedSize("/a"), usage);
}

TEST(BucketCase, IterationHandles) {
    CasePtr collection(new BucketCase());
    StatusChain status;
    int32_t zero = 0;
    int32_t handle = collection->allocateIteratorHandle();
    EXPECT_EQ(handle, 2);
    // On an empty collection this starts no walk, so the next call reports an invalid handle
    // rather than a plain end.
    EXPECT_FALSE(collection->getFirstBucket(handle));  // empty
    EXPECT_FALSE(collection->getNextBucket(handle, status));
    EXPECT_STATUS(status, kInvalidIteratorHandle);
    status.clear();

    collection->putBucket(makeBucket("/b"), false, status);
    collection->putBucket(makeBucket("/a"), false, status);
    EXPECT_FALSE(collection->getFirstBucket(zero));
    ASSERT_TRUE(collection->getFirstBucket(handle));
    // Allocating a second handle in mid-walk must not disturb the first, which goes on to /b.
    EXPECT_EQ(collection->allocateIteratorHandle(), 3);
    EXPECT_EQ(narrow(collection->getNextBucket(handle, status)->getFullName()), "/b");
    EXPECT_FALSE(collection->getNextBucket(handle, status));
    // Asking again after the end returns nothing and is no error, unlike a handle without a walk.
    EXPECT_FALSE(collection->getNextBucket(handle, status));
    EXPECT_STATUS(status, 0);

    static const struct {
        const char* what;
        void (*change)(IBucketCase&);
    } changes[] = {
        {"put", [](IBucketCase& c) { StatusChain s; c.putBucket(makeBucket("/c"), false, s); }},
        {"replace", [](IBucketCase& c) { StatusChain s; c.putBucket(makeBucket("/C"), true, s); }},
        {"delete", [](IBucketCase& c) { c.deleteBucket(WStr("/c")); }},
        {"clear", [](IBucketCase& c) { c.clear(); }},
    };
    // The order of the changes matters: "put" adds /c, "replace" swaps it under the spelling /C,
    // "delete" removes it and "clear" empties the rest, so each one really alters the collection.
    for (const auto& c : changes) {
        StatusChain s;
        // Restarting on the same handle lifts the invalidation left by the previous round.
        ASSERT_TRUE(collection->getFirstBucket(handle)) << c.what;
        c.change(*collection);
        EXPECT_FALSE(collection->getNextBucket(handle, s)) << c.what;
        EXPECT_STATUS(s, kIterationInvalidated) << c.what;
        s.clear();
        EXPECT_FALSE(collection->getNextBucket(handle, s)) << c.what << ": until restarted";
        EXPECT_STATUS(s, kIterationInvalidated) << c.what;
        // Once the collection is empty, there is no first bucket from which another round could
        // start.
        if (collection->getNumBuckets() == 0) break;
    }
    // A refused put changes nothing and leaves walks valid.
    collection->putBucket(makeBucket("/a"), false, status);
    ASSERT_TRUE(collection->getFirstBucket(handle));
    collection->putBucket(makeBucket("/A"), false, status);
    EXPECT_STATUS(status, kBucketExists);
    status.clear();
    // /a is the only bucket, so this is the normal end of the walk with status 0; an invalidated
    // walk would have set kIterationInvalidated.
    EXPECT_FALSE(collection->getNextBucket(handle, status));
    EXPECT_STATUS(status, 0);
    status.setCode(kOutOfMemory);
    EXPECT_FALSE(collection->getNextBucket(handle, status));
    EXPECT_TRUE(collection->freeIteratorHandle(handle));
    EXPECT_FALSE(collection->freeIteratorHandle(handle));
}

TEST(BucketCase, RecordsAreTheLiteralBytes) {
    CasePtr two(new BucketCase());
    StatusChain status;
    // Put in descending name order, so the expected bytes show that buckets are written by name
    // and not by insertion.
    two->putBucket(makeBucket("/b"), false, status);
    two->putBucket(makeBucket("/A"), false, status);
    static const struct {
        const char* what;
        CasePtr collection;
        std::string bytes;
    } cases[] = {
        {"empty", CasePtr(new BucketCase()), "01 00 00 00 00 00 00 00"},
        {"one bucket", readRecord(parseHex(std::string("01 00 00 00 01 00 00 00 ") + k_Root7)),
         std::string("01 00 00 00 01 00 00 00 ") + k_Root7},
        {"name order", two,
         "01 00 00 00 02 00 00 00 "
         "01 00 00 00 00 00 00 00 02 00 00 00 2F 41 00 00 00 00 "
         "01 00 00 00 00 00 00 00 02 00 00 00 2F 62 00 00 00 00"},
    };
    for (const auto& c : cases) {
        Bytes expected = parseHex(c.bytes);
        EXPECT_EQ(c.collection->serializationSize(), expected.size()) << c.what;
        EXPECT_EQ(hexBytes(recordOf(c.collection)), hexBytes(expected)) << c.what;
    }
    EXPECT_EQ(readRecord(parseHex("01 00 00 00 00 00 00 00"))->getNumBuckets(), 0u);
    EXPECT_EQ(narrow(readRecord(recordOf(two))->getBucket(WStr("/b"))->getFullName()), "/b");

    // One byte too short and filled with 0x55. The unchanged pattern afterwards shows that the
    // size is checked before the first byte is written.
    Bytes small(two->serializationSize() - 1, 0x55);
    uint8_t* cursor = small.data();
    EXPECT_THROW(two->serialize(cursor, small.data() + small.size()), exception::BufferOverflow);
    EXPECT_EQ(hexBytes(small), hexBytes(Bytes(small.size(), 0x55)));
}

TEST(BucketCase, ReadingKeepsTheFirstOfEqualNames) {
    // /a with version 1, then /A with version 2.
    Bytes bytes = parseHex(
        "09 00 00 00 02 00 00 00 "
        "01 00 00 00 01 00 00 00 02 00 00 00 2F 61 00 00 00 00 "
        "01 00 00 00 02 00 00 00 02 00 00 00 2F 41 00 00 00 00");
    ProbeCase* probe = new ProbeCase();
    CasePtr collection(probe);
    StatusChain status;
    collection->putBucket(makeBucket("/old"), false, status);
    // A number that was never allocated works here: getFirstBucket starts a walk under it, which
    // is why the last check reports an invalidated walk and not an invalid handle.
    int32_t handle = 5;
    collection->getFirstBucket(handle);
    const uint8_t* cursor = bytes.data();
    collection->deserialize(cursor, bytes.data() + bytes.size());
    EXPECT_EQ(probe->clears, 1);  // through the virtual slot
    EXPECT_EQ(namesOf(collection), "/a");
    EXPECT_EQ(collection->getBucket(Digest(WStr("/A")))->getVersion(), 1u);
    // The entry that was kept must still be reachable by its digest after the duplicate was
    // dropped.
    EXPECT_EQ(probe->digestEntries(), 1u);
    BucketPtr read = collection->getBucket(WStr("/a"));
    // Reading measures the bucket and records its size just as a put does.
    EXPECT_EQ(probe->recordedSize("/a"), static_cast<Bucket*>(read.get())->getMemUsage());
    EXPECT_FALSE(collection->getNextBucket(handle, status));
    EXPECT_STATUS(status, kIterationInvalidated);
}

TEST(BucketCase, BadRecordsThrow) {
    CasePtr source(new BucketCase());
    StatusChain status;
    // A non-ASCII name, a number, a string and a second bucket make the cuts below fall into many
    // kinds of field.
    BucketPtr rich = makeBucket("/r\xE9", 7);
    rich->storeValueAtKey(WStr("s"), AStr("text"), status, false);
    source->putBucket(rich, false, status);
    source->putBucket(makeBucket("/second", 3), false, status);
    const Bytes full = recordOf(source);
    // Stops one byte short of the full length, because the complete record is valid and would not
    // throw.
    for (size_t length = 0; length < full.size(); ++length) {
        // Copies exactly `length` bytes, so reading too far would leave the buffer instead of
        // quietly finding the rest of the record.
        Bytes prefix(full.begin(), full.begin() + length);
        CasePtr collection(new BucketCase());
        const uint8_t* cursor = prefix.data();
        EXPECT_THROW(collection->deserialize(cursor, prefix.data() + prefix.size()), exception::DeserializationError)
            << "cut at " << length << " of " << full.size();
    }
    static const struct {
        const char* what;
        const char* bytes;
    } cases[] = {
        {"count beyond the input", "01 00 00 00 02 00 00 00 01 00 00 00 07 00 00 00 01 00 00 00 2F 00 00 00 00"},
        {"count of 2^32-1", "01 00 00 00 FF FF FF FF 01 00 00 00 07 00 00 00 01 00 00 00 2F 00 00 00 00"},
        {"header cut", "01 00 00 00 00 00"},
    };
    // A huge count must end in the same exception as a slightly wrong one, so it cannot be taken
    // at face value for an allocation.
    for (const auto& c : cases) {
        Bytes bytes = parseHex(c.bytes);
        CasePtr collection(new BucketCase());
        const uint8_t* cursor = bytes.data();
        EXPECT_THROW(collection->deserialize(cursor, bytes.data() + bytes.size()), exception::DeserializationError)
            << c.what;
    }
    CasePtr collection(new BucketCase());
    // Null as both start and end is an empty input, which lacks even the header.
    const uint8_t* null = nullptr;
    EXPECT_THROW(collection->deserialize(null, null), exception::DeserializationError);
}

TEST(BucketCase, ConcurrentPutsAndWalks) {
    CasePtr collection(new BucketCase());
    constexpr int kThreads = 4;
    constexpr int kBuckets = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&collection, t] {
            for (int i = 0; i < kBuckets; ++i) {
                // The thread number in the name makes all names distinct, so no put is refused and
                // the final count is 4 × 100 = 400.
                std::string name = "/t" + std::to_string(t) + "/" + std::to_string(i);
                StatusChain status;
                collection->putBucket(makeBucket(name.c_str()), false, status);
                EXPECT_STATUS(status, 0);
                // The result is ignored. The walk is there to run against the puts of other
                // threads, which may cut it short.
                namesOf(collection);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(collection->getNumBuckets(), static_cast<uint32_t>(kThreads * kBuckets));
}
