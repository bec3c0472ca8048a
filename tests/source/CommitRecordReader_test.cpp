// Checking two records' digests at once: the same answer, and the same
// length fields noted, as checking one after the other, whether or not the
// source holds both records in place.
#include "CommitRecordReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BufferedRecordSource.h"
#include "BytesRecordSource.h"
#include "CommitRecordBuilder.h"
#include "StatusCodes.h"
#include "StoreFormat.h"

namespace zemlo {
namespace corvane {
namespace {

using Bytes = std::vector<uint8_t>;

// The Digest constructor takes its cursor by reference and reads 32 bytes through it, so it needs
// a pointer variable, not the array itself.
Digest digestOf(uint8_t fill) {
    uint8_t raw[32];
    std::memset(raw, fill, sizeof raw);
    const uint8_t* cursor = raw;
    return Digest(cursor, raw + sizeof raw);
}

// Appends a record of `blocks` blocks of `length` bytes each to `file`.
void appendRecord(Bytes& file, uint32_t blocks, uint32_t length, uint8_t fill) {
    // The builder is told up front where the record will start, how many bytes its blocks and
    // their headers take, and that `blocks` puts and one delete follow. Widening `blocks` first
    // keeps the product in 64 bits.
    CommitRecordBuilder builder(static_cast<int64_t>(file.size()), 0, uint64_t{blocks} * (kBlockHeaderSize + length),
                                blocks, 1);
    for (uint32_t i = 0; i < blocks; ++i) {
        int64_t position = 0;
        // addBlock hands back the block's position through its second argument, which addPut then
        // needs, so each block must come before its put.
        uint8_t* bytes = builder.addBlock(length, position);
        for (uint32_t k = 0; k < length; ++k) bytes[k] = static_cast<uint8_t>(fill + i * 31 + k);
        builder.addPut(digestOf(static_cast<uint8_t>(fill + i)), position);
    }
    builder.addDelete(digestOf(0xEE));
    builder.finish();
    file.insert(file.end(), builder.data(), builder.data() + builder.size());
}

TEST(CommitRecordReaderTest, TwoDigestsAtOnceAsOneAfterTheOther) {
    // Record 0 is the older; the walk meets the newer one first.
    Bytes good;
    appendRecord(good, 3, 200, 1);
    const int64_t split = static_cast<int64_t>(good.size());
    appendRecord(good, 5, 91, 40);
    const struct {
        const char* what;
        int64_t damaged;  // a byte flipped at this offset, -1 for none
        int32_t code;
        int32_t olderReadCode;  // of read() of the older one, before any digest
    } cases[] = {
        {"both whole", -1, 0, 0},
        {"the newer one damaged", split + 100, kStoreCorrupt, 0},
        {"the older one damaged", 100, kStoreCorrupt, 0},
        {"the last byte of the older one's entries", split - kTrailerSize - kDirectoryTailSize - 1, kStoreCorrupt, 0},
        // The last digested byte lies in the directory's repeated position,
        // which read() compares with the directory's position.
        {"the last digested byte of the older one", split - kTrailerSize - 2, kStoreCorrupt, kStoreCorrupt},
    };
    for (const auto& c : cases) {
        Bytes file = good;
        if (c.damaged >= 0) file[static_cast<std::size_t>(c.damaged)] ^= 0x40;
        for (int buffered = 0; buffered < 2; ++buffered) {
            corvane_test::BytesRecordSource plain(file);
            BufferedRecordSource windows(plain, 4096);
            CommitRecordReader::Source& source = buffered ? static_cast<CommitRecordReader::Source&>(windows) : plain;
            CommitRecordReader::Record newer;
            CommitRecordReader::Record older;
            const int64_t size = static_cast<int64_t>(file.size());
            ASSERT_EQ(CommitRecordReader::read(source, size, size, newer), 0) << c.what;
            ASSERT_EQ(CommitRecordReader::read(source, newer.start, size, older), c.olderReadCode) << c.what;
            if (c.olderReadCode != 0) continue;
            CommitRecordReader::Record newerAlone = newer;
            CommitRecordReader::Record olderAlone = older;
            int32_t expected = CommitRecordReader::verifyDigest(source, newerAlone);
            if (expected == 0) expected = CommitRecordReader::verifyDigest(source, olderAlone);
            EXPECT_EQ(expected, c.code) << c.what;
            EXPECT_EQ(CommitRecordReader::verifyDigests(source, newer, older), c.code) << c.what << buffered;
            if (c.code != 0) continue;
            for (const auto* pair : {&newer, &older}) {
                const CommitRecordReader::Record& alone = pair == &newer ? newerAlone : olderAlone;
                ASSERT_EQ(pair->puts.size(), alone.puts.size());
                for (std::size_t i = 0; i < pair->puts.size(); ++i) {
                    EXPECT_TRUE(pair->puts[i].lengthKnown) << c.what << " put " << i;
                    EXPECT_EQ(pair->puts[i].blockLength, alone.puts[i].blockLength) << c.what << " put " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
