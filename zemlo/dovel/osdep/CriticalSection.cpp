#include "zemlo/dovel/osdep/CriticalSection.h"

#include <cassert>
#include <cerrno>
#include <thread>

#include "zemlo/dovel/osdep/OSException.h"

#if defined(__SANITIZE_THREAD__)
#define CORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_TSAN 1
#endif
#endif
#ifdef CORVANE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

// ThreadSanitizer carries the forking thread's holds into the child, and a
// lock made anew there does not end them in its eyes: they are given back
// first, so that it sees only the holds the child takes again.
void forgetHoldsForSanitizer(pthread_mutex_t* mutex) noexcept {
#ifdef CORVANE_TSAN
    __tsan_mutex_pre_unlock(mutex, __tsan_mutex_recursive_unlock);
    __tsan_mutex_post_unlock(mutex, __tsan_mutex_recursive_unlock);
#else
    (void)mutex;
#endif
}

}  // namespace

MutexImpl::MutexImpl(bool robust) : robust_(robust) {
    if (const int err = initialise()) throwPosixError("pthread_mutex_init", err);
}

int MutexImpl::initialise() noexcept {
    const int err = initialise(robust_);
    // A system without robust locks gets a lock as before, which a holder
    // that ends leaves held (endedHoldersDetected() tells).
    return err != 0 && robust_ ? initialise(false) : err;
}

int MutexImpl::initialise(bool robust) noexcept {
    pthread_mutexattr_t attr;
    if (const int err = pthread_mutexattr_init(&attr)) return err;
    int err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (err == 0 && robust) err = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (err != 0) {
        pthread_mutexattr_destroy(&attr);
        return err;
    }
    // Priority inheritance stands in for the target's inversion-safe semaphore.
    // Builds for user-mode emulation leave it out: a big-endian guest's
    // priority-inheritance futex holds the owner's thread id in guest byte
    // order, which a little-endian host kernel misreads.
#ifndef CORVANE_NO_PRIORITY_INHERITANCE
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
#endif
    err = pthread_mutex_init(&semaphore_, &attr);
    if (err != 0) {
        // Some systems lack priority inheritance; recursion is what matters.
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        err = pthread_mutex_init(&semaphore_, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return err;
}

MutexImpl::~MutexImpl() {
    const int err = pthread_mutex_destroy(&semaphore_);
    assert(err == 0 && "a lock destroyed while held");
    (void)err;
}

void MutexImpl::recordHold() noexcept {
    ++depth_;
    owner_.store(pthread_self(), std::memory_order_relaxed);
}

MutexImpl::Taken MutexImpl::acquire(bool wait) {
    const int err = wait ? pthread_mutex_lock(&semaphore_) : pthread_mutex_trylock(&semaphore_);
    if (err == EBUSY && !wait) return Taken::kBusy;
    if (err == EOWNERDEAD) {
        // The holder ended holding it: the system hands it over once, held
        // once by the caller, and it stays usable only once marked so.
        if (const int consistent = pthread_mutex_consistent(&semaphore_)) {
            pthread_mutex_unlock(&semaphore_);
            throwPosixError("pthread_mutex_consistent", consistent);
        }
        depth_ = 1;
        owner_.store(pthread_self(), std::memory_order_relaxed);
        epoch_.fetch_add(1, std::memory_order_acq_rel);
        abandoned_ = false;
        return Taken::kFromEndedHolder;
    }
    if (err != 0) throwPosixError(wait ? "pthread_mutex_lock" : "pthread_mutex_trylock", err);
    recordHold();
    if (abandoned_) {
        abandoned_ = false;
        return Taken::kFromEndedHolder;
    }
    return Taken::kTaken;
}

bool MutexImpl::endedHoldersDetected() {
    static const bool detected = [] {
        // Left held for good when the system cannot tell: never destroyed.
        static MutexImpl* const probe = new MutexImpl(true);
        std::thread([] { probe->lock(); }).join();
        if (!probe->tryLock()) return false;
        probe->unlock();
        return true;
    }();
    return detected;
}

bool MutexImpl::reinitialiseInChild() noexcept {
    const bool mine = heldByCaller();
    const uint32_t depth = mine ? depth_ : 0;
    const bool abandoned = !mine && owner_.load(std::memory_order_relaxed) != 0;
    // The parent's lock word names threads of the parent: start afresh.
    if (mine) forgetHoldsForSanitizer(&semaphore_);
    depth_ = 0;
    owner_.store(0, std::memory_order_relaxed);
    if (initialise() != 0) return abandoned;
    for (uint32_t i = 0; i < depth; ++i) {
        if (pthread_mutex_lock(&semaphore_) != 0) break;
        recordHold();
    }
    if (abandoned) {
        epoch_.fetch_add(1, std::memory_order_acq_rel);
        abandoned_ = true;
    }
    return abandoned;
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
