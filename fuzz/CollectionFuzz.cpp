// Fuzz target: the collection record reader (BucketCase::deserialize).
//
// Any input either reads as a collection or throws one of the foundation's
// exceptions (or std::bad_alloc). A collection that was read holds every
// bucket once, found by its name and by its digest, writes exactly
// serializationSize() bytes, and that record reads back to a collection
// writing the same bytes.
#include <cstddef>
#include <cstdint>
#include <new>

#include "BucketCase.h"
#include "FuzzSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/SmartPtr.h"

using zemlo::corvane::BucketCase;
using zemlo::corvane::IBucket;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;

namespace {

void requireConsistent(BucketCase& collection) {
    StatusChain status;
    int32_t handle = collection.allocateIteratorHandle();
    uint32_t seen = 0;
    for (SmartPtr<IBucket> bucket = collection.getFirstBucket(handle); bucket;
         bucket = collection.getNextBucket(handle, status)) {
        ++seen;
        corvane_fuzz::require(collection.getBucket(bucket->getFullName()) == bucket,
                              "a bucket of a collection is not found by its name");
        corvane_fuzz::require(collection.getBucket(bucket->getDigest()) == bucket,
                              "a bucket of a collection is not found by its digest");
    }
    collection.freeIteratorHandle(handle);
    corvane_fuzz::require(status.isNotFatal(), "iterating a collection that was read failed");
    corvane_fuzz::require(seen == collection.getNumBuckets(), "iteration and the bucket count disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    SmartPtr<BucketCase> collection(new BucketCase());
    const uint8_t* cursor = data;
    try {
        collection->deserialize(cursor, data + size);
    } catch (const zemlo::dovel::exception::Exception&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    corvane_fuzz::require(cursor >= data && cursor <= data + size, "the read went past its input");
    requireConsistent(*collection);
    SmartPtr<BucketCase> again(new BucketCase());
    corvane_fuzz::requireStableRecord(*collection, *again);
    return 0;
}
