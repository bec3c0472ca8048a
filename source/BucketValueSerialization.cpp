// The value record: serializationSize, serialize and deserialize.
//
//   offset 0  u32  format version, written as 1, ignored when read
//   offset 4  u32  type code (BucketValueType)
//   offset 8  ...  payload, by type:
//     kDIGEST          the 32 digest bytes
//     kANSISTRING      narrow string: u32 n = length + 1, the bytes, 0x00
//     kSTRING          wide string: u32 n = UTF-8 length, the UTF-8 bytes
//     kBLOB            u32 length L, L bytes
//     kBOOL..kFLOAT64  the scalar, 1/2/4/8 bytes (bool as 1 or 0)
//     arrays           u32 count N, N elements in their scalar encoding
// Every number is little-endian; any other type code has no payload.

#include <cstdint>
#include <cstring>
#include <new>

#include "BucketValue.h"
#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/Serialize.h"
#include "zemlo/dovel/SerializedString.h"
#include "zemlo/dovel/WideToUtf8.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::WStr;

namespace {

// Goes out as the first field of a record. deserialize() reads it into a local and drops it, so
// raising the number does not make this reader treat a record differently.
constexpr uint32_t k_FormatVersion = 1;
// Version plus type code, 4 bytes each. Being 64-bit, it also makes the sums in recordSize()
// 64-bit.
constexpr uint64_t k_HeaderSize = 8;
// The smallest encoded element of each string kind: a narrow string is its
// count and at least the terminator, a wide string at least its count.
constexpr uint64_t k_MinNarrowElement = 5;
// An empty wide string is just its count of 0. An empty narrow string still carries its
// terminator, hence the one byte more above.
constexpr uint64_t k_MinWideElement = 4;

// The 5 is the 4-byte count and the closing zero, so "abc" takes 8 bytes. This must agree with
// what writeNarrow() emits, or the room check in serialize() is wrong.
uint64_t narrowSize(const AStr& text) { return 5u + static_cast<uint64_t>(text.length()); }
// Counts UTF-8 bytes, not wide characters: a lone U+00E9 takes 4 + 2 = 6 bytes. Each call scans
// the text, so measuring a large string array has a real cost.
uint64_t wideSize(const WStr& text) { return 4u + static_cast<uint64_t>(dovel::WideToUtf8Length(text.c_str(), text.length())); }

// A wide string's serialised form; the caller has checked the room.
void writeWide(const WStr& text, uint8_t*& cursor) noexcept {
    dovel::serializeUnchecked(text.c_str(), text.length(), cursor);
}

// The stored count includes the terminator: "abc" becomes 04 00 00 00 61 62 63 00. The count is
// written before the room for the text is checked, so a throw here can leave the cursor past the
// count.
void writeNarrow(const AStr& text, uint8_t*& cursor, const uint8_t* end) {
    const uint32_t n = text.length() + 1;  // a length is at most 0xFFFFFFFE
    dovel::serialize(n, cursor, end);
    if (static_cast<std::size_t>(end - cursor) < n) throw dovel::exception::BufferOverflow();
    std::memcpy(cursor, text.c_str(), n - 1);
    cursor[n - 1] = 0;
    cursor += n;
}

void readNarrow(AStr& text, const uint8_t*& cursor, const uint8_t* end) {
    uint32_t n = 0;
    dovel::deserialize(n, cursor, end);
    // The order of the tests matters. A count of 0 must be caught before n - 1 wraps, and the room
    // must be proved before the last byte is read. Only that last byte has to be zero; zeros
    // earlier in the text are not rejected.
    if (n == 0 || static_cast<std::size_t>(end - cursor) < n || cursor[n - 1] != 0)
        throw dovel::exception::DeserializationError();
    // The terminator is checked but not made part of the text: n = 4 yields 3 characters while the
    // cursor moves 4 bytes.
    text.assign(reinterpret_cast<const char*>(cursor), n - 1);
    cursor += n;
}

template <typename T>
void writeElements(const T* values, uint32_t count, uint8_t*& cursor, const uint8_t* end) {
    // Single bytes have no byte order, so they can be copied as a block after one room check.
    // Wider elements go through dovel::serialize() one by one to get the little-endian form.
    if constexpr (sizeof(T) == 1) {
        // bool elements are stored as 0 or 1, so every 8-bit kind is its bytes.
        if (static_cast<std::size_t>(end - cursor) < count) throw dovel::exception::BufferOverflow();
        // An empty array has no block, and memcpy must not be given a null pointer even for a
        // length of 0.
        if (count != 0) std::memcpy(cursor, values, count);
        cursor += count;
    } else {
        for (uint32_t i = 0; i < count; ++i) dovel::serialize(values[i], cursor, end);
    }
}

// Throws DeserializationError unless `count` elements of at least
// `minBytes` each fit in what is left, so a damaged count never causes a
// large allocation.
void checkCount(uint32_t count, uint64_t minBytes, const uint8_t* cursor, const uint8_t* end) {
    // The product is taken in 64 bits so that it cannot wrap: 0x40000000 elements of 4 bytes would
    // be 0 in 32 bits and pass. With 100 bytes left, at most 25 wide strings or 20 narrow ones are
    // accepted.
    if (static_cast<uint64_t>(count) * minBytes > static_cast<uint64_t>(end - cursor))
        throw dovel::exception::DeserializationError();
}

// Storage for `count` elements of `width` bytes; a size beyond size_t (a
// 32-bit target) counts as a failed allocation.
void* allocateBlock(uint32_t count, std::size_t width) {
    // Both failures throw before the caller has set type_, so the value is still kNOTSET and owns
    // nothing.
    std::size_t bytes = 0;
    if (!dovel::arrayBytes(count, width, bytes)) throw dovel::exception::DeserializationError();
    void* block = dovel::dllAllocNoThrow(bytes);
    if (block == nullptr) throw dovel::exception::DeserializationError();
    return block;
}

}  // namespace

// Mirrors writeRecord() case by case, and a change to one needs the same change in the other.
// Three int32 elements give 8 + 4 + 12 = 24 bytes. Strings are measured one at a time, and a type
// without a payload is the bare header.
uint64_t BucketValue::recordSize() const {
    switch (type_) {
    case kDIGEST: return k_HeaderSize + Digest::kSize;
    case kANSISTRING: return k_HeaderSize + narrowSize(payload_.narrow);
    case kSTRING: return k_HeaderSize + wideSize(payload_.wide);
    case kBLOB: return k_HeaderSize + 4 + count_;
    case kBOOL:
    case kINT8:
    case kUINT8: return k_HeaderSize + 1;
    case kINT16:
    case kUINT16: return k_HeaderSize + 2;
    case kINT32:
    case kUINT32:
    case kFLOAT32: return k_HeaderSize + 4;
    case kINT64:
    case kUINT64:
    case kFLOAT64: return k_HeaderSize + 8;
    case kANSISTRINGARRAY: {
        uint64_t size = k_HeaderSize + 4;
        for (uint32_t i = 0; i < count_; ++i) size += narrowSize(elements<AStr>()[i]);
        return size;
    }
    case kSTRINGARRAY: {
        uint64_t size = k_HeaderSize + 4;
        for (uint32_t i = 0; i < count_; ++i) size += wideSize(elements<WStr>()[i]);
        return size;
    }
    case kBOOLARRAY:
    case kINT8ARRAY:
    case kUINT8ARRAY: return k_HeaderSize + 4 + static_cast<uint64_t>(count_);
    case kINT16ARRAY:
    // The count is widened before it is multiplied: 0x80000000 elements need 4294967308 bytes in
    // total, which 32 bits cannot hold.
    case kUINT16ARRAY: return k_HeaderSize + 4 + 2 * static_cast<uint64_t>(count_);
    case kINT32ARRAY:
    case kUINT32ARRAY:
    case kFLOAT32ARRAY: return k_HeaderSize + 4 + 4 * static_cast<uint64_t>(count_);
    case kINT64ARRAY:
    case kUINT64ARRAY:
    case kFLOAT64ARRAY: return k_HeaderSize + 4 + 8 * static_cast<uint64_t>(count_);
    default: return k_HeaderSize;
    }
}

uint32_t BucketValue::serializationSize() const {
    const uint64_t size = recordSize();
    // A longer record is reported as 0xFFFFFFFF rather than as a wrapped, small number. That
    // result is therefore a ceiling and not necessarily the exact length.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

void BucketValue::serialize(uint8_t*& cursor, const uint8_t* end) const {
    // Tests the whole record against the uncapped recordSize() before the first byte goes out, so
    // a buffer that is too short is left untouched and the cursor does not move.
    if (cursor == nullptr || cursor > end || static_cast<uint64_t>(end - cursor) < recordSize())
        throw dovel::exception::BufferOverflow();
    writeRecord(cursor, end);
}

void BucketValue::writeRecord(uint8_t*& cursor, const uint8_t* end) const {
    dovel::serialize(k_FormatVersion, cursor, end);
    dovel::serialize(static_cast<uint32_t>(type_), cursor, end);
    switch (type_) {
    case kDIGEST:
        if (static_cast<std::size_t>(end - cursor) < Digest::kSize) throw dovel::exception::BufferOverflow();
        std::memcpy(cursor, payload_.digest, Digest::kSize);
        cursor += Digest::kSize;
        break;
    case kANSISTRING: writeNarrow(payload_.narrow, cursor, end); break;
    // writeWide() is not given `end`, so nothing here stops a wide string at the end of the
    // buffer. This is why writeRecord() demands the full room up front.
    case kSTRING: writeWide(payload_.wide, cursor); break;
    case kBLOB:
        dovel::serialize(count_, cursor, end);
        writeElements(elements<uint8_t>(), count_, cursor, end);
        break;
    case kBOOL: dovel::serialize(static_cast<uint8_t>(payload_.b ? 1 : 0), cursor, end); break;
    case kINT8: dovel::serialize(payload_.i8, cursor, end); break;
    case kUINT8: dovel::serialize(payload_.u8, cursor, end); break;
    case kINT16: dovel::serialize(payload_.i16, cursor, end); break;
    case kUINT16: dovel::serialize(payload_.u16, cursor, end); break;
    case kINT32: dovel::serialize(payload_.i32, cursor, end); break;
    case kUINT32: dovel::serialize(payload_.u32, cursor, end); break;
    case kINT64: dovel::serialize(payload_.i64, cursor, end); break;
    case kUINT64: dovel::serialize(payload_.u64, cursor, end); break;
    case kFLOAT32: dovel::serialize(payload_.f32, cursor, end); break;
    case kFLOAT64: dovel::serialize(payload_.f64, cursor, end); break;
    default:
        // An unknown code is written back as it was read, so such a value keeps its type code
        // through a round trip, though without a payload.
        if (!isArrayValueType(type_)) break;  // kNOTSET or an unknown code: header only
        dovel::serialize(count_, cursor, end);
        switch (type_) {
        case kANSISTRINGARRAY:
            for (uint32_t i = 0; i < count_; ++i) writeNarrow(elements<AStr>()[i], cursor, end);
            break;
        case kSTRINGARRAY:
            for (uint32_t i = 0; i < count_; ++i) writeWide(elements<WStr>()[i], cursor);
            break;
        case kBOOLARRAY: writeElements(elements<bool>(), count_, cursor, end); break;
        case kINT8ARRAY: writeElements(elements<int8_t>(), count_, cursor, end); break;
        case kUINT8ARRAY: writeElements(elements<uint8_t>(), count_, cursor, end); break;
        case kINT16ARRAY: writeElements(elements<int16_t>(), count_, cursor, end); break;
        case kUINT16ARRAY: writeElements(elements<uint16_t>(), count_, cursor, end); break;
        case kINT32ARRAY: writeElements(elements<int32_t>(), count_, cursor, end); break;
        case kUINT32ARRAY: writeElements(elements<uint32_t>(), count_, cursor, end); break;
        case kINT64ARRAY: writeElements(elements<int64_t>(), count_, cursor, end); break;
        case kUINT64ARRAY: writeElements(elements<uint64_t>(), count_, cursor, end); break;
        case kFLOAT32ARRAY: writeElements(elements<float>(), count_, cursor, end); break;
        // Stands for kFLOAT64ARRAY. Any further array type needs its own case here, in
        // recordSize() and in deserializePayload(), or its elements are handled as doubles.
        default: writeElements(elements<double>(), count_, cursor, end); break;
        }
        break;
    }
}

void BucketValue::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    // The old payload goes first, so the previous value is lost even when the read fails. Every
    // failure below leaves the value kNOTSET, but the cursor is not moved back to the start of the
    // record.
    releasePayload();
    if (cursor == nullptr || end == nullptr) throw dovel::exception::DeserializationError();
    try {
        uint32_t version = 0;
        uint32_t code = 0;
        dovel::deserialize(version, cursor, end);
        dovel::deserialize(code, cursor, end);
        deserializePayload(static_cast<BucketValueType>(static_cast<int32_t>(code)), cursor, end);
    } catch (const std::bad_alloc&) {
        releasePayload();
        throw dovel::exception::DeserializationError();
    } catch (...) {
        releasePayload();
        throw;
    }
}

namespace {

template <typename T>
void readElements(T* to, uint32_t count, const uint8_t*& cursor, const uint8_t* end) {
    for (uint32_t i = 0; i < count; ++i) {
        // Any byte other than 0 becomes true, so 7 is read as true and written back as 1. Copying
        // raw bytes into bool objects could give them invalid values, and writeElements() relies
        // on their being 0 or 1.
        if constexpr (std::is_same<T, bool>::value) {
            uint8_t byte = 0;
            dovel::deserialize(byte, cursor, end);
            to[i] = byte != 0;
        } else {
            dovel::deserialize(to[i], cursor, end);
        }
    }
}

}  // namespace

// Builds the payload in place, with type_ and count_ always describing what
// is already built, so that the caller's releasePayload() on a throw frees
// exactly that.
void BucketValue::deserializePayload(BucketValueType type, const uint8_t*& cursor, const uint8_t* end) {
    switch (type) {
    case kDIGEST:
        // A short digest throws while type_ is still kNOTSET, so there is nothing to release.
        if (static_cast<std::size_t>(end - cursor) < Digest::kSize) throw dovel::exception::DeserializationError();
        std::memcpy(payload_.digest, cursor, Digest::kSize);
        cursor += Digest::kSize;
        type_ = kDIGEST;
        return;
    case kANSISTRING:
        new (&payload_.narrow) AStr();
        // Set between construction and reading on purpose. Earlier, a throwing constructor would
        // leave a string that does not exist to be destroyed; later, a failed read would leak the
        // one that does.
        type_ = kANSISTRING;
        readNarrow(payload_.narrow, cursor, end);
        return;
    case kSTRING:
        new (&payload_.wide) WStr();
        type_ = kSTRING;
        dovel::deserialize(payload_.wide, cursor, end);
        return;
    case kBOOL: {
        uint8_t byte = 0;
        dovel::deserialize(byte, cursor, end);
        payload_.b = byte != 0;
        break;
    }
    // The scalars leave type_ to the last line of the method, so a read that throws leaves the
    // value kNOTSET.
    case kINT8: dovel::deserialize(payload_.i8, cursor, end); break;
    case kUINT8: dovel::deserialize(payload_.u8, cursor, end); break;
    case kINT16: dovel::deserialize(payload_.i16, cursor, end); break;
    case kUINT16: dovel::deserialize(payload_.u16, cursor, end); break;
    case kINT32: dovel::deserialize(payload_.i32, cursor, end); break;
    case kUINT32: dovel::deserialize(payload_.u32, cursor, end); break;
    case kINT64: dovel::deserialize(payload_.i64, cursor, end); break;
    case kUINT64: dovel::deserialize(payload_.u64, cursor, end); break;
    case kFLOAT32: dovel::deserialize(payload_.f32, cursor, end); break;
    case kFLOAT64: dovel::deserialize(payload_.f64, cursor, end); break;
    default: {
        if (type != kBLOB && !isArrayValueType(type)) break;  // kNOTSET or an unknown code
        uint32_t count = 0;
        dovel::deserialize(count, cursor, end);
        // minBytes is the least an element takes in the record, width what it takes in memory.
        // They differ only for strings, where the block holds string objects and the record holds
        // their text.
        uint64_t minBytes = 1;
        std::size_t width = 1;
        switch (type) {
        case kANSISTRINGARRAY: minBytes = k_MinNarrowElement; width = sizeof(AStr); break;
        case kSTRINGARRAY: minBytes = k_MinWideElement; width = sizeof(WStr); break;
        case kINT16ARRAY:
        case kUINT16ARRAY: minBytes = width = 2; break;
        case kINT32ARRAY:
        case kUINT32ARRAY:
        case kFLOAT32ARRAY: minBytes = width = 4; break;
        case kINT64ARRAY:
        case kUINT64ARRAY:
        case kFLOAT64ARRAY: minBytes = width = 8; break;
        default: break;  // kBLOB and the 8-bit kinds
        }
        checkCount(count, minBytes, cursor, end);
        // No block is allocated for an empty blob or array. The value still gets its type below,
        // with count_ at the 0 that releasePayload() left.
        if (count == 0) break;
        payload_.block = allocateBlock(count, width);
        type_ = type;  // count_ stays 0 until elements exist
        switch (type) {
        case kANSISTRINGARRAY: {
            AStr* strings = static_cast<AStr*>(payload_.block);
            for (uint32_t i = 0; i < count; ++i) {
                new (strings + i) AStr();
                // Raised before the text is read, so the string being filled is counted too: if
                // the third of five is damaged, count_ is 3 and the two slots never constructed
                // are left alone.
                count_ = i + 1;  // built, so released on a throw
                readNarrow(strings[i], cursor, end);
            }
            return;
        }
        case kSTRINGARRAY: {
            WStr* strings = static_cast<WStr*>(payload_.block);
            for (uint32_t i = 0; i < count; ++i) {
                new (strings + i) WStr();
                count_ = i + 1;
                dovel::deserialize(strings[i], cursor, end);
            }
            return;
        }
        case kBLOB:
        case kINT8ARRAY:
        case kUINT8ARRAY:
            // checkCount() has already proved that `count` bytes remain, so the copy needs no test
            // of its own.
            std::memcpy(payload_.block, cursor, count);
            cursor += count;
            break;
        case kBOOLARRAY: readElements(static_cast<bool*>(payload_.block), count, cursor, end); break;
        case kINT16ARRAY: readElements(static_cast<int16_t*>(payload_.block), count, cursor, end); break;
        case kUINT16ARRAY: readElements(static_cast<uint16_t*>(payload_.block), count, cursor, end); break;
        case kINT32ARRAY: readElements(static_cast<int32_t*>(payload_.block), count, cursor, end); break;
        case kUINT32ARRAY: readElements(static_cast<uint32_t*>(payload_.block), count, cursor, end); break;
        case kINT64ARRAY: readElements(static_cast<int64_t*>(payload_.block), count, cursor, end); break;
        case kUINT64ARRAY: readElements(static_cast<uint64_t*>(payload_.block), count, cursor, end); break;
        case kFLOAT32ARRAY: readElements(static_cast<float*>(payload_.block), count, cursor, end); break;
        default: readElements(static_cast<double*>(payload_.block), count, cursor, end); break;
        }
        // Reached by the fixed-width kinds once all elements are in place; the string arrays have
        // counted themselves and returned.
        count_ = count;
        break;
    }
    }
    // Shared end for scalars, empty and fixed-width arrays, and codes without a payload. An
    // unknown code is kept as the type, and the cursor then stands right after the header.
    type_ = type;
}

}  // namespace corvane
}  // namespace zemlo
