// BucketCase: the registry's implementation of IBucketCase.
//
// A BucketTable holds every bucket once, with the memory use measured when
// it was put or read, and finds it in one probe by digest or by name. Walks
// and the record go in name order, which is sorted on demand and kept while
// the collection does not change (every change invalidates the walks
// anyway). The read and update caches derive from this class; they override
// clear, putBucket, deleteBucket and deserialize and work on the table, the
// lock and the iterator table directly.
//
// Thread safety: every operation holds the collection's recursive lock.
// putBucket measures the bucket before it takes the lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "BucketTable.h"
#include "CorvaneAtomicInt.h"
#include "Digest.h"
#include "IBucketCase.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

namespace zemlo {
namespace corvane {

class BucketCase : public dovel::RefCountedImplementation<IBucketCase, dovel::RefCountedThreadSafePolicy> {
public:
    BucketCase();
    ~BucketCase() override;
    BucketCase(const BucketCase&) = delete;
    BucketCase& operator=(const BucketCase&) = delete;

    void clear() override;
    void putBucket(const BucketPtr& bucket, const bool& replace, dovel::StatusChain& status) override;
    BucketPtr getBucket(const dovel::WStr& name) override;
    BucketPtr getBucket(const Digest& digest) override;
    int32_t allocateIteratorHandle() override;
    bool freeIteratorHandle(int32_t& handle) override;
    BucketPtr getFirstBucket(int32_t& handle) override;
    BucketPtr getNextBucket(int32_t& handle, dovel::StatusChain& status) override;
    bool deleteBucket(const dovel::WStr& name) override;
    bool bucketExists(const dovel::WStr& name) override;
    uint32_t getNumBuckets() override;
    uint32_t serializationSize() const override;
    void serialize(uint8_t*& cursor, const uint8_t* end) const override;
    void deserialize(const uint8_t*& cursor, const uint8_t* end) override;

    // The memory use of `bucket` as the collection records it: its
    // Bucket::getMemUsage, 0 for null or for another IBucket implementation.
    static uint32_t measure(const BucketPtr& bucket);

protected:
    using Index = BucketTable::Index;
    static constexpr Index kNone = BucketTable::kNone;

    struct IteratorState {
        uint32_t position;  // in order_
        bool invalidated;
    };
    using IteratorMap = std::map<int32_t, IteratorState>;

    // What putBucket learns of a bucket before it takes the lock.
    struct Prepared {
        const Bucket* own = nullptr;
        dovel::WStr foreignName;
        BucketTable::Key key{};
        uint64_t nameHash = 0;
        uint32_t size = 0;
    };
    // Throws std::bad_alloc (copying the name of a bucket that is not a
    // Bucket). Requires: `bucket` is not null.
    static Prepared prepare(const BucketPtr& bucket);

    // Stores `bucket` under the lock: a new entry, or with `replace` in the
    // place of the entry of its name. Returns the entry and sets `before` to
    // the size recorded for the name until now (0 when new) and `replaced`;
    // kNone with kBucketExists when the name is held and `replace` is false.
    // Throws std::bad_alloc with nothing changed. Requires: lock held.
    Index storeLocked(const BucketPtr& bucket, Prepared& prepared, bool replace, dovel::StatusChain& status,
                      uint32_t& before, bool& replaced);
    // Removes entry `index`. Requires: lock held.
    void eraseLocked(Index index) noexcept;
    // Invalidates every walk and the name order. Requires: lock held.
    void changed() noexcept;
    // Marks every open iterator handle invalidated. Takes the lock.
    void invalidateIterators();
    // The name order of the table, sorted when the table changed since.
    // Throws std::bad_alloc. Requires: lock held.
    const std::vector<Index>& nameOrder() const;

    mutable dovel::osdep::CriticalSection lock_;
    BucketTable table_;
    // clear() keeps the table's arrays (a collection refilled again and
    // again, as the update cache is at every transaction).
    bool keepRoomOnClear_ = false;
    CorvaneAtomicInt handleCounter_{1};
    IteratorMap iterators_;

private:
    mutable std::vector<Index> order_;
    mutable bool orderValid_ = false;
};

}  // namespace corvane
}  // namespace zemlo
