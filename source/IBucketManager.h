// IBucketManager: the registry as a client sees it.
//
// A manager owns one open store folder, the read cache and the pending
// changes of the running transaction in front of it, and the registry lock.
// Readers call getBucket and the like without any lock and always see
// committed buckets, as private copies. Writers take the registry lock with
// lock or tryLock and receive an owner token; with it they open a
// transaction, put and delete buckets (collected, not yet stored) and commit
// them to the store in one step; unlock drops whatever was not committed.
// Every registry object (buckets, collections, values, digests) is created by
// the factories here and handed out through SmartPtr.
//
// Ownership: managers are reference counted and reached through SmartPtr;
// they are destroyed only by release(). Objects handed out belong to the
// caller; the manager keeps nothing of them.
//
// Thread safety: every operation may be called from any thread. Lock,
// transaction, put and delete operations of one manager are serialised by
// the manager; the registry lock excludes the writers of every manager of the
// process on the same store. The token is the only proof of ownership, but
// the registry lock belongs to the thread that took it: only that thread can
// unlock. A manager whose last reference goes while it is locked lets go of
// the lock without committing: at once when released on the locking thread,
// otherwise at that thread's next lock, tryLock or unlock, or when it ends.
// A locking thread that ends without unlocking leaves the lock to be taken
// over: unlock with the token then works on any thread, and the next lock or
// tryLock takes it (dropping the uncommitted changes) with the remark
// kLockHolderEnded instead of waiting for ever.
//
// Status rules: every operation that takes a StatusChain does nothing and
// returns its failure value (false or null) when the status already holds a
// failure, and, unless noted, when the manager's construction failed; the
// exception is unlock, a release, which always acts and keeps the failure.
#pragma once

#include <cstdint>

#include "Digest.h"
#include "IBucket.h"
#include "IBucketCase.h"
#include "IBucketSubscription.h"
#include "IBucketValue.h"
#include "zemlo/dovel/Guid.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/Vector.h"

namespace zemlo {
namespace corvane {

class IBucketManager : public dovel::RefCountedInterface<IBucketManager> {
public:
    using BucketPtr = dovel::SmartPtr<IBucket>;
    using CasePtr = dovel::SmartPtr<IBucketCase>;
    using ValuePtr = dovel::SmartPtr<IBucketValue>;
    using DigestPtr = dovel::SmartPtr<Digest>;
    using SubscriptionPtr = dovel::SmartPtr<IBucketSubscription>;

    // --- Locking and transactions -----------------------------------------

    // Takes the registry lock when it is free now: writes a new token to
    // `owner` and returns true. False, `owner` untouched and no status, when
    // this manager is already locked (by anyone) or another manager holds
    // the lock; kOSError when the lock itself fails. True with the remark
    // kLockHolderEnded when the lock was taken over from a thread that ended
    // holding it (above).
    virtual bool tryLock(dovel::Guid& owner, dovel::StatusChain& status) = 0;
    // As tryLock, but waits while another manager holds the lock.
    virtual bool lock(dovel::Guid& owner, dovel::StatusChain& status) = 0;
    // When `owner` holds the lock: ends the transaction, drops every change
    // not committed, releases the lock and returns true. With any other
    // token, or on a thread other than the one that locked, nothing changes
    // and the result is false, with no status; kOSError, changing nothing,
    // when the lock itself fails. On an unlocked manager the null token
    // "holds" it: true, pending changes dropped, nothing released. A
    // release: it acts also when `status` already holds a failure, which it
    // keeps (a refusal is then not reported).
    virtual bool unlock(const dovel::Guid& owner, dovel::StatusChain& status) = 0;
    // Writes the current owner token (the null GUID when unlocked) to
    // `owner`; true when the registry is locked through this manager.
    virtual bool queryLock(dovel::Guid& owner, dovel::StatusChain& status) = 0;
    // Opens a transaction for the lock owner and drops pending changes.
    // kNotLockOwner for another token, kTransactionActive when one is open.
    virtual bool beginTransaction(const dovel::Guid& owner, dovel::StatusChain& status) = 0;
    // Stores the transaction's puts and deletes in one commit and closes the
    // transaction; the lock stays held. kNotLockOwner, kNoTransaction, and
    // kPutsForbidden when the puts together would need more of the store
    // file than DiskMaxRegistryFileSizeKB (the detail names the limit): these
    // return false, and the transaction stays open with its changes. True
    // also when the store's commit failed: its code is then in `status`.
    virtual bool commit(const dovel::Guid& owner, dovel::StatusChain& status) = 0;

    // --- Bucket objects (nothing is stored until putBucket and commit) ----

    // A new, empty, unnamed bucket.
    virtual BucketPtr createBucket(dovel::StatusChain& status) = 0;
    // When `name` exists: a copy of the committed bucket if `openExisting`,
    // else null with no status. Otherwise a new bucket of that name with the
    // given persistence, version 0. A name not in normal form ("/" or "/a/b":
    // no empty, "." or ".." component, no "/" at the end) gives null with
    // kInvalidBucketName.
    virtual BucketPtr createBucket(const dovel::WStr& name, bool openExisting, dovel::StatusChain& status,
                                   bool persistent) = 0;
    // A copy of `source`; null when `source` is null.
    virtual BucketPtr createBucket(BucketPtr& source, dovel::StatusChain& status) = 0;
    // A new, empty bucket collection.
    virtual CasePtr createCase(dovel::StatusChain& status) = 0;
    // The digest of `name`, a new object.
    virtual DigestPtr createDigest(const dovel::WStr& name, dovel::StatusChain& status) = 0;

    // --- Reads (committed buckets only, as private copies) ---------------

    // Puts a copy of the committed bucket into `into` (replacing one of the
    // same name) and returns true; false with kBucketNotFound when there is
    // none. Requires: `into` holds a collection.
    virtual bool getBucket(const dovel::WStr& name, CasePtr& into, dovel::StatusChain& status) = 0;
    // A copy of the committed bucket; null with kBucketNotFound when there is
    // none.
    virtual BucketPtr getBucket(const dovel::WStr& name, dovel::StatusChain& status) = 0;
    virtual bool getBucket(const Digest& digest, CasePtr& into, dovel::StatusChain& status) = 0;
    virtual BucketPtr getBucket(const Digest& digest, dovel::StatusChain& status) = 0;
    // Puts copies of the bucket and, depth first in child-reference order,
    // of every bucket reachable from it into `into`. False with
    // kBucketNotFound when the bucket does not exist.
    virtual bool getBucketHierarchy(const dovel::WStr& name, CasePtr& into, dovel::StatusChain& status) = 0;

    // --- Writes (lock owner, open transaction) ----------------------------

    // Records the bucket, merged as `mode` says into the current state of its
    // name, among the transaction's changes; missing parent buckets are
    // created and the parent receives the child reference. On success the
    // caller's bucket takes the new version and true is returned. False with
    // no status when the bucket equals the committed one; every refusal sets
    // a code. kStoreNotOpen (a manager whose construction failed),
    // kNotLockOwner, kNoTransaction, kNullValue (no bucket),
    // kInvalidBucketName (a name not in normal form), kPutsForbidden (the
    // compacted store file is over DiskMaxRegistryFileSizeKB, or the bucket
    // alone would not fit it; the detail names the limit),
    // kBucketAlreadyHeld, kChildReferenceExists (new bucket, mode
    // kMergeKeepExisting, the parent holds a value under its name),
    // kParentNotPersistent, kOutOfMemory.
    virtual bool putBucket(BucketPtr& bucket, IBucket::BucketPutMode mode, dovel::Guid owner,
                           dovel::StatusChain& status) = 0;
    // Records the deletion of `name` and removes the parent's reference to
    // it. Returns whether the read cache held the bucket; the deletion is
    // recorded in either case. kNotLockOwner, kNoTransaction,
    // kRootNotDeletable.
    virtual bool deleteBucket(const dovel::WStr& name, dovel::Guid owner, dovel::StatusChain& status) = 0;
    // deleteBucket for each name in order; when any is "/", kRootNotDeletable
    // and nothing is deleted. True when the read cache held at least one.
    virtual bool deleteBuckets(const dovel::Vector<dovel::WStr>& names, dovel::Guid owner,
                               dovel::StatusChain& status) = 0;
    // True when the bucket is committed; pending changes are not seen.
    virtual bool bucketExists(const dovel::WStr& name, dovel::StatusChain& status) = 0;
    // Puts every bucket of the collection as putBucket does, after checking
    // that none is older than its committed version: kVersionConflict and
    // nothing put otherwise. True when at least one put changed something.
    virtual bool putCase(CasePtr& buckets, IBucket::BucketPutMode mode, dovel::Guid owner,
                         dovel::StatusChain& status) = 0;

    // --- Store location and names -----------------------------------------

    // The store folder in use (the default one when none was given).
    virtual dovel::WStr getStoreLocation() = 0;
    // The default store folder: the temporary folder followed by "Corvane/".
    virtual dovel::WStr defaultStoreLocation() = 0;
    // "/a/b/c" gives "/a/b"; "/a" and "/" give "/"; "a//b/" gives "/a".
    virtual dovel::WStr calculateParentName(const dovel::WStr& name) = 0;
    // The last component of the name; empty for "/".
    virtual dovel::WStr calculateShortName(const dovel::WStr& name) = 0;
    // Empties both caches (pending changes included) and brings the root
    // bucket into the read cache, committing a new one when the store has
    // none: under the registry lock (waiting for it unless this manager
    // holds it), and only when no other store committed one meanwhile.
    // Reports nothing.
    virtual void reset() = 0;

    // --- Value factories ----------------------------------------------------
    // Each returns a new value of the type its arguments name; null when
    // `status` already holds a failure or memory ran out (no status then).
    // The setters' codes (kOutOfMemory for an array) arrive in `status`.
    // They work on a manager whose construction failed. Array factories copy
    // `count` elements at `values` (may be null when `count` is 0).

    virtual ValuePtr createBucketValue(dovel::StatusChain& status) = 0;  // kNOTSET
    virtual ValuePtr createBucketValue(const Digest& value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const dovel::AStr& value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const dovel::WStr& value, dovel::StatusChain& status) = 0;
    // A blob of `size` bytes; `ignored` has no effect.
    virtual ValuePtr createBucketValue(const uint8_t* data, uint32_t size, bool ignored,
                                       dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(bool value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(int8_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(uint8_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(int16_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(uint16_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(int32_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(uint32_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(int64_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(uint64_t value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(float value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(double value, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const dovel::AStr* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const dovel::WStr* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const bool* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const int8_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const uint8_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const int16_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const uint16_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const int32_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const uint32_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const int64_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const uint64_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const float* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual ValuePtr createBucketValue(const double* values, uint32_t count, dovel::StatusChain& status) = 0;
    // An independent copy of `source`: its type and payload.
    virtual ValuePtr createBucketValue(const ValuePtr& source, dovel::StatusChain& status) = 0;

    // --- Change feed --------------------------------------------------------

    // A subscription to the commits made after this call, by any process on
    // this manager's store folder, that put or delete the bucket `name` (its
    // full name; "/" is the root) or, when `subtree`, any bucket below it
    // (see IBucketSubscription). Null on failure: kOSError when the folder
    // cannot be watched, kStoreCorrupt when its store file cannot be read,
    // kOutOfMemory.
    virtual SubscriptionPtr subscribe(const dovel::WStr& name, bool subtree, dovel::StatusChain& status) = 0;

protected:
    virtual ~IBucketManager() = default;
};

}  // namespace corvane
}  // namespace zemlo
