// Fuzz target: the value record reader (BucketValue::deserialize).
//
// Any input either reads as a value or throws one of the foundation's
// exceptions (a failed allocation too is a DeserializationError), leaving the
// value kNOTSET. A value that was read writes exactly serializationSize()
// bytes, and that record reads back to a value writing the same bytes.
#include <cstddef>
#include <cstdint>

#include "BucketValue.h"
#include "FuzzSupport.h"
#include "zemlo/dovel/Exception.h"

using zemlo::corvane::BucketValue;
using zemlo::corvane::kNOTSET;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    BucketValue value;
    const uint8_t* cursor = data;
    try {
        value.deserialize(cursor, data + size);
    } catch (const zemlo::dovel::exception::Exception&) {
        corvane_fuzz::require(value.getValueType() == kNOTSET, "a failed read left a value behind");
        return 0;
    }
    corvane_fuzz::require(cursor >= data && cursor <= data + size, "the read went past its input");
    value.asString();
    value.getMemUsage();
    BucketValue again;
    corvane_fuzz::requireStableRecord(value, again);
    return 0;
}
