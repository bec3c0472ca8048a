// BucketManager: the registry's implementation of IBucketManager.
//
// A manager owns one store (SingleFileBucketStore) for its store folder, the
// read cache of committed buckets, the update cache with the pending changes
// of the open transaction, the Options object and the optional callback
// library. The read cache only ever holds committed buckets: every put and
// delete changes copies, which wait in the update cache until a commit has
// made them durable. Construction failures are reported in the status given
// to the constructor; the object is always created and then fails every
// operation that needs a store.
//
// Thread safety: reads, existence tests and the factories take no manager
// lock; the caches and the store guard themselves. Lock, transaction, put
// and delete operations run under `guard`, which also serialises GUID
// generation. `registryMutex` is the process-wide named lock shared by every
// manager; it is held from lock/tryLock to unlock. lock() waits for it
// without holding `guard`. Construction, reset,
// purgeStore and destruction expect no other thread to use the manager.
//
// The registry mutex belongs to the thread that locked: the system refuses
// every other thread's release. So unlock(token) on another thread returns
// false and changes nothing while the locking thread lives, and the owner
// unlocks on the locking thread.
// A manager whose last reference goes while it is locked closes its store,
// drops its pending changes and only then releases the mutex (the member
// outlives the destructor's body), so no other manager reaches the store
// before this one is done with it. Released on the locking thread, the
// mutex is free at once. Released on any other thread, the manager hands
// its hold over to the locking thread, which lets go of it at its next
// lock, tryLock or unlock through any manager, or when it ends; until then
// other managers wait, as they would while this one lived. The destructor
// neither waits for the locking thread (that could take forever) nor
// releases for it (refused), and it never fails. A locking thread that ends
// while its manager is still alive and locked leaves the mutex to be taken
// over: unlock(token) on any thread releases it, lock or tryLock through this
// manager or another takes it over with the remark kLockHolderEnded, and
// releasing the manager frees it. The ended thread's uncommitted changes are
// dropped. A forked child keeps only the forking thread's hold.
//
// Nested lock order (only under `guard`): the update cache, then the read
// cache, then the store, for commits, puts and putCase alike.
#pragma once

#include <cstdint>
#include <set>

#include "IBucketManager.h"
#include "zemlo/dovel/Guid.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/CriticalSection.h"
#include "zemlo/dovel/osdep/Mutex.h"

namespace zemlo {
namespace dovel {
namespace osdep {
class SharedLibrary;
}  // namespace osdep
}  // namespace dovel

namespace corvane {

class IBucketStore;
class BucketCache;
class BucketUpdateCache;
class Options;

// The store folder's name below the temporary folder, "Corvane/".
extern const char gStoreLocation[];
extern const wchar_t wgStoreLocation[];
// The full name of the root bucket, "/".
extern const wchar_t udfRootFolderName[];

// The name of the named registry lock shared by every manager.
extern const wchar_t kRegistryMutexName[];

class BucketManager : public dovel::RefCountedImplementation<IBucketManager, dovel::RefCountedThreadSafePolicy> {
public:
    // The callbacks "CorvanePreInitCallback" and "CorvanePostCommitCallback"
    // of the callback library: extern "C", called with the store location as
    // zero-terminated narrow text valid only during the call.
    using CallbackFunction = void (*)(const char* storeLocation);

    // Opens the store at `storeLocation`; an empty text selects the default
    // folder, which is created (0700) when missing. A given folder must
    // exist: kStoreLocationMissing otherwise, and nothing is created.
    // Failures are reported in `status` (kOutOfMemory, kOSError,
    // kUnexpectedException, kCallbackLibraryFailed, the store's open codes,
    // and the codes of the root bucket's commit on a store that has none,
    // made under the registry lock); a manager whose construction failed
    // keeps no store. Exceptions from the option reading, the store, the
    // root's creation and the start-up diagnostic reach the caller.
    BucketManager(const dovel::WStr& storeLocation, dovel::StatusChain& status);
    // Unloads the callback library, closes the store and discards pending
    // changes without committing them; then releases the registry mutex when
    // this manager holds it (above).
    ~BucketManager() override;
    BucketManager(const BucketManager&) = delete;
    BucketManager& operator=(const BucketManager&) = delete;

    bool tryLock(dovel::Guid& owner, dovel::StatusChain& status) override;
    bool lock(dovel::Guid& owner, dovel::StatusChain& status) override;
    bool unlock(const dovel::Guid& owner, dovel::StatusChain& status) override;
    bool queryLock(dovel::Guid& owner, dovel::StatusChain& status) override;
    bool beginTransaction(const dovel::Guid& owner, dovel::StatusChain& status) override;
    bool commit(const dovel::Guid& owner, dovel::StatusChain& status) override;

    BucketPtr createBucket(dovel::StatusChain& status) override;
    BucketPtr createBucket(const dovel::WStr& name, bool openExisting, dovel::StatusChain& status,
                           bool persistent) override;
    BucketPtr createBucket(BucketPtr& source, dovel::StatusChain& status) override;
    CasePtr createCase(dovel::StatusChain& status) override;
    DigestPtr createDigest(const dovel::WStr& name, dovel::StatusChain& status) override;

    bool getBucket(const dovel::WStr& name, CasePtr& into, dovel::StatusChain& status) override;
    BucketPtr getBucket(const dovel::WStr& name, dovel::StatusChain& status) override;
    bool getBucket(const Digest& digest, CasePtr& into, dovel::StatusChain& status) override;
    BucketPtr getBucket(const Digest& digest, dovel::StatusChain& status) override;
    bool getBucketHierarchy(const dovel::WStr& name, CasePtr& into, dovel::StatusChain& status) override;

    bool putBucket(BucketPtr& bucket, IBucket::BucketPutMode mode, dovel::Guid owner,
                   dovel::StatusChain& status) override;
    bool deleteBucket(const dovel::WStr& name, dovel::Guid owner, dovel::StatusChain& status) override;
    bool deleteBuckets(const dovel::Vector<dovel::WStr>& names, dovel::Guid owner,
                       dovel::StatusChain& status) override;
    bool bucketExists(const dovel::WStr& name, dovel::StatusChain& status) override;
    bool putCase(CasePtr& buckets, IBucket::BucketPutMode mode, dovel::Guid owner,
                 dovel::StatusChain& status) override;

    dovel::WStr getStoreLocation() override;
    dovel::WStr defaultStoreLocation() override;
    dovel::WStr calculateParentName(const dovel::WStr& name) override;
    dovel::WStr calculateShortName(const dovel::WStr& name) override;
    void reset() override;

    ValuePtr createBucketValue(dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const Digest& value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const dovel::AStr& value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const dovel::WStr& value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const uint8_t* data, uint32_t size, bool ignored, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(bool value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(int8_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(uint8_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(int16_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(uint16_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(int32_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(uint32_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(int64_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(uint64_t value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(float value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(double value, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const dovel::AStr* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const dovel::WStr* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const bool* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const int8_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const uint8_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const int16_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const uint16_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const int32_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const uint32_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const int64_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const uint64_t* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const float* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const double* values, uint32_t count, dovel::StatusChain& status) override;
    ValuePtr createBucketValue(const ValuePtr& source, dovel::StatusChain& status) override;

    SubscriptionPtr subscribe(const dovel::WStr& name, bool subtree, dovel::StatusChain& status) override;

    // Empties the store folder: closes the store, deletes every file whose
    // name holds a "." except "debugRunCounter.txt" and the reference dump,
    // and opens the store again (empty). Caches, lock and transaction are
    // left as they are. Reports nothing. Requires: no other operation runs.
    void purgeStore();

private:
    friend class BucketManagerTestAccess;

    // Releases everything the manager owns, in the destructor's order.
    void releaseOwned();
    // Closes and deletes the store, giving back the folder lock it holds.
    void dropStore();
    // reset's work: empties both caches and brings the root bucket into the
    // read cache, committing a new one when the store has none. False with
    // the code of the failure (a read, the lock, or the root's commit).
    bool bringInRoot(dovel::StatusChain& status);
    // The root as the store holds it, into the read cache; false when the
    // store holds none or the read failed (then `status` says so).
    // Requires: `guard`.
    bool cacheStoredRoot(dovel::StatusChain& status);
    // Takes the registry lock (unless this manager holds it), looks for a
    // root committed meanwhile and commits a new one only when there is none.
    bool createRoot(dovel::StatusChain& status);
    // Puts and commits a new empty root. Requires: `guard` and the registry
    // lock.
    bool commitNewRoot(dovel::StatusChain& status);
    // The store's folder lock, for lock and tryLock once the registry mutex is
    // held; drops from the read cache what other processes committed.
    bool takeFolderLock(bool wait, dovel::StatusChain& status);

    // True when `status` holds no failure and the store exists.
    bool usable(const dovel::StatusChain& status) const { return status.isNotFatal() && store != nullptr; }

    // --- Bucket operations ---

    // The committed bucket: read cache, else the store (then cached). Not
    // stored: null with kBucketNotFound. The object returned is the cached
    // one, not a copy.
    BucketPtr lookupBucket(const dovel::WStr& name, dovel::StatusChain& status);
    BucketPtr lookupBucket(const Digest& digest, dovel::StatusChain& status);
    // lookupBucket with a private status: copies failures into `status`,
    // never kBucketNotFound. `failed` tells whether a failure was copied.
    BucketPtr lookupQuietly(const dovel::WStr& name, dovel::StatusChain& status, bool& failed);
    // The newest state of `name` as the transaction sees it: the update
    // cache, else lookupQuietly. Requires: the update cache's lock is held.
    BucketPtr findPending(const dovel::WStr& name, dovel::StatusChain& status, bool& failed);
    // findPending for the bucket a put merges into, found by the digest of
    // `bucket`'s name; a committed version read from the store is not put
    // into the read cache, and `privateCopy` tells that only the caller
    // holds it. Requires: the update cache's lock is held.
    BucketPtr findPendingToMerge(IBucket& bucket, dovel::StatusChain& status, bool& failed, bool& privateCopy);
    // Records `bucket` among the pending changes as `mode` says, with its
    // missing parents and the parent's child reference. A bucket that alone
    // needs more of the store file than `fileLimit` bytes is refused
    // (kPutsForbidden). Requires: `guard`.
    static constexpr int64_t kNoFileLimit = INT64_MAX;
    bool putBucketInternal(BucketPtr& bucket, IBucket::BucketPutMode mode, dovel::StatusChain& status,
                           int64_t fileLimit = kNoFileLimit);
    // putBucket's checks of the bucket and of the store: kNullValue,
    // kInvalidBucketName, kPutsForbidden (the store file is over its limit).
    // Requires: `guard`.
    bool acceptsPut(const BucketPtr& bucket, dovel::StatusChain& status);
    // Whether the pending puts, written as one record, fit a store file
    // within DiskMaxRegistryFileSizeKB: false with kPutsForbidden (the detail
    // naming the limit) when they could not, so that commit refuses them
    // before the store writes anything. Requires: `guard`.
    bool pendingFitsFileLimit(dovel::StatusChain& status);
    // Creates the missing ancestors of a new bucket and links the branch
    // into its nearest existing ancestor. Requires: the update cache's lock.
    bool createMissingParents(BucketPtr& bucket, dovel::StatusChain& status);
    // Removes the child reference to `name` from a copy of its parent and
    // records the copy among the pending changes.
    void removeChildReference(const dovel::WStr& name, dovel::StatusChain& status);
    // deleteBucket's step for one name, after the checks.
    bool deleteOne(const dovel::WStr& name, dovel::StatusChain& status);
    // Owner, null-token and transaction checks of puts and deletes.
    bool checkWriter(const dovel::Guid& owner, dovel::StatusChain& status) const;

    // --- Transactions ---

    // Applies the pending changes to the store and the read cache and calls
    // the post-commit callback. False only when `status` already failed or
    // there is no store; a failed store commit is reported in `status`.
    bool performCommit(dovel::StatusChain& status);
    // lock (`wait`) and tryLock.
    bool takeLock(dovel::Guid& owner, dovel::StatusChain& status, bool wait);
    // Records a new owner token after the registry mutex was taken `how`,
    // with kLockHolderEnded when it was taken over. Requires: `guard`.
    void grantLock(dovel::Guid& owner, dovel::osdep::Mutex::Takeover how, dovel::StatusChain& status);
    // lock and tryLock of a locked manager: when the locking thread ended
    // holding the registry mutex, takes it over for the caller with a new
    // token, dropping pending changes; false, with no status, while that
    // thread lives. Requires: `guard`.
    bool takeOverEndedLock(dovel::Guid& owner, dovel::StatusChain& status);
    // When another manager took the registry mutex over from this one's
    // ended locking thread: this manager is unlocked (its folder lock given
    // back, pending changes dropped), so its token holds nothing any more.
    // Requires: `guard`.
    void forgetLockTakenAway();

    // --- Maintenance and diagnostics ---

    // The start-up diagnostic chosen by "DebugCompareRegAtStartMode".
    void runStartupDiagnostic();
    // Writes the text dump of every bucket below "/" to `fileName` in the
    // store folder.
    void writeRegistryDump(const dovel::WStr& fileName);
    // Dumps the registry afresh, compares it with the reference dump and
    // writes the verdict file; true for "passed".
    bool compareRegistryDump();

    // --- Callback library ---

    // Loads the library named by "CallbackDLLName", finds both callbacks and
    // calls the pre-initialisation one. True when none is configured or all
    // went well; false with kCallbackLibraryFailed, kOSError or kOutOfMemory.
    bool loadCallbackLibrary(dovel::StatusChain& status);
    // Calls the post-commit callback when the callbacks are loaded.
    void callPostCommitCallback();
    // Deletes (unloads) the callback library when the callbacks are loaded.
    void unloadCallbackLibrary();

    dovel::WStr storeLocation;
    IBucketStore* store;
    BucketCache* cache;
    BucketUpdateCache* updateCache;
    // Destroyed after the destructor's body, which closes the store: the
    // hold it may have is released only then (dovel::osdep::Mutex).
    dovel::osdep::Mutex registryMutex;
    dovel::Guid lockOwner;
    mutable dovel::osdep::CriticalSection guard;
    bool inTransaction;
    // A lock() of this manager waits for the registry mutex.
    bool lockWaiting;
    Options* options;
    dovel::osdep::SharedLibrary* callbackLibrary;
    bool callbacksLoaded;
    CallbackFunction preInitCallback;
    CallbackFunction postCommitCallback;
};

}  // namespace corvane
}  // namespace zemlo
