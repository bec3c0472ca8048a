#include "zemlo/dovel/osdep/SharedLibrary.h"

#include <dlfcn.h>

#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

WStr SharedLibrary::normalizePath(const WStr& path) {
    const uint32_t n = path.length();
    if (n == 0) return path;
    uint32_t start = n;
    while (start > 0 && path[start - 1] != L'/') --start;
    if (start == n) return path;  // ends with "/"
    for (uint32_t i = start; i < n; ++i)
        if (path[i] == L'.') return path;
    return path + L".out";
}

SharedLibrary::SharedLibrary(const WStr& path, bool option1, bool option2)
    : path_(normalizePath(path)), handle_(0), option1_(option1), option2_(option2) {
    load();
}

SharedLibrary::~SharedLibrary() { unload(); }

void SharedLibrary::load() {
    if (path_.empty()) return;
    const AStr narrowPath(path_);
    handle_ = reinterpret_cast<uintptr_t>(dlopen(narrowPath.c_str(), RTLD_NOW | RTLD_GLOBAL));
}

void SharedLibrary::unload() {
    if (handle_ == 0) return;
    dlclose(reinterpret_cast<void*>(handle_));
    handle_ = 0;
}

void* SharedLibrary::getFunctionPointer(const AStr& name, bool optional) const {
    // A symbol may legitimately have the value null, so "not found" is told
    // by dlerror(), cleared first.
    // A loaded module is searched through its own handle (its symbols and
    // those of its dependencies): a global lookup would find the same name in
    // an earlier module and call the wrong library, and it pins the module so
    // that it can never be unloaded.
    dlerror();
    void* scope = handle_ != 0 ? reinterpret_cast<void*>(handle_) : RTLD_DEFAULT;
    void* value = dlsym(scope, name.c_str());
    if (value == nullptr && dlerror() != nullptr) {
        if (optional) return nullptr;
        throw PosixError("SharedLibrary::getFunctionPointer failed", 0);
    }
    return value;
}

void* SharedLibrary::getFunctionPointer(const WStr& name, bool optional) const {
    return getFunctionPointer(AStr(name), optional);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
