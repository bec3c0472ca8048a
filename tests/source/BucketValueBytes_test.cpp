// The value record: literal bytes, round trips of every type, cut and
// damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "BucketValue.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"

namespace {

using namespace zemlo::corvane;
using zemlo::dovel::AStr;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
using zemlo::dovel::exception::BufferOverflow;
using zemlo::dovel::exception::DeserializationError;
using zemlo::dovel::exception::InvalidSequence;
using Bytes = std::vector<uint8_t>;
using corvane_test::hexBytes;

using ValuePtr = SmartPtr<BucketValue>;

// One typical value of every type, with non-ASCII text, empty elements and
// numbers that use their high bits.
ValuePtr sample(BucketValueType type) {
    // Receives the constructors' status but is not checked here; the tests judge the value itself.
    StatusChain s;
    static const AStr narrow[] = {AStr("ab"), AStr(""), AStr("\xe9")};
    static const WStr wide[] = {WStr(L"k\u00e9y"), WStr(), WStr(L"\u263a")};
    static const bool bools[] = {true, false, true};
    static const int8_t i8[] = {-1, 0, 127};
    static const uint8_t u8[] = {0, 0x80, 0xFF};
    static const int16_t i16[] = {-2, 0x1234, -32768};
    static const uint16_t u16[] = {1, 0x8001, 0xFFFF};
    static const int32_t i32[] = {-3, 0x12345678, INT32_MIN};
    static const uint32_t u32[] = {4, 0x80000001u, 0xFFFFFFFFu};
    static const int64_t i64[] = {-5, 0x123456789ABCDEF0, INT64_MIN};
    static const uint64_t u64[] = {6, 0x8000000000000001u, ~0ull};
    // Negative zero equals zero in a float comparison and differs only in its sign bit, so only a
    // comparison of bytes can tell whether it survived.
    static const float f32[] = {1.5f, -0.0f, 3.25e10f};
    static const double f64[] = {-2.5, 1e300, 0.125};
    // Starts with a zero byte, so a blob handled as terminated text would come out empty.
    static const uint8_t blob[] = {0x00, 0xAB, 0xFF, 0x10};
    switch (type) {
    case kNOTSET: return ValuePtr(new BucketValue());
    case kDIGEST: return ValuePtr(new BucketValue(Digest(WStr(L"Config/Net")), s));
    case kANSISTRING: return ValuePtr(new BucketValue(AStr("text \x7f\xe9"), s));
    // The characters take 1, 2, 3, 3 and 2 bytes in UTF-8. U+07FF is the last that fits in two
    // bytes and U+0800 the first that needs three, so both sides of that limit are covered.
    case kSTRING: return ValuePtr(new BucketValue(WStr(L"w\u00e9\u20ac\u0800\u07ff"), s));
    case kBLOB: return ValuePtr(new BucketValue(blob, 4, true, s));
    case kBOOL: return ValuePtr(new BucketValue(true, s));
    case kINT8: return ValuePtr(new BucketValue(int8_t(-100), s));
    case kUINT8: return ValuePtr(new BucketValue(uint8_t(200), s));
    case kINT16: return ValuePtr(new BucketValue(int16_t(-30000), s));
    case kUINT16: return ValuePtr(new BucketValue(uint16_t(60000), s));
    case kINT32: return ValuePtr(new BucketValue(int32_t(-2000000000), s));
    case kUINT32: return ValuePtr(new BucketValue(uint32_t(4000000000u), s));
    case kINT64: return ValuePtr(new BucketValue(int64_t(-0x123456789A), s));
    case kUINT64: return ValuePtr(new BucketValue(uint64_t(0xFEDCBA9876543210u), s));
    case kFLOAT32: return ValuePtr(new BucketValue(-1.75f, s));
    case kFLOAT64: return ValuePtr(new BucketValue(6.02214076e23, s));
    case kANSISTRINGARRAY: return ValuePtr(new BucketValue(narrow, 3, s));
    case kSTRINGARRAY: return ValuePtr(new BucketValue(wide, 3, s));
    case kBOOLARRAY: return ValuePtr(new BucketValue(bools, 3, s));
    case kINT8ARRAY: return ValuePtr(new BucketValue(i8, 3, s));
    case kUINT8ARRAY: return ValuePtr(new BucketValue(u8, 3, s));
    case kINT16ARRAY: return ValuePtr(new BucketValue(i16, 3, s));
    case kUINT16ARRAY: return ValuePtr(new BucketValue(u16, 3, s));
    case kINT32ARRAY: return ValuePtr(new BucketValue(i32, 3, s));
    case kUINT32ARRAY: return ValuePtr(new BucketValue(u32, 3, s));
    case kINT64ARRAY: return ValuePtr(new BucketValue(i64, 3, s));
    case kUINT64ARRAY: return ValuePtr(new BucketValue(u64, 3, s));
    case kFLOAT32ARRAY: return ValuePtr(new BucketValue(f32, 3, s));
    case kFLOAT64ARRAY: return ValuePtr(new BucketValue(f64, 3, s));
    }
    // Reached only for a code that no case names. Callers dereference the result, so a type added
    // to the range they loop over needs a case above.
    return ValuePtr();
}

// Sizes the buffer by serializationSize() and lets serialize() move the cursor through it. The
// cursor must stop exactly at the end, so a size that disagrees with the bytes written fails in
// whichever test called this.
Bytes write(const IBucketValue& value) {
    Bytes out(value.serializationSize());
    uint8_t* cursor = out.data();
    value.serialize(cursor, out.data() + out.size());
    EXPECT_EQ(cursor, out.data() + out.size());
    return out;
}

// Reads `bytes` into a fresh value; `consumed` receives the bytes read.
ValuePtr read(const Bytes& bytes, size_t* consumed = nullptr) {
    ValuePtr value(new BucketValue());
    const uint8_t* cursor = bytes.data();
    value->deserialize(cursor, bytes.data() + bytes.size());
    // Set only when deserialize() returns; if it throws, the exception passes to the caller and
    // `consumed` keeps its old value.
    if (consumed) *consumed = static_cast<size_t>(cursor - bytes.data());
    return value;
}

// Takes `a` by value and appends to that copy, so a shared head or record can be extended many
// times without changing.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 32 bytes that follow the 8-byte head in the record of Digest(L"abc"). They are written out
// rather than computed, so a change in the digest fails the test instead of altering both sides
// alike.
const Bytes k_Digest_abc = {0x67, 0xed, 0xf3, 0x52, 0x34, 0x6b, 0x5d, 0xde, 0x4f, 0x05, 0xe1,
                            0xdf, 0xe7, 0x5c, 0xc1, 0x2b, 0x98, 0x48, 0xe8, 0x16, 0xea, 0x17,
                            0xfa, 0x32, 0x81, 0x61, 0xa3, 0x99, 0xb3, 0xae, 0xdb, 0x8d};

// A record is a version word of 1 and a type code, both four bytes with the low byte first, then
// the payload. Strings, blobs and arrays put a four-byte count before their data. A narrow count
// includes the terminator, so "ab" has 3; a wide count is the number of UTF-8 bytes with no
// terminator, so e-acute has 2. Elements of string arrays each carry such a count of their own.
TEST(BucketValueBytes, LiteralRecords) {
    StatusChain s;
    const AStr one[] = {AStr("a")};
    const WStr two[] = {WStr(), WStr(L"\u00e9")};
    const bool bools[] = {true, false};
    const int64_t minusOne[] = {-1};
    const uint8_t blob[] = {0xAA, 0xBB};
    struct Case {
        const char* name;
        // Runs only inside the loop below. The lambdas capture the arrays and the status by
        // reference, so those must be declared before the table and outlive it.
        std::function<BucketValue*()> make;
        Bytes bytes;
    } cases[] = {
        {"kNOTSET", [] { return new BucketValue(); }, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"kINT32 1", [&] { return new BucketValue(int32_t(1), s); }, {1, 0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0}},
        {"kANSISTRING ab", [&] { return new BucketValue(AStr("ab"), s); },
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0}},
        {"empty kANSISTRING", [&] { return new BucketValue(AStr(""), s); }, {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"kSTRING e-acute", [&] { return new BucketValue(WStr(L"\u00e9"), s); },
         {1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0xC3, 0xA9}},
        {"empty kSTRING", [&] { return new BucketValue(WStr(), s); }, {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"kBOOLARRAY true false", [&] { return new BucketValue(bools, 2, s); },
         {1, 0, 0, 0, 0x12, 0, 0, 0, 2, 0, 0, 0, 1, 0}},
        {"kFLOAT64 1.0", [&] { return new BucketValue(1.0, s); },
         {1, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"kFLOAT32 1.5", [&] { return new BucketValue(1.5f, s); }, {1, 0, 0, 0, 0x0E, 0, 0, 0, 0, 0, 0xC0, 0x3F}},
        {"zero-element kUINT16ARRAY", [&] { return new BucketValue(static_cast<const uint16_t*>(nullptr), 0, s); },
         {1, 0, 0, 0, 0x16, 0, 0, 0, 0, 0, 0, 0}},
        {"kBOOL false", [&] { return new BucketValue(false, s); }, {1, 0, 0, 0, 5, 0, 0, 0, 0}},
        {"kINT8 -2", [&] { return new BucketValue(int8_t(-2), s); }, {1, 0, 0, 0, 6, 0, 0, 0, 0xFE}},
        {"kINT16 -2", [&] { return new BucketValue(int16_t(-2), s); }, {1, 0, 0, 0, 8, 0, 0, 0, 0xFE, 0xFF}},
        {"kUINT64", [&] { return new BucketValue(uint64_t(0x0102030405060708u), s); },
         {1, 0, 0, 0, 0x0D, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"kBLOB AA BB", [&] { return new BucketValue(blob, 2, true, s); },
         {1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}},
        {"empty kBLOB", [&] { return new BucketValue(nullptr, 0, true, s); }, {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"kDIGEST abc", [&] { return new BucketValue(Digest(WStr(L"abc")), s); },
         concat({1, 0, 0, 0, 1, 0, 0, 0}, k_Digest_abc)},
        {"kANSISTRINGARRAY a", [&] { return new BucketValue(one, 1, s); },
         {1, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x61, 0}},
        {"kSTRINGARRAY empty, e-acute", [&] { return new BucketValue(two, 2, s); },
         {1, 0, 0, 0, 0x11, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xC3, 0xA9}},
        {"kINT64ARRAY -1", [&] { return new BucketValue(minusOne, 1, s); },
         {1, 0, 0, 0, 0x19, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // Takes ownership of the raw pointer that make() returns.
        ValuePtr value(c.make());
        EXPECT_EQ(value->serializationSize(), c.bytes.size()) << c.name;
        EXPECT_EQ(hexBytes(write(*value)), hexBytes(c.bytes)) << c.name;
        size_t consumed = 0;
        // Reads the literal bytes, not the output of write(), so the reader is held to the format
        // even if the writer is wrong.
        ValuePtr back = read(c.bytes, &consumed);
        EXPECT_EQ(consumed, c.bytes.size()) << c.name;
        EXPECT_TRUE(*back == *value) << c.name;
    }
    // One status is passed to all the constructors that take one, so a single check after the loop
    // is enough.
    EXPECT_STATUS(s, 0);
}

// Every type: the record read back equals the value written and reading
// stops exactly after serializationSize() bytes.
TEST(BucketValueBytes, EveryTypeRoundTrips) {
    // Depends on the type codes running without a gap from kNOTSET to kFLOAT64ARRAY, since
    // sample() returns null for a code it doesn't know and the next lines dereference the result.
    for (int32_t t = kNOTSET; t <= kFLOAT64ARRAY; ++t) {
        const BucketValueType type = static_cast<BucketValueType>(t);
        ValuePtr value = sample(type);
        ASSERT_EQ(value->getValueType(), type);
        Bytes bytes = write(*value);
        ASSERT_EQ(bytes.size(), value->serializationSize()) << "type " << t;
        Bytes padded = concat(bytes, {0xEE, 0xEE, 0xEE});  // the next record's bytes
        size_t consumed = 0;
        ValuePtr back = read(padded, &consumed);
        // The input is three bytes longer than the record, so a reader that ran on to the end of
        // its input would report three too many. The end has to come from the record itself.
        EXPECT_EQ(consumed, bytes.size()) << "type " << t;
        EXPECT_EQ(back->getValueType(), type) << "type " << t;
        EXPECT_TRUE(*back == *value) << "type " << t << ": " << hexBytes(bytes);
        // Writing the value again catches what equality can hide, such as a lost sign on the -0.0f
        // in the float array.
        EXPECT_EQ(hexBytes(write(*back)), hexBytes(bytes)) << "type " << t;
    }
}

// Adds up sizes by hand: 8 bytes of head, 4 of count, then the data. Types of fixed size have no
// count.
TEST(BucketValueBytes, SizesFollowTheTable) {
    StatusChain s;
    const AStr narrow[] = {AStr("abc"), AStr("")};
    const WStr wide[] = {WStr(L"\u00e9\u263a"), WStr(L"x")};
    // The 13 is the head, the count and the terminator; the four letters make 17.
    EXPECT_EQ(BucketValue(AStr("abcd"), s).serializationSize(), 13u + 4);
    EXPECT_EQ(BucketValue(WStr(L"\u263a"), s).serializationSize(), 12u + 3);
    // Each narrow element costs 4 bytes of count and 1 of terminator besides its text, so the
    // empty one still takes 5 and the total is 25.
    EXPECT_EQ(BucketValue(narrow, 2, s).serializationSize(), 12u + (5 + 3) + (5 + 0));
    // Wide elements have no terminator. The first holds a two-byte and a three-byte character, 5
    // in all, and the total is 26.
    EXPECT_EQ(BucketValue(wide, 2, s).serializationSize(), 12u + (4 + 5) + (4 + 1));
    const double d[3] = {};
    EXPECT_EQ(BucketValue(d, 3, s).serializationSize(), 12u + 24);
    // The 8-byte head and 32 digest bytes, with no count between them.
    EXPECT_EQ(sample(kDIGEST)->serializationSize(), 40u);
    EXPECT_STATUS(s, 0);
}

TEST(BucketValueBytes, ShortBufferThrowsBufferOverflowBeforeWriting) {
    for (int32_t t = kNOTSET; t <= kFLOAT64ARRAY; ++t) {
        ValuePtr value = sample(static_cast<BucketValueType>(t));
        // One byte too small, the narrowest possible miss. Even kNOTSET has an 8-byte record, so
        // the subtraction cannot wrap below zero.
        Bytes out(value->serializationSize() - 1, 0x5A);
        uint8_t* cursor = out.data();
        EXPECT_THROW(value->serialize(cursor, out.data() + out.size()), BufferOverflow) << "type " << t;
        // The cursor has not moved, so a caller can retry from the same position with a larger
        // buffer.
        EXPECT_EQ(cursor, out.data()) << "type " << t;
        // The fill pattern is intact, which means the whole size is compared with the room left
        // before the first byte is written, not field by field along the way.
        EXPECT_EQ(out, Bytes(out.size(), 0x5A)) << "type " << t;
    }
}

// A record cut at any length: DeserializationError, and the value (which
// held something before) is kNOTSET. Each cut is copied into a buffer of
// exactly its length, so a read past the cut would be caught by ASan.
TEST(BucketValueBytes, CutRecordThrowsAndLeavesNotSet) {
    StatusChain s;
    for (int32_t t = kNOTSET; t <= kFLOAT64ARRAY; ++t) {
        const Bytes bytes = write(*sample(static_cast<BucketValueType>(t)));
        // Starts at 0, an input with no bytes, and stops one short of the full record, which would
        // be read without an error.
        for (size_t length = 0; length < bytes.size(); ++length) {
            const std::unique_ptr<uint8_t[]> cut(new uint8_t[length + 1]);
            std::copy(bytes.begin(), bytes.begin() + length, cut.get());
            // Starts from a string array so that the failed read has a payload of several
            // allocated elements to drop.
            ValuePtr value = sample(kSTRINGARRAY);
            const uint8_t* cursor = cut.get();
            EXPECT_THROW(value->deserialize(cursor, cut.get() + length), DeserializationError)
                << "type " << t << " cut at " << length;
            EXPECT_EQ(value->getValueType(), kNOTSET) << "type " << t << " cut at " << length;
            EXPECT_EQ(value->getArraySize(), 0u);
            // 32 is the figure for a value without a payload; a higher one would mean that part of
            // the old array, or of the half-read record, is still held.
            EXPECT_EQ(value->getMemUsage(), 32u);
        }
    }
    EXPECT_STATUS(s, 0);
}

TEST(BucketValueBytes, LenientReads) {
    // The version word is ignored.
    ValuePtr v = read({7, 0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0});
    StatusChain s;
    EXPECT_EQ(v->getInt32Value(s), 1);
    // The 7 that was read is not kept: the record is written back with version 1.
    EXPECT_EQ(hexBytes(write(*v)), "01 00 00 00 0a 00 00 00 01 00 00 00");
    // Any non-zero bool byte is true and is written back as 1.
    v = read({1, 0, 0, 0, 5, 0, 0, 0, 5});
    EXPECT_TRUE(v->getBoolValue(s));
    EXPECT_EQ(hexBytes(write(*v)), "01 00 00 00 05 00 00 00 01");
    v = read({1, 0, 0, 0, 0x12, 0, 0, 0, 2, 0, 0, 0, 0x80, 0});
    // 0x80 has its lowest bit clear, so a reader that tested only that bit would take this element
    // for false.
    EXPECT_TRUE(v->getBoolArrayValueAtIndex(0, s));
    EXPECT_FALSE(v->getBoolArrayValueAtIndex(1, s));
    EXPECT_EQ(hexBytes(write(*v)), "01 00 00 00 12 00 00 00 02 00 00 00 01 00");
    EXPECT_STATUS(s, 0);
    // An unknown type code is kept, has no payload and reads as kNOTSET.
    size_t consumed = 0;
    v = read({1, 0, 0, 0, 0x1D, 0, 0, 0, 0xEE}, &consumed);
    // Only the head is consumed. The 0xEE after it is left for whatever record comes next.
    EXPECT_EQ(consumed, 8u);
    EXPECT_EQ(static_cast<int32_t>(v->getValueType()), 29);
    EXPECT_EQ(v->serializationSize(), 8u);
    // The unknown code survives a rewrite, so a record of such a type keeps its code when it is
    // copied through this class.
    EXPECT_EQ(hexBytes(write(*v)), "01 00 00 00 1d 00 00 00");
    // The text form falls back to the name of kNOTSET, although getValueType() still returns 29.
    EXPECT_EQ(v->asString(), WStr(L"kNOTSET"));
}

TEST(BucketValueBytes, MalformedRecordsThrow) {
    // The version word that all the cases share; each one adds a type code and a broken payload.
    const Bytes head = {1, 0, 0, 0};
    struct Case {
        const char* name;
        // A narrow count includes the terminator, so 0 is not possible even for empty text. C0 80
        // and E0 80 80 are overlong UTF-8 forms of U+0000. Two narrow elements need at least 5
        // bytes each, so 9 bytes cannot hold them: the first takes 5 and the second has its count
        // but no terminator. Two 16-bit numbers need 4 bytes and find 3.
        Bytes bytes;
        bool utf8;  // InvalidSequence rather than DeserializationError
    } cases[] = {
        {"narrow count 0", concat(head, {2, 0, 0, 0, 0, 0, 0, 0}), false},
        {"narrow without terminator", concat(head, {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}), false},
        {"narrow element without terminator", concat(head, {0x10, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}), false},
        {"narrow element count 0", concat(head, {0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), false},
        {"wide C0 80", concat(head, {3, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0x80}), true},
        {"wide element E0 80 80", concat(head, {0x11, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0xE0, 0x80, 0x80}), true},
        {"wide length past the end", concat(head, {3, 0, 0, 0, 9, 0, 0, 0, 'a'}), false},
        // Counts announcing more than the remaining bytes can hold.
        {"blob length 0xFFFFFFFF", concat(head, {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}), false},
        {"kUINT64ARRAY count 0xFFFFFFFF",
         concat(head, {0x1A, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}), false},
        {"kSTRINGARRAY count 0x7FFFFFFF", concat(head, {0x11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}), false},
        {"kANSISTRINGARRAY count 2 in 9 bytes",
         concat(head, {0x10, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}), false},
        {"kINT16ARRAY count 2 in 3 bytes", concat(head, {0x15, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3}), false},
    };
    for (const Case& c : cases) {
        ValuePtr value = sample(kANSISTRINGARRAY);
        // A new cursor for each case, because deserialize() takes it by reference and may move it.
        const uint8_t* cursor = c.bytes.data();
        const uint8_t* end = c.bytes.data() + c.bytes.size();
        // EXPECT_THROW needs the exception type at compile time, so the flag has to choose between
        // two statements.
        if (c.utf8)
            EXPECT_THROW(value->deserialize(cursor, end), InvalidSequence) << c.name;
        else
            EXPECT_THROW(value->deserialize(cursor, end), DeserializationError) << c.name;
        // Both kinds of failure leave the value empty, whether the record was refused at its count
        // or only when its text was decoded.
        EXPECT_EQ(value->getValueType(), kNOTSET) << c.name;
    }
    // No input at all: refused before anything is read.
    const Bytes any = write(*sample(kUINT32));
    // A named variable, because the cursor is passed by reference. The end pointer is a real one,
    // so the two don't form a range, and a length computed from them would mean nothing.
    const uint8_t* null = nullptr;
    ValuePtr value = sample(kSTRING);
    EXPECT_THROW(value->deserialize(null, any.data() + any.size()), DeserializationError);
    EXPECT_EQ(value->getValueType(), kNOTSET);
}

TEST(BucketValueBytes, DeserializeReplacesEveryPayload) {
    // Reading over a value of every type frees the old payload (ASan checks)
    // and leaves only the new one.
    const Bytes bytes = write(*sample(kUINT32));
    for (int32_t t = kNOTSET; t <= kFLOAT64ARRAY; ++t) {
        ValuePtr value = sample(static_cast<BucketValueType>(t));
        // Set back to the start in each round, since the previous read moved its own cursor to the
        // end of the record.
        const uint8_t* cursor = bytes.data();
        value->deserialize(cursor, bytes.data() + bytes.size());
        EXPECT_TRUE(*value == *sample(kUINT32)) << "type " << t;
        // The array samples held three elements. A count left over from them would make the new
        // single number look like an array.
        EXPECT_EQ(value->getArraySize(), 0u);
    }
}

}  // namespace
