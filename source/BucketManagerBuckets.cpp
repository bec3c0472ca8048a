// BucketManager: names, reads, puts and deletes of buckets.
//
// Where a bucket lives: committed buckets in the store and, once read or
// committed, in the read cache; the open transaction's changes in the update
// cache (puts) and its pending deletes. Invariants kept here:
//   (1) The read cache only ever holds committed buckets, and nobody changes
//       a bucket it holds. Every put, delete and child-reference change
//       works on a copy that goes into the update cache.
//   (2) Callers never receive a cached object: reads hand out copies, puts
//       copy the caller's bucket before it enters the update cache.
//   (3) A name deleted in the open transaction does not exist for the
//       transaction's later puts: a put of it makes a new bucket.
#include "BucketManager.h"

#include <new>
#include <set>
#include <type_traits>
#include <vector>

#include "Bucket.h"
#include "BucketCache.h"
#include "BucketNames.h"
#include "BucketUpdateCache.h"
#include "ExceptionStatus.h"
#include "IBucketStore.h"
#include "Options.h"
#include "StatusCodes.h"
#include "StoreFormat.h"
#include "zemlo/dovel/Tokenizer.h"

namespace zemlo {
namespace corvane {

using dovel::Guid;
using dovel::StatusChain;
using dovel::Tokenizer;
using dovel::Vector;
using dovel::WStr;
using dovel::osdep::CriticalSection;

namespace {

const WStr& rootName() {
    static const WStr name(udfRootFolderName);
    return name;
}

bool isRoot(const WStr& name) { return name == rootName(); }

// Drops from the read cache every bucket that commits of other stores on the
// folder (other managers, other processes) changed since the store last
// looked. One atomic load when nothing changed.
void dropChanged(BucketCache& cache, IBucketStore& store, StatusChain& status) {
    IBucketStore::Changes changes;
    if (store.refresh(changes, status)) cache.dropBuckets(changes.all, changes.digests);
}

// The committed bucket under `key` (a full name or a digest): from the read
// cache, else from the store, which then fills the cache when `fill` is
// set. Null with kBucketNotFound when the store has none, null with the
// store's code when the read fails.
// `fromStore`, when given, tells whether the bucket came from the store
// without filling the cache, so that nobody else holds it. `base`, when
// given, is a committed bucket of `key` taken instead of a read while the
// store still holds it where it was committed.
template <typename Key>
IBucket::BucketPtr readThroughCache(BucketCache& cache, IBucketStore& store, const Key& key, StatusChain& status,
                                    bool fill = true, bool* fromStore = nullptr,
                                    const IBucket::BucketPtr& base = IBucket::BucketPtr()) {
    dropChanged(cache, store, status);
    if (status.isFatal()) return IBucket::BucketPtr();
    uint64_t ticket = 0;
    IBucket::BucketPtr found = cache.getBucketOrTicket(key, ticket);
    if (found) return found;
    if constexpr (std::is_same<Key, Digest>::value) {
        if (base) {
            const uint64_t place = static_cast<const Bucket*>(base.get())->committedAt();
            if (place != 0 && store.committedAt(key, status) == place) {
                if (fromStore != nullptr) *fromStore = false;
                return base;
            }
            if (status.isFatal()) return IBucket::BucketPtr();
        }
    }
    found = store.readBucket(key, status);
    if (status.isFatal()) return IBucket::BucketPtr();
    if (!found) {
        status.setCode(kBucketNotFound);
        return IBucket::BucketPtr();
    }
    // A fill that fails or comes too late loses nothing: the store has it.
    StatusChain filled;
    if (fill) cache.fillBucket(found, ticket, filled);
    if (fromStore != nullptr) *fromStore = !fill;
    return found;
}

// A new copy of `source`; null when memory ran out.
IBucket::BucketPtr copyOf(const IBucket::BucketPtr& source) {
    if (!source) return IBucket::BucketPtr();
    try {
        return IBucket::BucketPtr(new Bucket(source));
    } catch (const std::bad_alloc&) {
        return IBucket::BucketPtr();
    }
}

// Gives `bucket` the version `version` and clears its modified flag. IBucket
// offers no setter, so a bucket of another implementation is written to its
// record, the version patched (offset 4, u32 little-endian) and the record
// read back, which also leaves it unmodified.
void stampVersion(IBucket& bucket, uint32_t version) {
    if (auto* own = dynamic_cast<Bucket*>(&bucket)) {
        own->setVersionAndModified(version, false);
        return;
    }
    const uint32_t size = bucket.serializationSize();
    std::vector<uint8_t> record(size);
    uint8_t* out = record.data();
    bucket.serialize(out, record.data() + size);
    for (uint32_t i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>(version >> (8 * i));
    const uint8_t* in = record.data();
    bucket.deserialize(in, record.data() + size);
}

void stampNextVersion(IBucket& bucket) {
    if (auto* own = dynamic_cast<Bucket*>(&bucket)) {
        own->advanceVersion();
        return;
    }
    stampVersion(bucket, bucket.getVersion() + 1);
}

// The caller's `bucket` keeps `put`, the bucket its put hands to the commit,
// as its base.
void keepAsBase(IBucket& bucket, const IBucket::BucketPtr& put) {
    if (auto* own = dynamic_cast<Bucket*>(&bucket)) own->setCommittedBase(put);
}

// Whether a put of `passed` over `found` changes nothing (same name, same
// pairs).
bool putChangesNothing(const IBucket::BucketPtr& found, const IBucket::BucketPtr& passed) {
    const Bucket* left = dynamic_cast<const Bucket*>(found.get());
    const Bucket* right = left != nullptr ? dynamic_cast<const Bucket*>(passed.get()) : nullptr;
    if (left != nullptr && right != nullptr) return *left == *right;
    return found->equals(found, passed);
}

// Whether `bucket`'s full name is in normal form.
bool hasNormalName(IBucket& bucket) {
    if (auto* own = dynamic_cast<Bucket*>(&bucket)) return isNormalBucketName(own->fullNameRef());
    return isNormalBucketName(bucket.getFullName());
}

// kPutsForbidden, with "<what> needs N KiB of the store file, over
// DiskMaxRegistryFileSizeKB=M" as the detail.
void refuseOverFileLimit(const WStr& what, int64_t needed, int64_t fileLimit, StatusChain& status) {
    setStatusWithDetail(status, kPutsForbidden, [&] {
        WStr detail(what);
        const std::string text =
            " needs " + std::to_string((needed + 1023) / 1024) +
            " KiB of the store file, over DiskMaxRegistryFileSizeKB=" + std::to_string(fileLimit / 1024);
        detail += WStr(text.c_str());
        return detail;
    });
}

// Whether `bucket` alone fits a store file of `fileLimit` bytes
// (DiskMaxRegistryFileSizeKB): a file holding it holds at least its block
// and put entry in one record. When it does not, kPutsForbidden with a
// detail that names the limit: a put taken would be committed and leave a
// store that refuses every later put until it is deleted again.
bool fitsFileLimit(IBucket& bucket, int64_t fileLimit, StatusChain& status) {
    const int64_t needed = layoutRecord(0, kBlockHeaderSize + uint64_t{bucket.serializationSize()}, 1, 0).end;
    if (needed <= fileLimit) return true;
    WStr what(L"bucket \"");
    try {
        what += bucket.getFullName();
        what += L'"';
    } catch (...) {
    }
    refuseOverFileLimit(what, needed, fileLimit, status);
    return false;
}

// Holds a cache's lock for a scope.
class CacheLock {
public:
    explicit CacheLock(BucketCache& cache) : cache_(cache) { cache_.lock(); }
    ~CacheLock() { cache_.unlock(); }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    BucketCache& cache_;
};

// Collections' iteration handles, freed on every way out.
class CaseHandle {
public:
    explicit CaseHandle(IBucketCase& collection)
        : collection_(collection), handle_(collection.allocateIteratorHandle()) {}
    ~CaseHandle() { collection_.freeIteratorHandle(handle_); }
    CaseHandle(const CaseHandle&) = delete;
    CaseHandle& operator=(const CaseHandle&) = delete;
    int32_t& get() { return handle_; }

private:
    IBucketCase& collection_;
    int32_t handle_;
};

}  // namespace

// --- Names -------------------------------------------------------------------

WStr BucketManager::calculateShortName(const WStr& name) {
    Tokenizer<WStr> tokens(name, rootName());
    WStr last;
    while (tokens.hasMoreTokens()) last = tokens.nextToken();
    return last;
}

WStr BucketManager::calculateParentName(const WStr& name) {
    Tokenizer<WStr> tokens(name, rootName());
    Vector<WStr> components;
    while (tokens.hasMoreTokens()) components.push_back(tokens.nextToken());
    WStr parent;
    for (uint32_t i = 0; i + 1 < components.size(); ++i) {
        parent += rootName();
        parent += components[i];
    }
    return parent.empty() ? rootName() : parent;
}

// --- Reads -------------------------------------------------------------------

BucketManager::BucketPtr BucketManager::lookupBucket(const WStr& name, StatusChain& status) {
    if (!usable(status)) return BucketPtr();
    return readThroughCache(*cache, *store, name, status);
}

BucketManager::BucketPtr BucketManager::lookupBucket(const Digest& digest, StatusChain& status) {
    if (!usable(status)) return BucketPtr();
    return readThroughCache(*cache, *store, digest, status);
}

BucketManager::BucketPtr BucketManager::lookupQuietly(const WStr& name, StatusChain& status, bool& failed) {
    StatusChain local;
    BucketPtr found = lookupBucket(name, local);
    failed = local.isFatal();
    if (failed) status.assign(local);
    return found;
}

BucketManager::BucketPtr BucketManager::findPending(const WStr& name, StatusChain& status, bool& failed) {
    failed = false;
    BucketPtr found = updateCache->getBucket(name);
    if (found) return found;
    if (updateCache->isPendingDelete(name)) return BucketPtr();
    return lookupQuietly(name, status, failed);
}

BucketManager::BucketPtr BucketManager::findPendingToMerge(IBucket& bucket, StatusChain& status, bool& failed,
                                                           bool& privateCopy) {
    privateCopy = false;
    const Bucket* own = dynamic_cast<const Bucket*>(&bucket);
    if (own == nullptr) return findPending(bucket.getFullName(), status, failed);
    failed = false;
    const Digest digest = bucket.getDigest();
    bool deleted = false;
    BucketPtr found = updateCache->findPending(digest, own->fullNameRef(), deleted);
    if (found || deleted) return found;
    // The committed version is read without filling the read cache: the
    // commit puts the merged bucket there, and a transaction larger than
    // the cache would otherwise fill and evict it once per bucket. Nor is it
    // read when the bucket's committed base is still what the store holds.
    StatusChain local;
    const BucketPtr base = own->committedBase();
    if (usable(local))
        found = readThroughCache(*cache, *store, digest, local, false, &privateCopy, base);
    failed = local.isFatal();
    if (failed) status.assign(local);
    return found;
}

BucketManager::BucketPtr BucketManager::getBucket(const WStr& name, StatusChain& status) {
    return copyOf(lookupBucket(name, status));
}

BucketManager::BucketPtr BucketManager::getBucket(const Digest& digest, StatusChain& status) {
    return copyOf(lookupBucket(digest, status));
}

bool BucketManager::getBucket(const WStr& name, CasePtr& into, StatusChain& status) {
    if (!into) return false;
    BucketPtr copy = getBucket(name, status);
    if (!copy) return false;
    into->putBucket(copy, true, status);
    return true;
}

bool BucketManager::getBucket(const Digest& digest, CasePtr& into, StatusChain& status) {
    if (!into) return false;
    BucketPtr copy = getBucket(digest, status);
    if (!copy) return false;
    into->putBucket(copy, true, status);
    return true;
}

bool BucketManager::getBucketHierarchy(const WStr& name, CasePtr& into, StatusChain& status) {
    if (!usable(status) || !into) return false;
    BucketPtr top = copyOf(lookupBucket(name, status));
    if (!top) return false;
    // A stack of buckets still to walk instead of recursion, so that a deep
    // tree cannot overflow the call stack. A digest is marked when it is first
    // met, so a reference cycle, or a reference to a digest whose block holds
    // another bucket, is followed at most once.
    std::set<Digest> visited{top->getDigest()};
    std::vector<BucketPtr> pending{top};
    while (!pending.empty() && usable(status)) {
        BucketPtr copy = pending.back();
        pending.pop_back();
        into->putBucket(copy, true, status);
        int32_t handle = copy->allocateIteratorHandle();
        Digest child;
        if (copy->getFirstDigest(child, handle)) {
            do {
                if (!visited.insert(child).second) continue;
                BucketPtr found = getBucket(child, status);
                if (!found) continue;
                if (found->getDigest() != child && !visited.insert(found->getDigest()).second) continue;
                pending.push_back(found);
            } while (copy->getNextDigest(child, handle, status));
        }
        copy->freeIteratorHandle(handle);
    }
    return true;
}

bool BucketManager::bucketExists(const WStr& name, StatusChain& status) {
    if (!usable(status)) return false;
    dropChanged(*cache, *store, status);
    if (status.isFatal()) return false;
    if (cache->bucketExists(name)) return true;
    return store->bucketExists(name, status);
}

// --- Bucket objects ------------------------------------------------------------

BucketManager::BucketPtr BucketManager::createBucket(StatusChain& status) {
    if (!usable(status)) return BucketPtr();
    try {
        return BucketPtr(new Bucket());
    } catch (const std::bad_alloc&) {
        return BucketPtr();
    }
}

BucketManager::BucketPtr BucketManager::createBucket(const WStr& name, bool openExisting, StatusChain& status,
                                                     bool persistent) {
    if (!usable(status)) return BucketPtr();
    if (!isNormalBucketName(name)) {
        status.setCode(kInvalidBucketName);
        return BucketPtr();
    }
    if (bucketExists(name, status)) return openExisting ? getBucket(name, status) : BucketPtr();
    if (status.isFatal()) return BucketPtr();
    try {
        return BucketPtr(new Bucket(name, persistent));
    } catch (const std::bad_alloc&) {
        return BucketPtr();
    }
}

BucketManager::BucketPtr BucketManager::createBucket(BucketPtr& source, StatusChain& status) {
    if (!usable(status)) return BucketPtr();
    return copyOf(source);
}

// --- Puts ----------------------------------------------------------------------

bool BucketManager::checkWriter(const Guid& owner, StatusChain& status) const {
    if (owner != lockOwner || owner.isNull()) {
        status.setCode(kNotLockOwner);
        return false;
    }
    if (!inTransaction) {
        status.setCode(kNoTransaction);
        return false;
    }
    return true;
}

bool BucketManager::putBucket(BucketPtr& bucket, IBucket::BucketPutMode mode, Guid owner, StatusChain& status) {
    if (status.isFatal()) return false;
    if (store == nullptr) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    // Read before any of the manager's locks, as the store reads it.
    const int64_t fileLimit = Options::diskMaxRegistryFileSizeBytes();
    CriticalSection::Guard lockGuard(guard);
    if (!checkWriter(owner, status) || !acceptsPut(bucket, status)) return false;
    return putBucketInternal(bucket, mode, status, fileLimit);
}

bool BucketManager::acceptsPut(const BucketPtr& bucket, StatusChain& status) {
    if (!bucket) {
        status.setCode(kNullValue);
        return false;
    }
    if (!hasNormalName(*bucket)) {
        status.setCode(kInvalidBucketName);
        return false;
    }
    // The limit as the folder holds it now: another process may have
    // filled the store, or emptied it, since this one last looked.
    dropChanged(*cache, *store, status);
    return status.isNotFatal() && !store->refusesPuts(status);
}

bool BucketManager::putBucketInternal(BucketPtr& bucket, IBucket::BucketPutMode mode, StatusChain& status,
                                      int64_t fileLimit) {
    if (status.isFatal()) return false;
    if (!usable(status) || !bucket) {
        status.setCode(store == nullptr ? kStoreNotOpen : kNullValue);
        return false;
    }
    // A bucket too large for the store file is refused before any copy of
    // it is made; in modes that keep all of its pairs the result is no
    // smaller.
    const bool limited = fileLimit != kNoFileLimit;
    if (limited && mode != IBucket::kMergeKeepExisting && !fitsFileLimit(*bucket, fileLimit, status)) return false;
    CacheLock pendingLock(*updateCache);
    try {
        bool failed = false;
        bool privateCopy = false;
        BucketPtr found = findPendingToMerge(*bucket, status, failed, privateCopy);
        if (failed) return false;

        if (found) {
            if (found.get() == bucket.get()) {
                status.setCode(kBucketAlreadyHeld);
                return false;
            }
            if (putChangesNothing(found, bucket)) return false;
            // A version just read from the store is held by nobody else: it
            // can be merged into without a copy.
            BucketPtr merged = privateCopy ? found : copyOf(found);
            if (!merged) {
                status.setCode(kOutOfMemory);
                return false;
            }
            if (!merged->updateBucket(bucket, mode, status)) return false;
            if (limited && !fitsFileLimit(*merged, fileLimit, status)) return false;
            stampNextVersion(*merged);
            updateCache->putBucket(merged, true, status);
            if (status.isFatal()) return false;
            stampNextVersion(*bucket);
            keepAsBase(*bucket, merged);
            return true;
        }

        // A new bucket is stored as it is put.
        if (limited && mode == IBucket::kMergeKeepExisting && !fitsFileLimit(*bucket, fileLimit, status)) return false;
        const WStr name = bucket->getFullName();
        if (!createMissingParents(bucket, status)) return false;
        if (!isRoot(name)) {
            const WStr parentName = calculateParentName(name);
            BucketPtr parent = findPending(parentName, status, failed);
            if (failed) return false;
            if (!parent) {
                // createMissingParents made every missing ancestor, the root
                // included: this does not happen.
                status.setCode(kGenericFailure);
                return false;
            }
            StatusChain probe;
            if (parent->getBucketValue(name, probe) && mode == IBucket::kMergeKeepExisting) {
                status.setCode(kChildReferenceExists);
                return false;
            }
            // A parent not yet among the pending changes is committed and
            // shared with readers: change a copy.
            const bool pending = updateCache->getBucket(parentName) == parent;
            BucketPtr changed = pending ? parent : copyOf(parent);
            if (!changed) {
                status.setCode(kOutOfMemory);
                return false;
            }
            changed->createChildBucketReference(calculateShortName(name), status, true);
            if (status.isFatal()) return false;
            updateCache->putBucket(changed, true, status);
            if (status.isFatal()) return false;
        }
        BucketPtr copy = copyOf(bucket);
        if (!copy) {
            status.setCode(kOutOfMemory);
            return false;
        }
        stampNextVersion(*copy);
        updateCache->putBucket(copy, true, status);
        if (status.isFatal()) return false;
        stampNextVersion(*bucket);
        keepAsBase(*bucket, copy);
        return true;
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
}

bool BucketManager::createMissingParents(BucketPtr& bucket, StatusChain& status) {
    const WStr name = bucket->getFullName();
    if (isRoot(name)) return true;
    bool failed = false;

    if (bucket->getPersistentFlag()) {
        for (WStr ancestor = calculateParentName(name); !isRoot(ancestor); ancestor = calculateParentName(ancestor)) {
            BucketPtr found = findPending(ancestor, status, failed);
            if (failed) return false;
            if (!found) continue;
            if (!found->getPersistentFlag()) {
                status.setCode(kParentNotPersistent);
                return false;
            }
            break;
        }
    }

    // Create the missing ancestors bottom up, each referring to the one
    // below it, and remember the nearest one that exists.
    std::vector<BucketPtr> created;
    WStr child = calculateShortName(name);
    WStr current = calculateParentName(name);
    BucketPtr existing;
    while (true) {
        existing = findPending(current, status, failed);
        if (failed) return false;
        if (existing || isRoot(current)) break;
        BucketPtr made;
        try {
            made = new Bucket(current, true);
        } catch (const std::bad_alloc&) {
            status.setCode(kOutOfMemory);
            return false;
        }
        made->createChildBucketReference(child, status, false);
        if (status.isFatal()) return false;
        created.push_back(made);
        child = calculateShortName(current);
        current = calculateParentName(current);
    }
    if (!existing) {
        // The store holds no root (another store on the folder removed it):
        // a new one takes the branch, as the first open of a store makes it.
        try {
            existing = new Bucket(rootName(), true);
        } catch (const std::bad_alloc&) {
            status.setCode(kOutOfMemory);
            return false;
        }
        updateCache->putBucket(existing, true, status);
        if (status.isFatal()) return false;
    }
    if (created.empty()) return true;

    // The branch hangs below the nearest existing ancestor (the root when the
    // walk reached it), so that walks from the top reach it.
    const bool pending = updateCache->getBucket(current) == existing;
    BucketPtr linked = pending ? existing : copyOf(existing);
    if (!linked) {
        status.setCode(kOutOfMemory);
        return false;
    }
    linked->createChildBucketReference(child, status, true);
    if (status.isFatal()) return false;

    size_t put = 0;
    for (; put < created.size() && status.isNotFatal(); ++put) updateCache->putBucket(created[put], true, status);
    if (status.isNotFatal()) updateCache->putBucket(linked, true, status);
    if (status.isFatal()) {
        // Take the created buckets out again, without recording deletes.
        for (size_t i = 0; i < put; ++i) updateCache->BucketCache::deleteBucket(created[i]->getFullName());
        return false;
    }
    return true;
}

bool BucketManager::putCase(CasePtr& buckets, IBucket::BucketPutMode mode, Guid owner, StatusChain& status) {
    if (status.isFatal()) return false;
    if (!buckets || store == nullptr) {
        status.setCode(store == nullptr ? kStoreNotOpen : kNullValue);
        return false;
    }
    CriticalSection::Guard lockGuard(guard);
    if (!checkWriter(owner, status)) return false;
    dropChanged(*cache, *store, status);
    if (status.isFatal() || store->refusesPuts(status)) return false;
    // The update cache's lock first, as every put and commit takes it: one
    // lock order for the two caches everywhere.
    CacheLock pendingLock(*updateCache);
    CacheLock committedLock(*cache);
    CaseHandle handle(*buckets);

    // Optimistic concurrency: a collection read before another commit no
    // longer matches the read cache and is refused as a whole.
    for (bool restart = true; restart;) {
        restart = false;
        StatusChain walk;
        for (BucketPtr b = buckets->getFirstBucket(handle.get()); b; b = buckets->getNextBucket(handle.get(), walk)) {
            // The committed version, also when it is not cached (evicted, or
            // dropped after another process committed it).
            bool failed = false;
            BucketPtr cached = lookupQuietly(b->getFullName(), status, failed);
            if (failed) return false;
            if (cached && cached->getVersion() != b->getVersion()) {
                status.setCode(kVersionConflict);
                return false;
            }
        }
        if (walk.getCode() == kIterationInvalidated) {
            restart = true;
        } else if (walk.isFatal()) {
            status.assign(walk);
            return false;
        }
    }

    bool anyPut = false;
    for (bool restart = true; restart;) {
        restart = false;
        StatusChain walk;
        for (BucketPtr b = buckets->getFirstBucket(handle.get()); b; b = buckets->getNextBucket(handle.get(), walk)) {
            if (putBucket(b, mode, lockOwner, status)) anyPut = true;
            if (status.isFatal()) return anyPut;
        }
        if (walk.getCode() == kIterationInvalidated) {
            restart = true;
        } else if (walk.isFatal()) {
            status.assign(walk);
            return anyPut;
        }
    }
    return anyPut;
}

bool BucketManager::pendingFitsFileLimit(StatusChain& status) {
    if (!usable(status)) return status.isNotFatal();
    const int64_t fileLimit = Options::diskMaxRegistryFileSizeBytes();
    CacheLock pendingLock(*updateCache);
    // Every pending put is written: a delete of its name would have removed it.
    uint64_t dataSize = 0;
    uint32_t puts = 0;
    CaseHandle handle(*updateCache);
    StatusChain walk;
    for (BucketPtr b = updateCache->getFirstBucket(handle.get()); b;
         b = updateCache->getNextBucket(handle.get(), walk)) {
        dataSize += kBlockHeaderSize + uint64_t{b->serializationSize()};
        ++puts;
    }
    if (puts == 0) return true;
    const int64_t needed = layoutRecord(0, dataSize, puts, 0).end;
    if (needed <= fileLimit) return true;
    refuseOverFileLimit(WStr(L"the transaction"), needed, fileLimit, status);
    return false;
}

// --- Deletes -------------------------------------------------------------------

bool BucketManager::deleteBucket(const WStr& name, Guid owner, StatusChain& status) {
    if (!usable(status)) return false;
    CriticalSection::Guard lockGuard(guard);
    if (!checkWriter(owner, status)) return false;
    if (isRoot(name)) {
        status.setCode(kRootNotDeletable);
        return false;
    }
    return deleteOne(name, status);
}

bool BucketManager::deleteBuckets(const Vector<WStr>& names, Guid owner, StatusChain& status) {
    if (!usable(status)) return false;
    CriticalSection::Guard lockGuard(guard);
    if (!checkWriter(owner, status)) return false;
    for (const WStr& name : names) {
        if (isRoot(name)) {
            status.setCode(kRootNotDeletable);
            return false;
        }
    }
    bool anyHeld = false;
    for (const WStr& name : names) {
        if (deleteOne(name, status)) anyHeld = true;
        if (status.isFatal()) break;
    }
    return anyHeld;
}

bool BucketManager::deleteOne(const WStr& name, StatusChain& status) {
    CacheLock pendingLock(*updateCache);
    const bool held = cache->bucketExists(name);
    try {
        updateCache->deleteBucket(name);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return held;
    }
    removeChildReference(name, status);
    return held;
}

void BucketManager::removeChildReference(const WStr& name, StatusChain& status) {
    if (isRoot(name) || status.isFatal()) return;
    const WStr parentName = calculateParentName(name);
    bool failed = false;
    BucketPtr parent = findPending(parentName, status, failed);
    if (!parent) return;
    StatusChain probe;
    ValuePtr value = parent->getBucketValue(name, probe);
    if (!value || value->getValueType() != kDIGEST) return;
    const bool pending = updateCache->getBucket(parentName) == parent;
    BucketPtr changed = pending ? parent : copyOf(parent);
    if (!changed) {
        status.setCode(kOutOfMemory);
        return;
    }
    // The one removal of a child reference: Bucket refuses deleteKeyValue.
    if (Bucket* own = dynamic_cast<Bucket*>(changed.get())) own->deleteChildReference(name, probe);
    updateCache->putBucket(changed, true, status);
}

}  // namespace corvane
}  // namespace zemlo
