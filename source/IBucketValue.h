// IBucketValue: one typed value stored under a key in a bucket.
//
// A value holds exactly one payload of the kind its BucketValueType names
// (a digest, a narrow or wide string, a blob, a bool, an integer of 8 to 64
// bits, a float or double, or an array of the string, bool, integer and
// float kinds), or nothing (kNOTSET). Getters are strictly typed: asking for
// another type than the stored one fails with kValueTypeMismatch, no
// conversion is ever made. Setters replace the payload and the type.
//
// Ownership: values are reference counted and reached through SmartPtr; they
// are destroyed only by release(), never through this interface. A value owns
// its payload exclusively; getters hand out copies. Array copies returned by
// the copy getters belong to the caller (see there).
//
// Status rules: getters, element getters, copy getters and the free
// operations do nothing (and return the default result) when `status`
// already holds a failure. Setters act whatever `status` holds; they only set
// kOutOfMemory when storage cannot be allocated, or kNullValue when a blob or
// array setter gets a null pointer with a non-zero count, and the value is
// then kNOTSET. No operation throws except serialize and deserialize.
//
// Thread safety: addRef() and release() are atomic. Nothing else is locked:
// a value must not be changed while another thread uses it.
#pragma once

#include <cstdint>

#include "BucketValueType.h"
#include "Digest.h"
#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

class IBucketValue : public dovel::RefCountedInterface<IBucketValue> {
public:
    using ValuePtr = dovel::SmartPtr<IBucketValue>;

    // The type code; a code read from a file outside 0 to 28 is returned as
    // read.
    virtual BucketValueType getValueType() const = 0;
    // The element count of an array kind; 0 for every other type.
    virtual uint32_t getArraySize() const = 0;
    // Compares the values a and b point to; the value it is called on is not
    // consulted. Two nulls are equal, one null is not. Equal means the same
    // type code and the same payload: strings and blobs unit by unit (case
    // matters), floats by IEEE comparison (NaN never equal, 0.0 == -0.0).
    virtual bool equals(const ValuePtr& a, const ValuePtr& b) const = 0;

    // Scalar setters: replace the payload by a copy of the argument.
    virtual void setDigest(const Digest& value, dovel::StatusChain& status) = 0;
    virtual void setANSIString(const dovel::AStr& value, dovel::StatusChain& status) = 0;
    virtual void setString(const dovel::WStr& value, dovel::StatusChain& status) = 0;
    // Copies `size` bytes at `data` (may be null when `size` is 0; null with a
    // non-zero size: kNullValue).
    virtual void setBlob(const uint8_t* data, uint32_t size, dovel::StatusChain& status) = 0;
    virtual void setBool(bool value, dovel::StatusChain& status) = 0;
    virtual void setInt8(int8_t value, dovel::StatusChain& status) = 0;
    virtual void setUInt8(uint8_t value, dovel::StatusChain& status) = 0;
    virtual void setInt16(int16_t value, dovel::StatusChain& status) = 0;
    virtual void setUInt16(uint16_t value, dovel::StatusChain& status) = 0;
    virtual void setInt32(int32_t value, dovel::StatusChain& status) = 0;
    virtual void setUInt32(uint32_t value, dovel::StatusChain& status) = 0;
    virtual void setInt64(int64_t value, dovel::StatusChain& status) = 0;
    virtual void setUInt64(uint64_t value, dovel::StatusChain& status) = 0;
    virtual void setFloat32(float value, dovel::StatusChain& status) = 0;
    virtual void setFloat64(double value, dovel::StatusChain& status) = 0;

    // Array setters: replace the payload by a copy of `count` elements at
    // `values` (may be null when `count` is 0; null with a non-zero count:
    // kNullValue). Zero elements is an ordinary array.
    virtual void setANSIStringArray(const dovel::AStr* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setStringArray(const dovel::WStr* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setBoolArray(const bool* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setInt8Array(const int8_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setUInt8Array(const uint8_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setInt16Array(const int16_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setUInt16Array(const uint16_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setInt32Array(const int32_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setUInt32Array(const uint32_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setInt64Array(const int64_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setUInt64Array(const uint64_t* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setFloat32Array(const float* values, uint32_t count, dovel::StatusChain& status) = 0;
    virtual void setFloat64Array(const double* values, uint32_t count, dovel::StatusChain& status) = 0;

    // Typed getters: a copy of the payload, or on kValueTypeMismatch (or an
    // incoming failure) the default: 0, false, 0.0, the empty string, or the
    // digest of the empty name.
    virtual Digest getDigestValue(dovel::StatusChain& status) const = 0;
    virtual dovel::AStr getANSIStringValue(dovel::StatusChain& status) const = 0;
    virtual dovel::WStr getStringValue(dovel::StatusChain& status) const = 0;

    // Copies a kBLOB into `buffer` when `bufferSize` is at least its length
    // and returns the length. A `bufferSize` of 0 only returns the length; a
    // smaller non-zero size copies nothing, sets kBufferTooSmall and returns
    // the length. Not a kBLOB: kValueTypeMismatch, 0.
    virtual uint32_t getBlobValue(uint8_t* buffer, uint32_t bufferSize, dovel::StatusChain& status) const = 0;
    // The length of a kBLOB; otherwise kValueTypeMismatch and 0.
    virtual uint32_t getBlobSizeInBytes(dovel::StatusChain& status) const = 0;

    virtual bool getBoolValue(dovel::StatusChain& status) const = 0;
    virtual int8_t getInt8Value(dovel::StatusChain& status) const = 0;
    virtual uint8_t getUInt8Value(dovel::StatusChain& status) const = 0;
    virtual int16_t getInt16Value(dovel::StatusChain& status) const = 0;
    virtual uint16_t getUInt16Value(dovel::StatusChain& status) const = 0;
    virtual int32_t getInt32Value(dovel::StatusChain& status) const = 0;
    virtual uint32_t getUInt32Value(dovel::StatusChain& status) const = 0;
    virtual int64_t getInt64Value(dovel::StatusChain& status) const = 0;
    virtual uint64_t getUInt64Value(dovel::StatusChain& status) const = 0;
    virtual float getFloat32Value(dovel::StatusChain& status) const = 0;
    virtual double getFloat64Value(dovel::StatusChain& status) const = 0;

    // Element getters: a copy of element `index`. Wrong type:
    // kValueTypeMismatch; index >= count: kIndexOutOfRange; either returns
    // the default.
    virtual dovel::AStr getANSIStringArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual dovel::WStr getStringArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual bool getBoolArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual int8_t getInt8ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual uint8_t getUInt8ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual int16_t getInt16ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual uint16_t getUInt16ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual int32_t getInt32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual uint32_t getUInt32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual int64_t getInt64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual uint64_t getUInt64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual float getFloat32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;
    virtual double getFloat64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const = 0;

    // Array copy getters. On success *out is a malloc'ed copy of every
    // element and the count is returned; the caller releases numeric and
    // bool copies with free(), string copies only with freeANSIStringArray /
    // freeStringArray on this same value before changing it. Checked in this
    // order, each failure returning 0 with *out untouched: incoming failure;
    // wrong type (kValueTypeMismatch); null `out` (kNullOutputPointer); no
    // elements (kValueNotSet). A failed allocation returns 0 with
    // kOutOfMemory and *out null.
    virtual uint32_t getANSIStringArray(dovel::AStr** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getStringArray(dovel::WStr** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getBoolArray(bool** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getInt8Array(int8_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getUInt8Array(uint8_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getInt16Array(int16_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getUInt16Array(uint16_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getInt32Array(int32_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getUInt32Array(uint32_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getInt64Array(int64_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getUInt64Array(uint64_t** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getFloat32Array(float** out, dovel::StatusChain& status) const = 0;
    virtual uint32_t getFloat64Array(double** out, dovel::StatusChain& status) const = 0;

    // Destroy as many elements of `array` as this value now holds and free
    // the buffer. Not the matching string array kind: kValueTypeMismatch and
    // nothing is freed.
    virtual void freeANSIStringArray(dovel::AStr* array, dovel::StatusChain& status) const = 0;
    virtual void freeStringArray(dovel::WStr* array, dovel::StatusChain& status) const = 0;

    // The value record: u32 format version 1, u32 type code, payload, all
    // little-endian. serializationSize is its exact length. serialize writes
    // it at `cursor` and advances the cursor, or throws BufferOverflow and
    // writes nothing when fewer bytes are left. deserialize replaces the
    // content by the record at `cursor` and advances it; a cut or malformed
    // record throws DeserializationError (InvalidSequence for bad UTF-8) and
    // leaves the value kNOTSET, the cursor undefined.
    virtual uint32_t serializationSize() const = 0;
    virtual void serialize(uint8_t*& cursor, const uint8_t* end) const = 0;
    virtual void deserialize(const uint8_t*& cursor, const uint8_t* end) = 0;

    // Estimated bytes held, for the caches' size limits.
    virtual uint32_t getMemUsage() const = 0;
    // The text of the bucket dump: the scalar in decimal or fixed notation,
    // the string itself, "<blob data>", or the array kind with its count.
    virtual dovel::WStr asString() const = 0;

protected:
    ~IBucketValue() = default;
};

// The equality of equals(), between two values.
bool operator==(const IBucketValue& a, const IBucketValue& b);
inline bool operator!=(const IBucketValue& a, const IBucketValue& b) { return !(a == b); }

}  // namespace corvane
}  // namespace zemlo
