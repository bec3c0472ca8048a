// BucketCase: the registry's implementation of IBucketCase.
//
// Two ordered maps hold every bucket once each: by full name (ignoring ASCII
// case), together with the bucket's memory use measured when it was put or
// read, and by digest (bytewise order). The read and update caches derive
// from this class; they override clear, putBucket, deleteBucket and
// deserialize and work on the maps, the lock and the iterator table directly.
//
// Thread safety: every operation holds the collection's recursive lock.
// putBucket measures the bucket before it takes the lock.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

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
    // A bucket and its memory use in bytes (Bucket::getMemUsage).
    using NameEntry = std::pair<BucketPtr, uint32_t>;
    using NameMap = std::map<dovel::WStr, NameEntry>;
    using DigestMap = std::map<Digest, BucketPtr>;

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
    struct IteratorState {
        NameMap::iterator position;
        bool invalidated;
    };
    using IteratorMap = std::map<int32_t, IteratorState>;

    // putBucket, telling the memory use recorded for the name before (0
    // when it was not held) and after. Returns true when the bucket was
    // stored; `before` and `after` are then set, else both 0.
    bool putRecorded(const BucketPtr& bucket, bool replace, dovel::StatusChain& status, uint32_t& before,
                     uint32_t& after);
    // Marks every open iterator handle invalidated. Takes the lock.
    void invalidateIterators();

    mutable dovel::osdep::CriticalSection lock_;
    NameMap byName_;
    DigestMap byDigest_;
    CorvaneAtomicInt handleCounter_{1};
    IteratorMap iterators_;
};

}  // namespace corvane
}  // namespace zemlo
