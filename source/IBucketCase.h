// IBucketCase: a set of buckets reachable by full name and by digest.
//
// A collection shares its buckets: it holds references to them and hands out
// the same objects, so a change made through one is seen by everyone holding
// the collection. Names compare ignoring ASCII case, as digests fold it, so
// both ways of finding a bucket agree. Buckets are walked in name order
// through numbered iterator handles.
//
// Ownership: collections are reference counted and reached through SmartPtr;
// they are destroyed only by release(), never through this interface.
//
// Thread safety: every operation may be called from any thread; the
// collection is guarded by its own recursive lock. The buckets handed out
// have locks of their own.
#pragma once

#include <cstdint>

#include "Digest.h"
#include "IBucket.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

class IBucketCase : public dovel::RefCountedInterface<IBucketCase> {
public:
    using BucketPtr = dovel::SmartPtr<IBucket>;

    // Releases every bucket. Open iterator handles stay, invalidated.
    virtual void clear() = 0;
    // Adds `bucket` under its full name and digest. When a bucket of that
    // name is held already, `replace` true puts the new one in its place and
    // `replace` false sets kBucketExists and changes nothing. The incoming
    // status is not consulted.
    virtual void putBucket(const BucketPtr& bucket, const bool& replace, dovel::StatusChain& status) = 0;
    // The bucket held under `name` (ignoring case) or `digest`; null if none.
    virtual BucketPtr getBucket(const dovel::WStr& name) = 0;
    virtual BucketPtr getBucket(const Digest& digest) = 0;

    // A fresh handle number, never 0 and not in use.
    virtual int32_t allocateIteratorHandle() = 0;
    // Forgets the handle; false when it was not in use.
    virtual bool freeIteratorHandle(int32_t& handle) = 0;
    // Starts (or restarts) a walk in name order; null for handle 0 or an
    // empty collection.
    virtual BucketPtr getFirstBucket(int32_t& handle) = 0;
    // The next bucket of the walk, null at the end; null with
    // kInvalidIteratorHandle for a handle never started, with
    // kIterationInvalidated when the collection changed since the walk began.
    virtual BucketPtr getNextBucket(int32_t& handle, dovel::StatusChain& status) = 0;

    // Removes the bucket of `name`; false when there is none.
    virtual bool deleteBucket(const dovel::WStr& name) = 0;
    virtual bool bucketExists(const dovel::WStr& name) = 0;
    virtual uint32_t getNumBuckets() = 0;

    // The byte record: u32 1, u32 count, then the bucket records in name
    // order. serialize throws BufferOverflow and writes nothing when fewer
    // than serializationSize() bytes are left. deserialize replaces the
    // content with the record at `cursor`; a cut or malformed record throws
    // DeserializationError (InvalidSequence for bad UTF-8) and leaves the
    // buckets read so far.
    virtual uint32_t serializationSize() const = 0;
    virtual void serialize(uint8_t*& cursor, const uint8_t* end) const = 0;
    virtual void deserialize(const uint8_t*& cursor, const uint8_t* end) = 0;

protected:
    ~IBucketCase() = default;
};

}  // namespace corvane
}  // namespace zemlo
