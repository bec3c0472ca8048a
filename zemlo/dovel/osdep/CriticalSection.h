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
    // Creates the mutex; throws PosixError when the system refuses.
    MutexImpl();
    // Requires: no thread holds the lock.
    ~MutexImpl();
    MutexImpl(const MutexImpl&) = delete;
    MutexImpl& operator=(const MutexImpl&) = delete;

    // Waits until the lock is free or already held by the calling thread,
    // then takes it. Throws PosixError, without taking it, when the system
    // refuses.
    void lock();
    // Takes the lock and returns true when it is free or already held by the
    // calling thread; returns false at once when another thread holds it.
    // Throws PosixError, without taking it, when the system refuses.
    bool tryLock();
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

private:
    pthread_mutex_t semaphore_;
    // Written only by the holder; a thread can read its own id here only
    // while it holds the lock.
    std::atomic<pthread_t> owner_{0};
    uint32_t depth_ = 0;  // written only by the holder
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
