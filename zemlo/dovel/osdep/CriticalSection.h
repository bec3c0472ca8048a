// Recursive in-process locks.
//
// MutexImpl is the record behind every lock of the library: a recursive,
// priority-inheriting mutex with its owner and depth. CriticalSection owns one
// MutexImpl; CriticalSection::Guard enters it for the length of a scope and
// leaves it on every path out, exceptions included.
//
// A thread may enter a section it already holds; it must leave it as often as
// it entered. All operations are thread-safe.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "zemlo/dovel/DLLAlloc.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class MutexImpl : public DLLAlloced {
public:
    // Creates the mutex; throws PosixError when the system refuses.
    MutexImpl();
    ~MutexImpl();
    MutexImpl(const MutexImpl&) = delete;
    MutexImpl& operator=(const MutexImpl&) = delete;

    // Waits until the lock is free or already held by the calling thread.
    void lock();
    // Returns false at once when another thread holds the lock.
    bool tryLock();
    // Requires: the calling thread holds the lock.
    void unlock();

    // The thread that took the lock last, 0 when free.
    pthread_t owner() const { return owner_; }
    uint32_t depth() const { return depth_; }

private:
    pthread_mutex_t semaphore_;
    pthread_t owner_ = 0;
    uint32_t depth_ = 0;
};

class CriticalSection : public DLLAlloced {
public:
    CriticalSection() : impl_(new MutexImpl) {}
    ~CriticalSection() { delete impl_; }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { impl_->lock(); }
    bool tryEnter() { return impl_->tryLock(); }
    void leave() { impl_->unlock(); }

    // Holds the section from construction to destruction.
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
