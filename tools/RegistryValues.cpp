#include "RegistryValues.h"

#include <cstring>
#include <memory>

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::AStr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

namespace {

// Keeps the low bits of each pattern, which undoes the widening done by readBits: an int8_t of -1
// is held as 64 one bits and comes back as -1.
template <typename T>
std::vector<T> narrowed(const std::vector<uint64_t>& bits) {
    std::vector<T> out;
    out.reserve(bits.size());
    for (uint64_t b : bits) out.push_back(static_cast<T>(b));
    return out;
}

// Bits must be the unsigned type of the same size as Float, since sizeof(Float) bytes are copied
// out of it.
template <typename Float, typename Bits>
std::vector<Float> floats(const std::vector<uint64_t>& bits) {
    std::vector<Float> out(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // The pattern is first cut to the float's width, so that the copy takes the right bytes on
        // any byte order. Copying keeps the bits: 0x3F800000 becomes 1.0f, where a numeric cast
        // would give 1065353216.
        const Bits b = static_cast<Bits>(bits[i]);
        std::memcpy(&out[i], &b, sizeof(Float));
    }
    return out;
}

// The inverse of floats(): 1.0f gives 0x3F800000, with the upper 32 bits zero. NaN patterns and
// the sign of zero are carried as bits too, not as numbers.
template <typename Bits, typename Float>
uint64_t floatBits(Float value) {
    Bits bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint32_t count32(std::size_t count) { return static_cast<uint32_t>(count); }

// One element (index `i`) or the scalar (`array` false) of an integer or
// float kind, as its bits.
uint64_t readBits(const IBucketValue& value, BucketValueType element, bool array, uint32_t i, StatusChain& status) {
    switch (element) {
    case kBOOL: return array ? value.getBoolArrayValueAtIndex(i, status) : value.getBoolValue(status);
    case kINT8:
        // Signed kinds pass through int64_t so that the sign fills all 64 bits: -1 becomes
        // 0xFFFFFFFFFFFFFFFF and can be read back as a signed 64-bit number. Unsigned kinds are
        // zero-extended instead, so 255 stays 255.
        return static_cast<uint64_t>(static_cast<int64_t>(array ? value.getInt8ArrayValueAtIndex(i, status)
                                                                : value.getInt8Value(status)));
    case kUINT8: return array ? value.getUInt8ArrayValueAtIndex(i, status) : value.getUInt8Value(status);
    case kINT16:
        return static_cast<uint64_t>(static_cast<int64_t>(array ? value.getInt16ArrayValueAtIndex(i, status)
                                                                : value.getInt16Value(status)));
    case kUINT16: return array ? value.getUInt16ArrayValueAtIndex(i, status) : value.getUInt16Value(status);
    case kINT32:
        return static_cast<uint64_t>(static_cast<int64_t>(array ? value.getInt32ArrayValueAtIndex(i, status)
                                                                : value.getInt32Value(status)));
    case kUINT32: return array ? value.getUInt32ArrayValueAtIndex(i, status) : value.getUInt32Value(status);
    case kINT64:
        return static_cast<uint64_t>(array ? value.getInt64ArrayValueAtIndex(i, status) : value.getInt64Value(status));
    case kUINT64: return array ? value.getUInt64ArrayValueAtIndex(i, status) : value.getUInt64Value(status);
    case kFLOAT32:
        return floatBits<uint32_t>(array ? value.getFloat32ArrayValueAtIndex(i, status)
                                         : value.getFloat32Value(status));
    case kFLOAT64:
        return floatBits<uint64_t>(array ? value.getFloat64ArrayValueAtIndex(i, status)
                                         : value.getFloat64Value(status));
    default: return 0;
    }
}

}  // namespace

std::u16string fromWStr(const WStr& text) {
    std::u16string units;
    units.reserve(text.length());
    // wchar_t is 16 or 32 bits wide depending on the platform; the mask leaves one UTF-16 code
    // unit per character in both cases.
    for (uint32_t i = 0; i < text.length(); ++i) units += static_cast<char16_t>(static_cast<uint32_t>(text[i]) & 0xFFFF);
    return units;
}

WStr toWStr(const std::u16string& units) {
    // Each code unit becomes one wchar_t even where wchar_t is 32 bits wide, so a surrogate pair
    // stays two characters and fromWStr gets the same units back.
    std::vector<wchar_t> wide(units.begin(), units.end());
    return WStr(wide.data(), count32(wide.size()));
}

// The length is passed explicitly, so a NUL inside the text does not end the string.
std::string fromAStr(const AStr& text) { return std::string(text.c_str(), text.length()); }

AStr toAStr(const std::string& bytes) { return AStr(bytes.data(), count32(bytes.size())); }

std::vector<uint8_t> digestBytes(const Digest& digest) {
    std::vector<uint8_t> bytes(Digest::kSize);
    uint8_t* cursor = bytes.data();
    digest.serialize(cursor, bytes.data() + bytes.size());
    return bytes;
}

ValueData readValue(const IBucketValue& value) {
    ValueData data;
    StatusChain status;
    const BucketValueType type = value.getValueType();
    if (!isScalarValueType(type) && !isArrayValueType(type)) return data;
    data.type = type;
    const bool array = isArrayValueType(type);
    const uint32_t count = array ? value.getArraySize() : 1;
    const BucketValueType element = elementType(type);
    switch (element) {
    case kDIGEST: data.bytes = digestBytes(value.getDigestValue(status)); break;
    case kBLOB: {
        const uint32_t size = value.getBlobSizeInBytes(status);
        data.bytes.resize(size);
        uint8_t none = 0;
        value.getBlobValue(size != 0 ? data.bytes.data() : &none, size, status);
        break;
    }
    case kANSISTRING:
        for (uint32_t i = 0; i < count; ++i)
            data.narrow.push_back(fromAStr(array ? value.getANSIStringArrayValueAtIndex(i, status)
                                                 : value.getANSIStringValue(status)));
        break;
    case kSTRING:
        for (uint32_t i = 0; i < count; ++i)
            data.wide.push_back(fromWStr(array ? value.getStringArrayValueAtIndex(i, status)
                                               : value.getStringValue(status)));
        break;
    default:
        for (uint32_t i = 0; i < count; ++i) data.integers.push_back(readBits(value, element, array, i, status));
        break;
    }
    if (status.isFatal()) throw registryFailure(status, "reading a " + typeName(type) + " value");
    return data;
}

BucketData readBucket(IBucket& bucket) {
    BucketData data;
    data.name = fromWStr(bucket.getFullName());
    StatusChain status;
    int32_t handle = bucket.allocateIteratorHandle();
    WStr key;
    zemlo::dovel::SmartPtr<IBucketValue> value;
    for (bool more = bucket.getFirst(key, value, handle, status); more;
         more = bucket.getNext(key, value, handle, status))
        if (!value.isNull()) data.pairs.emplace_back(fromWStr(key), readValue(*value));
    bucket.freeIteratorHandle(handle);
    if (status.isFatal()) throw registryFailure(status, "reading the pairs of a bucket");
    return data;
}

// Types that need their own conversion are handled in the first switch; the remaining numeric
// kinds go to the second, which looks at the element type so that a scalar and its array share one
// case. A scalar is read with at(0), so an empty list throws std::out_of_range rather than reading
// past the end. The result is whatever storeValueAtKey returns; runImport ignores it and looks at
// `status`.
bool storeValue(IBucket& bucket, const WStr& key, const ValueData& value, StatusChain& status) {
    const std::vector<uint64_t>& bits = value.integers;
    const bool array = isArrayValueType(value.type);
    switch (value.type) {
    case kDIGEST: {
        const uint8_t* cursor = value.bytes.data();
        const Digest digest(cursor, value.bytes.data() + value.bytes.size());
        return bucket.storeValueAtKey(key, digest, status, true);
    }
    case kBLOB: {
        // As in readValue, a dummy byte stands in for the possibly null pointer of an empty
        // vector.
        const uint8_t none = 0;
        return bucket.storeValueAtKey(key, value.bytes.empty() ? &none : value.bytes.data(),
                                      count32(value.bytes.size()), false, status, true);
    }
    case kANSISTRING: return bucket.storeValueAtKey(key, toAStr(value.narrow.at(0)), status, true);
    case kSTRING: return bucket.storeValueAtKey(key, toWStr(value.wide.at(0)), status, true);
    case kANSISTRINGARRAY: {
        std::vector<AStr> items;
        for (const std::string& s : value.narrow) items.push_back(toAStr(s));
        return bucket.storeValueAtKey(key, items.data(), count32(items.size()), status, true);
    }
    case kSTRINGARRAY: {
        std::vector<WStr> items;
        for (const std::u16string& s : value.wide) items.push_back(toWStr(s));
        return bucket.storeValueAtKey(key, items.data(), count32(items.size()), status, true);
    }
    case kBOOL: return bucket.storeValueAtKey(key, bits.at(0) != 0, status, true);
    case kBOOLARRAY: {
        // std::vector<bool> packs its elements and has no bool pointer to offer, hence the plain
        // array. The extra element keeps the allocation from being empty; the count passed on
        // leaves it out.
        std::unique_ptr<bool[]> items(new bool[bits.size() + 1]);
        for (std::size_t i = 0; i < bits.size(); ++i) items[i] = bits[i] != 0;
        return bucket.storeValueAtKey(key, items.get(), count32(bits.size()), status, true);
    }
    default: break;
    }
// One case for a numeric kind: `convert` rebuilds the typed list from the patterns, then either
// the whole list or its first element is stored. Both paths return, so no case falls through. An
// argument with a comma between angle brackets, as in floats<float, uint32_t>, needs parentheses
// around it, or the preprocessor would split it in two.
#define CORVANE_TOOL_STORE(kind, T, convert)                                                       \
    case kind: {                                                                                   \
        const std::vector<T> items = convert;                                                      \
        if (array) return bucket.storeValueAtKey(key, items.data(), count32(items.size()), status, true); \
        return bucket.storeValueAtKey(key, items.at(0), status, true);                            \
    }
    switch (elementType(value.type)) {
        CORVANE_TOOL_STORE(kINT8, int8_t, narrowed<int8_t>(bits))
        CORVANE_TOOL_STORE(kUINT8, uint8_t, narrowed<uint8_t>(bits))
        CORVANE_TOOL_STORE(kINT16, int16_t, narrowed<int16_t>(bits))
        CORVANE_TOOL_STORE(kUINT16, uint16_t, narrowed<uint16_t>(bits))
        CORVANE_TOOL_STORE(kINT32, int32_t, narrowed<int32_t>(bits))
        CORVANE_TOOL_STORE(kUINT32, uint32_t, narrowed<uint32_t>(bits))
        CORVANE_TOOL_STORE(kINT64, int64_t, narrowed<int64_t>(bits))
        CORVANE_TOOL_STORE(kUINT64, uint64_t, narrowed<uint64_t>(bits))
        CORVANE_TOOL_STORE(kFLOAT32, float, (floats<float, uint32_t>(bits)))
        CORVANE_TOOL_STORE(kFLOAT64, double, (floats<double, uint64_t>(bits)))
    default: break;
    }
#undef CORVANE_TOOL_STORE
    // Reached only for a type that neither switch has a case for; nothing has been stored by then.
    throw ValueError("cannot store a value of type " + typeName(value.type));
}

}  // namespace corvane_tool
