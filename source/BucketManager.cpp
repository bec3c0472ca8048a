// BucketManager: construction, reset, destruction and the store location.
#include "BucketManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "Bucket.h"
#include "BucketCache.h"
#include "BucketUpdateCache.h"
#include "ExceptionStatus.h"
#include "Options.h"
#include "SingleFileBucketStore.h"
#include "StatusCodes.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::Guid;
using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

const char gStoreLocation[] = "Corvane/";
const wchar_t wgStoreLocation[] = L"Corvane/";
const wchar_t udfRootFolderName[] = L"/";
const wchar_t kRegistryMutexName[] = L"__zemlo_corvane_BucketManager_lock__";

namespace {

// The default store folder lies in the shared temporary folder: only its
// owner may enter it.
const mode_t k_DefaultStoreFolderMode = 0700;

// Runs `step` and turns its exceptions into the construction's codes.
template <typename Step>
bool guardedStep(StatusChain& status, Step step) {
    try {
        return step();
    } catch (const dovel::exception::Exception&) {
        setStatusFromCurrentException(status, kOSError);
    } catch (...) {
        status.setCode(kUnexpectedException);
    }
    return false;
}

// Whether the default store folder may be used: the folder itself (not a
// symbolic link to one) is owned by the effective user or root, and no other
// user may write in it. Another local user could have made it first, to
// direct this process's writes; a folder shared with a group stays usable.
// Throws PosixError when the folder cannot be looked at.
bool defaultFolderIsTrusted(const WStr& folder) {
    dovel::AStr path(folder);
    // A trailing "/" would make the system follow a link in the last step.
    while (path.length() > 1 && path[path.length() - 1] == '/') path.resize(path.length() - 1);
    struct stat info;
    if (dovel::osdep::fileSystemOps().lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        dovel::osdep::throwPosixError(std::string("lstat ") + path.c_str(), error);
    }
    return S_ISDIR(info.st_mode) && (info.st_uid == geteuid() || info.st_uid == 0) && (info.st_mode & S_IWOTH) == 0;
}

}  // namespace

BucketManager::BucketManager(const WStr& location, StatusChain& status)
    : storeLocation(location),
      store(nullptr),
      cache(nullptr),
      updateCache(nullptr),
      registryMutex(WStr(kRegistryMutexName)),
      lockOwner(Guid::null()),
      inTransaction(false),
      lockWaiting(false),
      options(nullptr),
      callbackLibrary(nullptr),
      callbacksLoaded(false),
      preInitCallback(nullptr),
      postCommitCallback(nullptr) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (status.isFatal()) return;
    try {
        {
            // The reading and the cache limits taken from it form one step:
            // managers built on several threads at once take turns here. Later
            // steps read the table through its locking accessors.
            CriticalSection::Guard tableGuard(Options::tableLock());
            options = new (std::nothrow) Options(wgStoreLocation, status);
            if (options == nullptr) {
                status.setCode(kOutOfMemory);
                return;
            }
            const uint32_t readLimit = Options::readCacheLimitBytes();
            const uint32_t updateLimit = Options::updateCacheLimitBytes();
            cache = new (std::nothrow) BucketCache(readLimit);
            if (cache != nullptr) cache->addRef();
            updateCache = new (std::nothrow) BucketUpdateCache(updateLimit);
            if (updateCache != nullptr) updateCache->addRef();
            if (cache == nullptr || updateCache == nullptr) {
                status.setCode(kOutOfMemory);
                return;
            }
        }

        const bool located = guardedStep(status, [this, &status] {
            if (storeLocation.empty()) {
                storeLocation = defaultStoreLocation();
                // Only the default folder is ever created, never a given one.
                if (!dovel::osdep::fileExists(storeLocation))
                    dovel::osdep::createDirectories(storeLocation, k_DefaultStoreFolderMode);
                if (!defaultFolderIsTrusted(storeLocation)) {
                    setStatusWithDetail(status, kOSError,
                                        L"the default store folder is refused: it must be a folder owned by the "
                                        L"user or root that no other user may write");
                    return false;
                }
            }
            return true;
        });
        if (!located) return;
        const bool present = guardedStep(status, [this, &status] {
            if (dovel::osdep::directoryExists(storeLocation)) return true;
            status.setCode(kStoreLocationMissing);
            return false;
        });
        if (!present) return;

        if (!loadCallbackLibrary(status)) return;

        {
            store = new (std::nothrow) SingleFileBucketStore(storeLocation, options);
            if (store == nullptr) {
                status.setCode(kOutOfMemory);
                return;
            }
            store->open(0, status);
        }
        if (status.isFatal()) {
            dropStore();
            return;
        }

        if (!bringInRoot(status)) {
            // A manager without a root bucket would refuse every put: the
            // construction fails, and the manager keeps no store.
            dropStore();
            return;
        }
        runStartupDiagnostic();
    } catch (...) {
        // The exception leaves the constructor, so the destructor will not run.
        releaseOwned();
        throw;
    }
}

// The registry mutex, when held, is released afterwards, with the member.
BucketManager::~BucketManager() { releaseOwned(); }

void BucketManager::releaseOwned() {
    unloadCallbackLibrary();
    dropStore();
    if (cache != nullptr) {
        cache->clear();
        cache->release();
        cache = nullptr;
    }
    if (updateCache != nullptr) {
        // Pending changes are discarded, never committed.
        updateCache->clear();
        updateCache->release();
        updateCache = nullptr;
    }
    delete options;
    options = nullptr;
}

void BucketManager::dropStore() {
    if (store == nullptr) return;
    // The folder lock held to the end goes with the store: other processes
    // may write as soon as this manager is gone.
    if (!lockOwner.isNull()) store->unlockFolder();
    StatusChain local;
    store->close(local);
    delete store;
    store = nullptr;
}

WStr BucketManager::getStoreLocation() { return storeLocation; }

WStr BucketManager::defaultStoreLocation() {
    return dovel::osdep::combinePath(dovel::osdep::temporaryFolder(), WStr(wgStoreLocation));
}

void BucketManager::reset() {
    if (store == nullptr) return;
    // reset reports nothing: a root that cannot be made now is made by the
    // next put below it or the next construction.
    StatusChain local;
    bringInRoot(local);
}

bool BucketManager::bringInRoot(StatusChain& status) {
    {
        CriticalSection::Guard lockGuard(guard);
        cache->clear();
        updateCache->clear();
        if (cacheStoredRoot(status) || status.isFatal()) return status.isNotFatal();
    }
    return createRoot(status);
}

bool BucketManager::cacheStoredRoot(StatusChain& status) {
    BucketPtr root = store->readBucket(WStr(udfRootFolderName), status);
    if (!root) return false;
    // A fill that fails loses nothing: the store has the root.
    StatusChain filled;
    cache->putBucket(root, true, filled);
    return true;
}

bool BucketManager::createRoot(StatusChain& status) {
    // Under the registry lock, which brings the store up to the folder: a
    // root that another manager or process committed meanwhile is taken as
    // it is. An empty root committed over it would cut its children off.
    Guid token;
    bool wasInTransaction = false;
    bool heldAlready = false;
    {
        CriticalSection::Guard lockGuard(guard);
        heldAlready = !lockOwner.isNull();
        wasInTransaction = inTransaction;
    }
    if (!heldAlready && !takeLock(token, status, true)) {
        // Only another lock() of this manager, waiting, refuses without a code.
        if (status.isNotFatal()) status.setCode(kNotLockOwner);
        return false;
    }
    bool made = false;
    {
        CriticalSection::Guard lockGuard(guard);
        made = cacheStoredRoot(status);
        if (!made && status.isNotFatal()) made = commitNewRoot(status);
    }
    if (!heldAlready) {
        StatusChain local;
        unlock(token, local);
    }
    CriticalSection::Guard lockGuard(guard);
    inTransaction = wasInTransaction;
    return made;
}

bool BucketManager::commitNewRoot(StatusChain& status) {
    BucketPtr created;
    try {
        created = new Bucket(WStr(udfRootFolderName), true);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
    if (!putBucketInternal(created, IBucket::kReplaceAll, status)) return false;
    performCommit(status);
    return status.isNotFatal();
}

}  // namespace corvane
}  // namespace zemlo
