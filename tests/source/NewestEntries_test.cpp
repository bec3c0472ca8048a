// Which record entry is in force for each digest: the newest record first,
// its deletes before its puts; compaction refuses a deciding put whose block
// is not whole.
#include "NewestEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "StatusCodes.h"
#include "support/TestSupport.h"

namespace zemlo {
namespace corvane {
namespace {

using Record = CommitRecordReader::Record;

// Feeds hand-built commit records, newest first, to NewestEntries::find and checks which puts and
// deletes it reports. digestOf() and record() make the input and describe() turns a result into a
// short string for the table of cases. The other tests check the order numbers of the puts and
// compare a large generated set with a simple search for the first entry met. The records exist
// only in memory, so their positions and lengths need to agree with each other but not with a
// file.
Digest digestOf(uint8_t fill) {
    uint8_t raw[32];
    // Digests made this way sort by their fill byte, which lets the tables name a digest by one
    // small number.
    std::memset(raw, fill, sizeof raw);
    const uint8_t* cursor = raw;
    return Digest(cursor, raw + sizeof raw);
}

// A record ending at `end` with puts of digest fill bytes (block length
// `lengths[i]`, as a signed number: 0 for a block of length 0, -1 for a
// field not read) and deletes. Each block has 100 bytes of the data area: a length up to 92
// fits.
Record record(int64_t end, std::vector<std::pair<uint8_t, int64_t>> puts, std::vector<uint8_t> deletes) {
    Record r;
    r.start = end - 1000;
    r.end = end;
    r.directory = r.start + 16 + 100 * static_cast<int64_t>(puts.size());
    int64_t at = r.start + 16;
    for (const auto& put : puts) {
        CommitRecordReader::PutEntry entry;
        entry.digest = digestOf(put.first);
        entry.dataPosition = at;
        entry.lengthKnown = put.second != -1;
        entry.blockLength = put.second != -1 ? static_cast<uint64_t>(put.second) : 0;
        at += 100;
        r.puts.push_back(entry);
    }
    for (uint8_t d : deletes) r.deletes.push_back(digestOf(d));
    return r;
}

// "record.entry" of every put in force, and the deleted digests' fill bytes.
std::string describe(const std::vector<Record>& records, const std::vector<NewestEntries::Put>& puts,
                     const std::vector<const Digest*>& deleted) {
    // Each put is followed by a space and each deleted digest preceded by one. Entry 1 of record 1
    // in force with digest 1 deleted gives "1.1 | 1"; with no puts the text begins with the bar.
    std::string text;
    for (const auto& put : puts) text += std::to_string(put.record) + "." + std::to_string(put.entry) + " ";
    text += "|";
    // The fill byte is found by trial, comparing with the digest of each value from 0 to 254.
    for (const Digest* d : deleted)
        for (uint8_t fill = 0; fill < 0xFF; ++fill)
            if (*d == digestOf(fill)) text += " " + std::to_string(fill);
    (void)records;
    return text;
}

TEST(NewestEntriesTest, TheNewestEntryOfEachDigestDecides) {
    const struct {
        const char* what;
        std::vector<Record> records;  // newest first
        NewestEntries::Blocks mode;
        std::string expected;  // puts in digest order | deleted digests
        int32_t code;
    } cases[] = {
        {"one compacted record", {record(1000, {{1, 10}, {2, 10}, {3, 10}}, {})}, NewestEntries::kBlocksChecked,
         "0.0 0.1 0.2 |", 0},
        {"puts out of digest order", {record(1000, {{3, 10}, {1, 10}, {2, 10}}, {})},
         NewestEntries::kBlocksChecked, "0.1 0.2 0.0 |", 0},
        {"a newer put wins over an older one and an older delete",
         {record(3000, {{2, 10}}, {}), record(2000, {}, {2}), record(1000, {{2, 10}, {1, 10}}, {})},
         NewestEntries::kBlocksChecked, "2.1 0.0 |", 0},
        {"a newer delete wins", {record(2000, {}, {1}), record(1000, {{1, 10}, {2, 10}}, {})},
         NewestEntries::kBlocksChecked, "1.1 | 1", 0},
        {"records read whole decide as they are",
         {record(2000, {{1, 0}}, {}), record(1000, {{1, 10}}, {})}, NewestEntries::kBlocksChecked, "0.0 |", 0},
        {"compaction never passes a block of length 0 over for the older put",
         {record(2000, {{1, 0}}, {}), record(1000, {{1, 10}}, {})}, NewestEntries::kCheckBlocks, "", kStoreCorrupt},
        {"nor for an older delete",
         {record(3000, {{1, 0}}, {}), record(2000, {}, {1}), record(1000, {{1, 10}}, {})},
         NewestEntries::kCheckBlocks, "", kStoreCorrupt},
        {"a deciding block of a length beyond 63 bits",
         {record(2000, {{1, INT64_MIN}}, {}), record(1000, {{1, 10}}, {})}, NewestEntries::kCheckBlocks, "",
         kStoreCorrupt},
        {"a deciding block past its record", {record(1000, {{1, 5000}}, {})}, NewestEntries::kCheckBlocks, "",
         kStoreCorrupt},
        {"a deciding block that fills its data area", {record(1000, {{2, 10}, {1, 92}}, {})},
         NewestEntries::kCheckBlocks, "0.1 0.0 |", 0},
        {"a deciding block one byte into the directory", {record(1000, {{2, 10}, {1, 93}}, {})},
         NewestEntries::kCheckBlocks, "", kStoreCorrupt},
        {"a deciding length field not read", {record(1000, {{1, -1}}, {})}, NewestEntries::kCheckBlocks, "",
         kStoreCorrupt},
        {"a damaged block that does not decide", {record(2000, {{1, 10}}, {}), record(1000, {{1, 5000}}, {})},
         NewestEntries::kCheckBlocks, "0.0 |", 0},
    };
    for (const auto& c : cases) {
        std::vector<NewestEntries::Put> puts;
        std::vector<const Digest*> deleted;
        const int32_t code = NewestEntries::find(c.records, c.mode, puts, &deleted);
        EXPECT_STATUS(dovel::StatusChain(code), c.code) << c.what;
        if (code == 0) {
            EXPECT_EQ(describe(c.records, puts, deleted), c.expected) << c.what;
        }
    }
}

TEST(NewestEntriesTest, CompactionCopiesInTheOrderTheRecordsMeetTheBlocks) {
    // Newest record first; deletes count in the order too.
    const std::vector<Record> records = {record(2000, {{5, 10}, {4, 10}}, {9}), record(1000, {{1, 10}, {6, 10}}, {})};
    std::vector<NewestEntries::Put> puts;
    ASSERT_EQ(NewestEntries::find(records, NewestEntries::kCheckBlocks, puts, nullptr), 0);
    ASSERT_EQ(puts.size(), 4u);
    const uint32_t expectedOrder[] = {3, 2, 1, 4};  // digests 1, 4, 5, 6
    for (std::size_t i = 0; i < puts.size(); ++i) EXPECT_EQ(puts[i].order, expectedOrder[i]) << i;
}

// Enough entries for the sort by digest to go through its buckets: spread
// digests, digests that share their first 8 bytes, and digests put and
// deleted in many records, against the first entry met walking the records.
TEST(NewestEntriesTest, ManyEntriesDecideAsTheFirstOneMet) {
    auto digest = [](uint32_t n) {
        uint8_t raw[32] = {};
        // n % 7 == 0: one shared first 8 bytes; otherwise spread by n.
        const uint32_t spread = n % 7 == 0 ? 0x5A5A5A5Au : n * 0x9E3779B1u;
        for (int i = 0; i < 4; ++i) raw[i] = static_cast<uint8_t>(spread >> (24 - 8 * i));
        raw[8] = static_cast<uint8_t>(n >> 8);
        raw[9] = static_cast<uint8_t>(n);
        const uint8_t* cursor = raw;
        return Digest(cursor, raw + sizeof raw);
    };
    std::vector<Record> records;  // newest first
    for (uint32_t r = 0; r < 60; ++r) {
        Record rec;
        rec.start = 100000 - 1000 * (r + 1);
        rec.end = rec.start + 1000;
        for (uint32_t k = 0; k < 12; ++k) {
            CommitRecordReader::PutEntry entry;
            entry.digest = digest((r * 37 + k * 11) % 300);
            entry.dataPosition = rec.start + 16 + 50 * k;
            entry.lengthKnown = true;
            entry.blockLength = 10;
            rec.puts.push_back(entry);
        }
        if (r % 3 == 1) rec.deletes.push_back(digest((r * 13) % 300));
        records.push_back(rec);
    }
    std::vector<NewestEntries::Put> expected;
    std::vector<Digest> expectedDeleted;
    {
        std::vector<std::pair<Digest, NewestEntries::Put>> first;  // by digest, with entry UINT32_MAX for deletes
        uint32_t order = 0;
        auto meet = [&](const Digest& d, uint32_t record, uint32_t entry) {
            for (const auto& f : first)
                if (f.first == d) return;
            first.push_back({d, {record, entry, order}});
        };
        for (uint32_t r = 0; r < records.size(); ++r) {
            for (const Digest& d : records[r].deletes) meet(d, r, UINT32_MAX), ++order;
            for (uint32_t i = 0; i < records[r].puts.size(); ++i) meet(records[r].puts[i].digest, r, i), ++order;
        }
        std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& f : first) {
            if (f.second.entry == UINT32_MAX)
                expectedDeleted.push_back(f.first);
            else
                expected.push_back(f.second);
        }
    }
    std::vector<NewestEntries::Put> puts;
    std::vector<const Digest*> deleted;
    ASSERT_EQ(NewestEntries::find(records, NewestEntries::kBlocksChecked, puts, &deleted), 0);
    ASSERT_EQ(puts.size(), expected.size());
    for (std::size_t i = 0; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].record, expected[i].record) << i;
        EXPECT_EQ(puts[i].entry, expected[i].entry) << i;
        EXPECT_EQ(puts[i].order, expected[i].order) << i;
    }
    ASSERT_EQ(deleted.size(), expectedDeleted.size());
    for (std::size_t i = 0; i < deleted.size(); ++i) EXPECT_TRUE(*deleted[i] == expectedDeleted[i]) << i;
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
