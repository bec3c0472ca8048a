// IBucket: one named node of the registry and its typed key/value pairs.
//
// A bucket is named by a slash-separated full name and identified by the
// digest of that name. It holds wide-string keys, ordered and compared
// ignoring the case of ASCII letters, each mapped to a value the bucket owns;
// references to child buckets are pairs whose key is the child's full name
// and whose value is the kDIGEST digest of that name. Callers walk the pairs
// through numbered iterator handles.
//
// Ownership: buckets are reference counted and reached through SmartPtr; they
// are destroyed only by release(), never through this interface. Values given
// to a bucket are copied, values handed out are copies.
//
// Thread safety: every operation may be called from any thread; the pairs,
// the iterator table and the times are guarded by the bucket's own lock.
#pragma once

#include <cstdint>

#include "zemlo/dovel/AbsTime.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"
#include "Digest.h"
#include "IBucketValue.h"

namespace zemlo {
namespace corvane {

class IBucket : public dovel::RefCountedInterface<IBucket> {
public:
    // How updateBucket merges a source bucket into this one.
    enum BucketPutMode : int32_t {
        kReplaceAll = 1,         // drop every pair, then copy the source's
        kMergeOverwrite = 2,     // copy the source's pairs over these
        kMergeKeepExisting = 3,  // copy only the source's keys absent here
    };

    using BucketPtr = dovel::SmartPtr<IBucket>;
    using ValuePtr = dovel::SmartPtr<IBucketValue>;

    // Compares the buckets a and b point to (names ignoring case, then every
    // pair); the bucket it is called on is not consulted.
    virtual bool equals(const BucketPtr& a, const BucketPtr& b) const = 0;

    // Merges the pairs of `source` into this bucket as `mode` says. Returns
    // true when at least one pair was stored; then this bucket takes the
    // source's version. Does nothing (false, no status) when `status` already
    // holds an error, `source` is null or its full name differs from this
    // one's; kInvalidPutMode for an unknown mode.
    virtual bool updateBucket(const BucketPtr& source, BucketPutMode mode, dovel::StatusChain& status) = 0;

    // The byte record of the bucket. serialize writes it at `cursor` and
    // advances it, or throws BufferOverflow and writes nothing when fewer
    // than serializationSize() bytes are left. deserialize replaces the
    // bucket's name and pairs with the record at `cursor`; a cut or malformed
    // record throws DeserializationError (InvalidSequence for bad UTF-8) and
    // leaves the bucket partly filled, to be discarded by the caller.
    virtual uint32_t serializationSize() const = 0;
    virtual void serialize(uint8_t*& cursor, const uint8_t* end) const = 0;
    virtual void deserialize(const uint8_t*& cursor, const uint8_t* end) = 0;

    // Stores a value under `key`. Returns true when the pair was added or a
    // different value was replaced (kValueReplaced, overwrite only); false
    // when the same value is already stored (no status), on kKeyExists (a
    // different value and no overwrite), kEmptyKey, kNullValue,
    // kValueTypeMismatch (a kNOTSET value) or kOutOfMemory. Nothing happens
    // when `status` already holds an error. A replaced pair takes the key as
    // written in this call.
    //
    // Blob: `ignored` has no effect.
    virtual bool storeValueAtKey(const dovel::WStr& key, const uint8_t* data, uint32_t size, bool ignored,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    // Stores a copy of `value`.
    virtual bool storeValueAtKey(const dovel::WStr& key, const ValuePtr& value, dovel::StatusChain& status,
                                 bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const Digest& value, dovel::StatusChain& status,
                                 bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const dovel::AStr& value, dovel::StatusChain& status,
                                 bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const dovel::WStr& value, dovel::StatusChain& status,
                                 bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, bool value, dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, int8_t value, dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, uint8_t value, dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, int16_t value, dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, uint16_t value, dovel::StatusChain& status,
                                 bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, int32_t value, dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, uint32_t value, dovel::StatusChain& status,
                                 bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, int64_t value, dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, uint64_t value, dovel::StatusChain& status,
                                 bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, float value, dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, double value, dovel::StatusChain& status, bool overwrite) = 0;
    // Arrays: `count` elements starting at `values` (may be null when 0; null
    // with a non-zero count, like a null blob with a non-zero size: kNullValue).
    virtual bool storeValueAtKey(const dovel::WStr& key, const dovel::AStr* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const dovel::WStr* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const bool* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const int8_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const uint8_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const int16_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const uint16_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const int32_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const uint32_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const int64_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const uint64_t* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const float* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;
    virtual bool storeValueAtKey(const dovel::WStr& key, const double* values, uint32_t count,
                                 dovel::StatusChain& status, bool overwrite) = 0;

    // Removes the pair of `key`; false when there is none. `status` is not
    // consulted.
    virtual bool deleteKeyValue(const dovel::WStr& key, dovel::StatusChain& status) = 0;
    virtual bool keyExists(const dovel::WStr& key) = 0;
    // Removes every pair.
    virtual void emptyKvpairs() = 0;
    // Removes every pair except the child references (kDIGEST values).
    virtual void emptyDataKvpairs() = 0;

    // Stores the reference to the child `childName` (a name relative to this
    // bucket): key = the child's full name, value = its digest. Returns what
    // the store returned.
    virtual bool createChildBucketReference(const dovel::WStr& childName, dovel::StatusChain& status,
                                            bool overwrite) = 0;

    // A copy of the value under `key`; null when the key is absent or
    // `status` already holds an error.
    virtual ValuePtr getBucketValue(const dovel::WStr& key, dovel::StatusChain& status) = 0;

    virtual dovel::WStr getFullName() = 0;
    virtual dovel::WStr getShortName() = 0;
    virtual Digest getDigest() = 0;
    // The digest of the parent's full name ("/" for top-level buckets).
    virtual Digest getParent() = 0;
    // The digest's 64 hex digits followed by ".bucket"; computed once.
    virtual dovel::WStr getFileName() = 0;
    virtual bool getPersistentFlag() = 0;
    virtual uint32_t getNumKeys() = 0;
    virtual uint32_t getVersion() = 0;
    virtual bool getModified() = 0;
    // The time the pairs last changed (or the bucket was read from bytes).
    virtual dovel::AbsTime getLastAccessTime() = 0;

    // A fresh handle number, never 0 and not in use; not entered anywhere
    // until getFirst or getFirstDigest uses it.
    virtual int32_t allocateIteratorHandle() = 0;
    // Forgets the handle; false when it was not in use. `handle` keeps its
    // number.
    virtual bool freeIteratorHandle(int32_t& handle) = 0;

    // Start (or restart) a walk of the pairs in key order with `handle` (any
    // number except 0) and return the first pair with a copy of its value.
    // False for handle 0 or when there are no pairs.
    virtual bool getFirst(dovel::WStr& key, ValuePtr& value, int32_t& handle, dovel::StatusChain& status) = 0;
    // The next pair of the walk. False at the end; false with
    // kInvalidIteratorHandle for a handle never started, with
    // kIterationInvalidated when the pairs changed since the walk began (the
    // walk then is over until restarted).
    virtual bool getNext(dovel::WStr& key, ValuePtr& value, int32_t& handle, dovel::StatusChain& status) = 0;
    // The same walks over the child references only, returning their digests.
    virtual bool getFirstDigest(Digest& digest, int32_t& handle) = 0;
    virtual bool getNextDigest(Digest& digest, int32_t& handle, dovel::StatusChain& status) = 0;

    // Prints the bucket to standard output.
    virtual void printfBucket() = 0;

protected:
    ~IBucket() = default;
};

}  // namespace corvane
}  // namespace zemlo
