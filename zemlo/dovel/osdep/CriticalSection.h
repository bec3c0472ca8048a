// Recursive in-process locks.
//
// MutexImpl is the record behind every lock of the library: a recursive,
// priority-inheriting mutex with its owner and depth. CriticalSection owns one
// MutexImpl; CriticalSection::Guard enters it for the length of a scope and
// leaves it on every path out, exceptions included.
//
// A thread may enter a section it already holds; it must leave it as often as
// it entered. Only the holding thread can release a lock. Every refusal of
// the system is reported as a PosixError. All operations are thread-safe.
//
// A robust MutexImpl (the named locks' kind) survives a holder that ends
// without releasing it: the next acquire() takes it over, with a depth of 1,
// and says so; the ended thread's holds are gone, which the epoch shows (it
// changes with every takeover). In a forked child only the forking thread
// exists: reinitialiseInChild() gives the child a lock of its own in the
// state that thread left it, and a lock another thread held counts as left
// by an ended holder.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "zemlo/dovel/DLLAlloc.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class MutexImpl : public DLLAlloced {
public:
    // How acquire() went.
    enum class Taken {
        kBusy,             // not waiting, and another live thread holds it
        kTaken,            // free, or already the caller's
        kFromEndedHolder,  // taken over from a holder that ended holding it
    };

    // Creates the mutex, robust when `robust`; throws PosixError when the
    // system refuses.
    explicit MutexImpl(bool robust = false);
    // Requires: no thread holds the lock.
    ~MutexImpl();
    MutexImpl(const MutexImpl&) = delete;
    MutexImpl& operator=(const MutexImpl&) = delete;

    // Takes the lock when it is free, already held by the calling thread or,
    // for a robust lock, left by a holder that ended (then with depth 1 and
    // a new epoch); waits for another holder when `wait`, and otherwise
    // returns kBusy at once. Throws PosixError, without taking it, when the
    // system refuses.
    Taken acquire(bool wait);
    // acquire(true), for a caller that need not know how.
    void lock() { acquire(true); }
    // acquire(false): false when kBusy.
    bool tryLock() { return acquire(false) != Taken::kBusy; }
    // Releases one hold of the calling thread and returns true. Returns false
    // and changes nothing when the calling thread does not hold the lock.
    // Throws PosixError, still holding it, when the system refuses.
    bool unlock();

    // Whether the calling thread holds the lock; may be asked by any thread.
    bool heldByCaller() const { return pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()) != 0; }
    // The thread that holds the lock, 0 when free.
    pthread_t owner() const { return owner_.load(std::memory_order_relaxed); }
    // How often the holder has taken the lock. Read it only while holding
    // the lock or while no thread does.
    uint32_t depth() const { return depth_; }
    // Changes whenever the holds of a holder are taken away from it (a
    // takeover, or a fork that leaves the holder out); may be read by any
    // thread.
    uint32_t epoch() const { return epoch_.load(std::memory_order_acquire); }

    // Whether the system tells a robust lock's next taker that its holder
    // ended (the kernel's robust futex list). User-mode emulators lack it:
    // there a holder that ends leaves the lock held. Probed once.
    static bool endedHoldersDetected();

    // In a forked child, before anything else uses the lock: makes it a new
    // lock, held by the calling (forking) thread as often as that thread
    // held it, otherwise free. True when another thread held it: the next
    // acquire() then reports kFromEndedHolder. Requires: the only thread.
    bool reinitialiseInChild() noexcept;

private:
    // Initialises `semaphore_` as the constructor's arguments say, without
    // robustness where the system refuses it; the system's error number, 0
    // on success.
    int initialise() noexcept;
    int initialise(bool robust) noexcept;
    // Records the calling thread as the holder, once more.
    void recordHold() noexcept;

    pthread_mutex_t semaphore_;
    const bool robust_;
    // Written only by the holder; a thread can read its own id here only
    // while it holds the lock.
    std::atomic<pthread_t> owner_{0};
    uint32_t depth_ = 0;  // written only by the holder
    std::atomic<uint32_t> epoch_{0};  // written only by the holder
    // Set in a forked child when another thread held the lock; read and
    // cleared by the next holder.
    bool abandoned_ = false;
};

class CriticalSection : public DLLAlloced {
public:
    CriticalSection() : impl_(new MutexImpl) {}
    ~CriticalSection() { delete impl_; }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Throws PosixError, without entering, when the system refuses.
    void enter() { impl_->lock(); }
    // False at once when another thread holds the section; throws PosixError
    // when the system refuses.
    bool tryEnter() { return impl_->tryLock(); }
    // Requires: the calling thread holds the section. Throws PosixError when
    // it does not or when the system refuses; the section stays as it was.
    void leave();
    // In a forked child (see MutexImpl): the section as the forking thread
    // left it. Requires: the only thread.
    void reinitialiseInChild() noexcept { impl_->reinitialiseInChild(); }

    // Holds the section from construction to destruction. A section that
    // its guard cannot leave ends the process (std::terminate): it would
    // otherwise stay held for good.
    class Guard {
    public:
        explicit Guard(CriticalSection& section) : section_(section) { section_.enter(); }
        ~Guard() { section_.leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CriticalSection& section_;
    };

private:
    MutexImpl* impl_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
