// The bridge between the library's values and strings and the tool's own
// forms (ValueData, UTF-16 in std::u16string, bytes in std::string).
//
// Runs under the caller's registry objects' own locking; the functions keep
// nothing.
#pragma once

#include <string>

#include "Corvane.h"
#include "BucketData.h"
#include "ValueData.h"

namespace corvane_tool {

// The code units of a wide string, and back.
std::u16string fromWStr(const zemlo::dovel::WStr& text);
zemlo::dovel::WStr toWStr(const std::u16string& units);
// The bytes of a narrow string, and back.
std::string fromAStr(const zemlo::dovel::AStr& text);
zemlo::dovel::AStr toAStr(const std::string& bytes);

// The 32 bytes of a digest.
std::vector<uint8_t> digestBytes(const zemlo::corvane::Digest& digest);

// Everything `value` holds. Throws ToolError (registry failure) when a
// getter fails; a kNOTSET value gives a ValueData of type kNOTSET.
ValueData readValue(const zemlo::corvane::IBucketValue& value);

// The name and every pair of `bucket`, in key order.
BucketData readBucket(zemlo::corvane::IBucket& bucket);

// Stores `value` under `key` with overwrite, as the bucket's typed store of
// that kind. Returns what the store returned; failures are in `status`.
bool storeValue(zemlo::corvane::IBucket& bucket, const zemlo::dovel::WStr& key, const ValueData& value,
                zemlo::dovel::StatusChain& status);

}  // namespace corvane_tool
