// ICorvane: the library object, the client's way into the registry.
//
// There is one library object per process at a time. GetInterface hands it
// out; its one operation, initialize, builds a bucket manager for a store
// folder, and every other registry object is reached through that manager.
// The library object keeps a reference to the manager of its last initialize
// until the next one or its own destruction.
//
// Ownership: reference counted. GetInterface returns the object without a
// reference; the caller takes one by holding it in a SmartPtr<ICorvane>. When
// the last reference is released the object goes (with the manager it held)
// and the next GetInterface creates a new one.
//
// Thread safety: the reference count and the creation in GetInterface are
// serialised by one process-wide section; initialize may be called from any
// thread, also concurrently.
#pragma once

#include <cstdint>

#include "IBucketManager.h"
#include "zemlo/dovel/Export.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

class ICorvane : public dovel::RefCountedInterface<ICorvane> {
public:
    // Builds a bucket manager for `storeLocation` (empty: the default store
    // folder) and returns it; the library object keeps a reference to it too,
    // in place of the manager of an earlier call, which stays usable for
    // whoever still holds it. The manager is returned even when its
    // construction failed: `status` then holds the construction's code and
    // the manager's operations fail. With a failed incoming status nothing
    // is created and the result is empty; when the manager cannot be
    // allocated, kOutOfMemory and an empty result. Exceptions raised while
    // the manager is constructed (see BucketManager) reach the caller.
    virtual dovel::SmartPtr<IBucketManager> initialize(const dovel::WStr& storeLocation,
                                                       dovel::StatusChain& status) = 0;

protected:
    virtual ~ICorvane() = default;
};

namespace publicInterface {

// The library object for interface version 1, created on first use; every
// call returns the same object while it exists. The result carries no
// reference. The incoming status is not consulted: it becomes 0 on success,
// kWrongInterfaceVersion (null result) for another version, kNoLibraryObject
// (null result) when the object cannot be created.
CORVANE_EXPORT ICorvane* GetInterface(uint32_t version, dovel::StatusChain& status);

}  // namespace publicInterface
}  // namespace corvane
}  // namespace zemlo
