// Mutex: a named lock shared by the whole process.
//
// Every Mutex whose name equals another's, ignoring ASCII case, uses the same
// underlying lock (kept in MutexGlobalStatics), so a lock taken through one
// handle makes lock() through any handle of that name wait in every other
// thread. The lock is recursive for its owning thread.
//
// Holds belong to the handle they were taken through and to the thread that
// took them: unlock() releases one of the calling thread's holds through this
// handle, and only that thread can release them (the system refuses every
// other). A handle destroyed while it holds the lock releases its holds:
// at once when destroyed on the holding thread; otherwise it hands them to
// that thread, which releases them at its next lock(), tryLock() or unlock()
// of any named lock, or when it ends. Until then the lock stays held, and
// the name's entry stays in the table. A thread that ends while a live handle
// still holds the lock through it leaves the lock held.
//
// A handle may be used from any thread; the handle itself must outlive every
// call on it. Every refusal of the system is reported as a PosixError.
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
    // Releases or hands over the holds taken through this handle (above),
    // then leaves the lock; the last handle of a name destroys it.
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits until no other thread holds the lock, then takes it. Throws
    // PosixError, without taking it, when the system refuses.
    void lock();
    // Takes the lock when no other thread holds it and returns true;
    // otherwise returns false at once. Throws PosixError, without taking
    // it, when the system refuses.
    bool tryLock();
    // Releases one hold that the calling thread took through this handle
    // and returns true. Returns false and changes nothing when the calling
    // thread holds none through it. Throws PosixError, still holding the
    // lock, when the system refuses.
    bool unlock();

private:
    struct Record;
    friend class HandedHolds;

    Record* record_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
