#include "zemlo/dovel/osdep/CriticalSection.h"

#include <cassert>
#include <cerrno>

#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

MutexImpl::MutexImpl() {
    pthread_mutexattr_t attr;
    if (const int err = pthread_mutexattr_init(&attr)) throwPosixError("pthread_mutexattr_init", err);
    if (const int err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE)) {
        pthread_mutexattr_destroy(&attr);
        throwPosixError("pthread_mutexattr_settype", err);
    }
    // Priority inheritance stands in for the target's inversion-safe semaphore.
    // Builds for user-mode emulation leave it out: a big-endian guest's
    // priority-inheritance futex holds the owner's thread id in guest byte
    // order, which a little-endian host kernel misreads.
#ifndef CORVANE_NO_PRIORITY_INHERITANCE
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
#endif
    int err = pthread_mutex_init(&semaphore_, &attr);
    if (err != 0) {
        // Some systems lack priority inheritance; recursion is what matters.
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        err = pthread_mutex_init(&semaphore_, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    if (err != 0) throwPosixError("pthread_mutex_init", err);
}

MutexImpl::~MutexImpl() {
    const int err = pthread_mutex_destroy(&semaphore_);
    assert(err == 0 && "a lock destroyed while held");
    (void)err;
}

void MutexImpl::lock() {
    const int err = pthread_mutex_lock(&semaphore_);
    if (err != 0) throwPosixError("pthread_mutex_lock", err);
    ++depth_;
    owner_.store(pthread_self(), std::memory_order_relaxed);
}

bool MutexImpl::tryLock() {
    const int err = pthread_mutex_trylock(&semaphore_);
    if (err == EBUSY) return false;
    if (err != 0) throwPosixError("pthread_mutex_trylock", err);
    ++depth_;
    owner_.store(pthread_self(), std::memory_order_relaxed);
    return true;
}

bool MutexImpl::unlock() {
    // The system would refuse too (EPERM), but the bookkeeping must not
    // change first.
    if (!heldByCaller()) return false;
    const uint32_t depth = depth_;
    // Before the release: the next holder writes both.
    depth_ = depth - 1;
    if (depth == 1) owner_.store(0, std::memory_order_relaxed);
    const int err = pthread_mutex_unlock(&semaphore_);
    if (err != 0) {
        depth_ = depth;
        owner_.store(pthread_self(), std::memory_order_relaxed);
        throwPosixError("pthread_mutex_unlock", err);
    }
    return true;
}

void CriticalSection::leave() {
    if (!impl_->unlock()) throwPosixError("pthread_mutex_unlock", EPERM);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
