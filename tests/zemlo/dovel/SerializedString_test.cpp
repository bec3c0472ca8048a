/*
 * Checks the byte form of wide strings: a four-byte little-endian length followed by that many
 * bytes of UTF-8, without a terminator. serializationSize tells the writer how much room is
 * needed, and reading replaces the target string. Both directions move a cursor only on success,
 * which lets strings be stored back to back and lets a caller see where a bad one begins.
 */
#include "zemlo/dovel/SerializedString.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"

using namespace zemlo::dovel;
namespace ex = zemlo::dovel::exception;
using corvane_test::hexBytes;

namespace {

// The buffer is as large as serializationSize says, so the cursor check at the end proves that
// size and writer agree.
std::vector<uint8_t> write(const WStr& text) {
    std::vector<uint8_t> out(serializationSize(text));
    uint8_t* cursor = out.data();
    serialize(text, cursor, out.data() + out.size());
    EXPECT_EQ(cursor, out.data() + out.size());
    return out;
}

TEST(SerializedStringTest, ByteFormTable) {
    // The length counts UTF-8 bytes, not characters: U+00E9 is one character but has length 2, and
    // U+263A followed by "!" has 3 + 1 = 4.
    static const struct {
        const wchar_t* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {L"", {0x00, 0x00, 0x00, 0x00}},
        {L"\x00E9", {0x02, 0x00, 0x00, 0x00, 0xC3, 0xA9}},
        {L"/a", {0x02, 0x00, 0x00, 0x00, 0x2F, 0x61}},
        {L"\x263A!", {0x04, 0x00, 0x00, 0x00, 0xE2, 0x98, 0xBA, 0x21}},
    };
    for (const auto& c : cases) {
        const WStr text(c.text);
        EXPECT_EQ(hexBytes(write(text)), hexBytes(c.bytes)) << text;
        // The target starts with text in it, so the test fails if reading appends to the old
        // content or leaves part of it.
        WStr back(L"previous content");
        const uint8_t* cursor = c.bytes.data();
        deserialize(back, cursor, c.bytes.data() + c.bytes.size());
        EXPECT_EQ(cursor, c.bytes.data() + c.bytes.size());
        EXPECT_EQ(back.compare(text), 0) << hexBytes(c.bytes);
        EXPECT_EQ(back.capacity(), back.length()) << hexBytes(c.bytes);  // exactly the decoded length
    }
}

TEST(SerializedStringTest, LengthPrefixIsLittleEndian) {
    const std::vector<uint8_t> bytes = write(WStr(std::vector<wchar_t>(300, L'x').data(), 300));
    // 300 is 0x012C, a length that needs two bytes and so shows their order.
    EXPECT_EQ(hexBytes({bytes.begin(), bytes.begin() + 4}), "2c 01 00 00");
}

TEST(SerializedStringTest, BadInputLeavesCursor) {
    // A declared length beyond the remaining bytes is a DeserializationError, even for 0xFFFFFFFF,
    // where adding it to a pointer could wrap. If the length fits but the text is bad,
    // InvalidSequence is thrown: C0 80 and E0 9F BF are longer encodings than their characters
    // allow. In the two cut sequences the missing byte does follow, but lies beyond the declared
    // length and must not be used.
    static const struct {
        std::vector<uint8_t> bytes;
        bool sequenceError;  // InvalidSequence rather than DeserializationError
    } cases[] = {
        {{}, false},
        {{0x02, 0x00, 0x00}, false},
        {{0x03, 0x00, 0x00, 0x00, 0x61, 0x62}, false},  // declared length beyond input
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x61}, false},
        {{0x02, 0x00, 0x00, 0x00, 0xC0, 0x80}, true},
        {{0x01, 0x00, 0x00, 0x00, 0xC3, 0xA9}, true},        // 2-byte sequence cut by N
        {{0x02, 0x00, 0x00, 0x00, 0xE2, 0x98, 0xBA}, true},  // 3-byte sequence cut by N
        {{0x03, 0x00, 0x00, 0x00, 0xE0, 0x9F, 0xBF}, true},
    };
    for (const auto& c : cases) {
        WStr text;
        const uint8_t* const start = c.bytes.data();
        const uint8_t* cursor = start;
        const uint8_t* const end = start + c.bytes.size();
        if (c.sequenceError)
            EXPECT_THROW(deserialize(text, cursor, end), ex::InvalidSequence) << hexBytes(c.bytes);
        else
            EXPECT_THROW(deserialize(text, cursor, end), ex::DeserializationError) << hexBytes(c.bytes);
        EXPECT_EQ(cursor, start) << hexBytes(c.bytes);
    }
}

TEST(SerializedStringTest, WritingIntoTooSmallBuffer) {
    const WStr text(L"\x00E9");
    uint8_t out[6];
    // The text needs 4 + 2 bytes. Sizes 0 to 3 cannot take the length, while 4 and 5 can take it
    // but not the text. Only the cursor is checked, so nothing is promised about the contents of
    // out after a failure.
    for (uint32_t size = 0; size < 6; ++size) {
        uint8_t* cursor = out;
        EXPECT_THROW(serialize(text, cursor, out + size), ex::BufferOverflow) << size;
        EXPECT_EQ(cursor, out) << size;
    }
}

TEST(SerializedStringTest, ConsecutiveStrings) {
    // 4 + 3 bytes for the first string and 4 for the empty one. Each call starts where the
    // previous one left the cursor.
    std::vector<uint8_t> buffer(serializationSize(WStr(L"key")) + serializationSize(WStr(L"")));
    uint8_t* w = buffer.data();
    serialize(WStr(L"key"), w, buffer.data() + buffer.size());
    serialize(WStr(), w, buffer.data() + buffer.size());
    const uint8_t* r = buffer.data();
    // b starts non-empty, so reading a zero length has to clear it.
    WStr a, b(L"x");
    deserialize(a, r, buffer.data() + buffer.size());
    deserialize(b, r, buffer.data() + buffer.size());
    EXPECT_EQ(a.compare(WStr(L"key")), 0);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(r, buffer.data() + buffer.size());
}

}  // namespace
