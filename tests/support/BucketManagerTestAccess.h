// The tests' window on a BucketManager's private state: its caches, store,
// lock state, callback library and startup diagnostic. BucketManager names
// this class its friend; only test programs include this header.
//
// Stateless; each call has the thread-safety of the member it reaches.
#pragma once

#include "BucketCache.h"
#include "BucketManager.h"
#include "BucketUpdateCache.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

namespace zemlo {
namespace corvane {

class BucketManagerTestAccess {
public:
    static BucketCache* readCache(BucketManager& m) { return m.cache; }
    static BucketUpdateCache* pending(BucketManager& m) { return m.updateCache; }
    static IBucketStore* store(BucketManager& m) { return m.store; }
    // Whether a lock() of `m` waits for the registry mutex.
    static bool waiting(BucketManager& m) {
        dovel::osdep::CriticalSection::Guard hold(m.guard);
        return m.lockWaiting;
    }
    static bool loadCallbackLibrary(BucketManager& m, dovel::StatusChain& status) {
        return m.loadCallbackLibrary(status);
    }
    static bool hasLibrary(const BucketManager& m) { return m.callbackLibrary != nullptr; }
    static bool callbacksLoaded(const BucketManager& m) { return m.callbacksLoaded; }
    static void runStartupDiagnostic(BucketManager& m) { m.runStartupDiagnostic(); }
};

}  // namespace corvane
}  // namespace zemlo
