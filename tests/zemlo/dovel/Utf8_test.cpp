/*
 * Checks the conversion between wide strings and UTF-8 in both directions, including the length
 * queries, caller-supplied buffers and the string forms. The codec works on single 16-bit units,
 * so a surrogate pair becomes two three-byte sequences, and a four-byte sequence is refused on
 * decoding. Malformed input and buffers that are too small are reported by exceptions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/Utf8ToWide.h"
#include "zemlo/dovel/WideToUtf8.h"

using namespace zemlo::dovel;
namespace ex = zemlo::dovel::exception;
using corvane_test::hexBytes;

namespace {

// Asks for the length first and then encodes into a buffer of exactly that size, so the check
// fails if the two functions disagree.
std::vector<uint8_t> encode(const WStr& text) {
    std::vector<uint8_t> out(WideToUtf8Length(text.c_str(), text.length()));
    EXPECT_EQ(WideToUtf8(text.c_str(), text.length(), out.data(), static_cast<uint32_t>(out.size())), out.size());
    return out;
}

// The values sit on both sides of the points where the encoding gets longer: 0x7F and 0x80, 0x7FF
// and 0x800. For example, 0xE9 splits into 3 and 0x29, which gives 0xC0 + 3 = 0xC3 and 0x80 + 0x29
// = 0xA9. A zero unit survives because lengths are passed explicitly.
TEST(Utf8Test, RoundTripTable) {
    static const struct {
        std::vector<wchar_t> units;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{}, {}},
        {{L'A'}, {0x41}},
        {{0x7F}, {0x7F}},
        {{0x80}, {0xC2, 0x80}},
        {{0xE9}, {0xC3, 0xA9}},
        {{0x7FF}, {0xDF, 0xBF}},
        {{0x800}, {0xE0, 0xA0, 0x80}},
        {{0x263A}, {0xE2, 0x98, 0xBA}},
        {{0xFFFF}, {0xEF, 0xBF, 0xBF}},
        {{0xD83D, 0xDE00}, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},  // each unit of a pair on its own
        {{0}, {0x00}},
    };
    for (const auto& c : cases) {
        const WStr text(c.units.data(), static_cast<uint32_t>(c.units.size()));
        EXPECT_EQ(hexBytes(encode(text)), hexBytes(c.bytes));
        const WStr back = Utf8ToWide(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(back.compare(text), 0) << hexBytes(c.bytes);
        EXPECT_EQ(Utf8ToWideLength(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.units.size())
            << hexBytes(c.bytes);
    }
}

// The cases cover stray continuation bytes, overlong forms, lead bytes of sequences longer than
// three bytes, truncated input and wrong continuation bytes. E0 9F BF is overlong because it would
// decode to 0x7FF, which fits into two bytes. The length query has to refuse the same input as the
// conversion.
TEST(Utf8Test, MalformedInputIsInvalidSequence) {
    static const std::vector<uint8_t> cases[] = {
        {0x80},
        {0xBF},
        {0xC0, 0x80},
        {0xC1, 0xBF},
        {0xF0, 0x9F, 0x98, 0x80},
        {0xF8},
        {0xFF},
        {0xC3},
        {0xE2, 0x98},
        {0xE2},
        {0xE0, 0x9F, 0xBF},
        {0xC3, 0x41},
        {0xE2, 0x41, 0xBA},
        {0xE2, 0x98, 0xC0},
        {0x41, 0xC3},  // truncated after valid text
    };
    for (const auto& bytes : cases) {
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        EXPECT_THROW(Utf8ToWideLength(bytes.data(), n), ex::InvalidSequence) << hexBytes(bytes);
        EXPECT_THROW(Utf8ToWide(bytes.data(), n), ex::InvalidSequence) << hexBytes(bytes);
    }
}

TEST(Utf8Test, DecodingIntoCallerBuffer) {
    const uint8_t bytes[] = {0x61, 0xC3, 0xA9, 0x62};
    wchar_t out[3] = {};
    // Three bytes hold 'a' and the two-byte 0xE9, so two units come out. All four bytes need three
    // units, one more than the range out to out + 2 offers.
    EXPECT_EQ(Utf8ToWide(bytes, 3, out, out + 3), 2u);
    EXPECT_EQ(out[1], 0xE9);
    EXPECT_THROW(Utf8ToWide(bytes, 4, out, out + 2), ex::BufferOverflow);
    EXPECT_THROW(Utf8ToWide(bytes, 1, nullptr, nullptr), ex::InvalidArgument);
    EXPECT_THROW(Utf8ToWide(bytes, 1, out + 2, out), ex::InvalidArgument);
    // With no input, an empty destination range is accepted.
    EXPECT_EQ(Utf8ToWide(bytes, 0, out, out), 0u);
}

TEST(Utf8Test, EncodingIntoTooSmallBufferThrows) {
    const WStr text(L"a\x263A");
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // The text needs 1 + 3 = 4 bytes. The size has to be checked before the first byte is stored,
    // or the 'a' would already be in the buffer.
    EXPECT_THROW(WideToUtf8(text.c_str(), text.length(), out, 3), ex::BufferOverflow);
    EXPECT_EQ(out[0], 0xAA);  // nothing written
    EXPECT_EQ(WideToUtf8(text.c_str(), text.length(), out, 4), 4u);
}

TEST(Utf8Test, NarrowStringForms) {
    const AStr utf8 = WideToUtf8(WStr(L"K\x00E9y"));
    EXPECT_EQ(utf8.compare(AStr("K\xC3\xA9y")), 0);
    EXPECT_EQ(Utf8ToWide(utf8).compare(WStr(L"K\x00E9y")), 0);
    EXPECT_TRUE(WideToUtf8(WStr()).empty());
}

TEST(Utf8Test, CallerElementAboveBmpEncodesAsItsSurrogatePair) {
    if (sizeof(wchar_t) < 4) GTEST_SKIP() << "16-bit wchar_t";
    const wchar_t raw[] = {static_cast<wchar_t>(0x1F600)};
    // One input element needs six bytes, since it is first split into 0xD83D and 0xDE00.
    std::vector<uint8_t> out(WideToUtf8Length(raw, 1));
    WideToUtf8(raw, 1, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(hexBytes(out), hexBytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
}

}  // namespace
