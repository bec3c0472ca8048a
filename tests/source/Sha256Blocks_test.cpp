#include "Sha256Blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Digest.h"

namespace {

using zemlo::corvane::Digest;
using zemlo::corvane::sha256BlocksAccelerated;
using zemlo::corvane::sha256BlocksFastest;
using zemlo::corvane::sha256BlocksScalar;
using BlockFunction = Digest::Hasher::BlockFunction;

std::vector<uint8_t> textBytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

std::vector<uint8_t> pattern(std::size_t length) {
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

std::string hexOf(const Digest& digest) {
    uint8_t bytes[Digest::kSize];
    uint8_t* cursor = bytes;
    digest.serialize(cursor, bytes + sizeof(bytes));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

// The digest of `bytes` through `blocks`, added in pieces of `piece` bytes
// (0: all at once).
std::string digestWith(BlockFunction blocks, const std::vector<uint8_t>& bytes, std::size_t piece = 0) {
    Digest::Hasher hasher(blocks);
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hasher.add(bytes.data() + at, bytes.size() - at < piece ? bytes.size() - at : piece);
    Digest digest;
    hasher.finish(digest);
    return hexOf(digest);
}

struct Path {
    const char* name;
    BlockFunction blocks;  // null: this processor has no such path
};

// Test names and failure messages show the path by its name.
void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

std::vector<Path> paths() { return {{"Scalar", &sha256BlocksScalar}, {"Accelerated", sha256BlocksAccelerated()}}; }

class DigestBlockFunction : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam().blocks == nullptr) GTEST_SKIP() << "this processor has no SHA instructions";
    }
};

// The raw hash of standard test messages, whole and in 37-byte pieces (so
// that most blocks are completed from the hasher's buffer).
TEST_P(DigestBlockFunction, GivesTheReferenceDigests) {
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* hex;
    } cases[] = {
        {"empty", {}, "08c5a54e766e56a6f8430524d46fb0fee37b775701c44995daaf36640e33d265"},
        {"abc", textBytes("abc"), "bb392cd2622eecbce49cd242285d0009ef70eae1a3e43e5ec8eae7c779b9f600"},
        {"448 bits", textBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "1abc9002e344ea6b6025f8eac51b5c5b2cd341a9d19207c6a8c6b626001411bf"},
        {"896 bits",
         textBytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsm"
                   "nopqrstnopqrstu"),
         "b6143a8779635fe5c64cbd7dfb345c04050b0f3c1dbce6a2cec59ebaacd7ed24"},
        {"1 MiB pattern", pattern(1 << 20), "0e2bd50ed1437c66fc7975d29e1b91aa3b476535b3559b80a765fac6c2349376"},
        {"a million 'a'", std::vector<uint8_t>(1000000, 'a'),
         "7346e283a6645e8a2d75556e4f4a05c6a43fec03fa4fa81fb5c10a693ae167d8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestWith(GetParam().blocks, c.bytes), c.hex) << c.label;
        EXPECT_EQ(digestWith(GetParam().blocks, c.bytes, 37), c.hex) << c.label << " in pieces";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DigestBlockFunction, ::testing::ValuesIn(paths()),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

TEST(DigestBlockFunctions, AcceleratedMatchesScalarForEveryLengthTo200) {
    const BlockFunction accelerated = sha256BlocksAccelerated();
    if (accelerated == nullptr) GTEST_SKIP() << "this processor has no SHA instructions";
    const std::vector<uint8_t> bytes = pattern(200);
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::vector<uint8_t> message(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_EQ(digestWith(accelerated, message), digestWith(&sha256BlocksScalar, message)) << "length " << length;
    }
}

// Straight calls from an arbitrary state, over 0 to 9 blocks at every
// alignment of the input.
TEST(DigestBlockFunctions, AcceleratedMatchesScalarOnRawBlocks) {
    const BlockFunction accelerated = sha256BlocksAccelerated();
    if (accelerated == nullptr) GTEST_SKIP() << "this processor has no SHA instructions";
    const std::vector<uint8_t> bytes = pattern(9 * 64 + 16);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t count = 0; count <= 9; ++count) {
            uint32_t expected[8], actual[8];
            for (uint32_t i = 0; i < 8; ++i) expected[i] = actual[i] = 0x9e3779b9u * (i + 1) + offset;
            sha256BlocksScalar(expected, bytes.data() + offset, count);
            accelerated(actual, bytes.data() + offset, count);
            for (uint32_t i = 0; i < 8; ++i)
                ASSERT_EQ(actual[i], expected[i]) << "offset " << offset << ", " << count << " blocks, word " << i;
        }
    }
}

TEST(DigestBlockFunctions, HasherUsesTheAcceleratedPathWhenPresent) {
    const BlockFunction accelerated = sha256BlocksAccelerated();
    EXPECT_EQ(sha256BlocksFastest(), accelerated != nullptr ? accelerated : &sha256BlocksScalar);
    EXPECT_EQ(sha256BlocksAccelerated(), accelerated);  // the check is stable
}

}  // namespace
