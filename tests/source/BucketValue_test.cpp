// BucketValue: typed setters and getters, status codes and their order,
// copies, equality, text form and memory accounting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BucketValue.h"
#include "StatusCodes.h"
#include "support/TestSupport.h"

namespace {

using namespace zemlo::corvane;
using namespace zemlo;
using dovel::AStr;
using dovel::SmartPtr;
using dovel::StatusChain;
using dovel::WStr;
using ValuePtr = IBucketValue::ValuePtr;

// The fixture arrays hold three elements because sample() passes a count of 3 for them. The empty
// middle string checks that an element without characters survives copying;
// StringArrayCopiesAndFree reads it back as copy[1].
const AStr k_Narrow[] = {AStr("ab"), AStr(""), AStr("xyz")};
// The first element has a character outside ASCII and the second is default-constructed, so wide
// copies are tried on both. TextForm also uses this array with a count of 2, which leaves the last
// element out.
const WStr k_Wide[] = {WStr(L"k\u00e9y"), WStr(), WStr(L"Q")};
const bool k_Bools[] = {true, false, true};
const int8_t k_I8[] = {-1, 0, 127};
const uint8_t k_U8[] = {0, 0x80, 0xFF};
// Signed fixtures mix a small negative, a positive pattern and, from this width up, the minimum of
// the type. In 0x1234 the two bytes differ, so swapped or dropped bytes change the value.
const int16_t k_I16[] = {-2, 0x1234, -32768};
const uint16_t k_U16[] = {1, 0x8001, 0xFFFF};
const int32_t k_I32[] = {-3, 0x12345678, INT32_MIN};
// The last two values lie above INT32_MAX. 0x80000001 has its top and bottom bits set, so losing
// either end or reading it as signed gives a different number.
const uint32_t k_U32[] = {4, 0x80000001u, 0xFFFFFFFFu};
const int64_t k_I64[] = {-5, 0x123456789ABCDEF0, INT64_MIN};
const uint64_t k_U64[] = {6, 0x8000000000000001u, ~0ull};
// The -0.0f has a partner in Equality, where the same array with +0.0f must compare equal. Keep
// NaN out of the float fixtures: CopiesEveryType and Equality expect a sample to equal its copy,
// and NaN is unequal to itself.
const float k_F32[] = {1.5f, -0.0f, 3.25e10f};
const double k_F64[] = {-2.5, 1e300, 0.125};
// The leading zero byte means the length has to come from the size argument. Code that took the
// data for a terminated string would see length 0 instead of 4.
const uint8_t k_Blob[] = {0x00, 0xAB, 0xFF, 0x10};

// One value of every type; arrays have three elements.
ValuePtr sample(int32_t type) {
    // This status is dropped on return, so callers do not see a failed construction directly. It
    // would show up as a wrong value type or an unexpected getter status in the tests that loop
    // over the types.
    StatusChain s;
    // The looping tests walk the numeric range from kNOTSET to kFLOAT64ARRAY and call this for
    // each number. A type added inside that range needs a case here, or it falls to the default,
    // yields a kNOTSET value and fails the type check in CopiesEveryType.
    switch (type) {
    case kDIGEST: return new BucketValue(Digest(WStr(L"abc")), s);
    case kANSISTRING: return new BucketValue(AStr("text"), s);
    case kSTRING: return new BucketValue(WStr(L"w\u00e9"), s);
    // The extra bool argument selects the blob constructor. The same pointer and count without it
    // build a kUINT8ARRAY, a difference Equality depends on in its blob case.
    case kBLOB: return new BucketValue(k_Blob, 4, true, s);
    case kBOOL: return new BucketValue(true, s);
    // The casts choose the constructor overload and with it the stored type. A bare -100 is an int
    // and would make a kINT32 value.
    case kINT8: return new BucketValue(int8_t(-100), s);
    case kUINT8: return new BucketValue(uint8_t(200), s);
    case kINT16: return new BucketValue(int16_t(-30000), s);
    case kUINT16: return new BucketValue(uint16_t(60000), s);
    case kINT32: return new BucketValue(int32_t(-5), s);
    // 4000000000 is above INT32_MAX (2147483647), so a detour through a signed 32-bit integer
    // would turn it negative.
    case kUINT32: return new BucketValue(uint32_t(4000000000u), s);
    // The magnitude needs 37 bits, so storage or copying through 32 bits would lose the upper
    // part.
    case kINT64: return new BucketValue(int64_t(-0x123456789A), s);
    case kUINT64: return new BucketValue(uint64_t(0xFEDCBA9876543210u), s);
    case kFLOAT32: return new BucketValue(-1.75f, s);
    case kFLOAT64: return new BucketValue(6.5, s);
    case kANSISTRINGARRAY: return new BucketValue(k_Narrow, 3, s);
    case kSTRINGARRAY: return new BucketValue(k_Wide, 3, s);
    case kBOOLARRAY: return new BucketValue(k_Bools, 3, s);
    case kINT8ARRAY: return new BucketValue(k_I8, 3, s);
    case kUINT8ARRAY: return new BucketValue(k_U8, 3, s);
    case kINT16ARRAY: return new BucketValue(k_I16, 3, s);
    case kUINT16ARRAY: return new BucketValue(k_U16, 3, s);
    case kINT32ARRAY: return new BucketValue(k_I32, 3, s);
    case kUINT32ARRAY: return new BucketValue(k_U32, 3, s);
    case kINT64ARRAY: return new BucketValue(k_I64, 3, s);
    case kUINT64ARRAY: return new BucketValue(k_U64, 3, s);
    case kFLOAT32ARRAY: return new BucketValue(k_F32, 3, s);
    case kFLOAT64ARRAY: return new BucketValue(k_F64, 3, s);
    // Reached for kNOTSET in the loops, which gives them an empty value alongside the typed ones.
    default: return new BucketValue();
    }
}

// An IBucketValue that is not a BucketValue, to copy and compare through
// the interface alone.
class Forwarding : public dovel::RefCountedImplementation<IBucketValue, dovel::RefCountedThreadSafePolicy> {
public:
    // Takes over the caller's pointer argument. The inner value must not be null, since the
    // methods below dereference it without a check.
    explicit Forwarding(ValuePtr inner) : inner_(std::move(inner)) {}
    BucketValueType getValueType() const override { return inner_->getValueType(); }
    uint32_t getArraySize() const override { return inner_->getArraySize(); }
    // Passes the two arguments on unchanged, so the result is about a and b and not about this
    // wrapper or its inner value.
    bool equals(const ValuePtr& a, const ValuePtr& b) const override { return inner_->equals(a, b); }
    // Setters write to the inner value itself, so a change made through the wrapper is seen by
    // everyone else who holds that value. The status object is handed through, so codes arrive as
    // the inner value set them.
    void setDigest(const Digest& value, dovel::StatusChain& status) override { return inner_->setDigest(value, status); }
    void setANSIString(const dovel::AStr& value, dovel::StatusChain& status) override { return inner_->setANSIString(value, status); }
    void setString(const dovel::WStr& value, dovel::StatusChain& status) override { return inner_->setString(value, status); }
    void setBlob(const uint8_t* data, uint32_t size, dovel::StatusChain& status) override { return inner_->setBlob(data, size, status); }
    void setBool(bool value, dovel::StatusChain& status) override { return inner_->setBool(value, status); }
    void setInt8(int8_t value, dovel::StatusChain& status) override { return inner_->setInt8(value, status); }
    void setUInt8(uint8_t value, dovel::StatusChain& status) override { return inner_->setUInt8(value, status); }
    void setInt16(int16_t value, dovel::StatusChain& status) override { return inner_->setInt16(value, status); }
    void setUInt16(uint16_t value, dovel::StatusChain& status) override { return inner_->setUInt16(value, status); }
    void setInt32(int32_t value, dovel::StatusChain& status) override { return inner_->setInt32(value, status); }
    void setUInt32(uint32_t value, dovel::StatusChain& status) override { return inner_->setUInt32(value, status); }
    void setInt64(int64_t value, dovel::StatusChain& status) override { return inner_->setInt64(value, status); }
    void setUInt64(uint64_t value, dovel::StatusChain& status) override { return inner_->setUInt64(value, status); }
    void setFloat32(float value, dovel::StatusChain& status) override { return inner_->setFloat32(value, status); }
    void setFloat64(double value, dovel::StatusChain& status) override { return inner_->setFloat64(value, status); }
    void setANSIStringArray(const dovel::AStr* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setANSIStringArray(values, count, status); }
    void setStringArray(const dovel::WStr* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setStringArray(values, count, status); }
    void setBoolArray(const bool* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setBoolArray(values, count, status); }
    void setInt8Array(const int8_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setInt8Array(values, count, status); }
    void setUInt8Array(const uint8_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setUInt8Array(values, count, status); }
    void setInt16Array(const int16_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setInt16Array(values, count, status); }
    void setUInt16Array(const uint16_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setUInt16Array(values, count, status); }
    void setInt32Array(const int32_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setInt32Array(values, count, status); }
    void setUInt32Array(const uint32_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setUInt32Array(values, count, status); }
    void setInt64Array(const int64_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setInt64Array(values, count, status); }
    void setUInt64Array(const uint64_t* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setUInt64Array(values, count, status); }
    void setFloat32Array(const float* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setFloat32Array(values, count, status); }
    void setFloat64Array(const double* values, uint32_t count, dovel::StatusChain& status) override { return inner_->setFloat64Array(values, count, status); }
    Digest getDigestValue(dovel::StatusChain& status) const override { return inner_->getDigestValue(status); }
    dovel::AStr getANSIStringValue(dovel::StatusChain& status) const override { return inner_->getANSIStringValue(status); }
    dovel::WStr getStringValue(dovel::StatusChain& status) const override { return inner_->getStringValue(status); }
    // The inner value applies its own size rules to the caller's buffer, so a size query with
    // bufferSize 0 works through the wrapper as well.
    uint32_t getBlobValue(uint8_t* buffer, uint32_t bufferSize, dovel::StatusChain& status) const override { return inner_->getBlobValue(buffer, bufferSize, status); }
    uint32_t getBlobSizeInBytes(dovel::StatusChain& status) const override { return inner_->getBlobSizeInBytes(status); }
    bool getBoolValue(dovel::StatusChain& status) const override { return inner_->getBoolValue(status); }
    int8_t getInt8Value(dovel::StatusChain& status) const override { return inner_->getInt8Value(status); }
    uint8_t getUInt8Value(dovel::StatusChain& status) const override { return inner_->getUInt8Value(status); }
    int16_t getInt16Value(dovel::StatusChain& status) const override { return inner_->getInt16Value(status); }
    uint16_t getUInt16Value(dovel::StatusChain& status) const override { return inner_->getUInt16Value(status); }
    int32_t getInt32Value(dovel::StatusChain& status) const override { return inner_->getInt32Value(status); }
    uint32_t getUInt32Value(dovel::StatusChain& status) const override { return inner_->getUInt32Value(status); }
    int64_t getInt64Value(dovel::StatusChain& status) const override { return inner_->getInt64Value(status); }
    uint64_t getUInt64Value(dovel::StatusChain& status) const override { return inner_->getUInt64Value(status); }
    float getFloat32Value(dovel::StatusChain& status) const override { return inner_->getFloat32Value(status); }
    double getFloat64Value(dovel::StatusChain& status) const override { return inner_->getFloat64Value(status); }
    dovel::AStr getANSIStringArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getANSIStringArrayValueAtIndex(index, status); }
    dovel::WStr getStringArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getStringArrayValueAtIndex(index, status); }
    bool getBoolArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getBoolArrayValueAtIndex(index, status); }
    int8_t getInt8ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getInt8ArrayValueAtIndex(index, status); }
    uint8_t getUInt8ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getUInt8ArrayValueAtIndex(index, status); }
    int16_t getInt16ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getInt16ArrayValueAtIndex(index, status); }
    uint16_t getUInt16ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getUInt16ArrayValueAtIndex(index, status); }
    int32_t getInt32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getInt32ArrayValueAtIndex(index, status); }
    uint32_t getUInt32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getUInt32ArrayValueAtIndex(index, status); }
    int64_t getInt64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getInt64ArrayValueAtIndex(index, status); }
    uint64_t getUInt64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getUInt64ArrayValueAtIndex(index, status); }
    float getFloat32ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getFloat32ArrayValueAtIndex(index, status); }
    double getFloat64ArrayValueAtIndex(uint32_t index, dovel::StatusChain& status) const override { return inner_->getFloat64ArrayValueAtIndex(index, status); }
    // The copy is allocated by the inner value and belongs to the caller, under the same release
    // rules as a direct call.
    uint32_t getANSIStringArray(dovel::AStr** out, dovel::StatusChain& status) const override { return inner_->getANSIStringArray(out, status); }
    uint32_t getStringArray(dovel::WStr** out, dovel::StatusChain& status) const override { return inner_->getStringArray(out, status); }
    uint32_t getBoolArray(bool** out, dovel::StatusChain& status) const override { return inner_->getBoolArray(out, status); }
    uint32_t getInt8Array(int8_t** out, dovel::StatusChain& status) const override { return inner_->getInt8Array(out, status); }
    uint32_t getUInt8Array(uint8_t** out, dovel::StatusChain& status) const override { return inner_->getUInt8Array(out, status); }
    uint32_t getInt16Array(int16_t** out, dovel::StatusChain& status) const override { return inner_->getInt16Array(out, status); }
    uint32_t getUInt16Array(uint16_t** out, dovel::StatusChain& status) const override { return inner_->getUInt16Array(out, status); }
    uint32_t getInt32Array(int32_t** out, dovel::StatusChain& status) const override { return inner_->getInt32Array(out, status); }
    uint32_t getUInt32Array(uint32_t** out, dovel::StatusChain& status) const override { return inner_->getUInt32Array(out, status); }
    uint32_t getInt64Array(int64_t** out, dovel::StatusChain& status) const override { return inner_->getInt64Array(out, status); }
    uint32_t getUInt64Array(uint64_t** out, dovel::StatusChain& status) const override { return inner_->getUInt64Array(out, status); }
    uint32_t getFloat32Array(float** out, dovel::StatusChain& status) const override { return inner_->getFloat32Array(out, status); }
    uint32_t getFloat64Array(double** out, dovel::StatusChain& status) const override { return inner_->getFloat64Array(out, status); }
    // The type check on release is made against the inner value's type, so a copy fetched through
    // the wrapper can be released through the wrapper.
    void freeANSIStringArray(dovel::AStr* array, dovel::StatusChain& status) const override { return inner_->freeANSIStringArray(array, status); }
    void freeStringArray(dovel::WStr* array, dovel::StatusChain& status) const override { return inner_->freeStringArray(array, status); }
    uint32_t serializationSize() const override { return inner_->serializationSize(); }
    // The cursor is passed by reference, so any advance made by the inner value reaches the
    // caller.
    void serialize(uint8_t*& cursor, const uint8_t* end) const override { return inner_->serialize(cursor, end); }
    void deserialize(const uint8_t*& cursor, const uint8_t* end) override { return inner_->deserialize(cursor, end); }
    // Reports the inner value's figure without adding anything for the wrapper object.
    uint32_t getMemUsage() const override { return inner_->getMemUsage(); }
    dovel::WStr asString() const override { return inner_->asString(); }

private:
    // Set in the constructor and not reassigned. It shares the value with other holders instead of
    // cloning it: CopiesEveryType goes on using its source after wrapping it.
    ValuePtr inner_;
};

// Every typed read, each with the one type it accepts. Each returns true
// when its result is the type's default.
struct Getter {
    // Printed when a check fails, since the lambda itself cannot say which getter it calls.
    const char* name;
    // The loops compare this with the sample's type to decide whether success or
    // kValueTypeMismatch is expected.
    int32_t type;
    // Performs the read as well as judging its result, so the status argument is meaningful only
    // after the call. Tests therefore call it first and check the status second.
    std::function<bool(const IBucketValue&, StatusChain&)> isDefault;
};

// T is deduced from the getter's return type, so the table rows need not repeat it. T() is zero
// for numbers and false for bool; a floating -0.0 counts as zero too.
template <typename T>
bool isZero(T value) {
    return value == T();
}

// The table is built on the first call and then shared by reference. Adding a row here puts the
// new getter through the empty-value, type and incoming-failure tests at once.
const std::vector<Getter>& getters() {
    // Sixteen scalar and blob rows plus two for each of the thirteen array types make 42. The
    // array macro pairs an element read at index 0 with a whole-array copy that is released again.
    // Its lambdas are not templates, so the untaken if constexpr branches are still type-checked
    // for every T; the reinterpret_casts let them compile.
    static const std::vector<Getter> all = {
        {"getDigestValue", kDIGEST, [](const IBucketValue& v, StatusChain& s) { return v.getDigestValue(s) == Digest(); }},
        {"getANSIStringValue", kANSISTRING, [](const IBucketValue& v, StatusChain& s) { return v.getANSIStringValue(s).empty(); }},
        {"getStringValue", kSTRING, [](const IBucketValue& v, StatusChain& s) { return v.getStringValue(s).empty(); }},
        {"getBlobSizeInBytes", kBLOB, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getBlobSizeInBytes(s)); }},
        {"getBlobValue", kBLOB, [](const IBucketValue& v, StatusChain& s) {
             // Eight bytes are enough for the four-byte blob from sample(). A sample longer than
             // this buffer would give kBufferTooSmall, and the check that a matching getter leaves
             // status 0 would fail.
             uint8_t buffer[8] = {};
             // Judges the returned byte count, not the buffer contents: 4 for the blob sample, 0
             // when the read is refused.
             return isZero(v.getBlobValue(buffer, 8, s));
         }},
        {"getBoolValue", kBOOL, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getBoolValue(s)); }},
        {"getInt8Value", kINT8, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getInt8Value(s)); }},
        {"getUInt8Value", kUINT8, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getUInt8Value(s)); }},
        {"getInt16Value", kINT16, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getInt16Value(s)); }},
        {"getUInt16Value", kUINT16, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getUInt16Value(s)); }},
        {"getInt32Value", kINT32, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getInt32Value(s)); }},
        {"getUInt32Value", kUINT32, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getUInt32Value(s)); }},
        {"getInt64Value", kINT64, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getInt64Value(s)); }},
        {"getUInt64Value", kUINT64, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getUInt64Value(s)); }},
        {"getFloat32Value", kFLOAT32, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getFloat32Value(s)); }},
        {"getFloat64Value", kFLOAT64, [](const IBucketValue& v, StatusChain& s) { return isZero(v.getFloat64Value(s)); }},
#define ARRAY_GETTERS(kind, T, at, copy)                                                                          \
    {#at, kind, [](const IBucketValue& v, StatusChain& s) { return v.at(0, s) == T(); }},                          \
    {#copy, kind, [](const IBucketValue& v, StatusChain& s) {                                                      \
         T* out = nullptr;                                                                                         \
         const uint32_t n = v.copy(&out, s);                                                                       \
         if (out != nullptr) {                                                                                     \
             if constexpr (std::is_same<T, AStr>::value) v.freeANSIStringArray(reinterpret_cast<AStr*>(out), s);   \
             else if constexpr (std::is_same<T, WStr>::value) v.freeStringArray(reinterpret_cast<WStr*>(out), s);  \
             else std::free(out);                                                                                  \
         }                                                                                                         \
         return n == 0;                                                                                            \
     }}
        ARRAY_GETTERS(kANSISTRINGARRAY, AStr, getANSIStringArrayValueAtIndex, getANSIStringArray),
        ARRAY_GETTERS(kSTRINGARRAY, WStr, getStringArrayValueAtIndex, getStringArray),
        ARRAY_GETTERS(kBOOLARRAY, bool, getBoolArrayValueAtIndex, getBoolArray),
        ARRAY_GETTERS(kINT8ARRAY, int8_t, getInt8ArrayValueAtIndex, getInt8Array),
        ARRAY_GETTERS(kUINT8ARRAY, uint8_t, getUInt8ArrayValueAtIndex, getUInt8Array),
        ARRAY_GETTERS(kINT16ARRAY, int16_t, getInt16ArrayValueAtIndex, getInt16Array),
        ARRAY_GETTERS(kUINT16ARRAY, uint16_t, getUInt16ArrayValueAtIndex, getUInt16Array),
        ARRAY_GETTERS(kINT32ARRAY, int32_t, getInt32ArrayValueAtIndex, getInt32Array),
        ARRAY_GETTERS(kUINT32ARRAY, uint32_t, getUInt32ArrayValueAtIndex, getUInt32Array),
        ARRAY_GETTERS(kINT64ARRAY, int64_t, getInt64ArrayValueAtIndex, getInt64Array),
        ARRAY_GETTERS(kUINT64ARRAY, uint64_t, getUInt64ArrayValueAtIndex, getUInt64Array),
        ARRAY_GETTERS(kFLOAT32ARRAY, float, getFloat32ArrayValueAtIndex, getFloat32Array),
        ARRAY_GETTERS(kFLOAT64ARRAY, double, getFloat64ArrayValueAtIndex, getFloat64Array),
#undef ARRAY_GETTERS
    };
    return all;
}

// An empty value answers typed reads with kValueTypeMismatch. kValueNotSet is a different case:
// CopyGetterCheckOrder expects it for an array that has its type but no elements.
TEST(BucketValue, NewValueIsNotSet) {
    BucketValue v;
    EXPECT_EQ(v.getValueType(), kNOTSET);
    EXPECT_EQ(v.getArraySize(), 0u);
    EXPECT_EQ(v.asString(), WStr(L"kNOTSET"));
    // This is the base figure that the totals in MemoryUse build on, so a change to it shifts all
    // the expectations there.
    EXPECT_EQ(v.getMemUsage(), 32u);
    for (const Getter& g : getters()) {
        // A new status for each getter is required: a failure left by one would stop the next
        // before its type check, as IncomingFailureStopsGettersNotSetters shows.
        StatusChain s;
        EXPECT_TRUE(g.isDefault(v, s)) << g.name;
        EXPECT_STATUS(s, kValueTypeMismatch) << g.name;
    }
}

// Every getter on every type: only the exact type succeeds; any other gives
// kValueTypeMismatch and the default. No conversions.
TEST(BucketValue, GettersAcceptOnlyTheirOwnType) {
    // The loop relies on the type constants being consecutive numbers, with kNOTSET first and
    // kFLOAT64ARRAY last.
    for (int32_t type = kNOTSET; type <= kFLOAT64ARRAY; ++type) {
        ValuePtr v = sample(type);
        for (const Getter& g : getters()) {
            StatusChain s;
            const bool isDefault = g.isDefault(*v, s);
            if (g.type == type) {
                // The result is not tested for a matching type, because a valid value can equal
                // the default. Element 0 of k_U8 is 0, for example, so isDefault is true there
                // although the read succeeds.
                EXPECT_STATUS(s, 0) << g.name << " on type " << type;
            } else {
                EXPECT_STATUS(s, kValueTypeMismatch) << g.name << " on type " << type;
                // A converting getter would fail here: reading the kINT32 sample -5 as an int64_t
                // would give -5, not the required 0.
                EXPECT_TRUE(isDefault) << g.name << " on type " << type;
            }
        }
    }
}

// Getters do nothing when handed a failed status, even on their own type. The setter tried below
// stores its value anyway and leaves the earlier code in place.
TEST(BucketValue, IncomingFailureStopsGettersNotSetters) {
    // A code that differs from kValueTypeMismatch, so a getter that checked the type first and
    // overwrote the status would be noticed.
    const int32_t earlier = kOSError;
    for (int32_t type = kNOTSET; type <= kFLOAT64ARRAY; ++type) {
        ValuePtr v = sample(type);
        for (const Getter& g : getters()) {
            StatusChain s(earlier);
            EXPECT_TRUE(g.isDefault(*v, s)) << g.name << " on type " << type;
            EXPECT_STATUS(s, earlier) << g.name << " on type " << type;
        }
    }
    StatusChain s(earlier);
    BucketValue v;
    v.setInt32(-5, s);
    EXPECT_STATUS(s, earlier);
    // A new status is needed to read the value back, because s still carries the failure and would
    // make the getter return 0.
    StatusChain ok;
    EXPECT_EQ(v.getInt32Value(ok), -5);
    // Converting -5 would give 4294967291. The read must be refused instead, with 0 and a
    // mismatch. It comes after the successful read because it leaves ok in a failed state.
    EXPECT_EQ(v.getUInt32Value(ok), 0u);
    EXPECT_STATUS(ok, kValueTypeMismatch);
}

// One object is refilled again and again, so each setter has to get rid of whatever kind of value
// came before. The status is shared by the whole run, and a failure along the way would also make
// later getters return defaults.
TEST(BucketValue, SettersStoreAndReplace) {
    StatusChain s;
    BucketValue v(k_I64, 3, s);
    EXPECT_EQ(v.getArraySize(), 3u);
    EXPECT_EQ(v.getInt64ArrayValueAtIndex(2, s), INT64_MIN);
    // Five doubles take 40 bytes where the three 64-bit integers took 24, so the old storage
    // cannot simply be reused at its former size.
    const double five[5] = {1, 2, 3, 4, 5};
    v.setFloat64Array(five, 5, s);
    EXPECT_EQ(v.getArraySize(), 5u);
    v.setBool(true, s);
    EXPECT_EQ(v.getValueType(), kBOOL);
    // Going from an array to a scalar must also reset the element count, or the 5 from before
    // would remain.
    EXPECT_EQ(v.getArraySize(), 0u);
    EXPECT_TRUE(v.getBoolValue(s));
    v.setString(WStr(L"\u263a"), s);
    EXPECT_EQ(v.getStringValue(s), WStr(L"\u263a"));
    v.setANSIString(AStr("narrow"), s);
    EXPECT_EQ(v.getANSIStringValue(s), AStr("narrow"));
    v.setDigest(Digest(WStr(L"x")), s);
    // The digest of lower-case x must equal that of upper-case X: digests ignore letter case,
    // although plain strings compare case-sensitively.
    EXPECT_EQ(v.getDigestValue(s), Digest(WStr(L"X")));
    v.setUInt64(~0ull, s);
    EXPECT_EQ(v.getUInt64Value(s), ~0ull);
    // A null pointer is accepted because the count is 0. The type is still recorded, so the result
    // differs from kNOTSET.
    v.setUInt16Array(nullptr, 0, s);  // an ordinary zero-element array
    EXPECT_EQ(v.getValueType(), kUINT16ARRAY);
    EXPECT_EQ(v.getArraySize(), 0u);
    EXPECT_STATUS(s, 0);
    // A null pointer with a non-zero count has nothing to copy from.
    v.setInt32Array(nullptr, 2, s);
    // The failed setter does not keep the previous kUINT16ARRAY; the object ends up empty.
    EXPECT_EQ(v.getValueType(), kNOTSET);
    EXPECT_STATUS(s, kNullValue);
    // Without clearing, the kNullValue checked after setBlob could be the one left by
    // setInt32Array.
    s.clear();
    v.setBlob(nullptr, 2, s);
    EXPECT_EQ(v.getValueType(), kNOTSET);
    EXPECT_STATUS(s, kNullValue);
    s.clear();
    // String literals become strings, not bools.
    EXPECT_EQ(BucketValue("lit", s).getValueType(), kANSISTRING);
    // In overload resolution a pointer converts to bool by a standard conversion, which beats a
    // user-defined conversion to a string class. Literals therefore need constructors that match
    // character pointers better than bool does.
    EXPECT_EQ(BucketValue(L"lit", s).getValueType(), kSTRING);
    EXPECT_STATUS(s, 0);
}

// The getter returns the full blob size whether or not it copies, so a caller can ask with size 0,
// allocate, and ask again.
TEST(BucketValue, BlobGetter) {
    StatusChain s;
    // None of the bytes is zero, so an untouched, zeroed buffer cannot be mistaken for a copied
    // one.
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    BucketValue v(ten, 10, true, s);
    // Size 0 is a plain size query and succeeds without copying. Sizes 4 and 9 fail, 9 being one
    // byte short. Size 10 fits exactly and 16 leaves room to spare.
    struct Case {
        uint32_t size;
        int32_t code;
        bool copied;
    } cases[] = {{0, 0, false}, {4, kBufferTooSmall, false}, {9, kBufferTooSmall, false}, {10, 0, true}, {16, 0, true}};
    for (const Case& c : cases) {
        // Sized for the largest case and zeroed again on each pass, so bytes copied in one case
        // cannot satisfy the next.
        uint8_t buffer[16] = {};
        StatusChain st;
        EXPECT_EQ(v.getBlobValue(buffer, c.size, st), 10u) << "size " << c.size;
        EXPECT_STATUS(st, c.code) << "size " << c.size;
        EXPECT_EQ(std::memcmp(buffer, ten, 10) == 0, c.copied) << "size " << c.size;
    }
    EXPECT_EQ(v.getBlobSizeInBytes(s), 10u);
    // A null pointer with size 0 makes a real, empty blob, not an unset value. With size 2 the
    // same pointer is an error, as SettersStoreAndReplace shows.
    BucketValue empty(nullptr, 0, true, s);
    EXPECT_EQ(empty.getValueType(), kBLOB);
    EXPECT_EQ(empty.getBlobSizeInBytes(s), 0u);
    EXPECT_STATUS(s, 0);
}

TEST(BucketValue, ElementGetterIndexRange) {
    StatusChain s;
    const int16_t values[4] = {10, 20, 30, -40};
    BucketValue v(values, 4, s);
    EXPECT_EQ(v.getInt16ArrayValueAtIndex(3, s), -40);
    EXPECT_STATUS(s, 0);
    // 4 is the first index past the end. 0xFFFFFFFF would be -1 if taken as signed and so pass a
    // signed comparison with the size; the unsigned check must reject it.
    for (uint32_t index : {4u, 5u, 0xFFFFFFFFu}) {
        StatusChain st;
        EXPECT_EQ(v.getInt16ArrayValueAtIndex(index, st), 0) << index;
        EXPECT_STATUS(st, kIndexOutOfRange) << index;
    }
    StatusChain st;
    BucketValue w(k_Wide, 3, st);
    // The good read has to come before the bad one, since the two share st and a failure would
    // block whatever follows.
    EXPECT_EQ(w.getStringArrayValueAtIndex(0, st), WStr(L"k\u00e9y"));
    // Index 3 is one past the end of the three strings. The default for a string element is an
    // empty string.
    EXPECT_TRUE(w.getStringArrayValueAtIndex(3, st).empty());
    EXPECT_STATUS(st, kIndexOutOfRange);
}

// The copy getters' checks, in their order: incoming failure, type, null
// output pointer, no elements. *out stays untouched on each.
TEST(BucketValue, CopyGetterCheckOrder) {
    StatusChain s;
    BucketValue three(k_I32, 3, s);
    // The cast names the element type. A bare nullptr converts equally well to every pointer type
    // and could not select the int32_t overload.
    BucketValue none(static_cast<const int32_t*>(nullptr), 0, s);
    // Same element width and count as an int32_t array, so nothing but the type tag can tell them
    // apart.
    BucketValue other(k_U32, 3, s);
    // Its address gives out a recognisable non-null start value, which shows whether a refused
    // call wrote to the pointer, even if just to null it.
    int32_t sentinel = 0;
    // The first three cases break several rules at once, and the returned code reveals which check
    // ran first. The first has an incoming failure, a wrong type and a null output pointer, and
    // must still report kOSError.
    struct Case {
        const char* name;
        const BucketValue* value;
        int32_t incoming;
        bool nullOut;
        int32_t code;
    } cases[] = {
        {"incoming failure wins over everything", &other, kOSError, true, kOSError},
        {"type before null pointer", &other, 0, true, kValueTypeMismatch},
        {"null pointer before emptiness", &none, 0, true, kNullOutputPointer},
        {"no elements", &none, 0, false, kValueNotSet},
        {"wrong type", &other, 0, false, kValueTypeMismatch},
    };
    for (const Case& c : cases) {
        // An incoming value of 0 stands for no failure, so the one constructor serves both kinds
        // of case.
        StatusChain st(c.incoming);
        int32_t* out = &sentinel;
        EXPECT_EQ(c.value->getInt32Array(c.nullOut ? nullptr : &out, st), 0u) << c.name;
        EXPECT_STATUS(st, c.code) << c.name;
        EXPECT_EQ(out, &sentinel) << c.name;
    }
    int32_t* out = nullptr;
    // An assertion, not an expectation, because the next line reads three elements through out and
    // must not run if the copy failed.
    ASSERT_EQ(three.getInt32Array(&out, s), 3u);
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), std::vector<int32_t>(k_I32, k_I32 + 3));
    // The caller owns the copy, and for plain element types std::free releases it. String arrays
    // need their own free methods, because their elements must be destroyed as well.
    std::free(out);
    EXPECT_STATUS(s, 0);
}

// Releasing a string array goes through a value of the matching type and with a clean status. When
// either condition fails the buffer stays allocated and still belongs to the caller.
TEST(BucketValue, StringArrayCopiesAndFree) {
    StatusChain s;
    BucketValue v(k_Narrow, 3, s);
    AStr* copy = nullptr;
    ASSERT_EQ(v.getANSIStringArray(&copy, s), 3u);
    EXPECT_EQ(copy[0], AStr("ab"));
    EXPECT_EQ(copy[2], AStr("xyz"));
    StatusChain failed(kOSError);
    v.freeANSIStringArray(copy, failed);  // does nothing
    EXPECT_STATUS(failed, kOSError);
    BucketValue wide(k_Wide, 3, s);
    StatusChain mismatch;
    wide.freeANSIStringArray(copy, mismatch);  // does nothing
    EXPECT_STATUS(mismatch, kValueTypeMismatch);
    // Reading an element here shows that the two refused calls left the buffer intact. Had either
    // released it, this would be a read of freed memory.
    EXPECT_EQ(copy[1], AStr(""));
    v.freeANSIStringArray(copy, s);  // ASan: every element and the buffer freed
    WStr* wideCopy = nullptr;
    ASSERT_EQ(wide.getStringArray(&wideCopy, s), 3u);
    EXPECT_EQ(wideCopy[0], WStr(L"k\u00e9y"));
    wide.freeStringArray(wideCopy, s);
    EXPECT_STATUS(s, 0);
}

// Each type is copied straight from a BucketValue, through the Forwarding wrapper, and into an
// object that already holds something else.
TEST(BucketValue, CopiesEveryType) {
    for (int32_t type = kNOTSET; type <= kFLOAT64ARRAY; ++type) {
        ValuePtr source = sample(type);
        StatusChain s;
        BucketValue direct(*source, s);
        // The wrapper shares source and does not clone it. As it is not a BucketValue, copying
        // from it cannot reach into private storage and has to use the virtual getters.
        ValuePtr foreign(new Forwarding(source));
        BucketValue through(foreign, s);  // through the interface only
        EXPECT_STATUS(s, 0) << "type " << type;
        EXPECT_EQ(direct.getValueType(), type);
        EXPECT_EQ(through.getValueType(), type);
        EXPECT_TRUE(direct == *source) << "type " << type;
        EXPECT_TRUE(through == *source) << "type " << type;
        // Puts the wrapper on the left, so the comparison also has to work when that operand is
        // not a BucketValue.
        EXPECT_TRUE(*foreign == direct) << "type " << type;
        EXPECT_EQ(direct.getMemUsage(), source->getMemUsage()) << "type " << type;
        // Starts out holding three strings, so copyFrom must replace an owned array with every
        // other type, including kNOTSET.
        BucketValue reused(k_Narrow, 3, s);
        reused.copyFrom(*source, s);
        EXPECT_TRUE(reused == *source) << "type " << type;
        // Source and target are the same object here. Releasing the old contents before reading
        // the source would destroy the very data to be copied.
        reused.copyFrom(reused, s);  // onto itself: unchanged
        EXPECT_TRUE(reused == *source) << "type " << type;
    }
    StatusChain s;
    // Copying from a null pointer gives an empty value and is not an error, which the status check
    // at the end confirms.
    BucketValue fromNull(ValuePtr(), s);
    EXPECT_EQ(fromNull.getValueType(), kNOTSET);
    // One element because C++ has no zero-length arrays; the count of 0 passed below is what makes
    // the value empty.
    const int16_t none[1] = {};
    BucketValue empty(none, 0, s);
    // An empty array must keep its type when copied through the interface. The copy getters answer
    // kValueNotSet for an array without elements, so a copy built on them has to handle a zero
    // count separately.
    EXPECT_EQ(BucketValue(ValuePtr(new Forwarding(new BucketValue(empty, s))), s).getValueType(), kINT16ARRAY);
    EXPECT_STATUS(s, 0);
}

TEST(BucketValue, Equality) {
    StatusChain s;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The pairs differ only in the upper 32 bits of the second element. Comparing elements cut to
    // 32 bits, or 4 bytes per element (8 of the 16), would wrongly find them equal.
    const int64_t low[2] = {1, 0x0000000100000000};
    const int64_t high[2] = {1, 0x0000000200000000};
    const WStr wideA[] = {WStr(L"a"), WStr(L"b")};
    // Differs from wideA only in the case of its last element, so the comparison must reach the
    // end and respect case.
    const WStr wideB[] = {WStr(L"a"), WStr(L"B")};
    const float nanArray[1] = {std::numeric_limits<float>::quiet_NaN()};
    // Matches k_F32 except for the sign of the zero. The bits differ but the numbers are equal, so
    // elements must be compared as floats and not as raw memory.
    const float zeroF32[3] = {1.5f, 0.0f, 3.25e10f};  // k_F32 holds -0.0f there
    struct Case {
        const char* name;
        // Either side may be null: two nulls are equal, while a null and a value are not, in
        // either order.
        ValuePtr a, b;
        bool equal;
    } cases[] = {
        {"both null", ValuePtr(), ValuePtr(), true},
        {"one null", sample(kINT32), ValuePtr(), false},
        {"null first", ValuePtr(), sample(kINT32), false},
        {"kNOTSET", sample(kNOTSET), sample(kNOTSET), true},
        {"every sample with itself rebuilt", sample(kSTRINGARRAY), sample(kSTRINGARRAY), true},
        {"kINT32 1 vs kUINT32 1", new BucketValue(int32_t(1), s), new BucketValue(uint32_t(1), s), false},
        {"NaN", new BucketValue(nan, s), new BucketValue(nan, s), false},
        {"NaN element", new BucketValue(nanArray, 1, s), new BucketValue(nanArray, 1, s), false},
        {"0.0 and -0.0", new BucketValue(0.0, s), new BucketValue(-0.0, s), true},
        {"float NaN", new BucketValue(nanArray[0], s), new BucketValue(nanArray[0], s), false},
        {"0.0f and -0.0f", new BucketValue(0.0f, s), new BucketValue(-0.0f, s), true},
        {"-0.0 elements", new BucketValue(k_F32, 3, s), new BucketValue(zeroF32, 3, s), true},
        {"kINT64ARRAY high half", new BucketValue(low, 2, s), new BucketValue(high, 2, s), false},
        {"strings are case-sensitive", new BucketValue(WStr(L"Key"), s), new BucketValue(WStr(L"key"), s), false},
        {"string prefix", new BucketValue(AStr("ab"), s), new BucketValue(AStr("abc"), s), false},
        {"string array element case", new BucketValue(wideA, 2, s), new BucketValue(wideB, 2, s), false},
        {"array lengths", new BucketValue(k_U8, 3, s), new BucketValue(k_U8, 2, s), false},
        {"blob vs kUINT8ARRAY", new BucketValue(k_U8, 3, true, s), new BucketValue(k_U8, 3, s), false},
        {"digests", new BucketValue(Digest(WStr(L"a")), s), new BucketValue(Digest(WStr(L"b")), s), false},
        {"digest of case variants", new BucketValue(Digest(WStr(L"a")), s), new BucketValue(Digest(WStr(L"A")), s), true},
    };
    for (const Case& c : cases) {
        // The receiver is a temporary empty value, so it cannot influence the outcome; the answer
        // has to come from the two arguments.
        EXPECT_EQ(BucketValue().equals(c.a, c.b), c.equal) << c.name;
        // The operators work on dereferenced values, so the cases with a null pointer are covered
        // by equals() alone.
        if (c.a && c.b) {
            EXPECT_EQ(*c.a == *c.b, c.equal) << c.name;
            // The two operators must be exact opposites, for NaN as well: == gives false and !=
            // gives true.
            EXPECT_EQ(*c.a != *c.b, !c.equal) << c.name;
        }
    }
    // Two separately built samples are compared, so strings, blobs and arrays must match by
    // content and not by address.
    for (int32_t type = kNOTSET; type <= kFLOAT64ARRAY; ++type)
        EXPECT_TRUE(*sample(type) == *sample(type)) << "type " << type;
    EXPECT_STATUS(s, 0);
}

TEST(BucketValue, TextForm) {
    StatusChain s;
    const int8_t three[3] = {1, 2, 3};
    // Integers sit at the limits of their types, and int8_t(-128) must print as a number, not a
    // character. Floating values get six decimals, so 1e20 needs 28 characters: 21 digits, the
    // point and six zeros. Arrays show just type and count, even at [0]. A digest prints as 64
    // lower-case hex digits, and the narrow byte 0xE9 widens to U+00E9.
    struct Case {
        ValuePtr value;
        const wchar_t* text;
    } cases[] = {
        {new BucketValue(int64_t(-1), s), L"-1"},
        {new BucketValue(int8_t(-128), s), L"-128"},
        {new BucketValue(int32_t(INT32_MIN), s), L"-2147483648"},
        {new BucketValue(uint32_t(0xFFFFFFFFu), s), L"4294967295"},
        {new BucketValue(uint8_t(255), s), L"255"},
        {new BucketValue(uint16_t(65535), s), L"65535"},
        {new BucketValue(uint64_t(~0ull), s), L"18446744073709551615"},
        {new BucketValue(int64_t(INT64_MIN), s), L"-9223372036854775808"},
        {new BucketValue(1.5f, s), L"1.500000"},
        {new BucketValue(-0.25, s), L"-0.250000"},
        {new BucketValue(1e20, s), L"100000000000000000000.000000"},
        {new BucketValue(true, s), L"true"},
        {new BucketValue(false, s), L"false"},
        {new BucketValue(three, 3, s), L"<kINT8ARRAY[3]>"},
        {new BucketValue(k_Narrow, 3, s), L"<kANSISTRINGARRAY[3]>"},
        {new BucketValue(k_Wide, 2, s), L"<kSTRINGARRAY[2]>"},
        {new BucketValue(k_F64, 0, s), L"<kFLOAT64ARRAY[0]>"},
        {new BucketValue(k_Blob, 4, true, s), L"<blob data>"},
        {new BucketValue(AStr("caf\xe9"), s), L"caf\u00e9"},
        {new BucketValue(WStr(L"\u263a x"), s), L"\u263a x"},
        {new BucketValue(Digest(WStr(L"abc")), s), L"67edf352346b5dde4f05e1dfe75cc12b9848e816ea17fa328161a399b3aedb8d"},
        {new BucketValue(), L"kNOTSET"},
    };
    for (const Case& c : cases) {
        const WStr text = c.value->asString();
        EXPECT_EQ(text.compare(WStr(c.text)), 0) << "type " << c.value->getValueType() << ": " << text;
    }
    // Listed in the numeric order of the array types, because the loop indexes it by type -
    // kANSISTRINGARRAY. A new array type must be inserted at the matching position, or the labels
    // after it shift.
    const char* labels[] = {"kANSISTRINGARRAY", "kSTRINGARRAY", "kBOOLARRAY",  "kINT8ARRAY",   "kUINT8ARRAY",
                            "kINT16ARRAY",      "kUINT16ARRAY", "kINT32ARRAY", "kUINT32ARRAY", "kINT64ARRAY",
                            "kUINT64ARRAY",     "kFLOAT32ARRAY", "kFLOAT64ARRAY"};
    // The count in the expected text is 3 because sample() builds three-element arrays. For
    // kBOOLARRAY, index 2 selects the label and the text becomes <kBOOLARRAY[3]>.
    for (int32_t type = kANSISTRINGARRAY; type <= kFLOAT64ARRAY; ++type)
        EXPECT_EQ(sample(type)->asString(), WStr(("<" + std::string(labels[type - kANSISTRINGARRAY]) + "[3]>").c_str()));
    EXPECT_STATUS(s, 0);
}

// The expected figure is the base of 32 bytes plus the payload. Simple scalars such as kINT64 add
// nothing, while a digest adds 40, giving 72.
TEST(BucketValue, MemoryUse) {
    StatusChain s;
    // The contents do not matter for the plain arrays, just element size times count: three
    // doubles give 32 + 24 = 56, five bools 32 + 5 = 37, five uint32_t 32 + 20 = 52.
    const double f64[3] = {};
    const bool bools[5] = {};
    const uint16_t u16[5] = {};
    const uint32_t u32[5] = {};
    // String arrays count characters alone, with no terminator and no charge per element: 32 + 3 +
    // 0 = 35.
    const AStr narrow[] = {AStr("abc"), AStr("")};
    // Wide characters count two bytes each, so four plus one characters give 32 + 10 = 42. By the
    // same rule the single wide string abc gives 32 + 6 = 38.
    const WStr wide[] = {WStr(L"abcd"), WStr(L"x")};
    const uint8_t ten[10] = {};
    struct Case {
        const char* name;
        ValuePtr value;
        uint32_t bytes;
    } cases[] = {
        {"kNOTSET", new BucketValue(), 32},
        {"kDIGEST", new BucketValue(Digest(), s), 72},
        {"kFLOAT64ARRAY[3]", new BucketValue(f64, 3, s), 56},
        {"kANSISTRING abc", new BucketValue(AStr("abc"), s), 35},
        {"kSTRING abc", new BucketValue(WStr(L"abc"), s), 38},
        {"kBLOB 10", new BucketValue(ten, 10, true, s), 42},
        {"kBOOLARRAY[5]", new BucketValue(bools, 5, s), 37},
        {"kUINT16ARRAY[5]", new BucketValue(u16, 5, s), 42},
        {"kUINT32ARRAY[5]", new BucketValue(u32, 5, s), 52},
        {"kANSISTRINGARRAY", new BucketValue(narrow, 2, s), 35},
        {"kSTRINGARRAY", new BucketValue(wide, 2, s), 42},
        {"kINT64", new BucketValue(int64_t(1), s), 32},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value->getMemUsage(), c.bytes) << c.name;
    // All the constructors in the table share s, so this one check confirms that none of the
    // values was measured after a failed construction.
    EXPECT_STATUS(s, 0);
}

}  // namespace
