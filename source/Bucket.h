// Bucket: the registry's implementation of IBucket.
//
// A bucket holds its names (BucketNames: the full name and what derives from
// it, digests computed on first use) and its pairs (BucketPairTable: a flat
// array of BucketPair, sorted by key ignoring ASCII case, beside which keys
// stored out of order wait until a walk merges them in). Both are shared
// with the buckets copied from it: a copy costs two counts and no string,
// digest or pair. Pairs are never changed once stored (a store replaces
// them), so the side of a copy that changes its pairs first takes a private
// array that still shares every pair: changing one value never copies the
// other keys or values, and nothing either side does shows in the other.
//
// Thread safety: the pairs, the iterator table, the flags and the times are
// guarded by the bucket's lock, a plain mutex held only for short stretches
// of work and never across a wait. An array shared by several buckets is only
// read, and its holder count is atomic, so each bucket's lock suffices for its
// own view of it. The names are fixed after construction (deserialize
// excepted: a bucket being read must not be used by other threads) and read
// without it. operator== and merges hold both buckets' locks, taken in
// address order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "BucketNames.h"
#include "BucketPair.h"
#include "BucketPairTable.h"
#include "BucketValue.h"
#include "Digest.h"
#include "IBucket.h"
#include "zemlo/dovel/AbsTime.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/PlainMutex.h"

namespace zemlo {
namespace corvane {

class Bucket : public dovel::RefCountedImplementation<IBucket, dovel::RefCountedThreadSafePolicy> {
public:
    // Everything empty, persistent, version 0, modified: the state a bucket
    // is in before it is read from bytes.
    Bucket();
    // A new empty bucket named `fullName`.
    Bucket(const dovel::WStr& fullName, bool persistentFlag);
    // A copy of `source`: its name, parent digest, persistence flag, version,
    // modified flag and every pair (of a Bucket: its names and pairs, shared).
    // A null source gives the default bucket.
    explicit Bucket(const BucketPtr& source);
    ~Bucket() override;

    Bucket(const Bucket&) = delete;
    Bucket& operator=(const Bucket&) = delete;

    bool equals(const BucketPtr& a, const BucketPtr& b) const override;
    // kReplaceAll replaces every pair but those that link children (see
    // isChildReference), which stay. A merge that would store another value
    // over such a pair, or a source that holds another value than the link
    // under a key named like a child (read from an older store) and not
    // held equal here, fails with kChildReferenceKey before it changes
    // anything.
    bool updateBucket(const BucketPtr& source, BucketPutMode mode, dovel::StatusChain& status) override;

    uint32_t serializationSize() const override;
    void serialize(uint8_t*& cursor, const uint8_t* end) const override;
    void deserialize(const uint8_t*& cursor, const uint8_t* end) override;

    bool storeValueAtKey(const dovel::WStr& key, const uint8_t* data, uint32_t size, bool ignored,
                         dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const ValuePtr& value, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const Digest& value, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const dovel::AStr& value, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const dovel::WStr& value, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, bool value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, int8_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, uint8_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, int16_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, uint16_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, int32_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, uint32_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, int64_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, uint64_t value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, float value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, double value, dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const dovel::AStr* values, uint32_t count,
                         dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const dovel::WStr* values, uint32_t count,
                         dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const bool* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const int8_t* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const uint8_t* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const int16_t* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const uint16_t* values, uint32_t count,
                         dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const int32_t* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const uint32_t* values, uint32_t count,
                         dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const int64_t* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const uint64_t* values, uint32_t count,
                         dovel::StatusChain& status, bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const float* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;
    bool storeValueAtKey(const dovel::WStr& key, const double* values, uint32_t count, dovel::StatusChain& status,
                         bool overwrite) override;

    // A key named like a child of this bucket (its name, "/" and one
    // component; for the root "/" and one component) holds only the link to
    // that child (see isChildReference): a store of any other value under it
    // is refused, kChildReferenceKey, false, nothing changed. So is a
    // removal of a link. Only the bucket operations change these pairs:
    // createChildBucketReference, deleteChildReference and the manager's
    // puts and deletes through them.
    //
    // Sets kOutOfMemory and returns false, the pair kept, when the pairs are
    // shared with a copy and no memory is left for a private array.
    bool deleteKeyValue(const dovel::WStr& key, dovel::StatusChain& status) override;
    // deleteKeyValue for the pair that links the child bucket named `key`,
    // as deleting that bucket removes it.
    bool deleteChildReference(const dovel::WStr& key, dovel::StatusChain& status);
    // Whether the pair `key` = `value` of the bucket named `bucketName` links
    // a child bucket, as createChildBucketReference writes one: the key is
    // the bucket's name (no "/" after the root's), "/" and one component,
    // and the value the kDIGEST of that key.
    static bool isChildReference(const dovel::WStr& bucketName, const dovel::WStr& key, const IBucketValue& value);
    bool keyExists(const dovel::WStr& key) override;
    void emptyKvpairs() override;
    // Throws std::bad_alloc when the pairs are shared with a copy and no
    // memory is left for a private array; the pairs are then unchanged.
    void emptyDataKvpairs() override;
    bool createChildBucketReference(const dovel::WStr& childName, dovel::StatusChain& status,
                                    bool overwrite) override;
    ValuePtr getBucketValue(const dovel::WStr& key, dovel::StatusChain& status) override;

    dovel::WStr getFullName() override { return names_->fullName(); }
    dovel::WStr getShortName() override { return names_->shortName(); }
    Digest getDigest() override { return names_->digest(); }
    Digest getParent() override { return names_->parent(); }
    dovel::WStr getFileName() override;
    bool getPersistentFlag() override { return persistentFlag_; }
    uint32_t getNumKeys() override;
    uint32_t getVersion() override;
    bool getModified() override;
    dovel::AbsTime getLastAccessTime() override;

    int32_t allocateIteratorHandle() override;
    bool freeIteratorHandle(int32_t& handle) override;
    bool getFirst(dovel::WStr& key, ValuePtr& value, int32_t& handle, dovel::StatusChain& status) override;
    bool getNext(dovel::WStr& key, ValuePtr& value, int32_t& handle, dovel::StatusChain& status) override;
    bool getFirstDigest(Digest& digest, int32_t& handle) override;
    bool getNextDigest(Digest& digest, int32_t& handle, dovel::StatusChain& status) override;

    void printfBucket() override;

    // Same full name ignoring case, same record size, and the same pairs
    // (keys ignoring case, values exactly). Version, flags, parent digest and
    // times are not compared.
    virtual bool operator==(const Bucket& other) const;

    // The heap bytes the bucket occupies, for the caches' budgets: the object,
    // its names, its file name, its pairs (each counted in full, shared or
    // not) and its iterator table.
    uint32_t getMemUsage() const;

    // The diagnostic text dump: one "\r\n"-terminated line per field and per
    // pair, after an empty line and a rule of "=".
    dovel::WStr dumpText() const;

    // The full name without a copy.
    const dovel::WStr& fullNameRef() const noexcept { return names_->fullName(); }
    // True when the full name is `name`; `digestOfName` is then kept as the
    // bucket's digest (see BucketNames::adoptDigestOf).
    bool adoptDigestOf(const dovel::WStr& name, const Digest& digestOfName) const noexcept {
        return names_->adoptDigestOf(name, digestOfName);
    }

    // Sets the version and the modified flag together, as the manager's put
    // does after a changing put.
    void setVersionAndModified(uint32_t version, bool modified);
    // Raises the version by one and clears the modified flag, as a changing
    // put does, under one taking of the lock.
    void advanceVersion();

    // Where the store holds this very bucket, as IBucketStore::committedAt
    // tells places; 0 when it holds no block of it. Set by the store for a
    // bucket it reads or commits; such a bucket is never changed afterwards.
    uint64_t committedAt() const noexcept;
    void setCommittedAt(uint64_t place) noexcept;
    // The committed bucket this one was last put as: while the store still
    // holds it where it was committed, the next put of this bucket merges
    // with it instead of reading the store. Null when there is none. (A
    // copy handed to a reader keeps none: a cached read stays one copy.)
    BucketPtr committedBase() const;
    void setCommittedBase(const BucketPtr& base);

    // The mark by which the store's commit tells a put that is also deleted.
    // No bucket operation reads or changes it.
    bool getPendingDelete() const noexcept { return pendingDelete_; }
    void setPendingDelete(bool pending) noexcept { pendingDelete_ = pending; }

private:
    using Lock = dovel::osdep::PlainMutex;
    using Guard = Lock::Guard;
    using NamesPtr = dovel::SmartPtr<BucketNames>;

    // A walk: its handle, the position in this bucket's current table (its
    // size: at the end) and whether the pairs changed since it began.
    struct IteratorState {
        int32_t handle;
        uint32_t position;
        bool invalidated;
    };

    uint32_t pairCount() const noexcept { return pairs_ != nullptr ? pairs_->size() : 0; }
    // Merges the pairs that wait beside the run (see BucketPairTable), as
    // every walk by position needs. Changes no content, so const methods
    // call it too. Requires: lock held.
    void settlePairs() const noexcept {
        if (pairs_ != nullptr) pairs_->settle();
    }
    // The table to change, with room for `extra` (0 or 1) more pairs: this
    // bucket's own (a private copy when shared, a new one when there is none).
    // Positions stay valid. Throws std::bad_alloc with nothing changed.
    // Requires: lock held.
    BucketPairTable& ownPairs(uint32_t extra);
    // Makes `table` (a holder already counted, or null for no pairs) the
    // current table and lets go of the previous one. Requires: lock held.
    void replacePairs(BucketPairTable* table) noexcept;
    // The iterator table entry of `handle`, or null.
    IteratorState* findIterator(int32_t handle) noexcept;
    // allocateIteratorHandle with the lock held.
    int32_t allocateHandleLocked();
    // Enters or resets the walk of `handle` at `position`. Throws
    // std::bad_alloc with the table unchanged. Requires: lock held.
    void startWalk(int32_t handle, uint32_t position);

    // The overwrite rules of a store of `pair` at `position`, the first pair
    // not less than its key; afterwards `position` is the place after the
    // key's. Does not record the change. Requires: lock held.
    // A store that `keepsLinks` refuses to change a pair that links a child.
    bool storeAt(uint32_t& position, BucketPair& pair, dovel::StatusChain& status, bool overwrite, bool keepsLinks);
    bool storeLocked(BucketPair& pair, dovel::StatusChain& status, bool overwrite, bool keepsLinks);
    // Whether `pair` has a key named like a child of this bucket and another
    // value than the link to that child: such a key holds only the link.
    bool reservesForALink(const BucketPair& pair) const;
    // Whether `pair` of this bucket links a child (isChildReference).
    bool linksChild(const BucketPair& pair) const;
    // Whether an overwriting copy of `from`'s pairs would change a pair
    // here that links a child. Requires: both locks held, both settled.
    bool copyChangesALink(const Bucket& from) const;
    // Whether a copy of `from`'s pairs would store another value than the
    // link under a key named like a child: only such a pair held here as it
    // is may stay. Requires: both locks held, both settled.
    bool copyStoresUnderAChildsName(const Bucket& from, bool overwrite) const;
    // Whether a copy of `from` in `mode` breaks the rule of the links
    // (copyChangesALink, copyStoresUnderAChildsName), taking both locks.
    bool copyBreaksTheLinksLocked(const Bucket& from, BucketPutMode mode) const;
    bool deleteLocked(const dovel::WStr& key, dovel::StatusChain& status, bool keepsLinks);
    // Removes every pair that does not link a child; true when any went.
    // Throws std::bad_alloc with nothing changed. Requires: lock held.
    bool emptyUnlinkedLocked();
    // Stores the sealed `pair` with the overwrite rules and records the
    // change. Takes the lock.
    bool storeBuilt(BucketPair& pair, dovel::StatusChain& status, bool overwrite);
    // Builds a pair for `key` whose value `fill(value, status)` sets, and
    // stores it.
    template <typename Fill>
    bool storeNew(const dovel::WStr& key, dovel::StatusChain& status, bool overwrite, Fill fill);
    // Copies every pair of `source` here. True when at least one store did.
    bool copyPairsFrom(IBucket& source, bool overwrite, dovel::StatusChain& status);
    // Whether an overwriting copy of every pair of `from` would leave this
    // bucket with exactly `from`'s pairs: each pair here is replaced by one
    // of `from` or is the very same pair. `changes` tells whether such a copy
    // would store anything. Requires: both locks held.
    bool becomesPairsOf(const Bucket& from, bool& changes) const;
    // emptyKvpairs with the lock held.
    void emptyLocked() noexcept;
    // Records a change of the pairs. Requires: lock held.
    void touch() noexcept;
    // Requires: lock held.
    void invalidateIterators() noexcept;
    // The position of the next pair of the walk of `handle` (the next child
    // reference when `digestsOnly`), or false. Requires: lock held.
    bool nextPair(uint32_t& found, int32_t handle, dovel::StatusChain& status, bool digestsOnly);
    uint64_t recordSizeLocked() const noexcept;

    NamesPtr names_;
    // Null while the bucket has no pairs.
    BucketPairTable* pairs_ = nullptr;
    // Both guarded by the lock (a 32-bit target has no lock-free 64-bit
    // atomics); never copied with the bucket.
    uint64_t committedAt_ = 0;
    BucketPtr committedBase_;
    // Made by the first getFileName(); a read of bytes keeps it.
    std::unique_ptr<dovel::WStr> fileName_;
    mutable Lock lock_;
    bool persistentFlag_;
    bool modified_;
    bool pendingDelete_ = false;
    uint32_t version_;
    // Changed only under the lock; atomic so that it never tears.
    std::atomic<int32_t> handleCounter_{1};
    // The walks, sorted by handle; made by the first walk. Most buckets are
    // never walked, so an empty table costs one pointer.
    std::unique_ptr<std::vector<IteratorState>> iterators_;
    dovel::AbsTime lastAccessTime_;
};

}  // namespace corvane
}  // namespace zemlo
