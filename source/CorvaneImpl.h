// CorvaneImpl: the registry's implementation of ICorvane.
//
// At most one object exists at a time; theLibrary points to it (null when
// there is none). Its reference count is kept under instanceMutex, which
// also serialises the creation in GetInterface and the destruction, so that
// GetInterface never hands out an object that is being destroyed. The
// object holds the manager of the last initialize.
//
// Thread safety: the count is guarded by instanceMutex; the held manager by
// the object's own section, taken only to exchange it, never while a manager
// is constructed or destroyed.
#pragma once

#include "ICorvane.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

namespace zemlo {
namespace corvane {

class BucketManager;

namespace publicInterface {

class CorvaneImpl : public dovel::RefCountedImplementationEx<ICorvane, dovel::RefCountedCriticalSectionPolicy> {
public:
    // An object with count 0 holding no manager. Throws PosixError when its
    // section cannot be created, std::bad_alloc when memory runs out.
    CorvaneImpl();
    // Releases the held manager and clears theLibrary. Runs inside
    // instanceMutex (from release()).
    ~CorvaneImpl() override;
    CorvaneImpl(const CorvaneImpl&) = delete;
    CorvaneImpl& operator=(const CorvaneImpl&) = delete;

    dovel::SmartPtr<IBucketManager> initialize(const dovel::WStr& storeLocation,
                                               dovel::StatusChain& status) override;

    // The library object, null when none exists. Read and written only
    // inside instanceMutex.
    static CorvaneImpl* theLibrary;
    // Lives from library load to library unload.
    static dovel::osdep::CriticalSection instanceMutex;

private:
    // The manager just created by initialize, while it is being stored in
    // `manager`; null otherwise. Guarded by managerGuard.
    BucketManager* newManager;
    // The manager of the last initialize. Guarded by managerGuard.
    dovel::SmartPtr<IBucketManager> manager;
    dovel::osdep::CriticalSection managerGuard;
};

}  // namespace publicInterface
}  // namespace corvane
}  // namespace zemlo
