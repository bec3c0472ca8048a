// The callback library of BucketManager: loading it during construction,
// calling its post-commit callback and unloading it.
//
// The library is named by the option "CallbackDLLName". It is code that the
// manager runs, and its name comes from a file in a shared temporary folder,
// so it is loaded only when its file is a regular file owned by the
// effective user or by root and writable by nobody else. A name without "/"
// would let the system loader search its own folders for a file other than
// the one checked, so such a name is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "BucketManager.h"
#include "ExceptionStatus.h"
#include "Options.h"
#include "StatusCodes.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/SharedLibrary.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::SharedLibrary;

namespace {

const char k_PreInitCallbackName[] = "CorvanePreInitCallback";
const char k_PostCommitCallbackName[] = "CorvanePostCommitCallback";

// Whether the file at `path` (links followed, as the loader follows them) may
// be loaded: a regular file owned by the effective user or root, not writable
// by group or others.
bool libraryFileIsTrusted(const WStr& path) {
    const AStr narrowPath(path);
    if (narrowPath.find('/') == AStr::npos) return false;
    dovel::osdep::FileSystemOps& ops = dovel::osdep::fileSystemOps();
    const int fd = ops.open(narrowPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat info;
    const bool trusted = ops.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                         (info.st_uid == geteuid() || info.st_uid == 0) &&
                         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    ops.close(fd);
    return trusted;
}

}  // namespace

bool BucketManager::loadCallbackLibrary(StatusChain& status) {
    const WStr name = Options::entryText(Options::kCallbackDLLName);
    if (name.empty()) return true;
    try {
        const WStr path = SharedLibrary::normalizePath(name);
        if (libraryFileIsTrusted(path)) callbackLibrary = new SharedLibrary(path, true, false);
        if (callbackLibrary != nullptr && callbackLibrary->isLoaded()) {
            void* preInit = callbackLibrary->getFunctionPointer(AStr(k_PreInitCallbackName), true);
            void* postCommit = callbackLibrary->getFunctionPointer(AStr(k_PostCommitCallbackName), true);
            if (preInit != nullptr && postCommit != nullptr) {
                preInitCallback = reinterpret_cast<CallbackFunction>(preInit);
                postCommitCallback = reinterpret_cast<CallbackFunction>(postCommit);
                const AStr location(storeLocation);
                preInitCallback(location.c_str());
                callbacksLoaded = true;
                return true;
            }
        }
        status.setCode(kCallbackLibraryFailed);
    } catch (const dovel::osdep::OSException&) {
        setStatusFromCurrentException(status, kOSError);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    }
    // A library that is not used is not kept loaded.
    preInitCallback = nullptr;
    postCommitCallback = nullptr;
    delete callbackLibrary;
    callbackLibrary = nullptr;
    return false;
}

void BucketManager::callPostCommitCallback() {
    if (!callbacksLoaded || postCommitCallback == nullptr) return;
    const AStr location(storeLocation);
    postCommitCallback(location.c_str());
}

void BucketManager::unloadCallbackLibrary() {
    delete callbackLibrary;
    callbackLibrary = nullptr;
    callbacksLoaded = false;
    preInitCallback = nullptr;
    postCommitCallback = nullptr;
}

}  // namespace corvane
}  // namespace zemlo
