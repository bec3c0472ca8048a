#include "zemlo/dovel/osdep/MutexGlobalStatics.h"

#include <pthread.h>

#include <cassert>

#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

MutexGlobalStatics* g_GlobalStaticsPtr = nullptr;
pthread_once_t onceControl = PTHREAD_ONCE_INIT;

// Holds the table's own reference from its creation until process exit: its
// first use, inside createGlobalStatics(), registers its destruction at exit.
SmartPtr<MutexGlobalStatics>& LocalStaticPointer() {
    static SmartPtr<MutexGlobalStatics> pointer;
    return pointer;
}

void createGlobalStatics() {
    MutexGlobalStatics* table = new MutexGlobalStatics;
    g_GlobalStaticsPtr = table;
    LocalStaticPointer() = table;
    // Without the handlers a child forked while a lock of the table is held
    // finds it held by a thread it does not have. Registration fails only
    // when memory runs out; the table then works as before in the parent.
    pthread_atfork(MutexGlobalStatics::beforeFork, MutexGlobalStatics::afterForkInParent,
                   MutexGlobalStatics::afterForkInChild);
}

}  // namespace

SmartPtr<MutexGlobalStatics> MutexGlobalStatics::instance() {
    // pthread_once returns its error number instead of setting errno, so the result is passed on
    // directly.
    if (const int err = pthread_once(&onceControl, createGlobalStatics)) throwPosixError("pthread_once", err);
    return SmartPtr<MutexGlobalStatics>(g_GlobalStaticsPtr);
}

MutexGlobalStatics::~MutexGlobalStatics() { map_.clear(); }

// Requires: the caller holds tableLock_, and keeps it while using the returned reference.
MutexGlobalStatics::Entry& MutexGlobalStatics::entryOf(const WStr& name) {
    auto found = map_.find(name);
    assert(found != map_.end());
    return found->second;
}

MutexImpl* MutexGlobalStatics::addHandle(const WStr& name) {
    CriticalSection::Guard guard(tableLock_);
    auto inserted = map_.emplace(name, Entry());
    Entry& entry = inserted.first->second;
    if (++entry.handleCount == 1) {
        try {
            entry.impl = new MutexImpl(true);
        } catch (...) {
            map_.erase(inserted.first);
            throw;
        }
    }
    return entry.impl;
}

void MutexGlobalStatics::removeHandle(const WStr& name) {
    CriticalSection::Guard guard(tableLock_);
    auto found = map_.find(name);
    assert(found != map_.end());
    if (--found->second.handleCount == 0) {
        // Deleted under the table lock, so no addHandle() can pick up the entry in between.
        delete found->second.impl;
        map_.erase(found);
    }
}

// The pointer is used after the table lock is released; the caller's own handle keeps it valid.
MutexImpl* MutexGlobalStatics::find(const WStr& name) {
    CriticalSection::Guard guard(tableLock_);
    return entryOf(name).impl;
}

void MutexGlobalStatics::countLock(const WStr& name) {
    CriticalSection::Guard guard(tableLock_);
    ++entryOf(name).lockCount;
}

void MutexGlobalStatics::countUnlock(const WStr& name) {
    CriticalSection::Guard guard(tableLock_);
    --entryOf(name).lockCount;
}

void MutexGlobalStatics::forgetLocks(const WStr& name) {
    CriticalSection::Guard guard(tableLock_);
    entryOf(name).lockCount = 0;
}

void MutexGlobalStatics::beforeFork() noexcept {
    if (g_GlobalStaticsPtr == nullptr) return;
    try {
        g_GlobalStaticsPtr->tableLock_.enter();
    } catch (...) {
        // Refused by the system: the fork goes on unguarded.
    }
}

void MutexGlobalStatics::afterForkInParent() noexcept {
    if (g_GlobalStaticsPtr == nullptr) return;
    try {
        g_GlobalStaticsPtr->tableLock_.leave();
    } catch (...) {
        // beforeFork() could not enter it.
    }
}

void MutexGlobalStatics::afterForkInChild() noexcept {
    if (g_GlobalStaticsPtr != nullptr) g_GlobalStaticsPtr->reinitialiseInChild();
}

// Only the forking thread runs here; it held the table lock (beforeFork()),
// so the map is whole and no other thread was changing it. The entries are
// taken again after the table lock is left: the table lock is never held
// while an entry's lock is taken.
void MutexGlobalStatics::reinitialiseInChild() noexcept {
    tableLock_.reinitialiseInChild();
    try {
        tableLock_.leave();
    } catch (...) {
        // Re-initialisation failed; nothing better can be done in a child.
    }
    for (auto& named : map_) {
        Entry& entry = named.second;
        if (entry.impl != nullptr && entry.impl->reinitialiseInChild()) entry.lockCount = 0;
    }
}

bool MutexGlobalStatics::lookup(const WStr& name, Entry& entry) {
    CriticalSection::Guard guard(tableLock_);
    auto found = map_.find(name);
    if (found == map_.end()) return false;
    // The copied impl pointer does not count as a handle and so does not keep the MutexImpl alive.
    // On a miss `entry` is left unchanged.
    entry = found->second;
    return true;
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
