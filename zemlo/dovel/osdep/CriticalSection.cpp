#include "zemlo/dovel/osdep/CriticalSection.h"

#include <cerrno>

#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

MutexImpl::MutexImpl() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Priority inheritance stands in for the target's inversion-safe semaphore.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    int err = pthread_mutex_init(&semaphore_, &attr);
    if (err != 0) {
        // Some systems lack priority inheritance; recursion is what matters.
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        err = pthread_mutex_init(&semaphore_, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    if (err != 0) throwPosixError("pthread_mutex_init", err);
}

MutexImpl::~MutexImpl() { pthread_mutex_destroy(&semaphore_); }

void MutexImpl::lock() {
    pthread_mutex_lock(&semaphore_);
    ++depth_;
    owner_ = pthread_self();
}

bool MutexImpl::tryLock() {
    if (pthread_mutex_trylock(&semaphore_) != 0) return false;
    ++depth_;
    owner_ = pthread_self();
    return true;
}

void MutexImpl::unlock() {
    if (--depth_ == 0) owner_ = 0;
    pthread_mutex_unlock(&semaphore_);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
