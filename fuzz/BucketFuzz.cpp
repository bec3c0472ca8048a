// Fuzz target: the bucket record reader (Bucket::deserialize).
//
// Any input either reads as a bucket or throws one of the foundation's
// exceptions (or std::bad_alloc). A bucket that was read carries its name's
// digest, dumps as text, writes exactly serializationSize() bytes, and that
// record reads back to a bucket writing the same bytes.
#include <cstddef>
#include <cstdint>
#include <new>

#include "Bucket.h"
#include "Digest.h"
#include "FuzzSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/SmartPtr.h"

using zemlo::corvane::Bucket;
using zemlo::dovel::SmartPtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    SmartPtr<Bucket> bucket(new Bucket());
    const uint8_t* cursor = data;
    try {
        bucket->deserialize(cursor, data + size);
    } catch (const zemlo::dovel::exception::Exception&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    corvane_fuzz::require(cursor >= data && cursor <= data + size, "the read went past its input");
    corvane_fuzz::require(bucket->getDigest() == zemlo::corvane::Digest(bucket->getFullName()),
                          "a bucket read does not carry its name's digest");
    bucket->dumpText();
    bucket->getMemUsage();
    SmartPtr<Bucket> again(new Bucket());
    corvane_fuzz::requireStableRecord(*bucket, *again);
    return 0;
}
