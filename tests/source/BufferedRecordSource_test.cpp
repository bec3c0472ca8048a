// Reading the store file through two windows: what comes back is always the
// source's bytes, and a walk costs a few large reads.
#include "BufferedRecordSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zemlo {
namespace corvane {
namespace {

using Bytes = std::vector<uint8_t>;

// `size` bytes of a pattern, counting the reads; fails every read once
// `failAfter` reads have been made.
class CountingSource : public CommitRecordReader::Source {
public:
    explicit CountingSource(std::size_t size) : bytes_(size) {
        // The i / 251 term keeps the pattern from repeating after 256 bytes: byte 1024 is 4 where
        // byte 0 is 0, so bytes taken from a wrong window or offset show up in a comparison.
        for (std::size_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    int32_t readAt(uint8_t* buffer, int32_t count, int64_t position) override {
        // The count goes up before the test, so refused reads are counted too, and a failAfter of
        // 0 fails the next read whatever came before.
        if (reads++ >= failAfter || position < 0) return -1;
        if (static_cast<uint64_t>(position) >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), bytes_.size() - position);
        std::memcpy(buffer, bytes_.data() + position, n);
        return static_cast<int32_t>(n);
    }
    // Clamps as readAt does, 9990 and 40 giving the last 10 of 10000 bytes, but leaves reads and
    // failAfter alone, so working out the right answer does not disturb the counts.
    Bytes expected(int64_t position, int32_t count) const {
        if (static_cast<uint64_t>(position) >= bytes_.size()) return {};
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), bytes_.size() - position);
        return Bytes(bytes_.begin() + position, bytes_.begin() + position + n);
    }

    int reads = 0;
    int failAfter = 1 << 30;

private:
    Bytes bytes_;
};

TEST(BufferedRecordSourceTest, GivesTheSourcesBytesWhereverTheyAreAsked) {
    const struct {
        const char* what;
        int64_t position;
        int32_t count;
    } cases[] = {
        {"the end of the file", 9944, 56},  {"just before the window", 9000, 16}, {"inside it", 9500, 300},
        {"across its start", 8900, 400},    {"the start of the file", 0, 16},     {"past the end", 9990, 40},
        {"beyond the end", 20000, 8},       {"larger than a window", 100, 3000},  {"back near the end", 9800, 100},
        {"a window's size", 5000, 1024},
    };
    // One buffer serves the whole table, so a case meets the windows left by the cases above it;
    // reordering the rows changes what is already buffered when a request comes.
    CountingSource source(10000);
    BufferedRecordSource buffered(source, 1024);
    for (const auto& c : cases) {
        Bytes got(static_cast<std::size_t>(c.count));
        const int32_t n = buffered.readAt(got.data(), c.count, c.position);
        // A failure becomes an empty result and a short read is trimmed, so the comparison checks
        // the length as well as the bytes.
        got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        EXPECT_EQ(got, source.expected(c.position, c.count)) << c.what;
        const Bytes whole = source.expected(c.position, c.count);
        const uint8_t* view = buffered.view(c.position, c.count);
        // A view is all or nothing: 9990 with 40 gets null although 10 bytes exist there, and 3000
        // bytes exceed the window. Exactly 1024 bytes still fit.
        if (static_cast<int32_t>(whole.size()) == c.count && c.count <= 1024) {
            ASSERT_NE(view, nullptr) << c.what;
            EXPECT_EQ(Bytes(view, view + c.count), whole) << c.what;
        } else {
            EXPECT_EQ(view, nullptr) << c.what;
        }
    }
}

TEST(BufferedRecordSourceTest, AWalkBackwardsReadsEachWindowOnce) {
    // Records of 100 bytes read from the end: trailer, head, then the bytes.
    CountingSource source(100000);
    BufferedRecordSource buffered(source, 10000);
    uint8_t bytes[100];
    for (int64_t end = 100000; end > 0; end -= 100) {
        ASSERT_EQ(buffered.readAt(bytes, 56, end - 56), 56);
        ASSERT_EQ(buffered.readAt(bytes, 16, end - 100), 16);
        ASSERT_NE(buffered.view(end - 100, 100), nullptr);
    }
    // The 1000 records make 3000 requests, but 100 divides 10000, so no record is cut by an edge
    // and ten windows cover the 100000 bytes.
    EXPECT_EQ(source.reads, 10);
}

TEST(BufferedRecordSourceTest, ARecordAcrossTheWindowsStartIsReadWholeIntoTheNext) {
    // Records of 300 bytes, which the windows' edges cut: trailer, then the
    // record whole, as a walk over the records asks for them.
    CountingSource source(99900);
    BufferedRecordSource buffered(source, 10000);
    uint8_t bytes[56];
    for (int64_t end = 99900; end > 0; end -= 300) {
        ASSERT_EQ(buffered.readAt(bytes, 56, end - 56), 56);
        const uint8_t* record = buffered.view(end - 300, 300);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(Bytes(record, record + 300), source.expected(end - 300, 300)) << end;
    }
    // Each window ends where the record reaching into the one before ends.
    EXPECT_LE(source.reads, 11);
}

TEST(BufferedRecordSourceTest, TwoViewsAtOnce) {
    const struct {
        const char* what;
        int64_t positionA;
        int32_t countA;
        int64_t positionB;
        int32_t countB;
    } cases[] = {
        {"side by side", 5000, 300, 4700, 300},
        {"far apart", 9000, 500, 100, 700},
        {"the same bytes", 3000, 64, 3000, 64},
        {"each a window's size", 0, 1024, 8000, 1024},
    };
    for (const auto& c : cases) {
        CountingSource source(10000);
        BufferedRecordSource buffered(source, 1024);
        const uint8_t* a = nullptr;
        const uint8_t* b = nullptr;
        ASSERT_TRUE(buffered.viewPair(c.positionA, c.countA, c.positionB, c.countB, a, b)) << c.what;
        // Both pointers are checked after the one call, so filling the window for b must not
        // overwrite the bytes a points to. Two ranges of 1024 bytes need both windows in full.
        EXPECT_EQ(Bytes(a, a + c.countA), source.expected(c.positionA, c.countA)) << c.what;
        EXPECT_EQ(Bytes(b, b + c.countB), source.expected(c.positionB, c.countB)) << c.what;
    }
    CountingSource source(10000);
    BufferedRecordSource buffered(source, 1024);
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    EXPECT_FALSE(buffered.viewPair(0, 2000, 5000, 10, a, b)) << "more than a window";
    EXPECT_FALSE(buffered.viewPair(9990, 100, 5000, 10, a, b)) << "past the end";
    source.failAfter = 0;
    EXPECT_FALSE(buffered.viewPair(100, 10, 5000, 10, a, b)) << "a failing source";
}

TEST(BufferedRecordSourceTest, AFailingSourceIsAFailure) {
    CountingSource source(10000);
    BufferedRecordSource buffered(source, 1024);
    uint8_t bytes[16];
    source.failAfter = 0;
    // Nothing has been buffered yet, so the request has to reach the source, and its failure must
    // come back as -1, not as a short read.
    EXPECT_EQ(buffered.readAt(bytes, 16, 5000), -1);
    EXPECT_EQ(buffered.view(5000, 16), nullptr);
    EXPECT_EQ(buffered.readAt(bytes, 16, -1), -1);
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
