/*
 * Stores one value of a type chosen at run time: a tag, an element count and a union that holds
 * scalars, a digest or a string in place and blobs and arrays in a heap block. Constructors
 * forward to setters, which release the old payload first, build the new one and write the tag
 * last, so a failed set leaves kNOTSET. Getters check the tag, then return a copy, and report
 * errors through a StatusChain instead of converting between types. Payload blocks use the dovel
 * allocator, while array copies handed to callers use malloc, and the two must not be mixed.
 * Copying and comparing read the fields directly between two BucketValue objects and go through
 * the interface getters for other implementations.
 */
#include "BucketValue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "StatusCodes.h"
#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/HeapFootprint.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::WStr;

// isEqual also depends on this, because it compares kBOOLARRAY blocks through uint8_t pointers
// with count_ taken as the number of bytes.
static_assert(sizeof(bool) == 1, "bool arrays are stored and copied as one byte per element");

namespace {

// Bytes for `count` elements of T, or false when that does not fit size_t
// (possible on a 32-bit target for large counts).
template <typename T>
bool blockBytes(uint32_t count, std::size_t& bytes) noexcept {
    // For example, 0x20000000 doubles need 0x100000000 bytes, one more than the largest 32-bit
    // size_t, so no block may be requested for them.
    return dovel::arrayBytes(count, sizeof(T), bytes);
}

// Splits element types into the two string classes, which need constructors and destructors run
// one by one, and plain types, whose bytes can be copied and dropped as a block.
template <typename T>
constexpr bool isString() {
    return std::is_same<T, AStr>::value || std::is_same<T, WStr>::value;
}

// Destroys `count` string objects at `array`.
template <typename T>
void destroyElements(T* array, uint32_t count) noexcept {
    // The test is settled at compile time, so plain element types generate no loop. The storage
    // itself is not freed here; the caller does that afterwards with the function that matches its
    // allocator.
    if constexpr (isString<T>()) {
        for (uint32_t i = 0; i < count; ++i) array[i].~T();
    } else {
        (void)array;
        (void)count;
    }
}

// Copies `count` elements into raw storage `to`. Strings are
// copy-constructed in place; if one throws, those already built are
// destroyed before the exception leaves.
template <typename T>
void copyElements(T* to, const T* from, uint32_t count) {
    if constexpr (isString<T>()) {
        // Lives outside the try block so that the handler still knows how many strings exist. If
        // constructing element 2 throws, built is 2 and elements 0 and 1 are destroyed.
        uint32_t built = 0;
        try {
            for (; built < count; ++built) new (to + built) T(from[built]);
        } catch (...) {
            destroyElements(to, built);
            // The raw storage belongs to the caller: setArray and copyArray catch this exception
            // and free the block themselves.
            throw;
        }
    } else {
        // memcpy must not be given null pointers even for zero bytes, and an empty array may have
        // one, hence the test on count.
        if (count != 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(T));
    }
}

// Compares the lengths first, then the raw code units, so the match is exact, with no case folding
// and no stop at an embedded zero unit. The unit width comes from the type c_str() points to,
// which lets one template serve both string classes.
template <typename T>
bool sameUnits(const T& a, const T& b) noexcept {
    return a.length() == b.length() &&
           (a.length() == 0 || std::memcmp(a.c_str(), b.c_str(), a.length() * sizeof(*a.c_str())) == 0);
}

// Both arrays must hold at least count elements; isEqual compares the two counts before it calls
// this.
template <typename T>
bool sameElements(const T* a, const T* b, uint32_t count) noexcept {
    if constexpr (isString<T>()) {
        for (uint32_t i = 0; i < count; ++i)
            if (!sameUnits(a[i], b[i])) return false;
        return true;
    } else if constexpr (std::is_floating_point<T>::value) {
        // Floating-point elements are compared by value, not by bytes: 0.0 equals -0.0 although
        // their bits differ, and an array containing a NaN is not equal even to itself.
        for (uint32_t i = 0; i < count; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    } else {
        // Integers have no padding and one pattern per value, so comparing bytes gives the same
        // answer as comparing elements.
        return count == 0 || std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(T)) == 0;
    }
}

// Adds up the capacity of each string, not its length, at two bytes per unit for WStr and one for
// AStr. The string objects themselves are left out, so capacities 10 and 20 give 60 for WStr and
// 30 for AStr.
template <typename T>
uint32_t capacityBytes(const T* array, uint32_t count) noexcept {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += array[i].capacity() * (std::is_same<T, WStr>::value ? 2u : 1u);
    return sum;
}

// The bytes of one element of a blob or of a numeric array.
std::size_t elementWidth(BucketValueType type) noexcept {
    // Meant for blobs and non-string arrays only. A string array would fall to the default and get
    // width 1, so payloadFootprint handles strings before it asks for a width.
    switch (type) {
    case kINT16ARRAY:
    case kUINT16ARRAY: return 2;
    case kINT32ARRAY:
    case kUINT32ARRAY:
    case kFLOAT32ARRAY: return 4;
    case kINT64ARRAY:
    case kUINT64ARRAY:
    case kFLOAT64ARRAY: return 8;
    default: return 1;  // kBLOB and the 8-bit kinds
    }
}

// The block of `count` strings and their buffers.
template <typename T>
uint64_t stringsFootprint(const T* array, uint32_t count) noexcept {
    // setArray allocates no block for an empty array, so there is nothing to count.
    if (count == 0) return 0;
    // One block holds the string objects side by side; what each string owns outside that block is
    // added in the loop.
    uint64_t sum = dovel::heapBlockFootprint(static_cast<std::size_t>(count) * sizeof(T));
    for (uint32_t i = 0; i < count; ++i) sum += dovel::stringFootprint(array[i]);
    return sum;
}

// The format must contain exactly one %u. The longest label used here, kANSISTRINGARRAY with a
// ten-digit count, takes 30 characters and the terminator, which fits the buffer.
WStr labelled(const char* format, uint32_t count) {
    char text[48];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(count));
    return WStr(text);
}

}  // namespace

// --- construction ----------------------------------------------------------

BucketValue::BucketValue() noexcept = default;

// copyFrom begins by releasing the current payload, so the members must already describe an unset
// value when this body runs. The same holds for the other constructors that call a setter.
BucketValue::BucketValue(const IBucketValue& source, StatusChain& status) { copyFrom(source, status); }

// A null pointer is accepted: the value stays unset and status is left untouched.
BucketValue::BucketValue(const ValuePtr& source, StatusChain& status) {
    if (source) copyFrom(*source, status);
}

// The constructors from here on report a failure only through status. After an allocation failure
// the object exists but is kNOTSET, so status has to be checked before the value is used.
BucketValue::BucketValue(const Digest& value, StatusChain& status) { setDigest(value, status); }
BucketValue::BucketValue(const AStr& value, StatusChain& status) { setANSIString(value, status); }
BucketValue::BucketValue(const WStr& value, StatusChain& status) { setString(value, status); }

// The temporary AStr is built before setANSIString is entered, so its allocation failure is
// outside that method's own try block and has to be turned into a status here.
BucketValue::BucketValue(const char* value, StatusChain& status) {
    try {
        setANSIString(AStr(value), status);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    }
}

// Same reason for the handler as in the narrow version: building the WStr can throw before
// setString starts.
BucketValue::BucketValue(const wchar_t* value, StatusChain& status) {
    try {
        setString(WStr(value), status);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    }
}

// The unnamed bool only tells this overload apart from the kUINT8ARRAY constructor, which takes
// the same pointer and count. Its value is ignored, so passing false also creates a blob.
BucketValue::BucketValue(const uint8_t* data, uint32_t size, bool, StatusChain& status) {
    setBlob(data, size, status);
}

// The static type of the argument picks the stored type, and the getters later insist on it: 5 is
// stored as kINT32, 5u as kUINT32 and 5.0 as kFLOAT64. Cast the argument when another width is
// wanted.
BucketValue::BucketValue(bool value, StatusChain& status) { setBool(value, status); }
BucketValue::BucketValue(int8_t value, StatusChain& status) { setInt8(value, status); }
BucketValue::BucketValue(uint8_t value, StatusChain& status) { setUInt8(value, status); }
BucketValue::BucketValue(int16_t value, StatusChain& status) { setInt16(value, status); }
BucketValue::BucketValue(uint16_t value, StatusChain& status) { setUInt16(value, status); }
BucketValue::BucketValue(int32_t value, StatusChain& status) { setInt32(value, status); }
BucketValue::BucketValue(uint32_t value, StatusChain& status) { setUInt32(value, status); }
BucketValue::BucketValue(int64_t value, StatusChain& status) { setInt64(value, status); }
BucketValue::BucketValue(uint64_t value, StatusChain& status) { setUInt64(value, status); }
BucketValue::BucketValue(float value, StatusChain& status) { setFloat32(value, status); }
BucketValue::BucketValue(double value, StatusChain& status) { setFloat64(value, status); }

// In this and the following array constructors the elements are copied, so the caller keeps its
// array. A count of 0 gives an empty array of that type, while a null pointer with a non-zero
// count gives kNullValue and an unset value.
BucketValue::BucketValue(const AStr* values, uint32_t count, StatusChain& status) {
    setANSIStringArray(values, count, status);
}
BucketValue::BucketValue(const WStr* values, uint32_t count, StatusChain& status) {
    setStringArray(values, count, status);
}
BucketValue::BucketValue(const bool* values, uint32_t count, StatusChain& status) {
    setBoolArray(values, count, status);
}
BucketValue::BucketValue(const int8_t* values, uint32_t count, StatusChain& status) {
    setInt8Array(values, count, status);
}
BucketValue::BucketValue(const uint8_t* values, uint32_t count, StatusChain& status) {
    setUInt8Array(values, count, status);
}
BucketValue::BucketValue(const int16_t* values, uint32_t count, StatusChain& status) {
    setInt16Array(values, count, status);
}
BucketValue::BucketValue(const uint16_t* values, uint32_t count, StatusChain& status) {
    setUInt16Array(values, count, status);
}
BucketValue::BucketValue(const int32_t* values, uint32_t count, StatusChain& status) {
    setInt32Array(values, count, status);
}
BucketValue::BucketValue(const uint32_t* values, uint32_t count, StatusChain& status) {
    setUInt32Array(values, count, status);
}
BucketValue::BucketValue(const int64_t* values, uint32_t count, StatusChain& status) {
    setInt64Array(values, count, status);
}
BucketValue::BucketValue(const uint64_t* values, uint32_t count, StatusChain& status) {
    setUInt64Array(values, count, status);
}
BucketValue::BucketValue(const float* values, uint32_t count, StatusChain& status) {
    setFloat32Array(values, count, status);
}
BucketValue::BucketValue(const double* values, uint32_t count, StatusChain& status) {
    setFloat64Array(values, count, status);
}

BucketValue::~BucketValue() { releasePayload(); }

// Ends the life of whatever type_ says is stored, so it must run before type_ or the payload is
// overwritten. It leaves a complete unset value behind, which makes a second call harmless and
// lets the setters return early after it.
void BucketValue::releasePayload() noexcept {
    switch (type_) {
    // The string lives inside a union, which does not destroy its members, so the destructor has
    // to be called by name.
    case kANSISTRING: payload_.narrow.~AStr(); break;
    case kSTRING: payload_.wide.~WStr(); break;
    case kANSISTRINGARRAY:
        // The strings must be destroyed while the block still exists, and count_ must still be the
        // number of strings built in it.
        destroyElements(static_cast<AStr*>(payload_.block), count_);
        dovel::dllFree(payload_.block);
        break;
    case kSTRINGARRAY:
        destroyElements(static_cast<WStr*>(payload_.block), count_);
        dovel::dllFree(payload_.block);
        break;
    default:
        // Blobs and numeric arrays have no destructors to run. Scalars, digests and kNOTSET own no
        // heap memory and fall through untouched.
        if (type_ == kBLOB || isArrayValueType(type_)) dovel::dllFree(payload_.block);
        break;
    }
    type_ = kNOTSET;
    count_ = 0;
    // Clearing the slot also drops the old block pointer, which the empty-array path of setArray
    // relies on, since it does not write payload_.block.
    payload_.u64 = 0;
}

// --- copying ---------------------------------------------------------------

void BucketValue::copyFrom(const IBucketValue& source, StatusChain& status) {
    // Copying onto itself would release the payload before reading it, so this case has to leave
    // early.
    if (&source == static_cast<const IBucketValue*>(this)) return;
    // Another BucketValue can be read through its fields without intermediate copies. Any other
    // implementation of the interface offers only its virtual getters.
    const BucketValue* value = dynamic_cast<const BucketValue*>(&source);
    if (value == nullptr) {
        copyFromInterface(source, status);
        return;
    }
    const BucketValue& src = *value;
    switch (src.type_) {
    // The digest is wider than the scalar path below handles, so its bytes are copied by size. The
    // tag is written after the bytes, in the same order as in the setters.
    case kDIGEST:
        releasePayload();
        std::memcpy(payload_.digest, src.payload_.digest, Digest::kSize);
        type_ = kDIGEST;
        break;
    case kANSISTRING: setANSIString(src.payload_.narrow, status); break;
    case kSTRING: setString(src.payload_.wide, status); break;
    case kBLOB: setBlob(src.elements<uint8_t>(), src.count_, status); break;
    // Array cases pass the source's tag and element type together. They must agree, because later
    // reads cast the block according to the tag alone.
    case kANSISTRINGARRAY: setArray(kANSISTRINGARRAY, src.elements<AStr>(), src.count_, status); break;
    case kSTRINGARRAY: setArray(kSTRINGARRAY, src.elements<WStr>(), src.count_, status); break;
    case kBOOLARRAY: setArray(kBOOLARRAY, src.elements<bool>(), src.count_, status); break;
    case kINT8ARRAY: setArray(kINT8ARRAY, src.elements<int8_t>(), src.count_, status); break;
    case kUINT8ARRAY: setArray(kUINT8ARRAY, src.elements<uint8_t>(), src.count_, status); break;
    case kINT16ARRAY: setArray(kINT16ARRAY, src.elements<int16_t>(), src.count_, status); break;
    case kUINT16ARRAY: setArray(kUINT16ARRAY, src.elements<uint16_t>(), src.count_, status); break;
    case kINT32ARRAY: setArray(kINT32ARRAY, src.elements<int32_t>(), src.count_, status); break;
    case kUINT32ARRAY: setArray(kUINT32ARRAY, src.elements<uint32_t>(), src.count_, status); break;
    case kINT64ARRAY: setArray(kINT64ARRAY, src.elements<int64_t>(), src.count_, status); break;
    case kUINT64ARRAY: setArray(kUINT64ARRAY, src.elements<uint64_t>(), src.count_, status); break;
    case kFLOAT32ARRAY: setArray(kFLOAT32ARRAY, src.elements<float>(), src.count_, status); break;
    case kFLOAT64ARRAY: setArray(kFLOAT64ARRAY, src.elements<double>(), src.count_, status); break;
    default:
        // Also reached for kNOTSET and for unknown tags, which both leave this value unset.
        // Scalars of all widths share the union, so copying the 64-bit member carries over
        // whichever one is in use.
        releasePayload();
        if (isScalarValueType(src.type_)) {  // kBOOL .. kFLOAT64: the slot's bits
            payload_.u64 = src.payload_.u64;
            type_ = src.type_;
        }
        break;
    }
}

namespace {

// Reads the source's array through its copy getter and hands it to `set`.
template <typename T, typename Getter, typename Setter>
void copyArrayThrough(const IBucketValue& source, Getter get, Setter set, StatusChain& status) {
    // A separate chain keeps the getter's reports away from the caller. An empty array, for
    // instance, may be reported as kValueNotSet although copying it is no error.
    StatusChain local;
    // Has to start as null, because a getter may return without writing to it; copyArray does so
    // for an empty array.
    T* copy = nullptr;
    // For an empty source that behaves like copyArray this is 0 with copy still null. The setter
    // then receives a null pointer and count 0, and produces an empty array of the right type.
    const uint32_t count = (source.*get)(&copy, local);
    if (local.getCode() == kOutOfMemory) {
        status.setCode(kOutOfMemory);
        return;
    }
    set(copy, count);
    // By now the setter has made its own copy in a payload block, so the temporary array can go.
    if (copy == nullptr) return;
    // String arrays go back to the source, whose free methods also destroy the strings. Numeric
    // copies are plain malloc memory by the contract that copyArray follows.
    if constexpr (std::is_same<T, AStr>::value)
        source.freeANSIStringArray(copy, local);
    else if constexpr (std::is_same<T, WStr>::value)
        source.freeStringArray(copy, local);
    else
        std::free(copy);
}

}  // namespace

void BucketValue::copyFromInterface(const IBucketValue& source, StatusChain& status) {
    // Done up front so that an unknown type, or an error before a setter runs, leaves the value
    // unset rather than holding its former content.
    releasePayload();
    // Takes the reports of the source's getters. The caller's status receives the setters' errors
    // and out-of-memory conditions.
    StatusChain local;
    try {
        switch (source.getValueType()) {
        case kDIGEST: setDigest(source.getDigestValue(local), status); break;
        case kANSISTRING: setANSIString(source.getANSIStringValue(local), status); break;
        case kSTRING: setString(source.getStringValue(local), status); break;
        case kBLOB: {
            const uint32_t size = source.getBlobSizeInBytes(local);
            std::size_t bytes = 0;
            // malloc(0) may return null, which would look like a failed allocation, so an empty
            // blob asks for one byte instead.
            uint8_t* data = blockBytes<uint8_t>(size, bytes) ? static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1))
                                                               : nullptr;
            if (data == nullptr) {
                status.setCode(kOutOfMemory);
                return;
            }
            source.getBlobValue(data, size, local);
            // setBlob copies the bytes into a payload block of its own, so the temporary buffer is
            // still this method's to free.
            setBlob(data, size, status);
            std::free(data);
            break;
        }
        case kBOOL: setBool(source.getBoolValue(local), status); break;
        case kINT8: setInt8(source.getInt8Value(local), status); break;
        case kUINT8: setUInt8(source.getUInt8Value(local), status); break;
        case kINT16: setInt16(source.getInt16Value(local), status); break;
        case kUINT16: setUInt16(source.getUInt16Value(local), status); break;
        case kINT32: setInt32(source.getInt32Value(local), status); break;
        case kUINT32: setUInt32(source.getUInt32Value(local), status); break;
        case kINT64: setInt64(source.getInt64Value(local), status); break;
        case kUINT64: setUInt64(source.getUInt64Value(local), status); break;
        case kFLOAT32: setFloat32(source.getFloat32Value(local), status); break;
        case kFLOAT64: setFloat64(source.getFloat64Value(local), status); break;
// Ties a tag, its element type and its getter together, so that each array kind takes one line.
// The lambda passes the same tag to setArray. Blobs are handled separately above because their
// getter fills a buffer supplied by the caller.
#define CORVANE_COPY_ARRAY(kind, T, getter)                                                                  \
    case kind:                                                                                               \
        copyArrayThrough<T>(source, &IBucketValue::getter,                                                   \
                            [&](const T* values, uint32_t count) { setArray(kind, values, count, status); }, \
                            status);                                                                         \
        break;
            CORVANE_COPY_ARRAY(kANSISTRINGARRAY, AStr, getANSIStringArray)
            CORVANE_COPY_ARRAY(kSTRINGARRAY, WStr, getStringArray)
            CORVANE_COPY_ARRAY(kBOOLARRAY, bool, getBoolArray)
            CORVANE_COPY_ARRAY(kINT8ARRAY, int8_t, getInt8Array)
            CORVANE_COPY_ARRAY(kUINT8ARRAY, uint8_t, getUInt8Array)
            CORVANE_COPY_ARRAY(kINT16ARRAY, int16_t, getInt16Array)
            CORVANE_COPY_ARRAY(kUINT16ARRAY, uint16_t, getUInt16Array)
            CORVANE_COPY_ARRAY(kINT32ARRAY, int32_t, getInt32Array)
            CORVANE_COPY_ARRAY(kUINT32ARRAY, uint32_t, getUInt32Array)
            CORVANE_COPY_ARRAY(kINT64ARRAY, int64_t, getInt64Array)
            CORVANE_COPY_ARRAY(kUINT64ARRAY, uint64_t, getUInt64Array)
            CORVANE_COPY_ARRAY(kFLOAT32ARRAY, float, getFloat32Array)
            CORVANE_COPY_ARRAY(kFLOAT64ARRAY, double, getFloat64Array)
#undef CORVANE_COPY_ARRAY
        default: break;
        }
    } catch (const std::bad_alloc&) {
        // Strings returned by value and temporaries can throw outside the setters' own handlers.
        // Releasing here makes the outcome the same as after a failed setter: kNOTSET with
        // kOutOfMemory.
        releasePayload();
        status.setCode(kOutOfMemory);
    }
}

// --- setters ---------------------------------------------------------------

template <typename T>
void BucketValue::setScalar(BucketValueType type, T Payload::*member, T value) noexcept {
    // The old payload may be a string or a block, so it has to go before the slot is reused.
    // Nothing here can fail, which is why the scalar setters ignore their status argument.
    releasePayload();
    payload_.*member = value;
    type_ = type;
}

// Common path for blobs and all array setters. The old payload is released before the new block is
// allocated, so a failure does not restore the former value; it leaves kNOTSET and a code in
// status.
template <typename T>
void BucketValue::setArray(BucketValueType type, const T* values, uint32_t count, StatusChain& status) {
    releasePayload();
    // An empty array keeps its type but has no block and a count of 0. The pointer is not looked
    // at, so null is accepted here.
    if (count == 0) {
        type_ = type;
        return;
    }
    if (values == nullptr) {  // elements announced but none given: nothing to copy from
        status.setCode(kNullValue);
        return;
    }
    std::size_t bytes = 0;
    // A size that does not fit size_t and a refused allocation both end as null and are reported
    // alike.
    T* block = blockBytes<T>(count, bytes) ? static_cast<T*>(dovel::dllAllocNoThrow(bytes)) : nullptr;
    if (block == nullptr) {
        status.setCode(kOutOfMemory);
        return;
    }
    try {
        copyElements(block, values, count);
    } catch (...) {  // a string element could not allocate
        // copyElements has already destroyed the strings it built, so only the raw block remains
        // to be freed.
        dovel::dllFree(block);
        status.setCode(kOutOfMemory);
        return;
    }
    // The fields are written only once the copy is complete. Had type_ been set earlier, a failure
    // would leave releasePayload destroying strings that were never built.
    payload_.block = block;
    count_ = count;
    type_ = type;
}

// Stored as Digest::kSize serialized bytes instead of a Digest object, so the payload needs no
// destructor and can be copied and compared as raw memory.
void BucketValue::setDigest(const Digest& value, StatusChain&) {
    releasePayload();
    uint8_t* cursor = payload_.digest;
    value.serialize(cursor, payload_.digest + Digest::kSize);
    type_ = kDIGEST;
}

void BucketValue::setANSIString(const AStr& value, StatusChain& status) {
    // Setting a value to its own stored string must do nothing, because releasePayload would
    // destroy the argument before it is copied.
    if (type_ == kANSISTRING && &value == &payload_.narrow) return;
    releasePayload();
    try {
        // After the release the slot is raw storage, so the string is constructed in place;
        // assigning to it would use an object that does not exist. type_ follows only on success,
        // which keeps the destructor from running on an unbuilt string.
        new (&payload_.narrow) AStr(value);
    } catch (...) {
        status.setCode(kOutOfMemory);
        return;
    }
    type_ = kANSISTRING;
}

void BucketValue::setString(const WStr& value, StatusChain& status) {
    // Same guard as in setANSIString, for the wide member of the union.
    if (type_ == kSTRING && &value == &payload_.wide) return;
    releasePayload();
    try {
        new (&payload_.wide) WStr(value);
    } catch (...) {
        status.setCode(kOutOfMemory);
        return;
    }
    type_ = kSTRING;
}

// A blob is stored like an array of bytes and count_ is its size. Only the tag separates it from
// kUINT8ARRAY, and that is enough to make the two unequal and unreadable through each other's
// getters.
void BucketValue::setBlob(const uint8_t* data, uint32_t size, StatusChain& status) {
    setArray(kBLOB, data, size, status);
}

// Each line pairs a tag with a union member, and the member pointer also fixes T. The scalar
// getters must use the same pairs, or they would read a member other than the one written.
void BucketValue::setBool(bool value, StatusChain&) { setScalar(kBOOL, &Payload::b, value); }
void BucketValue::setInt8(int8_t value, StatusChain&) { setScalar(kINT8, &Payload::i8, value); }
void BucketValue::setUInt8(uint8_t value, StatusChain&) { setScalar(kUINT8, &Payload::u8, value); }
void BucketValue::setInt16(int16_t value, StatusChain&) { setScalar(kINT16, &Payload::i16, value); }
void BucketValue::setUInt16(uint16_t value, StatusChain&) { setScalar(kUINT16, &Payload::u16, value); }
void BucketValue::setInt32(int32_t value, StatusChain&) { setScalar(kINT32, &Payload::i32, value); }
void BucketValue::setUInt32(uint32_t value, StatusChain&) { setScalar(kUINT32, &Payload::u32, value); }
void BucketValue::setInt64(int64_t value, StatusChain&) { setScalar(kINT64, &Payload::i64, value); }
void BucketValue::setUInt64(uint64_t value, StatusChain&) { setScalar(kUINT64, &Payload::u64, value); }
void BucketValue::setFloat32(float value, StatusChain&) { setScalar(kFLOAT32, &Payload::f32, value); }
void BucketValue::setFloat64(double value, StatusChain&) { setScalar(kFLOAT64, &Payload::f64, value); }

// Strings are copied one by one, and if one of them cannot be allocated the whole set fails; a
// shortened array is never kept.
void BucketValue::setANSIStringArray(const AStr* values, uint32_t count, StatusChain& status) {
    setArray(kANSISTRINGARRAY, values, count, status);
}
void BucketValue::setStringArray(const WStr* values, uint32_t count, StatusChain& status) {
    setArray(kSTRINGARRAY, values, count, status);
}
void BucketValue::setBoolArray(const bool* values, uint32_t count, StatusChain& status) {
    setArray(kBOOLARRAY, values, count, status);
}
void BucketValue::setInt8Array(const int8_t* values, uint32_t count, StatusChain& status) {
    setArray(kINT8ARRAY, values, count, status);
}
void BucketValue::setUInt8Array(const uint8_t* values, uint32_t count, StatusChain& status) {
    setArray(kUINT8ARRAY, values, count, status);
}
void BucketValue::setInt16Array(const int16_t* values, uint32_t count, StatusChain& status) {
    setArray(kINT16ARRAY, values, count, status);
}
void BucketValue::setUInt16Array(const uint16_t* values, uint32_t count, StatusChain& status) {
    setArray(kUINT16ARRAY, values, count, status);
}
void BucketValue::setInt32Array(const int32_t* values, uint32_t count, StatusChain& status) {
    setArray(kINT32ARRAY, values, count, status);
}
void BucketValue::setUInt32Array(const uint32_t* values, uint32_t count, StatusChain& status) {
    setArray(kUINT32ARRAY, values, count, status);
}
void BucketValue::setInt64Array(const int64_t* values, uint32_t count, StatusChain& status) {
    setArray(kINT64ARRAY, values, count, status);
}
void BucketValue::setUInt64Array(const uint64_t* values, uint32_t count, StatusChain& status) {
    setArray(kUINT64ARRAY, values, count, status);
}
void BucketValue::setFloat32Array(const float* values, uint32_t count, StatusChain& status) {
    setArray(kFLOAT32ARRAY, values, count, status);
}
void BucketValue::setFloat64Array(const double* values, uint32_t count, StatusChain& status) {
    setArray(kFLOAT64ARRAY, values, count, status);
}

// --- getters ---------------------------------------------------------------

template <typename T>
T BucketValue::getScalar(BucketValueType type, T Payload::*member, StatusChain& status) const {
    // With a status that is already fatal the getters return a default without overwriting the
    // earlier code, so a caller can make several calls and check once at the end.
    if (status.isFatal()) return T();
    // The tag must match exactly, with no widening: a value set by setInt16(7) gives 0 and
    // kValueTypeMismatch when read through getInt32Value.
    if (type_ != type) {
        status.setCode(kValueTypeMismatch);
        return T();
    }
    return payload_.*member;
}

// Rebuilds a Digest from the stored bytes. A default Digest is returned on error, so only status
// tells failure from a real result.
Digest BucketValue::getDigestValue(StatusChain& status) const {
    if (status.isFatal()) return Digest();
    if (type_ != kDIGEST) {
        status.setCode(kValueTypeMismatch);
        return Digest();
    }
    const uint8_t* cursor = payload_.digest;
    return Digest(cursor, payload_.digest + Digest::kSize);
}

// Returns a copy, which stays valid after this value is changed or destroyed.
AStr BucketValue::getANSIStringValue(StatusChain& status) const {
    if (status.isFatal()) return AStr();
    if (type_ != kANSISTRING) {
        status.setCode(kValueTypeMismatch);
        return AStr();
    }
    return payload_.narrow;
}

WStr BucketValue::getStringValue(StatusChain& status) const {
    if (status.isFatal()) return WStr();
    if (type_ != kSTRING) {
        status.setCode(kValueTypeMismatch);
        return WStr();
    }
    return payload_.wide;
}

// Returns the full blob size whether or not anything was copied, so the usual sequence is a call
// with a null buffer, an allocation, and a second call. A zero return may mean an empty blob or an
// error, which status tells apart.
uint32_t BucketValue::getBlobValue(uint8_t* buffer, uint32_t bufferSize, StatusChain& status) const {
    if (status.isFatal()) return 0;
    if (type_ != kBLOB) {
        status.setCode(kValueTypeMismatch);
        return 0;
    }
    if (buffer == nullptr) bufferSize = 0;  // nowhere to copy to: a size query
    // The copy is all or nothing. For a 10-byte blob a buffer of 16 receives 10 bytes, a buffer of
    // 4 receives none and sets kBufferTooSmall, and a size of 0 counts as a query without an
    // error; all three return 10.
    if (bufferSize >= count_) {
        if (count_ != 0) std::memcpy(buffer, payload_.block, count_);
    } else if (bufferSize != 0) {
        status.setCode(kBufferTooSmall);
    }
    return count_;
}

// Gives 0 both for an empty blob and on error, so status has to be checked when that difference
// matters.
uint32_t BucketValue::getBlobSizeInBytes(StatusChain& status) const {
    if (status.isFatal()) return 0;
    if (type_ != kBLOB) {
        status.setCode(kValueTypeMismatch);
        return 0;
    }
    return count_;
}

bool BucketValue::getBoolValue(StatusChain& status) const { return getScalar(kBOOL, &Payload::b, status); }
int8_t BucketValue::getInt8Value(StatusChain& status) const { return getScalar(kINT8, &Payload::i8, status); }
uint8_t BucketValue::getUInt8Value(StatusChain& status) const { return getScalar(kUINT8, &Payload::u8, status); }
int16_t BucketValue::getInt16Value(StatusChain& status) const { return getScalar(kINT16, &Payload::i16, status); }
uint16_t BucketValue::getUInt16Value(StatusChain& status) const { return getScalar(kUINT16, &Payload::u16, status); }
int32_t BucketValue::getInt32Value(StatusChain& status) const { return getScalar(kINT32, &Payload::i32, status); }
uint32_t BucketValue::getUInt32Value(StatusChain& status) const { return getScalar(kUINT32, &Payload::u32, status); }
int64_t BucketValue::getInt64Value(StatusChain& status) const { return getScalar(kINT64, &Payload::i64, status); }
uint64_t BucketValue::getUInt64Value(StatusChain& status) const { return getScalar(kUINT64, &Payload::u64, status); }
float BucketValue::getFloat32Value(StatusChain& status) const { return getScalar(kFLOAT32, &Payload::f32, status); }
double BucketValue::getFloat64Value(StatusChain& status) const { return getScalar(kFLOAT64, &Payload::f64, status); }

template <typename T>
T BucketValue::getElement(BucketValueType type, uint32_t index, StatusChain& status) const {
    // Checks run in a fixed order: earlier fatal status, type, then index. Reading the wrong type
    // therefore reports kValueTypeMismatch even when the index is out of range too.
    if (status.isFatal()) return T();
    if (type_ != type) {
        status.setCode(kValueTypeMismatch);
        return T();
    }
    // With three elements, indexes 0 to 2 pass and 3 fails. An empty array fails for any index, so
    // its missing block is never dereferenced.
    if (index >= count_) {
        status.setCode(kIndexOutOfRange);
        return T();
    }
    return elements<T>()[index];
}

// The element type is spelled out in these calls because it appears only in the return type and
// cannot be deduced. It must be the type setArray stored under the same tag.
AStr BucketValue::getANSIStringArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<AStr>(kANSISTRINGARRAY, index, status);
}
WStr BucketValue::getStringArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<WStr>(kSTRINGARRAY, index, status);
}
bool BucketValue::getBoolArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<bool>(kBOOLARRAY, index, status);
}
int8_t BucketValue::getInt8ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<int8_t>(kINT8ARRAY, index, status);
}
uint8_t BucketValue::getUInt8ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<uint8_t>(kUINT8ARRAY, index, status);
}
int16_t BucketValue::getInt16ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<int16_t>(kINT16ARRAY, index, status);
}
uint16_t BucketValue::getUInt16ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<uint16_t>(kUINT16ARRAY, index, status);
}
int32_t BucketValue::getInt32ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<int32_t>(kINT32ARRAY, index, status);
}
uint32_t BucketValue::getUInt32ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<uint32_t>(kUINT32ARRAY, index, status);
}
int64_t BucketValue::getInt64ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<int64_t>(kINT64ARRAY, index, status);
}
uint64_t BucketValue::getUInt64ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<uint64_t>(kUINT64ARRAY, index, status);
}
float BucketValue::getFloat32ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<float>(kFLOAT32ARRAY, index, status);
}
double BucketValue::getFloat64ArrayValueAtIndex(uint32_t index, StatusChain& status) const {
    return getElement<double>(kFLOAT64ARRAY, index, status);
}

// --- array copies ------------------------------------------------------------

template <typename T>
uint32_t BucketValue::copyArray(BucketValueType type, T** out, StatusChain& status) const {
    // Leaves *out unwritten on the first four errors, so callers should initialise their pointer
    // to null and go by the returned count or by status.
    if (status.isFatal()) return 0;
    if (type_ != type) {
        status.setCode(kValueTypeMismatch);
        return 0;
    }
    if (out == nullptr) {
        status.setCode(kNullOutputPointer);
        return 0;
    }
    // An empty array is reported as kValueNotSet instead of being returned as a zero-length copy,
    // so a caller that treats emptiness as normal has to allow for this code.
    if (count_ == 0) {
        status.setCode(kValueNotSet);
        return 0;
    }
    *out = nullptr;
    std::size_t bytes = 0;
    // The caller frees numeric copies with free(), so they come from malloc.
    T* copy = blockBytes<T>(count_, bytes) ? static_cast<T*>(std::malloc(bytes)) : nullptr;
    if (copy == nullptr) {
        status.setCode(kOutOfMemory);
        return 0;
    }
    try {
        // Strings are fully copied, so the result does not depend on this value's later content.
        // If one fails, the finished ones are already destroyed and only the malloc block is left
        // to free.
        copyElements(copy, elements<T>(), count_);
    } catch (...) {
        std::free(copy);
        status.setCode(kOutOfMemory);
        return 0;
    }
    *out = copy;
    return count_;
}

// The caller has to hand the result to freeANSIStringArray: plain free() would skip the string
// destructors and lose their buffers.
uint32_t BucketValue::getANSIStringArray(AStr** out, StatusChain& status) const {
    return copyArray(kANSISTRINGARRAY, out, status);
}
// The matching release call is freeStringArray, for the same reason.
uint32_t BucketValue::getStringArray(WStr** out, StatusChain& status) const {
    return copyArray(kSTRINGARRAY, out, status);
}
uint32_t BucketValue::getBoolArray(bool** out, StatusChain& status) const { return copyArray(kBOOLARRAY, out, status); }
uint32_t BucketValue::getInt8Array(int8_t** out, StatusChain& status) const {
    return copyArray(kINT8ARRAY, out, status);
}
uint32_t BucketValue::getUInt8Array(uint8_t** out, StatusChain& status) const {
    return copyArray(kUINT8ARRAY, out, status);
}
uint32_t BucketValue::getInt16Array(int16_t** out, StatusChain& status) const {
    return copyArray(kINT16ARRAY, out, status);
}
uint32_t BucketValue::getUInt16Array(uint16_t** out, StatusChain& status) const {
    return copyArray(kUINT16ARRAY, out, status);
}
uint32_t BucketValue::getInt32Array(int32_t** out, StatusChain& status) const {
    return copyArray(kINT32ARRAY, out, status);
}
uint32_t BucketValue::getUInt32Array(uint32_t** out, StatusChain& status) const {
    return copyArray(kUINT32ARRAY, out, status);
}
uint32_t BucketValue::getInt64Array(int64_t** out, StatusChain& status) const {
    return copyArray(kINT64ARRAY, out, status);
}
uint32_t BucketValue::getUInt64Array(uint64_t** out, StatusChain& status) const {
    return copyArray(kUINT64ARRAY, out, status);
}
uint32_t BucketValue::getFloat32Array(float** out, StatusChain& status) const {
    return copyArray(kFLOAT32ARRAY, out, status);
}
uint32_t BucketValue::getFloat64Array(double** out, StatusChain& status) const {
    return copyArray(kFLOAT64ARRAY, out, status);
}

// Counterpart of copyArray for string arrays: destroys the elements, then returns the block to
// malloc's heap. The value must still hold the array the copy was taken from, because its type is
// checked and its count is used.
template <typename T>
void BucketValue::freeArray(BucketValueType type, T* array, StatusChain& status) const {
    if (status.isFatal()) return;
    if (type_ != type) {
        status.setCode(kValueTypeMismatch);
        return;
    }
    if (array == nullptr) return;
    // The count comes from this value and not from the caller. If the value had 5 strings when
    // copied and 2 now, only 2 would be destroyed.
    destroyElements(array, count_);
    std::free(array);
}

void BucketValue::freeANSIStringArray(AStr* array, StatusChain& status) const {
    freeArray(kANSISTRINGARRAY, array, status);
}
void BucketValue::freeStringArray(WStr* array, StatusChain& status) const {
    freeArray(kSTRINGARRAY, array, status);
}

// --- equality ----------------------------------------------------------------

bool BucketValue::isEqual(const BucketValue& other) const noexcept {
    // Types must match exactly, so an int32 value of 1 and an int64 value of 1 are different.
    if (type_ != other.type_) return false;
    // Equal payloads have equal record sizes, so the size rule needs no
    // separate (UTF-8 counting) check.
    const Payload& a = payload_;
    const Payload& b = other.payload_;
    // Payloads held in the union are settled in this first switch. Blobs, arrays and unset values
    // leave it through the default and are handled below.
    switch (type_) {
    case kDIGEST: return std::memcmp(a.digest, b.digest, Digest::kSize) == 0;
    case kANSISTRING: return sameUnits(a.narrow, b.narrow);
    case kSTRING: return sameUnits(a.wide, b.wide);
    case kBOOL: return a.b == b.b;
    case kINT8: return a.i8 == b.i8;
    case kUINT8: return a.u8 == b.u8;
    case kINT16: return a.i16 == b.i16;
    case kUINT16: return a.u16 == b.u16;
    case kINT32: return a.i32 == b.i32;
    case kUINT32: return a.u32 == b.u32;
    case kINT64: return a.i64 == b.i64;
    case kUINT64: return a.u64 == b.u64;
    // Compared as numbers, so a value holding NaN is unequal to itself and to its copies, while
    // 0.0 and -0.0 are equal.
    case kFLOAT32: return a.f32 == b.f32;
    case kFLOAT64: return a.f64 == b.f64;
    default: break;
    }
    if (type_ != kBLOB && !isArrayValueType(type_)) return true;  // kNOTSET or an unknown code
    // Needed before the element loops, which use a single count for both blocks. Two empty arrays
    // of one type pass here and compare equal.
    if (count_ != other.count_) return false;
    switch (type_) {
    case kANSISTRINGARRAY: return sameElements(elements<AStr>(), other.elements<AStr>(), count_);
    case kSTRINGARRAY: return sameElements(elements<WStr>(), other.elements<WStr>(), count_);
    case kFLOAT32ARRAY: return sameElements(elements<float>(), other.elements<float>(), count_);
    case kFLOAT64ARRAY: return sameElements(elements<double>(), other.elements<double>(), count_);
    case kBLOB:
    case kBOOLARRAY:
    case kINT8ARRAY:
    // The tags are already known to be equal, so signed, unsigned, bool and blob data can share
    // one byte comparison. The wider integers below are paired by width in the same way.
    case kUINT8ARRAY: return sameElements(elements<uint8_t>(), other.elements<uint8_t>(), count_);
    case kINT16ARRAY:
    case kUINT16ARRAY: return sameElements(elements<uint16_t>(), other.elements<uint16_t>(), count_);
    case kINT32ARRAY:
    case kUINT32ARRAY: return sameElements(elements<uint32_t>(), other.elements<uint32_t>(), count_);
    // Only the two 64-bit integer arrays are left at this point. A new array kind would land here
    // as well and needs its own case if its elements are not 8-byte integers.
    default: return sameElements(elements<uint64_t>(), other.elements<uint64_t>(), count_);
    }
}

// Compares the pointed-to values and not the pointers. Two null pointers are equal and one null is
// unequal to any value; the object it is called on plays no part.
bool BucketValue::equals(const ValuePtr& a, const ValuePtr& b) const {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool operator==(const IBucketValue& a, const IBucketValue& b) {
    const BucketValue* x = dynamic_cast<const BucketValue*>(&a);
    const BucketValue* y = dynamic_cast<const BucketValue*>(&b);
    // Both sides can be read in place, which avoids copying strings and blocks just to compare
    // them.
    if (x != nullptr && y != nullptr) return x->isEqual(*y);
    // Another implementation of the interface: compare private copies.
    if (a.getValueType() != b.getValueType()) return false;
    // The types are compared first because it is cheap and spares two full copies when they
    // differ.
    StatusChain status;
    BucketValue left(a, status);
    BucketValue right(b, status);
    // The status test matters: if both copies failed they would both be kNOTSET, and isEqual would
    // call them the same.
    return status.isNotFatal() && left.isEqual(right);
}

// --- memory and text ---------------------------------------------------------

uint32_t BucketValue::getMemUsage() const {
    uint32_t usage = 32;  // the value object
    // Adds the payload to the fixed base: three doubles give 32 + 3 * 8 = 56. Scalars add nothing
    // because they sit inside the object.
    switch (type_) {
    case kDIGEST: usage += 40; break;
    case kANSISTRING: usage += payload_.narrow.capacity(); break;
    case kSTRING: usage += payload_.wide.capacity() * 2; break;
    case kBLOB: usage += count_; break;
    // Counts only the capacity of the strings, not the block that holds the string objects.
    // payloadFootprint does include that block, so the two methods are not interchangeable.
    case kANSISTRINGARRAY: usage += capacityBytes(elements<AStr>(), count_); break;
    case kSTRINGARRAY: usage += capacityBytes(elements<WStr>(), count_); break;
    case kBOOLARRAY:
    case kINT8ARRAY:
    case kUINT8ARRAY: usage += count_; break;
    case kINT16ARRAY:
    case kUINT16ARRAY: usage += count_ * 2; break;
    case kINT32ARRAY:
    case kUINT32ARRAY:
    case kFLOAT32ARRAY: usage += count_ * 4; break;
    case kINT64ARRAY:
    case kUINT64ARRAY:
    case kFLOAT64ARRAY: usage += count_ * 8; break;
    default: break;
    }
    return usage;
}

// Measures heap memory only, without the object itself. Scalars, digests and unset values
// therefore give 0, and allocated blocks are counted as heapBlockFootprint reports them.
uint64_t BucketValue::payloadFootprint() const noexcept {
    switch (type_) {
    case kANSISTRING: return dovel::stringFootprint(payload_.narrow);
    case kSTRING: return dovel::stringFootprint(payload_.wide);
    case kANSISTRINGARRAY: return stringsFootprint(elements<AStr>(), count_);
    case kSTRINGARRAY: return stringsFootprint(elements<WStr>(), count_);
    default: break;
    }
    if (type_ != kBLOB && !isArrayValueType(type_)) return 0;
    std::size_t bytes = 0;
    // An empty array has no block. Otherwise the size is worked out again from the count and the
    // element width, so 5 floats are measured as a block of 20 bytes.
    if (count_ == 0 || !dovel::arrayBytes(count_, elementWidth(type_), bytes)) return 0;
    return dovel::heapBlockFootprint(bytes);
}

WStr BucketValue::asString() const {
    // Large enough for "%f" of any double (DBL_MAX has 309 integer digits).
    char text[400];
    // Number cases write into text and break to the shared return at the end; the other cases
    // return their own string directly. The result is for display, since blobs and arrays do not
    // show their content.
    switch (type_) {
    case kDIGEST: {
        const uint8_t* bytes = payload_.digest;
        WStr hex;
        // The stored bytes are turned back into a temporary Digest so that its own formatter
        // produces the text.
        Digest(bytes, payload_.digest + Digest::kSize).getString(hex);
        return hex;
    }
    case kANSISTRING: return WStr(payload_.narrow);
    case kSTRING: return payload_.wide;
    case kBLOB: return WStr("<blob data>");
    case kBOOL: return WStr(payload_.b ? "true" : "false");
    // The 8-bit types are promoted to int when passed, so they print as numbers and not as
    // characters.
    case kINT8: std::snprintf(text, sizeof text, "%d", payload_.i8); break;
    case kINT16: std::snprintf(text, sizeof text, "%d", payload_.i16); break;
    // The casts here and in the wider cases make each argument exactly the type its format names,
    // whatever the fixed-width typedefs stand for on the platform.
    case kINT32: std::snprintf(text, sizeof text, "%d", static_cast<int>(payload_.i32)); break;
    case kINT64: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(payload_.i64)); break;
    case kUINT8: std::snprintf(text, sizeof text, "%u", payload_.u8); break;
    case kUINT16: std::snprintf(text, sizeof text, "%u", payload_.u16); break;
    case kUINT32: std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(payload_.u32)); break;
    case kUINT64: std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(payload_.u64)); break;
    // %f prints six decimals, so 1.5 becomes 1.500000 and a tiny value such as 1e-9 becomes
    // 0.000000. The text cannot be relied on to recover the number.
    case kFLOAT32: std::snprintf(text, sizeof text, "%f", static_cast<double>(payload_.f32)); break;
    case kFLOAT64: std::snprintf(text, sizeof text, "%f", payload_.f64); break;
    // Arrays show their type and length only: three int32 elements give <kINT32ARRAY[3]>, and an
    // empty array shows 0.
    case kANSISTRINGARRAY: return labelled("<kANSISTRINGARRAY[%u]>", count_);
    case kSTRINGARRAY: return labelled("<kSTRINGARRAY[%u]>", count_);
    case kBOOLARRAY: return labelled("<kBOOLARRAY[%u]>", count_);
    case kINT8ARRAY: return labelled("<kINT8ARRAY[%u]>", count_);
    case kUINT8ARRAY: return labelled("<kUINT8ARRAY[%u]>", count_);
    case kINT16ARRAY: return labelled("<kINT16ARRAY[%u]>", count_);
    case kUINT16ARRAY: return labelled("<kUINT16ARRAY[%u]>", count_);
    case kINT32ARRAY: return labelled("<kINT32ARRAY[%u]>", count_);
    case kUINT32ARRAY: return labelled("<kUINT32ARRAY[%u]>", count_);
    case kINT64ARRAY: return labelled("<kINT64ARRAY[%u]>", count_);
    case kUINT64ARRAY: return labelled("<kUINT64ARRAY[%u]>", count_);
    case kFLOAT32ARRAY: return labelled("<kFLOAT32ARRAY[%u]>", count_);
    case kFLOAT64ARRAY: return labelled("<kFLOAT64ARRAY[%u]>", count_);
    // Covers unknown tags as well as a value that was never set or whose last set failed.
    default: return WStr("kNOTSET");
    }
    return WStr(text);
}

}  // namespace corvane
}  // namespace zemlo
