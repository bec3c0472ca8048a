// One committed transaction through a bucket manager, as a client makes it:
// for the tests that need other commits to watch or to race against.
//
// Header-only.
#pragma once

#include <string>
#include <vector>

#include "IBucketManager.h"
#include "zemlo/dovel/Vector.h"

namespace corvane_test {

// Locks `manager`, puts `value` under "v" into each of `names` (created with
// their missing parents, merged over what is committed), deletes `deletes`,
// commits and unlocks. True when the commit succeeded. Names are ASCII.
inline bool commitValues(zemlo::corvane::IBucketManager& manager, const std::vector<std::string>& names,
                         int32_t value, const std::vector<std::string>& deletes = {}) {
    using zemlo::dovel::WStr;
    auto wide = [](const std::string& text) {
        WStr out;
        for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
        return out;
    };
    zemlo::dovel::StatusChain status;
    zemlo::dovel::Guid token;
    if (!manager.lock(token, status) || !manager.beginTransaction(token, status)) return false;
    for (const std::string& name : names) {
        zemlo::dovel::SmartPtr<zemlo::corvane::IBucket> bucket = manager.createBucket(wide(name), true, status, true);
        if (!bucket) break;
        bucket->storeValueAtKey(WStr(L"v"), value, status, true);
        manager.putBucket(bucket, zemlo::corvane::IBucket::kMergeOverwrite, token, status);
    }
    if (!deletes.empty()) {
        zemlo::dovel::Vector<WStr> gone;
        for (const std::string& name : deletes) gone.push_back(wide(name));
        manager.deleteBuckets(gone, token, status);
    }
    manager.commit(token, status);
    const bool done = status.isNotFatal();
    manager.unlock(token, status);
    return done;
}

}  // namespace corvane_test
