// SharedLibrary: a loadable module, loaded at construction and unloaded at
// destruction.
//
// The path is normalised once at construction: when its last component (the
// text after the last "/") is not empty and holds no ".", ".out" is appended.
// A module that cannot be loaded leaves the object not loaded without an
// exception; the caller tests isLoaded(). getFunctionPointer() searches the
// loaded module (with its dependencies), or every loaded module when this
// object holds none.
//
// An object is not synchronised: load() and unload() must not race with
// other calls on the same object. getFunctionPointer() may be called from any
// thread.
#pragma once

#include <cstdint>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class SharedLibrary : public DLLAlloced {
public:
    // Normalises `path`, keeps the two options (loading does not consult
    // them) and calls load().
    SharedLibrary(const WStr& path, bool option1, bool option2);
    // Calls unload().
    virtual ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Unloads the module when one is loaded; otherwise does nothing.
    virtual void unload();
    // Loads the module at the path and keeps its handle; an empty path does
    // nothing. A module that cannot be loaded leaves the handle 0.
    virtual void load();

    bool isLoaded() const { return handle_ != 0; }
    const WStr& path() const { return path_; }
    bool option1() const { return option1_; }
    bool option2() const { return option2_; }

    // Looks `name` up in this object's module, or among the symbols of every
    // loaded module when it holds none. Found: its
    // value. Not found: null when `optional` is true; otherwise throws
    // PosixError "SharedLibrary::getFunctionPointer failed" with code 0.
    void* getFunctionPointer(const AStr& name, bool optional) const;
    void* getFunctionPointer(const WStr& name, bool optional) const;

    // `path` with ".out" appended when its last component is not empty and
    // holds no "."; otherwise `path` unchanged.
    static WStr normalizePath(const WStr& path);

private:
    WStr path_;
    uintptr_t handle_;
    bool option1_;
    bool option2_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
