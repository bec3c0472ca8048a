// BucketValue: the registry's implementation of IBucketValue.
//
// Storage is compact: the type code, a 32-bit count and one payload slot.
// Bools, integers and floats live in the slot; a digest's 32 bytes and a
// string object live in it too, so a string value allocates only the
// string's own buffer. A blob or an array is one block from the library
// allocator (the slot holds its pointer, the count its length in bytes or
// elements); a string array block holds string objects, each with its own
// buffer. Empty blobs and zero-element arrays allocate nothing.
//
// Ownership and thread safety as IBucketValue: the value owns its payload,
// the reference count is atomic, nothing else is locked. Copying a value is
// explicit (the copy constructors and copyFrom); the implicit copy is deleted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IBucketValue.h"

namespace zemlo {
namespace corvane {

class BucketValue : public dovel::RefCountedImplementation<IBucketValue, dovel::RefCountedThreadSafePolicy> {
public:
    // A kNOTSET value.
    BucketValue() noexcept;
    // A copy of `source` (kNOTSET when `source` is null or kNOTSET, or when
    // storage fails; then kOutOfMemory).
    BucketValue(const IBucketValue& source, dovel::StatusChain& status);
    BucketValue(const ValuePtr& source, dovel::StatusChain& status);

    // One constructor per setter: a kNOTSET value on which the setter ran.
    BucketValue(const Digest& value, dovel::StatusChain& status);
    BucketValue(const dovel::AStr& value, dovel::StatusChain& status);
    BucketValue(const dovel::WStr& value, dovel::StatusChain& status);
    // Literals go to the string kinds, not to kBOOL.
    BucketValue(const char* value, dovel::StatusChain& status);
    BucketValue(const wchar_t* value, dovel::StatusChain& status);
    // A kBLOB of `size` bytes; `blob` has no effect and only tells this
    // constructor from the kUINT8ARRAY one.
    BucketValue(const uint8_t* data, uint32_t size, bool blob, dovel::StatusChain& status);
    BucketValue(bool value, dovel::StatusChain& status);
    BucketValue(int8_t value, dovel::StatusChain& status);
    BucketValue(uint8_t value, dovel::StatusChain& status);
    BucketValue(int16_t value, dovel::StatusChain& status);
    BucketValue(uint16_t value, dovel::StatusChain& status);
    BucketValue(int32_t value, dovel::StatusChain& status);
    BucketValue(uint32_t value, dovel::StatusChain& status);
    BucketValue(int64_t value, dovel::StatusChain& status);
    BucketValue(uint64_t value, dovel::StatusChain& status);
    BucketValue(float value, dovel::StatusChain& status);
    BucketValue(double value, dovel::StatusChain& status);
    BucketValue(const dovel::AStr* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const dovel::WStr* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const bool* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const int8_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const uint8_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const int16_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const uint16_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const int32_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const uint32_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const int64_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const uint64_t* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const float* values, uint32_t count, dovel::StatusChain& status);
    BucketValue(const double* values, uint32_t count, dovel::StatusChain& status);

    BucketValue(const BucketValue&) = delete;
    BucketValue& operator=(const BucketValue&) = delete;

    ~BucketValue() override;

    // Replaces this value by a copy of `source`, whatever `status` holds. On
    // failure kOutOfMemory and this value is kNOTSET. Copying a value onto
    // itself changes nothing.
    void copyFrom(const IBucketValue& source, dovel::StatusChain& status);

    // The equality of equals() (type code, then payload).
    bool isEqual(const BucketValue& other) const noexcept;

    BucketValueType getValueType() const override { return type_; }
    uint32_t getArraySize() const override { return isArrayValueType(type_) ? count_ : 0; }
    bool equals(const ValuePtr& a, const ValuePtr& b) const override;

    void setDigest(const Digest& value, dovel::StatusChain& status) override;
    void setANSIString(const dovel::AStr& value, dovel::StatusChain& status) override;
    void setString(const dovel::WStr& value, dovel::StatusChain& status) override;
    void setBlob(const uint8_t* data, uint32_t size, dovel::StatusChain& status) override;
    void setBool(bool value, dovel::StatusChain& status) override;
    void setInt8(int8_t value, dovel::StatusChain& status) override;
    void setUInt8(uint8_t value, dovel::StatusChain& status) override;
    void setInt16(int16_t value, dovel::StatusChain& status) override;
    void setUInt16(uint16_t value, dovel::StatusChain& status) override;
    void setInt32(int32_t value, dovel::StatusChain& status) override;
    void setUInt32(uint32_t value, dovel::StatusChain& status) override;
    void setInt64(int64_t value, dovel::StatusChain& status) override;
    void setUInt64(uint64_t value, dovel::StatusChain& status) override;
    void setFloat32(float value, dovel::StatusChain& status) override;
    void setFloat64(double value, dovel::StatusChain& status) override;

    void setANSIStringArray(const dovel::AStr* values, uint32_t count, dovel::StatusChain& status) override;
    void setStringArray(const dovel::WStr* values, uint32_t count, dovel::StatusChain& status) override;
    void setBoolArray(const bool* values, uint32_t count, dovel::StatusChain& status) override;
    void setInt8Array(const int8_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setUInt8Array(const uint8_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setInt16Array(const int16_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setUInt16Array(const uint16_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setInt32Array(const int32_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setUInt32Array(const uint32_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setInt64Array(const int64_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setUInt64Array(const uint64_t* values, uint32_t count, dovel::StatusChain& status) override;
    void setFloat32Array(const float* values, uint32_t count, dovel::StatusChain& status) override;
    void setFloat64Array(const double* values, uint32_t count, dovel::StatusChain& status) override;

    Digest getDigestValue(dovel::StatusChain& status) const override;
    dovel::AStr getANSIStringValue(dovel::StatusChain& status) const override;
    dovel::WStr getStringValue(dovel::StatusChain& status) const override;
    uint32_t getBlobValue(uint8_t* buffer, uint32_t bufferSize, dovel::StatusChain& status) const override;
    uint32_t getBlobSizeInBytes(dovel::StatusChain& status) const override;

    bool getBoolValue(dovel::StatusChain& status) const override;
    int8_t getInt8Value(dovel::StatusChain& status) const override;
    uint8_t getUInt8Value(dovel::StatusChain& status) const override;
    int16_t getInt16Value(dovel::StatusChain& status) const override;
    uint16_t getUInt16Value(dovel::StatusChain& status) const override;
    int32_t getInt32Value(dovel::StatusChain& status) const override;
    uint32_t getUInt32Value(dovel::StatusChain& status) const override;
    int64_t getInt64Value(dovel::StatusChain& status) const override;
    uint64_t getUInt64Value(dovel::StatusChain& status) const override;
    float getFloat32Value(dovel::StatusChain& status) const override;
    double getFloat64Value(dovel::StatusChain& status) const override;

    dovel::AStr getANSIStringArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    dovel::WStr getStringArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    bool getBoolArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    int8_t getInt8ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    uint8_t getUInt8ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    int16_t getInt16ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    uint16_t getUInt16ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    int32_t getInt32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    uint32_t getUInt32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    int64_t getInt64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    uint64_t getUInt64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    float getFloat32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;
    double getFloat64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override;

    uint32_t getANSIStringArray(dovel::AStr** out, dovel::StatusChain& status) const override;
    uint32_t getStringArray(dovel::WStr** out, dovel::StatusChain& status) const override;
    uint32_t getBoolArray(bool** out, dovel::StatusChain& status) const override;
    uint32_t getInt8Array(int8_t** out, dovel::StatusChain& status) const override;
    uint32_t getUInt8Array(uint8_t** out, dovel::StatusChain& status) const override;
    uint32_t getInt16Array(int16_t** out, dovel::StatusChain& status) const override;
    uint32_t getUInt16Array(uint16_t** out, dovel::StatusChain& status) const override;
    uint32_t getInt32Array(int32_t** out, dovel::StatusChain& status) const override;
    uint32_t getUInt32Array(uint32_t** out, dovel::StatusChain& status) const override;
    uint32_t getInt64Array(int64_t** out, dovel::StatusChain& status) const override;
    uint32_t getUInt64Array(uint64_t** out, dovel::StatusChain& status) const override;
    uint32_t getFloat32Array(float** out, dovel::StatusChain& status) const override;
    uint32_t getFloat64Array(double** out, dovel::StatusChain& status) const override;

    void freeANSIStringArray(dovel::AStr* array, dovel::StatusChain& status) const override;
    void freeStringArray(dovel::WStr* array, dovel::StatusChain& status) const override;

    uint32_t serializationSize() const override;
    void serialize(uint8_t*& cursor, const uint8_t* end) const override;
    void deserialize(const uint8_t*& cursor, const uint8_t* end) override;

    // Writes the value record as serialize() does, without measuring it first
    // (its strings are measured as they are encoded). Requires:
    // serializationSize() bytes of room at `cursor`.
    void writeRecord(uint8_t*& cursor, const uint8_t* end) const;

    uint32_t getMemUsage() const override;
    // The heap bytes the payload occupies beyond the value object itself (a
    // string's buffer, a blob's or an array's block and its strings).
    uint64_t payloadFootprint() const noexcept;
    dovel::WStr asString() const override;

private:
    // The payload slot. Which member is live follows from type_:
    //   kDIGEST             digest[]      (the 32 bytes)
    //   kANSISTRING         narrow        (constructed in place)
    //   kSTRING             wide          (constructed in place)
    //   kBLOB, arrays       block         (null when count_ is 0)
    //   kBOOL .. kFLOAT64   the scalar member of that width
    union Payload {
        Payload() noexcept : u64(0) {}
        ~Payload() {}
        bool b;
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        float f32;
        double f64;
        void* block;
        uint8_t digest[Digest::kSize];
        dovel::AStr narrow;
        dovel::WStr wide;
    };

    // Frees the payload; the value becomes kNOTSET with count 0.
    void releasePayload() noexcept;

    template <typename T>
    void setScalar(BucketValueType type, T Payload::*member, T value) noexcept;
    template <typename T>
    T getScalar(BucketValueType type, T Payload::*member, dovel::StatusChain& status) const;
    template <typename T>
    void setArray(BucketValueType type, const T* values, uint32_t count, dovel::StatusChain& status);
    template <typename T>
    T getElement(BucketValueType type, uint32_t index, dovel::StatusChain& status) const;
    template <typename T>
    uint32_t copyArray(BucketValueType type, T** out, dovel::StatusChain& status) const;
    template <typename T>
    void freeArray(BucketValueType type, T* array, dovel::StatusChain& status) const;
    template <typename T>
    const T* elements() const noexcept {
        return static_cast<const T*>(payload_.block);
    }

    // Copies through the interface, for a source that is not a BucketValue.
    void copyFromInterface(const IBucketValue& source, dovel::StatusChain& status);

    // The record length without the 32-bit limit of serializationSize().
    uint64_t recordSize() const;
    void deserializePayload(BucketValueType type, const uint8_t*& cursor, const uint8_t* end);

    BucketValueType type_ = kNOTSET;
    uint32_t count_ = 0;  // kBLOB: length in bytes; arrays: element count; else 0
    Payload payload_;
};

}  // namespace corvane
}  // namespace zemlo
