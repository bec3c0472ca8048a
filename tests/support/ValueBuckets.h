// Buckets of a chosen size for the tests of the store file's size limit.
//
// Header-only.
#pragma once

#include <cstdint>

#include "Bucket.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"

namespace corvane_test {

// A new bucket `name` of `count` int32 values, under the keys "keyAA",
// "keyBA", ... (the i-th holds i).
inline zemlo::dovel::SmartPtr<zemlo::corvane::IBucket> bucketOfValues(const wchar_t* name, int32_t count) {
    zemlo::dovel::SmartPtr<zemlo::corvane::IBucket> bucket(new zemlo::corvane::Bucket(zemlo::dovel::WStr(name), true));
    zemlo::dovel::StatusChain status;
    for (int32_t i = 0; i < count; ++i) {
        zemlo::dovel::WStr key(L"key");
        key += static_cast<wchar_t>(L'A' + i % 26);
        key += static_cast<wchar_t>(L'A' + i / 26);
        bucket->storeValueAtKey(key, i, status, true);
    }
    return bucket;
}

}  // namespace corvane_test
