/*
 * Keeps the one table that maps lock names to counted MutexImpl objects. instance() builds it once
 * and hands out counted references. addHandle and removeHandle bracket the life of an entry, and
 * find, countLock and countUnlock are valid only between them.
 */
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
    // The raw pointer does not own the table; the reference stored in LocalStaticPointer() keeps
    // it alive when no handle exists.
    MutexGlobalStatics* table = new MutexGlobalStatics;
    g_GlobalStaticsPtr = table;
    LocalStaticPointer() = table;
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
    // emplace leaves an existing entry untouched, so a count of 1 after the increment means that
    // the entry is new and still needs its MutexImpl.
    auto inserted = map_.emplace(name, Entry());
    Entry& entry = inserted.first->second;
    if (++entry.handleCount == 1) {
        try {
            entry.impl = new MutexImpl;
        } catch (...) {
            // Without this the name would keep a count of 1 and a null impl, and the next handle
            // would be given that null.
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
