// BucketManager: the registry lock and transactions.
//
// States of one manager (lockOwner, inTransaction) and the operations that
// move between them; every other call leaves the state as it is:
//
//   state                      owner  txn    operation            -> state
//   Unlocked                   null   false  lock/tryLock         -> Locked
//                                            beginTransaction(null) -> Unlocked with transaction
//   Unlocked with transaction  null   true   commit(null)         -> Unlocked (nothing collected)
//                                            unlock(null)         -> Unlocked
//                                            lock/tryLock         -> In transaction
//   Locked                     token  false  beginTransaction(token) -> In transaction
//                                            unlock(token)        -> Unlocked
//   In transaction             token  true   commit(token)        -> Locked
//                                            unlock(token)        -> Unlocked (changes dropped)
//                                            unlock(other token)  -> In transaction (nothing changes)
//
// unlock with a token that does not hold the lock changes nothing: only the
// owner may end its transaction. Neither does unlock(token) on a thread other
// than the one that locked while that thread lives, nor one that the system
// refuses (kOSError): only the locking thread can release the registry mutex,
// and the manager stays locked until it has. reset empties the update cache
// without changing the state. A manager that goes away while locked releases
// the registry mutex (BucketManager.h).
//
// A locking thread that ends without unlocking leaves the registry mutex to
// be taken over (dovel::osdep::Mutex). Then:
//   Locked or In transaction   unlock(token), any thread  -> Unlocked
//                              lock/tryLock, any thread   -> Locked, new token,
//                                  kLockHolderEnded, changes dropped
//   (another manager took the mutex over)  any lock or
//                              transaction call           -> Unlocked first,
//                                  changes dropped, the old token refused
// Until that call (or the manager's release) the manager keeps its hold of
// the process's folder lock, so other processes wait for it meanwhile.
#include "BucketManager.h"

#include "BucketCache.h"
#include "BucketUpdateCache.h"
#include "ExceptionStatus.h"
#include "IBucketStore.h"
#include "StatusCodes.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace corvane {

using dovel::Guid;
using dovel::StatusChain;
using dovel::osdep::CriticalSection;
using dovel::osdep::Mutex;

namespace {

// Runs `step`, a call of the registry mutex, and gives its result; a refusal
// of the system sets kOSError and gives false.
template <typename Step>
bool mutexStep(StatusChain& status, Step step) {
    try {
        return step();
    } catch (const dovel::osdep::OSException&) {
        setStatusFromCurrentException(status, kOSError);
        return false;
    }
}

}  // namespace

bool BucketManager::tryLock(Guid& owner, StatusChain& status) { return takeLock(owner, status, false); }

bool BucketManager::lock(Guid& owner, StatusChain& status) { return takeLock(owner, status, true); }

bool BucketManager::takeLock(Guid& owner, StatusChain& status, bool wait) {
    if (!usable(status)) return false;
    Mutex::Takeover how = Mutex::Takeover::kNone;
    {
        CriticalSection::Guard lockGuard(guard);
        forgetLockTakenAway();
        // No nesting: a locked manager refuses every caller, the owner
        // included, and so does one whose lock is being waited for; only a
        // lock left by a locking thread that ended is taken over.
        if (lockWaiting) return false;
        if (!lockOwner.isNull()) return takeOverEndedLock(owner, status);
        if (!wait) {
            if (!mutexStep(status, [this, &how] { return registryMutex.tryLock(&how); })) return false;
            if (!takeFolderLock(false, status)) {
                StatusChain local;
                mutexStep(local, [this] { return registryMutex.unlock(); });
                return false;
            }
            grantLock(owner, how, status);
            return true;
        }
        lockWaiting = true;
    }
    // The wait happens outside `guard`: the holder of the registry lock may
    // need this manager meanwhile (to query it, or through a callback), and
    // would otherwise wait for us while we wait for it.
    bool taken = mutexStep(status, [this, &how] {
        how = registryMutex.lock();
        return true;
    });
    // Other processes are waited for outside `guard` too.
    if (taken && !takeFolderLock(true, status)) {
        StatusChain local;
        mutexStep(local, [this] { return registryMutex.unlock(); });
        taken = false;
    }
    CriticalSection::Guard lockGuard(guard);
    lockWaiting = false;
    if (!taken) return false;
    grantLock(owner, how, status);
    return true;
}

bool BucketManager::takeOverEndedLock(Guid& owner, StatusChain& status) {
    if (!mutexStep(status, [this] { return registryMutex.reclaim(); })) return false;
    // The folder lock stayed held all along: the store is up to date with
    // other processes. What the ended holder left uncommitted goes.
    inTransaction = false;
    updateCache->clear();
    grantLock(owner, Mutex::Takeover::kFromEndedHolder, status);
    return true;
}

void BucketManager::forgetLockTakenAway() {
    if (lockOwner.isNull() || !registryMutex.holdsTakenAway()) return;
    lockOwner.setNull();
    store->unlockFolder();
    inTransaction = false;
    updateCache->clear();
}

bool BucketManager::takeFolderLock(bool wait, StatusChain& status) {
    // The store's folder lock excludes other processes; taking it brings the
    // store up to their commits, whose buckets leave the read cache, so that
    // every put of this lock merges into what they committed.
    IBucketStore::Changes changes;
    if (!store->lockFolder(wait, changes, status)) return false;
    cache->dropBuckets(changes.all, changes.digests);
    return true;
}

void BucketManager::grantLock(Guid& owner, Mutex::Takeover how, StatusChain& status) {
    // GUIDs are made only under `guard`.
    const Guid token;
    lockOwner = token;
    owner = token;
    if (how == Mutex::Takeover::kFromEndedHolder) status.setCode(kLockHolderEnded);
}

// A release: it acts whatever `status` holds, so that a sequence of calls
// sharing one status, one of which failed, still gives the lock back. A
// refusal is reported only when `status` holds no failure yet, which stays
// the first one.
bool BucketManager::unlock(const Guid& owner, StatusChain& status) {
    if (store == nullptr) return false;
    CriticalSection::Guard lockGuard(guard);
    forgetLockTakenAway();
    if (owner != lockOwner) return false;
    // The registry mutex first: when it stays held (on a thread other than
    // the locking one, or refused by the system), nothing else changes.
    if (!lockOwner.isNull()) {
        StatusChain refusal;
        if (!mutexStep(refusal, [this] { return registryMutex.unlock(); })) {
            if (status.isNotFatal() && refusal.isFatal()) status.assign(refusal);
            return false;
        }
        lockOwner.setNull();
        store->unlockFolder();
    }
    inTransaction = false;
    updateCache->clear();
    return true;
}

bool BucketManager::queryLock(Guid& owner, StatusChain& status) {
    if (!usable(status)) return false;
    CriticalSection::Guard lockGuard(guard);
    forgetLockTakenAway();
    owner = lockOwner;
    if (!lockOwner.isNull()) return true;
    // Held by another process: locked, with no token of this process.
    return store->folderLockedElsewhere(status);
}

bool BucketManager::beginTransaction(const Guid& owner, StatusChain& status) {
    if (!usable(status)) return false;
    CriticalSection::Guard lockGuard(guard);
    forgetLockTakenAway();
    if (owner != lockOwner) {
        status.setCode(kNotLockOwner);
        return false;
    }
    if (inTransaction) {
        status.setCode(kTransactionActive);
        return false;
    }
    inTransaction = true;
    updateCache->clear();
    return true;
}

bool BucketManager::commit(const Guid& owner, StatusChain& status) {
    if (!usable(status)) return false;
    CriticalSection::Guard lockGuard(guard);
    forgetLockTakenAway();
    if (owner != lockOwner) {
        status.setCode(kNotLockOwner);
        return false;
    }
    if (!inTransaction) {
        status.setCode(kNoTransaction);
        return false;
    }
    // Puts too large for the store file are refused, and stay pending.
    if (!pendingFitsFileLimit(status)) return false;
    return performCommit(status);
}

bool BucketManager::performCommit(StatusChain& status) {
    if (!usable(status)) return false;
    CriticalSection::Guard lockGuard(guard);
    // Applies the changes to the read cache only once the store made them
    // durable; empties the update cache whatever the outcome.
    updateCache->commitUpdates(*cache, *store, status);
    inTransaction = false;
    if (callbacksLoaded && status.isNotFatal()) callPostCommitCallback();
    return true;
}

}  // namespace corvane
}  // namespace zemlo
