// MutexGlobalStatics: the process-wide table of named locks behind Mutex.
//
// The table maps a name (compared ignoring ASCII case) to an entry holding
// the number of Mutex handles that use the name, the number of lock calls
// not yet matched by an unlock, and the entry's MutexImpl. An entry and its
// MutexImpl exist from the first handle of a name to the destruction of the
// last one; a handle destroyed while held counts until its holds are
// released (Mutex.h). The table is created on first use and holds one
// reference of its own until process exit; every handle holds another, so it
// lives until both are gone.
//
// Every operation takes the table lock and is thread-safe. The table lock is
// never held while a caller waits for an entry's MutexImpl.
//
// Entries' MutexImpls are robust: a thread that ends holding one leaves it
// to be taken over (Mutex.h). Around fork() the table lock is held, so that
// the child finds the table whole; in the child every lock of the table is
// re-initialised as the forking thread left it, and the entries held by
// other threads, which the child does not have, count no locks.
#pragma once

#include <cstdint>
#include <map>

#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class MutexGlobalStatics
    : public RefCountedImplementation<RefCountedInterface<MutexGlobalStatics>, RefCountedThreadSafePolicy> {
public:
    struct Entry {
        uint32_t handleCount = 0;
        uint32_t lockCount = 0;
        MutexImpl* impl = nullptr;
    };

    // The process's table, created at the first call. Throws PosixError when
    // the system refuses the once-only creation.
    static SmartPtr<MutexGlobalStatics> instance();

    MutexGlobalStatics() = default;
    // Frees the entries still present, not their MutexImpls.
    ~MutexGlobalStatics() override;
    MutexGlobalStatics(const MutexGlobalStatics&) = delete;
    MutexGlobalStatics& operator=(const MutexGlobalStatics&) = delete;

    // Counts one more handle of `name`, creating the entry and its MutexImpl
    // for the first one. Returns the entry's MutexImpl. When the MutexImpl
    // cannot be created, throws and leaves the table as it was.
    MutexImpl* addHandle(const WStr& name);
    // Counts one handle less; the last one destroys the MutexImpl and removes
    // the entry. Requires: a handle of `name` exists.
    void removeHandle(const WStr& name);

    // The entry's MutexImpl. Requires: a handle of `name` exists.
    MutexImpl* find(const WStr& name);
    void countLock(const WStr& name);
    void countUnlock(const WStr& name);
    // After a takeover: the holds counted so far were the ended holder's.
    void forgetLocks(const WStr& name);

    // Copies the entry of `name` to `entry`; false when there is none.
    bool lookup(const WStr& name, Entry& entry);

    // The fork handlers of the process's table (pthread_atfork).
    static void beforeFork() noexcept;
    static void afterForkInParent() noexcept;
    static void afterForkInChild() noexcept;

private:
    Entry& entryOf(const WStr& name);
    void reinitialiseInChild() noexcept;

    CriticalSection tableLock_;
    std::map<WStr, Entry> map_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
