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
// the name's entry stays in the table.
//
// A thread that ends while a live handle still holds the lock through it
// leaves the lock to be taken over: the next lock() or tryLock() through any
// handle takes it and reports kFromEndedHolder, and unlock() or the
// destruction of that handle, on any thread, releases it. The ended thread's
// holds are then gone for good (holdsTakenAway()). This needs a system that
// reports ended holders (MutexImpl::endedHoldersDetected()); under user-mode
// emulation the lock stays held instead. A child forked while a
// thread holds the lock keeps the holds of the forking thread, the only one
// it has; a lock held by any other thread is in the child as if that thread
// had ended.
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
    // How a lock was taken.
    enum class Takeover {
        kNone,
        // Its holder had ended holding it (or, in a forked child, was a
        // thread the child does not have); that holder's holds are gone.
        kFromEndedHolder,
    };

    // Joins the lock named `name`, creating it when no other handle of that
    // name exists. Throws PosixError when the lock cannot be created.
    explicit Mutex(const WStr& name);
    // Releases or hands over the holds taken through this handle (above),
    // then leaves the lock; the last handle of a name destroys it.
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits until no other live thread holds the lock, then takes it; says
    // whether it was taken over. Throws PosixError, without taking it, when
    // the system refuses.
    Takeover lock();
    // Takes the lock when no other live thread holds it and returns true,
    // writing to `takeover` (when not null) how; otherwise returns false at
    // once. Throws PosixError, without taking it, when the system refuses.
    bool tryLock(Takeover* takeover = nullptr);
    // Releases one hold that the calling thread took through this handle
    // and returns true. When the holds of this handle belong to a thread
    // that ended holding them, releases the lock from them instead, and
    // returns true. Returns false and changes nothing otherwise: the
    // calling thread holds nothing through it, or a live thread does.
    // Throws PosixError, still holding the lock, when the system refuses.
    bool unlock();
    // When the holds of this handle belong to a thread that ended holding
    // them, takes the lock over for the calling thread, which then holds it
    // once through this handle, and returns true. False, changing nothing,
    // otherwise. Throws PosixError when the system refuses.
    bool reclaim();
    // Whether the holds taken through this handle were taken away: their
    // thread ended and another took the lock over. One or two loads; may
    // be asked on any thread.
    bool holdsTakenAway() const;

private:
    struct Record;
    friend class HandedHolds;

    Record* record_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
