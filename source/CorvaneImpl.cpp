/*
 * Creates the one library object on first request and lets it build bucket managers. GetInterface
 * checks the interface version, then finds or creates the object under instanceMutex. Each
 * initialize constructs a new manager first and only then exchanges it for the held one under
 * managerGuard. The last part exports a null-terminated table of version strings.
 */
#include "CorvaneImpl.h"

#include <new>
#include <utility>

#include "BucketManager.h"
#include "CorvaneVersion.h"
#include "StatusCodes.h"

namespace zemlo {
namespace corvane {
namespace publicInterface {

using dovel::SmartPtr;
using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

CorvaneImpl* CorvaneImpl::theLibrary = nullptr;
CriticalSection CorvaneImpl::instanceMutex;

CorvaneImpl::CorvaneImpl() : RefCountedImplementationEx(&instanceMutex), newManager(nullptr) {}

CorvaneImpl::~CorvaneImpl() {
    // Members are destroyed in reverse order of declaration, so managerGuard would go before
    // manager; the explicit reset releases the manager while the section still exists.
    manager.reset();
    theLibrary = nullptr;
}

SmartPtr<IBucketManager> CorvaneImpl::initialize(const WStr& storeLocation, StatusChain& status) {
    if (status.isFatal()) return SmartPtr<IBucketManager>();
    BucketManager* created = new (std::nothrow) BucketManager(storeLocation, status);
    if (created == nullptr) {
        status.setCode(kOutOfMemory);
        return SmartPtr<IBucketManager>();
    }
    // Taken before the exchange, so the caller keeps its own reference even if another initialize
    // replaces `manager` at once.
    SmartPtr<IBucketManager> result(created);
    SmartPtr<IBucketManager> previous;
    {
        CriticalSection::Guard hold(managerGuard);
        newManager = created;
        // Moved out first, since assigning over it could drop the last reference inside the
        // section.
        previous = std::move(manager);
        manager = result;
        newManager = nullptr;
    }
    // `previous` goes here, outside the section: its destruction may close a
    // store.
    return result;
}

ICorvane* GetInterface(uint32_t version, StatusChain& status) {
    status.setCode(kGenericFailure);
    if (version != 1) {
        status.setCode(kWrongInterfaceVersion);
        return nullptr;
    }
    CriticalSection::Guard hold(CorvaneImpl::instanceMutex);
    if (CorvaneImpl::theLibrary == nullptr) {
        // The nothrow form covers only a failed allocation; the constructor can still throw, and
        // both cases end in kNoLibraryObject.
        try {
            CorvaneImpl::theLibrary = new (std::nothrow) CorvaneImpl();
        } catch (...) {
            CorvaneImpl::theLibrary = nullptr;
        }
        if (CorvaneImpl::theLibrary == nullptr) {
            status.setCode(kNoLibraryObject);
            return nullptr;
        }
    }
    status.setCode(0);
    return CorvaneImpl::theLibrary;
}

}  // namespace publicInterface
}  // namespace corvane
}  // namespace zemlo

#ifdef NDEBUG
#define CORVANE_BUILD_KIND "release"
#else
#define CORVANE_BUILD_KIND "debug"
#endif

namespace {

// The strings and their terminating null; the accessor returns its address.
const char* const nZemloVersion_versionStringArray[] = {
    "nZemloVersion_CompanyName=Zemlo",
    "nZemloVersion_LegalCopyright=Copyright (C) Zemlo",
    "nZemloVersion_ProductName=Corvane",
    "nZemloVersion_OriginalFilename=libcorvane.so",
    "nZemloVersion_FileDescription=Corvane persistent hierarchical registry library",
    "nZemloVersion_ProductVersion=" CORVANE_VERSION_TEXT,
    "nZemloVersion_FileVersion=" CORVANE_VERSION_TEXT,
    "nZemloVersion_InternalName=corvane",
    "nZemloVersion_Comments=C++17 POSIX " CORVANE_BUILD_KIND " build",
    nullptr,
};

}  // namespace

extern "C" const char* const* nZemloVersion_ZEMLOCORVANE_getVersionStringArray() {
    return nZemloVersion_versionStringArray;
}
