// Bucket: the registry's implementation of IBucket.
//
// A bucket derives its short name, digest, parent digest and file name from
// its full name, and keeps its pairs in a map ordered by key ignoring ASCII
// case. Stored values belong to the bucket and are never changed after they
// are stored (a store replaces them), so buckets copied from one another may
// share them; callers always receive private copies. A copy shares even the
// map itself until either side changes its pairs: the side that changes them
// first moves to a private copy of the map (copy on write), so a copy costs
// no per-pair work and nothing either side does shows in the other.
//
// Thread safety: the pairs, the iterator table, the times and the cached
// record size are guarded by the bucket's recursive lock. A map shared by
// several buckets is only read, and its holder count is atomic, so each
// bucket's lock suffices for its own view of it. The name fields are
// fixed after construction (deserialize excepted: a bucket being read must not
// be used by other threads) and read without it. operator== holds both
// buckets' locks, taken in address order.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "BucketValue.h"
#include "CorvaneAtomicInt.h"
#include "Digest.h"
#include "IBucket.h"
#include "zemlo/dovel/AbsTime.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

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
    // modified flag and every pair (of a Bucket: its map, shared until
    // either side changes it). A null source gives the default bucket.
    explicit Bucket(const BucketPtr& source);
    ~Bucket() override;

    Bucket(const Bucket&) = delete;
    Bucket& operator=(const Bucket&) = delete;

    bool equals(const BucketPtr& a, const BucketPtr& b) const override;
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

    // Sets kOutOfMemory and returns false, the pair kept, when the pairs are
    // shared with a copy and no memory is left for a private map.
    bool deleteKeyValue(const dovel::WStr& key, dovel::StatusChain& status) override;
    bool keyExists(const dovel::WStr& key) override;
    void emptyKvpairs() override;
    // Throws std::bad_alloc when the pairs are shared with a copy and no
    // memory is left for a private map; the pairs are then unchanged.
    void emptyDataKvpairs() override;
    bool createChildBucketReference(const dovel::WStr& childName, dovel::StatusChain& status,
                                    bool overwrite) override;
    ValuePtr getBucketValue(const dovel::WStr& key, dovel::StatusChain& status) override;

    dovel::WStr getFullName() override { return fullName_; }
    dovel::WStr getShortName() override { return shortName_; }
    Digest getDigest() override { return digest_; }
    Digest getParent() override { return parent_; }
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

    // An estimate of the bytes the bucket occupies, for the caches' budgets.
    uint32_t getMemUsage() const;

    // The diagnostic text dump: one "\r\n"-terminated line per field and per
    // pair, after an empty line and a rule of "=".
    dovel::WStr dumpText() const;

    // The full name without a copy.
    const dovel::WStr& fullNameRef() const noexcept { return fullName_; }

    // Sets the version and the modified flag together, as the manager's put
    // does after a changing put.
    void setVersionAndModified(uint32_t version, bool modified);

    // The mark by which the store's commit tells a put that is also deleted.
    // No bucket operation reads or changes it.
    bool getPendingDelete() const noexcept { return pendingDelete_; }
    void setPendingDelete(bool pending) noexcept { pendingDelete_ = pending; }

private:
    using StoredValue = dovel::SmartPtr<BucketValue>;
    using PairMap = std::map<dovel::WStr, StoredValue>;

    // A pair map with the number of buckets holding it and the map's share
    // of getMemUsage(), kept up to date by every change of the map, so that
    // measuring a bucket costs no walk over its pairs. While more than one
    // bucket holds it nobody changes it.
    struct SharedPairs {
        std::atomic<uint32_t> holders{1};
        PairMap map;
        uint32_t memUsage = 0;
    };

    // A position in this bucket's current map (pairs()).
    struct IteratorState {
        PairMap::const_iterator position;
        bool invalidated;
    };
    using IteratorMap = std::map<int32_t, IteratorState>;

    // The current pairs, for reading. Requires: lock held.
    const PairMap& pairs() const noexcept;
    // The pairs of a bucket without a map: one empty map for all, only read.
    static const PairMap& noPairs() noexcept;
    // The current pairs, for changing: a map of this bucket's own, made
    // (a private copy when shared, an empty map when none) if need be;
    // `moved` tells whether it made one. Throws std::bad_alloc with nothing
    // changed. Requires: lock held.
    PairMap& ownPairs(bool& moved);
    // Makes `table` (a holder already counted, or null for no pairs) the
    // current map, moving every walk's position to the same key in it (the
    // end when absent), and lets go of the previous map. Requires: lock held.
    void replacePairs(SharedPairs* table) noexcept;
    static SharedPairs* share(SharedPairs* table) noexcept;
    static void letGo(SharedPairs* table) noexcept;
    // allocateIteratorHandle with the lock held.
    int32_t allocateHandleLocked();

    // A pair's share of getMemUsage().
    static uint32_t pairMemUsage(const dovel::WStr& key, const BucketValue& value);
    // Derives short name, digest and parent digest from fullName_.
    void deriveNames();
    // The overwrite rules of a store, without recording the change.
    // Requires: lock held, `value` not null.
    template <typename Key>
    bool storeAt(PairMap::const_iterator& pos, Key&& key, StoredValue&& value, dovel::StatusChain& status,
                 bool overwrite);
    template <typename Key>
    bool storeLocked(Key&& key, StoredValue&& value, dovel::StatusChain& status, bool overwrite);
    // Stores the already built `value` under `key` with the overwrite rules
    // and records the change. Takes the lock.
    bool storeBuilt(const dovel::WStr& key, StoredValue value, dovel::StatusChain& status, bool overwrite);
    // Builds a value with `fill(value, status)` and stores it.
    template <typename Fill>
    bool storeNew(const dovel::WStr& key, dovel::StatusChain& status, bool overwrite, Fill fill);
    // Copies every pair of `source` here. True when at least one store did.
    bool copyPairsFrom(IBucket& source, bool overwrite, dovel::StatusChain& status);
    // Whether an overwriting copy of every pair of `from` would leave this
    // bucket with exactly `from`'s pairs: each pair here is replaced by one
    // of `from` or kept as an equal value under the same spelling of its
    // key. `changes` tells whether such a copy would store anything.
    // Requires: both locks held.
    bool becomesPairsOf(const Bucket& from, bool& changes) const;
    // Takes `from`'s cached record size (when the full names are spelt
    // alike), for a bucket that now holds `from`'s map. Requires: both locks
    // held.
    void adoptMeasures(const Bucket& from) noexcept;
    // Records a change of the pairs. Requires: lock held.
    void touch();
    // Requires: lock held.
    void invalidateIterators();
    bool nextPair(PairMap::const_iterator& found, int32_t handle, dovel::StatusChain& status, bool digestsOnly);
    uint32_t serializationSizeLocked() const;

    dovel::WStr fullName_;
    dovel::WStr shortName_;
    Digest digest_;
    Digest parent_;
    dovel::WStr fileName_;
    // Null while the bucket has no map of its own or shared (no pairs).
    SharedPairs* pairs_ = nullptr;
    mutable dovel::osdep::CriticalSection lock_;
    bool persistentFlag_;
    uint32_t version_;
    bool modified_;
    CorvaneAtomicInt handleCounter_{1};
    IteratorMap iterators_;
    dovel::AbsTime lastAccessTime_;
    bool pendingDelete_ = false;
    // serializationSize() of the current name and pairs, when known;
    // forgotten wherever the pairs change.
    mutable uint32_t cachedSize_ = 0;
    mutable bool cachedSizeValid_ = false;
};

}  // namespace corvane
}  // namespace zemlo
