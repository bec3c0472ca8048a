/*
 * Checks the block functions behind Digest::Hasher, for one message and for two at once, against
 * fixed digests and against each other. The scalar functions are the yardstick: the accelerated
 * ones are compared with them on whole messages, through the hasher, and on raw blocks, by direct
 * calls on a state array. The accelerated functions are looked up at run time and may be null, in
 * which case the tests that need them are skipped. Parameterized suites run the same checks for
 * each path.
 */
#include "Sha256Blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Digest.h"
#include "Sha256Pair.h"

namespace {

using zemlo::corvane::Digest;
using zemlo::corvane::sha256BlocksAccelerated;
using zemlo::corvane::sha256BlocksFastest;
using zemlo::corvane::sha256BlocksScalar;
using zemlo::corvane::Sha256PairBlockFunction;
using zemlo::corvane::sha256DigestPair;
using zemlo::corvane::sha256PairBlocksAccelerated;
using zemlo::corvane::sha256PairBlocksFastest;
using zemlo::corvane::sha256PairBlocksScalar;
using BlockFunction = Digest::Hasher::BlockFunction;

// The length comes from strlen, so the terminating zero is not part of the message.
std::vector<uint8_t> textBytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// The bytes run 3, 10, 17 and so on modulo 256. The sequence repeats only after 256 bytes, or four
// blocks, so a function that mixes up neighbouring blocks gets different input and is found out.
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
        // The high half of the byte comes first, so 0x1A becomes "1a".
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

// The digest of `bytes` through `blocks`, added in pieces of `piece` bytes
// (0: all at once).
std::string digestWith(BlockFunction blocks, const std::vector<uint8_t>& bytes, std::size_t piece = 0) {
    Digest::Hasher hasher(blocks);
    // An empty message leaves the piece at 0, but then the loop does not run at all, and the
    // hasher is finished without a single add().
    if (piece == 0) piece = bytes.size();
    // The last piece is whatever remains: 100 bytes in pieces of 37 are added as 37, 37 and 26.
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

// The first entry is the address of a function, while the second is the result of a look-up that
// may be null. A null entry stays in the list so that the path is reported as skipped and does not
// silently vanish.
std::vector<Path> paths() { return {{"Scalar", &sha256BlocksScalar}, {"Accelerated", sha256BlocksAccelerated()}}; }

class DigestBlockFunction : public ::testing::TestWithParam<Path> {
protected:
    // A skip in SetUp() keeps the test body from running, so the bodies can call the function
    // without a null check.
    void SetUp() override {
        if (GetParam().blocks == nullptr) GTEST_SKIP() << "this processor has no SHA instructions";
    }
};

// The raw hash of standard test messages, whole and in 37-byte pieces (so
// that most blocks are completed from the hasher's buffer).
TEST_P(DigestBlockFunction, GivesTheReferenceDigests) {
    // The lengths matter as well as the bytes. Padding needs at least 9 bytes, one marker and an
    // 8-byte length, so the 56-byte message spills into a second block. The two long messages are
    // exact multiples of 64 bytes, 16384 and 15625 blocks, so their padding fills a block of its
    // own.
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
    // The range passes each point where the padding needs one more block: from 55 to 56, from 119
    // to 120 and from 183 to 184 bytes.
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
    // The furthest read starts at offset 15 and covers 9 * 64 = 576 bytes, which ends at 591 of
    // the 592 bytes.
    const std::vector<uint8_t> bytes = pattern(9 * 64 + 16);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t count = 0; count <= 9; ++count) {
            uint32_t expected[8], actual[8];
            // The functions update the state in place, so each gets its own copy of the same start
            // values. These differ in each word, which exposes words that are swapped when the
            // state is loaded or stored.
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
    const Sha256PairBlockFunction pair = sha256PairBlocksAccelerated();
    // The two accelerated functions must be present or absent together. DigestPairFunction relies
    // on this: it checks only the pair function for null but passes on the single one too.
    EXPECT_EQ(pair == nullptr, accelerated == nullptr);
    EXPECT_EQ(sha256PairBlocksFastest(), pair != nullptr ? pair : &sha256PairBlocksScalar);
}

// A pair function takes one block count for both messages, so sha256DigestPair() is also given a
// function for one message, which must belong to the same path.
struct PairPath {
    const char* name;
    Sha256PairBlockFunction pair;  // null: this processor has no such path
    BlockFunction single;
};

void PrintTo(const PairPath& path, std::ostream* os) { *os << path.name; }

std::vector<PairPath> pairPaths() {
    return {{"Scalar", &sha256PairBlocksScalar, &sha256BlocksScalar},
            {"Accelerated", sha256PairBlocksAccelerated(), sha256BlocksAccelerated()}};
}

class DigestPairFunction : public ::testing::TestWithParam<PairPath> {
protected:
    void SetUp() override {
        if (GetParam().pair == nullptr) GTEST_SKIP() << "this processor has no SHA instructions";
    }

    // The two digests of sha256DigestPair through this path, as hex.
    std::pair<std::string, std::string> pairDigests(const std::vector<uint8_t>& a,
                                                    const std::vector<uint8_t>& b) const {
        Digest digestA;
        Digest digestB;
        // An empty vector may give a null data pointer, so the call has to accept null together
        // with a size of 0.
        sha256DigestPair(GetParam().pair, GetParam().single, a.data(), a.size(), b.data(), b.size(), digestA,
                         digestB);
        return {hexOf(digestA), hexOf(digestB)};
    }
};

// Straight calls from arbitrary states, over 0 to 9 blocks at every
// alignment: the same states as the block function run on each message.
TEST_P(DigestPairFunction, MatchesTheBlockFunctionOnEachMessage) {
    // The buffer has two halves of 592 bytes, one for each message, and each has room for 9 blocks
    // at an offset of up to 15.
    const std::vector<uint8_t> bytes = pattern(2 * (9 * 64 + 16));
    const uint8_t* const second = bytes.data() + 9 * 64 + 16;
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t count = 0; count <= 9; ++count) {
            uint32_t expectedA[8], expectedB[8], actualA[8], actualB[8];
            for (uint32_t i = 0; i < 8; ++i) {
                // The two states use different factors, and one varies with the offset, the other
                // with the count. A function that mixes up its two messages or states therefore
                // cannot pass by chance.
                expectedA[i] = actualA[i] = 0x9e3779b9u * (i + 1) + offset;
                expectedB[i] = actualB[i] = 0x7f4a7c15u * (i + 3) + count;
            }
            sha256BlocksScalar(expectedA, bytes.data() + offset, count);
            // The second message moves against the first: offset 0 is paired with 15, and 15 with
            // 0. The two are never aligned alike, so code that applies the alignment of one input
            // to both is caught.
            sha256BlocksScalar(expectedB, second + 15 - offset, count);
            GetParam().pair(actualA, bytes.data() + offset, actualB, second + 15 - offset, count);
            for (uint32_t i = 0; i < 8; ++i) {
                ASSERT_EQ(actualA[i], expectedA[i]) << "offset " << offset << ", " << count << " blocks, word " << i;
                ASSERT_EQ(actualB[i], expectedB[i]) << "offset " << offset << ", " << count << " blocks, word " << i;
            }
        }
    }
}

// Every pair of lengths around the block and padding boundaries, equal and
// unequal, either one first: each digest is the hasher's.
TEST_P(DigestPairFunction, GivesTheHashersDigestsForAnyTwoLengths) {
    // 55 bytes are the most that fit into one block with their padding (55 + 9 = 64), and 119 the
    // most for two (119 + 9 = 128). The neighbours of these values and of the multiples of 64
    // follow, and then longer messages, with 4159 one byte short of 65 blocks.
    const std::size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129, 191, 192, 1000, 4159};
    const std::vector<uint8_t> bytes = pattern(4159 + 7);
    for (std::size_t lengthA : lengths) {
        for (std::size_t lengthB : lengths) {
            // Different bytes in the two messages: the second starts 7 bytes in.
            const std::vector<uint8_t> a(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(lengthA));
            // Each byte of the second message is 49 more, modulo 256, than the byte at the same
            // place in the first. Equal lengths above 0 thus still give different digests, and
            // swapped results are noticed.
            const std::vector<uint8_t> b(bytes.begin() + 7, bytes.begin() + 7 + static_cast<std::ptrdiff_t>(lengthB));
            const auto got = pairDigests(a, b);
            ASSERT_EQ(got.first, digestWith(&sha256BlocksScalar, a)) << lengthA << " with " << lengthB;
            ASSERT_EQ(got.second, digestWith(&sha256BlocksScalar, b)) << lengthB << " beside " << lengthA;
        }
    }
}

TEST_P(DigestPairFunction, GivesTheReferenceDigests) {
    const std::vector<uint8_t> abc = textBytes("abc");
    const std::vector<uint8_t> mebibyte = pattern(1 << 20);
    const std::vector<uint8_t> million(1000000, 'a');
    const char* const abcHex = "bb392cd2622eecbce49cd242285d0009ef70eae1a3e43e5ec8eae7c779b9f600";
    const char* const mebibyteHex = "0e2bd50ed1437c66fc7975d29e1b91aa3b476535b3559b80a765fac6c2349376";
    const char* const millionHex = "7346e283a6645e8a2d75556e4f4a05c6a43fec03fa4fa81fb5c10a693ae167d8";
    const char* const emptyHex = "08c5a54e766e56a6f8430524d46fb0fee37b775701c44995daaf36640e33d265";
    // The three calls pair two long messages of unequal length, then a one-block message with a
    // long one, and then a long message with an empty one, so the longer message is first in some
    // calls and second in another.
    EXPECT_EQ(pairDigests(mebibyte, million), std::make_pair(std::string(mebibyteHex), std::string(millionHex)));
    EXPECT_EQ(pairDigests(abc, mebibyte), std::make_pair(std::string(abcHex), std::string(mebibyteHex)));
    EXPECT_EQ(pairDigests(million, {}), std::make_pair(std::string(millionHex), std::string(emptyHex)));
}

INSTANTIATE_TEST_SUITE_P(Paths, DigestPairFunction, ::testing::ValuesIn(pairPaths()),
                         [](const ::testing::TestParamInfo<PairPath>& info) { return std::string(info.param.name); });

TEST(DigestPairFunctions, TheDefaultPathGivesTheHashersDigests) {
    const std::vector<uint8_t> a = pattern(5000);
    const std::vector<uint8_t> b = pattern(3001);
    Digest digestA;
    Digest digestB;
    // This overload takes no block functions and chooses them itself. The expected digests still
    // come from the scalar function, so the result must not depend on the choice. The messages
    // have 78 and 46 full blocks, so more than 30 blocks of the first have no partner.
    sha256DigestPair(a.data(), a.size(), b.data(), b.size(), digestA, digestB);
    EXPECT_EQ(hexOf(digestA), digestWith(&sha256BlocksScalar, a));
    EXPECT_EQ(hexOf(digestB), digestWith(&sha256BlocksScalar, b));
}

}  // namespace
