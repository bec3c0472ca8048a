// Mutex: a named lock shared by the whole process.
//
// Every Mutex whose name equals another's, ignoring ASCII case, uses the same
// underlying lock (kept in MutexGlobalStatics), so a lock taken through one
// handle makes lock() through any handle of that name wait in every other
// thread. The lock is recursive for its owning thread, which must unlock it
// as often as it locked it.
//
// A handle may be used from any thread; the handle itself must outlive every
// call on it.
#pragma once

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/StringFwd.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class Mutex : public DLLAlloced {
public:
    // Joins the lock named `name`, creating it when no other handle of that
    // name exists. Throws PosixError when the lock cannot be created.
    explicit Mutex(const WStr& name);
    // Leaves the lock; the last handle of a name destroys it.
    // Requires: the lock is not held through this handle.
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits until no other thread holds the lock, then takes it.
    void lock();
    // Takes the lock when no other thread holds it and returns true;
    // otherwise returns false at once.
    bool tryLock();
    // Requires: the calling thread holds the lock.
    void unlock();

private:
    struct Record;
    Record* record_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
