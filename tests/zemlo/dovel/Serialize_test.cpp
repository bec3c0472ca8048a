/*
 * Checks how plain numbers are written to and read from a byte range given by a moving cursor and
 * an end pointer. Success moves the cursor past the bytes used; failure throws and leaves it where
 * it was, with different exception types for writing and reading. The two helper templates work on
 * buffers of the value's size and check the cursor, so the table-like tests below them also verify
 * the width of each type.
 */
#include "zemlo/dovel/Serialize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/TestSupport.h"

using namespace zemlo::dovel;
using corvane_test::hexBytes;

namespace {

// The buffer has exactly sizeof(T) bytes: writing more would throw, and writing fewer fails the
// cursor check.
template <typename T>
std::vector<uint8_t> bytesOf(T value) {
    std::vector<uint8_t> out(sizeof(T));
    uint8_t* cursor = out.data();
    serialize(value, cursor, out.data() + out.size());
    EXPECT_EQ(cursor, out.data() + out.size());
    return out;
}

// Counterpart of bytesOf: the whole input has to be used up, so the vector passed in must be as
// long as T is wide.
template <typename T>
T valueOf(const std::vector<uint8_t>& bytes) {
    T value{};
    const uint8_t* cursor = bytes.data();
    deserialize(value, cursor, bytes.data() + bytes.size());
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
    return value;
}

TEST(Serialize, LeastSignificantByteFirst) {
    EXPECT_EQ(hexBytes(bytesOf<uint32_t>(0x01020304u)), "04 03 02 01");
    EXPECT_EQ(hexBytes(bytesOf<uint16_t>(0xA1B2)), "b2 a1");
    EXPECT_EQ(hexBytes(bytesOf<uint8_t>(0x7F)), "7f");
    EXPECT_EQ(hexBytes(bytesOf<int64_t>(-2)), "fe ff ff ff ff ff ff ff");
    EXPECT_EQ(hexBytes(bytesOf<uint64_t>(0x0102030405060708ull)), "08 07 06 05 04 03 02 01");
    // Floating-point values are written as their IEEE bit patterns: 1.0f is 0x3F800000 and -2.5 is
    // 0xC004000000000000, lowest byte first.
    EXPECT_EQ(hexBytes(bytesOf<float>(1.0f)), "00 00 80 3f");
    EXPECT_EQ(hexBytes(bytesOf<double>(-2.5)), "00 00 00 00 00 00 04 c0");
    EXPECT_EQ(hexBytes(bytesOf<bool>(true)), "01");
}

TEST(Serialize, RoundTripsEveryWidth) {
    EXPECT_EQ(valueOf<int8_t>(bytesOf<int8_t>(-128)), -128);
    EXPECT_EQ(valueOf<int16_t>(bytesOf<int16_t>(-12345)), -12345);
    EXPECT_EQ(valueOf<int32_t>(bytesOf<int32_t>(INT32_MIN)), INT32_MIN);
    EXPECT_EQ(valueOf<uint64_t>(bytesOf<uint64_t>(UINT64_MAX)), UINT64_MAX);
    EXPECT_EQ(valueOf<double>(bytesOf<double>(3.25)), 3.25);
    // NaN is unequal to itself, so the round trip is checked with isnan.
    EXPECT_TRUE(std::isnan(valueOf<float>(bytesOf<float>(NAN))));
    EXPECT_EQ(valueOf<bool>({0x00}), false);
    EXPECT_EQ(valueOf<uint32_t>({0x04, 0x03, 0x02, 0x01}), 0x01020304u);
}

TEST(Serialize, ExactFitSucceedsShortBufferThrowsAndKeepsCursor) {
    uint8_t buffer[4] = {};
    uint8_t* cursor = buffer;
    serialize(uint32_t{7}, cursor, buffer + 4);
    EXPECT_EQ(cursor, buffer + 4);

    // Three bytes are left for a four-byte value; the cursor must not move even though part of it
    // would fit.
    cursor = buffer + 1;
    EXPECT_THROW(serialize(uint32_t{7}, cursor, buffer + 4), exception::BufferOverflow);
    EXPECT_EQ(cursor, buffer + 1);
    // With the cursor at the end, not even a single byte may be written.
    cursor = buffer + 4;
    EXPECT_THROW(serialize(uint8_t{7}, cursor, buffer + 4), exception::BufferOverflow);
}

TEST(Serialize, ShortInputThrowsDeserializationErrorAndKeepsCursor) {
    // Seven usable bytes; the eighth lies past `end` and must never be read.
    const uint8_t input[8] = {1, 2, 3, 4, 5, 6, 7, 0xEE};
    // left is the number of usable bytes before the end. A 64-bit read needs eight, so it fails
    // for each value from 0 to 7, while a 16-bit read works from 2 on.
    for (size_t left = 0; left < 8; ++left) {
        const uint8_t* cursor = input + 7 - left;
        uint64_t v64 = 0;
        EXPECT_THROW(deserialize(v64, cursor, input + 7), exception::DeserializationError) << left;
        EXPECT_EQ(cursor, input + 7 - left);
        uint16_t v16 = 0;
        if (left < 2) {
            EXPECT_THROW(deserialize(v16, cursor, input + 7), exception::DeserializationError) << left;
            EXPECT_EQ(cursor, input + 7 - left);
        } else {
            deserialize(v16, cursor, input + 7);
            // Two bytes further than the start: input + 7 - left + 2.
            EXPECT_EQ(cursor, input + 9 - left);
        }
    }
}

}  // namespace
