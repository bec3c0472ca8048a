// The single-file store: open and recovery, commit and compaction, reads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "StoreFormat.h"
#include "StoreFolderImage.h"
#include "StoreTestSupport.h"
#include "zemlo/dovel/Exception.h"

namespace store_test {
namespace {

using zemlo::corvane::getU32;
using zemlo::corvane::IBucketStore;
using zemlo::corvane::getU64;
using zemlo::corvane::kBucketNotFound;
using zemlo::corvane::kMarkerNotANumber;
using zemlo::corvane::kStoreBufferOverflow;
using zemlo::corvane::kStoreCorrupt;
using zemlo::corvane::kStoreNotOpen;

// Fixture for the single-file store. Tests build a folder through real commits, then often edit
// registry.bin or its commitmark files directly, so many of them depend on exact byte offsets
// within a record.
class SingleFileBucketStoreTest : public StoreTest {
protected:
    // A store folder holding the two records of two commits.
    void makeTwoRecords() {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
        commit(*store, {makeBucket("/a", 3)}, {"/b"}, status);
        ASSERT_STATUS(status, 0);
    }
    // Probes the numbers 0 to 19 by name instead of listing the folder, so the result is in
    // numeric order. A marker numbered 20 or higher goes unseen and needs its own check.
    std::vector<std::string> markers() const {
        std::vector<std::string> found;
        for (int n = 0; n < 20; ++n)
            if (exists(path("commitmark." + std::to_string(n)))) found.push_back(std::to_string(n));
        return found;
    }
};

// Length of a bucket's payload in the file; the 8-byte length field in front of it is not
// included.
uint32_t sizeOf(const IBucket::BucketPtr& bucket) { return bucket->serializationSize(); }

TEST_F(SingleFileBucketStoreTest, EmptyFolderBecomesANewStore) {
    auto store = openStore();
    // A folder without a file or a marker also reports a failed last run, although the open itself
    // succeeds.
    EXPECT_TRUE(store->failedLastRun());
    EXPECT_TRUE(store->isOpen());
    EXPECT_TRUE(exists(path("registry.bin")));
    EXPECT_EQ(readFile(path("registry.bin")).size(), 0u);
    // A new store starts with commitmark.0; its first commit makes commitmark.1.
    EXPECT_EQ(readText(path("commitmark.0")), "0");
    EXPECT_EQ(markers(), std::vector<std::string>{"0"});
    EXPECT_EQ(store->markerNumber(), 0);
    EXPECT_TRUE(store->indexCopy().empty());
    EXPECT_FALSE(exists(path("pendingCommitmark")));
}

TEST_F(SingleFileBucketStoreTest, OpeningAnOpenStoreDoesNothing) {
    auto store = openStore();
    // The chain starts with a value of its own, so the test can tell a second open that leaves the
    // status alone from one that resets it to 0.
    StatusChain status(5);
    store->open(0, status);
    EXPECT_STATUS(status, 5);
    StatusChain failed(kStoreCorrupt);
    store->open(0, failed);
    EXPECT_STATUS(failed, kStoreCorrupt);
    EXPECT_TRUE(store->isOpen());
}

TEST_F(SingleFileBucketStoreTest, FirstAndSecondCommitMarkersAndRecordBytes) {
    auto store = openStore();
    const auto a = makeBucket("/a", 7);
    StatusChain status;
    commit(*store, {a}, {}, status);
    ASSERT_STATUS(status, 0);
    // Record head 16, block length field 8, the payload, 24 fixed directory bytes, one 40-byte put
    // entry and 56 bytes of trailer. With a payload of 100 bytes that makes 244, and as this is
    // the first record it is also the length of the file.
    const int64_t first = 16 + 8 + sizeOf(a) + 24 + 40 + 56;
    EXPECT_EQ(readText(path("commitmark.1")), std::to_string(first));
    EXPECT_EQ(store->markerNumber(), 1);
    EXPECT_EQ(store->committedLength(), first);

    commit(*store, {makeBucket("/b", 8)}, {"/c"}, status);
    ASSERT_STATUS(status, 0);
    // Writing commitmark.2 also removes commitmark.1, so just one marker is left after a commit.
    EXPECT_EQ(markers(), std::vector<std::string>{"2"});
    EXPECT_EQ(readText(path("commitmark.2")), std::to_string(store->committedLength()));

    const Bytes file = readFile(path("registry.bin"));
    ASSERT_EQ(static_cast<int64_t>(file.size()), store->committedLength());
    // The directory follows the blocks. With a single block it starts after the 16-byte head, the
    // 8-byte length field and the payload.
    const uint64_t directory1 = 16 + 8 + sizeOf(a);
    EXPECT_EQ(getU64(file.data() + 8), directory1);
    EXPECT_EQ(getU64(file.data() + directory1), 0u);  // the first commit after open
    const uint8_t* second = file.data() + first;
    // The directory position at byte 8 of a record is counted from the start of the file, not of
    // the record, so it is applied to file.data() below.
    const uint64_t directory2 = getU64(second + 8);
    EXPECT_EQ(getU64(file.data() + directory2), directory1);  // previous directory
    // The put count lies 8 bytes into the directory and the delete count 12 bytes in. The delete
    // of /c is recorded although /c was never stored.
    EXPECT_EQ(getU32(file.data() + directory2 + 8), 1u);
    EXPECT_EQ(getU32(file.data() + directory2 + 12), 1u);
    EXPECT_EQ(std::memcmp(file.data() + file.size() - 16, "@@@@SFBSMARK@@@@", 16), 0);
    EXPECT_EQ(storedValue(*store, "/a"), 7);
    EXPECT_EQ(storedValue(*store, "/b"), 8);
}

TEST_F(SingleFileBucketStoreTest, ReadsReturnDistinctEqualBuckets) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/x", 42)}, {}, status);
    // Stored as /x and asked for as /X: lookups ignore the case of a name.
    auto one = store->readBucket(WStr(L"/X"), status);
    auto two = store->readBucket(WStr(L"/x"), status);
    ASSERT_TRUE(one && two);
    // Each read builds its own object, so a caller that changes one bucket does not change what
    // another caller holds.
    EXPECT_NE(one.get(), two.get());
    EXPECT_TRUE(one->equals(one, two));
    EXPECT_TRUE(store->bucketExists(one, status));
    EXPECT_STATUS(status, 0);
}

TEST_F(SingleFileBucketStoreTest, NameInBothPutsAndDeletesIsDeleted) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    const int64_t before = store->committedLength();
    commit(*store, {makeBucket("/a", 2)}, {"/a"}, status);
    ASSERT_STATUS(status, 0);
    // Head 16, fixed directory bytes 24, one 32-byte delete entry and trailer 56: the file grows
    // by 128 bytes. A put entry is 8 bytes longer because it also carries the block's position.
    EXPECT_EQ(store->committedLength() - before, 16 + 24 + 32 + 56);  // no block, one delete entry
    EXPECT_FALSE(store->bucketExists(WStr(L"/a"), status));
    EXPECT_EQ(storedValue(*store, "/a"), -1);
    store.reset();
    // The reopened store has to rebuild its index from the records, which shows that the delete is
    // in the file and not just in the first store's memory.
    auto reopened = openStore();
    EXPECT_EQ(storedValue(*reopened, "/a"), -1);
}

TEST_F(SingleFileBucketStoreTest, EmptyCommitChangesNothing) {
    auto store = openStore();
    // The store is never handed this object. File calls are counted from its construction on, so
    // it must be declared after the open and before the call being measured.
    CountingOps ops;
    StatusChain status;
    commit(*store, {}, {}, status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(ops.writes + ops.syncs + ops.renames + ops.unlinks, 0);
    EXPECT_EQ(markers(), std::vector<std::string>{"0"});
}

TEST_F(SingleFileBucketStoreTest, ClosedStoreRefusesEverything) {
    // Constructed but never opened. Each call has to report kStoreNotOpen, and the commit must not
    // create registry.bin as a side effect.
    SingleFileBucketStore store(folder(), nullptr);
    StatusChain status;
    EXPECT_FALSE(store.readBucket(WStr(L"/a"), status));
    EXPECT_STATUS(status, kStoreNotOpen);
    status.clear();
    EXPECT_FALSE(store.bucketExists(WStr(L"/a"), status));
    EXPECT_STATUS(status, kStoreNotOpen);
    status.clear();
    commit(store, {makeBucket("/a", 1)}, {}, status);
    EXPECT_STATUS(status, kStoreNotOpen);
    EXPECT_FALSE(exists(path("registry.bin")));
}

// A bucket that claims fewer bytes than it writes.
class ShortBucket : public Bucket {
public:
    using Bucket::Bucket;
    // The inherited serialisation writes more than these 3 bytes, so it runs past the space the
    // store set aside for the block.
    uint32_t serializationSize() const override { return 3; }
};

TEST_F(SingleFileBucketStoreTest, FailingSerialisationLeavesTheStoreAsItWas) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    const Bytes before = readFile(path("registry.bin"));
    IBucket::BucketPtr bad(new ShortBucket(WStr(L"/b"), true));
    // The failing bucket stands between two good ones, so the checks below cover both a bucket
    // serialised before the failure and one that comes after it.
    commit(*store, {makeBucket("/a", 2), bad, makeBucket("/c", 3)}, {}, status);
    EXPECT_STATUS(status, kStoreBufferOverflow);
    // Comparing the whole file shows that no part of the failed record was left behind, not even
    // past the committed length.
    EXPECT_EQ(readFile(path("registry.bin")), before);
    EXPECT_EQ(markers(), std::vector<std::string>{"1"});
    EXPECT_EQ(storedValue(*store, "/a"), 1);
    EXPECT_EQ(storedValue(*store, "/c"), -1);
    // The chain still holds the overflow, which would otherwise show up in the check of the next
    // commit.
    status.clear();
    commit(*store, {makeBucket("/c", 3)}, {}, status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(storedValue(*store, "/c"), 3);
}

// The cost of a commit must not grow with its size: 50 puts and two deletes of names never stored
// share one record, hence one sync and one marker rename.
TEST_F(SingleFileBucketStoreTest, CommitSyncsOnce) {
    auto store = openStore();
    std::vector<IBucket::BucketPtr> many;
    for (int i = 0; i < 50; ++i) many.push_back(makeBucket("/n" + std::to_string(i), i));
    CountingOps ops;
    StatusChain status;
    commit(*store, many, {"/gone1", "/gone2"}, status);
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(ops.syncs, 1);
    EXPECT_EQ(ops.renames, 1);
    EXPECT_EQ(storedValue(*store, "/n49"), 49);
}

// Counts what CountingOps leaves out: path lookups and opened files.
class LookupCountingOps : public CountingOps {
public:
    // Counts the call and then passes it on, so the store still works on the real folder while it
    // is measured.
    int stat(const char* path, struct stat* info) override {
        ++stats;
        return CountingOps::stat(path, info);
    }
    int open(const char* path, int flags, mode_t mode) override {
        ++opens;
        return CountingOps::open(path, flags, mode);
    }
    // Atomic because file calls may come from more than one thread, as in the tests that run
    // readers or a second store beside commits.
    std::atomic<int> stats{0}, opens{0};
};

TEST_F(SingleFileBucketStoreTest, CommitOfTheOnlyStoreOnItsFolderMakesOnlyTheProtocolsCalls) {
    auto store = openStore();
    StatusChain status;
    // Done before counting starts, so the loop measures only the second and third commits, each of
    // which replaces an existing marker.
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    ASSERT_STATUS(status, 0);
    for (int i = 2; i <= 3; ++i) {
        LookupCountingOps ops;
        commit(*store, {makeBucket("/a", i)}, {}, status);
        ASSERT_STATUS(status, 0);
        // No path lookup at all: while no other store is on the folder, a commit does not have to
        // ask whether the file was replaced.
        EXPECT_EQ(ops.stats, 0) << i;
        EXPECT_EQ(ops.reads, 1) << i;  // the lock file's byte that wakes change feeds
        EXPECT_EQ(ops.opens, 1) << i;  // the marker's temporary file
        EXPECT_EQ(ops.writes, 2) << i;  // the record, the marker's text
        EXPECT_EQ(ops.syncs, 1) << i;   // the record: the commit point
        EXPECT_EQ(ops.renames, 1) << i;
        EXPECT_EQ(ops.unlinks, 1) << i;  // the previous marker
        EXPECT_EQ(ops.truncates, 0) << i;
    }
    EXPECT_EQ(markers(), std::vector<std::string>{"3"});
    EXPECT_EQ(storedValue(*store, "/a"), 3);
}

// The index alone answers for absent names, whether they were never stored or have been deleted,
// so a miss costs no disk access. The open is left out of the count because the counter is created
// after it.
TEST_F(SingleFileBucketStoreTest, MissingNamesDoNotReadTheFile) {
    makeTwoRecords();
    auto store = openStore();
    CountingOps ops;
    StatusChain status;
    EXPECT_FALSE(store->readBucket(WStr(L"/never"), status));
    EXPECT_FALSE(store->bucketExists(WStr(L"/never"), status));
    EXPECT_FALSE(store->readBucket(WStr(L"/b"), status));  // deleted
    EXPECT_FALSE(store->bucketExists(WStr(L"/b"), status));
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(ops.reads, 0);
}

TEST_F(SingleFileBucketStoreTest, AStoredBucketIsReadWithOneRead) {
    // Blocks of the compacted file and of a later commit, short and long:
    // the index knows every block's length.
    {
        auto store = openStore();
        StatusChain status;
        // One short and one long block, closed and reopened, so their lengths reach the index
        // through an open; the next two buckets reach it through a commit.
        commit(*store, {makeBucket("/small", 1), makeBlobBucket("/large", 20000)}, {}, status);
        ASSERT_STATUS(status, 0);
    }
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/new", 2), makeBlobBucket("/newlarge", 9000)}, {}, status);
    ASSERT_STATUS(status, 0);
    const struct {
        const char* name;
        int reads;
    } cases[] = {{"/small", 1}, {"/large", 1}, {"/new", 1}, {"/newlarge", 1}};
    for (const auto& c : cases) {
        // A fresh counter for each case, so the reads of one bucket do not add to those of the
        // next.
        CountingOps ops;
        const IBucket::BucketPtr bucket = store->readBucket(wide(c.name), status);
        ASSERT_TRUE(bucket) << c.name;
        EXPECT_EQ(bucket->getFullName(), wide(c.name));
        EXPECT_EQ(ops.reads, c.reads) << c.name;
    }
    EXPECT_STATUS(status, 0);
}

TEST_F(SingleFileBucketStoreTest, AnOpenThatCompactsReadsTheFileInLargeReads) {
    {
        auto store = openStore();
        StatusChain status;
        // The names /k0 to /k39 are overwritten again and again while each /x name is written
        // once. The file thus holds 300 records with dead blocks scattered among live ones.
        for (int i = 0; i < 300; ++i)
            commit(*store, {makeBucket("/k" + std::to_string(i % 40), i), makeBucket("/x" + std::to_string(i), i)},
                   {}, status);
        ASSERT_STATUS(status, 0);
    }
    const std::size_t size = readFile(path("registry.bin")).size();
    // The expected number of reads holds only while the whole file fits one reading window of 1
    // MiB; a larger history would need more.
    ASSERT_LT(size, std::size_t{1} << 20);  // one window of reading
    CountingOps ops;
    auto store = openStore();
    // The records with their digests, and the blocks copied: one read each;
    // the marker's text (data and end); the lock file's wake-up byte.
    EXPECT_EQ(ops.reads, 2 + 2 + 1);
    EXPECT_EQ(store->recordCount(), 1u);
    // The last value written to /k is the largest i below 300 with i % 40 == k. For k = 5, (299 -
    // 5) % 40 is 14 and 299 - 14 is 285; for k = 0 the result is 280.
    for (int k = 0; k < 40; ++k) EXPECT_EQ(storedValue(*store, "/k" + std::to_string(k)), 299 - (299 - k) % 40);
    EXPECT_EQ(storedValue(*store, "/x299"), 299);
}

// The first open merges two records into one. The second finds a single record, has nothing to
// merge and must leave the disk untouched, or each start of a program would rewrite the store.
TEST_F(SingleFileBucketStoreTest, TwoRecordsCompactAtOpenThenOnlyReindex) {
    makeTwoRecords();
    {
        auto store = openStore();
        EXPECT_FALSE(store->failedLastRun());
        // Compaction restarts the numbering: the folder held commitmark.2 before this open.
        EXPECT_EQ(store->markerNumber(), 1);
        EXPECT_EQ(store->recordCount(), 1u);
        EXPECT_EQ(markers(), std::vector<std::string>{"1"});
        const Bytes file = readFile(path("registry.bin"));
        // The 8 bytes in front of the closing 16-byte mark hold the start of the record they end.
        // Reading the last one and finding 0 shows that it spans the whole file.
        EXPECT_EQ(getU64(file.data() + file.size() - 24), 0u);  // one record, starting at 0
        EXPECT_EQ(storedValue(*store, "/a"), 3);
        EXPECT_EQ(storedValue(*store, "/b"), -1);
        EXPECT_FALSE(exists(path("registry.bin.1")) || exists(path("registry.bin.2")) ||
                     exists(path("newCommitmark")) || exists(path("oldCommitmark")));
    }
    const Bytes compacted = readFile(path("registry.bin"));
    CountingOps ops;
    auto store = openStore();
    // The small record in one read (trailer, head, directory and the bytes
    // of its digest); the marker's text (data and end); the byte of the lock
    // file that wakes change feeds when the open publishes its state.
    EXPECT_EQ(ops.reads, 1 + 2 + 1);
    // An open without compaction makes no changing call, so it neither rewrites the marker nor
    // trims the file.
    EXPECT_EQ(ops.writes + ops.syncs + ops.renames + ops.unlinks + ops.truncates, 0);
    EXPECT_EQ(readFile(path("registry.bin")), compacted);
    EXPECT_EQ(storedValue(*store, "/a"), 3);
}

// Separate commits write the puts in name order, so entries sorted by digest can come only from
// the compaction during the second open.
TEST_F(SingleFileBucketStoreTest, CompactedPutEntriesAreInDigestOrder) {
    {
        auto store = openStore();
        StatusChain status;
        for (int i = 0; i < 6; ++i) commit(*store, {makeBucket("/k" + std::to_string(i), i)}, {}, status);
        ASSERT_STATUS(status, 0);
    }
    auto store = openStore();
    const Bytes file = readFile(path("registry.bin"));
    const uint64_t directory = getU64(file.data() + 8);
    // Checked before the loop because the loop steps through six entries of 40 bytes without
    // looking at the count again.
    ASSERT_EQ(getU32(file.data() + directory + 8), 6u);
    // Compares the five neighbouring pairs. The first 32 bytes of an entry are its digest, and a
    // strict less-than also rules out a duplicate.
    for (uint32_t i = 0; i + 1 < 6; ++i) {
        const uint8_t* entry = file.data() + directory + 16 + 40 * i;
        EXPECT_LT(std::memcmp(entry, entry + 40, 32), 0) << i;
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(storedValue(*store, "/k" + std::to_string(i)), i);
}

TEST_F(SingleFileBucketStoreTest, InterruptedCommitIsCutOff) {
    {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
    }
    Bytes file = readFile(path("registry.bin"));
    const std::size_t committed = file.size();
    // Stands in for a commit that died while writing its record: 80 bytes past the marker that do
    // not form a whole record.
    file.resize(committed + 80, 0xEE);
    writeFile(path("registry.bin"), file);
    auto store = openStore();
    EXPECT_TRUE(store->failedLastRun());
    // The tail is cut off on disk and not merely skipped, so the next record can start right where
    // the last whole one ends.
    EXPECT_EQ(readFile(path("registry.bin")).size(), committed);
    EXPECT_EQ(storedValue(*store, "/a"), 1);
}

// Damage inside the length that the marker vouches for is not an interrupted commit. The open must
// then fail and keep the files as they are, instead of cutting the file down to what still reads
// well.
TEST_F(SingleFileBucketStoreTest, BadStoreFoldersFailWithoutChangingAnything) {
    Bytes record;
    std::string marker;
    {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        record = readFile(path("registry.bin"));
        // The marker's text is the committed length in decimal, here the size of the one record.
        marker = std::to_string(record.size());
    }
    Bytes garbage(record.size());
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    Bytes startEqualsEnd = record;
    // The record's own start, 24 bytes before its end, now names that end, which would make the
    // record empty.
    zemlo::corvane::putU64(startEqualsEnd.data() + record.size() - 24, record.size());
    Bytes hugeCounts = record;
    const uint64_t directory = getU64(record.data() + 8);
    // 0x10000000 put entries of 40 bytes would take 10 GiB. The count has to be held against the
    // record's size before anything is allocated or read by it.
    zemlo::corvane::putU32(hugeCounts.data() + directory + 8, 0x10000000u);
    Bytes badPosition = record;
    // The first entry begins 16 bytes into the directory and its position follows the 32-byte
    // digest. 1 << 20 is 1048576, far beyond this small record.
    zemlo::corvane::putU64(badPosition.data() + directory + 16 + 32, 1u << 20);

    const struct {
        const char* what;
        Bytes file;
        std::string marker;
        int32_t code;
    } cases[] = {
        {"truncated", Bytes(record.begin(), record.begin() + 50), marker, kStoreCorrupt},
        {"empty file, marker says more", Bytes(), marker, kStoreCorrupt},
        {"zero-filled", Bytes(record.size(), 0), marker, kStoreCorrupt},
        {"garbage", garbage, marker, kStoreCorrupt},
        {"marker beyond end", record, std::to_string(record.size() + 100), kStoreCorrupt},
        {"start equals end", startEqualsEnd, marker, kStoreCorrupt},
        {"huge entry counts", hugeCounts, marker, kStoreCorrupt},
        {"data position outside its record", badPosition, marker, kStoreCorrupt},
    };
    for (const auto& c : cases) {
        // File and marker are both rewritten for each case, so one case cannot pass or fail
        // because of what the one before left.
        writeFile(path("registry.bin"), c.file);
        writeText(path("commitmark.1"), c.marker);
        auto store = std::make_unique<SingleFileBucketStore>(folder(), nullptr);
        StatusChain status;
        store->open(0, status);
        EXPECT_STATUS(status, c.code) << c.what;
        EXPECT_FALSE(store->isOpen()) << c.what;
        // These checks are the point of the test: a refused open must not truncate the file,
        // rewrite the marker or move to another marker number.
        EXPECT_EQ(readFile(path("registry.bin")), c.file) << c.what;
        EXPECT_EQ(readText(path("commitmark.1")), c.marker) << c.what;
        EXPECT_EQ(markers(), std::vector<std::string>{"1"}) << c.what;
    }
    // A marker name whose number does not fit 64 bits.
    writeFile(path("registry.bin"), record);
    writeText(path("commitmark.1"), marker);
    writeText(path("commitmark.99999999999999999999"), marker);
    // The argument is the status the open is expected to end with. The good commitmark.1 beside
    // the oversized name does not rescue the open.
    openStore(kMarkerNotANumber);
    EXPECT_EQ(readFile(path("registry.bin")), record);
    EXPECT_TRUE(exists(path("commitmark.99999999999999999999")));
    ::unlink(path("commitmark.99999999999999999999").c_str());
    // Missing store file with a marker that says there is data.
    ::unlink(path("registry.bin").c_str());
    writeText(path("commitmark.1"), marker);
    openStore(kStoreCorrupt);
    // A missing file must not be replaced by an empty one, since that would turn lost data into a
    // store that looks new.
    EXPECT_FALSE(exists(path("registry.bin")));

    // A lone marker without a decimal text gives no length: the walk over
    // the records from the start of the file decides, and the open writes
    // the marker the record should have had.
    for (const char* text : {"12a", ""}) {
        // A successful open changes the folder, so each text starts again from the intact record.
        writeFile(path("registry.bin"), record);
        writeText(path("commitmark.1"), text);
        auto store = openStore();
        EXPECT_EQ(storedValue(*store, "/a"), 1) << '"' << text << '"';
        EXPECT_EQ(readText(path("commitmark.1")), marker) << '"' << text << '"';
        EXPECT_EQ(markers(), std::vector<std::string>{"1"});
    }
}

// A commit is durable once its record is synced; its marker follows without
// a sync. After a power loss the marker may lag: the open takes every whole,
// chained record past it, cuts the first that is not whole and all after it,
// and writes the marker the taken records should have had (then, as every
// open of several records, it compacts them into one behind commitmark.1).
TEST_F(SingleFileBucketStoreTest, TheOpenTakesWholeRecordsPastTheMarker) {
    // ends[0] is where record 2 starts, ends[1] where record 3 starts. The cases use these values
    // both as marker texts and as cut points.
    std::vector<int64_t> ends;  // after commits 1, 2, 3
    {
        auto store = openStore();
        StatusChain status;
        for (int i = 1; i <= 3; ++i) {
            commit(*store, {makeBucket("/r" + std::to_string(i), i)}, {}, status);
            ends.push_back(store->committedLength());
        }
        ASSERT_STATUS(status, 0);
    }
    const Bytes file = readFile(path("registry.bin"));
    const auto text = [](int64_t n) { return std::to_string(n); };
    Bytes secondDamaged = file;
    // Record 2 starts at ends[0] and its first payload at byte 24 of the record, so byte 30 lies
    // inside the payload. Head, directory and trailer stay intact, and only the digest can reveal
    // the change.
    secondDamaged[static_cast<std::size_t>(ends[0]) + 30] ^= 0x04;  // inside record 2: its digest fails
    // Dropping 10 bytes takes away most of the 16-byte mark that closes record 3, while records 1
    // and 2 stay whole.
    Bytes torn(file.begin(), file.begin() + ends[2] - 10);           // record 3 written in part

    const struct {
        const char* what;
        Bytes file;
        std::map<std::string, std::string> markers;  // number -> content
        int records;                                 // whole records that count
    } cases[] = {
        {"no marker change reached the disk", file, {{"1", text(ends[0])}}, 3},
        {"the new marker's rename reached the disk with no content", file, {{"2", text(ends[1])}, {"3", ""}}, 3},
        {"the old marker's delete reached the disk, the rename did not", file, {}, 3},
        {"only the new store's marker", file, {{"0", "0"}}, 3},
        {"a record past the marker whose digest fails, and one after it", secondDamaged, {{"1", text(ends[0])}}, 1},
        {"a torn last record", torn, {{"1", text(ends[0])}}, 2},
    };
    for (const auto& c : cases) {
        Folder image{{"registry.bin", c.file}};
        for (const auto& m : c.markers) image["commitmark." + m.first] = Bytes(m.second.begin(), m.second.end());
        restore(folder_, image);
        auto store = openStore();
        // With record 2 damaged, records is 1 and /r3 must read as -1 although record 3 itself is
        // undamaged: the walk stops at the first bad record and takes nothing after it.
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(storedValue(*store, "/r" + std::to_string(i)), i <= c.records ? i : -1) << c.what << " " << i;
        const Bytes left = readFile(path("registry.bin"));
        // The number is 1 in each case, for two reasons: a single record keeps or gets the marker
        // of the first commit, and two or more are compacted, which restarts the numbering.
        EXPECT_EQ(markers(), std::vector<std::string>{"1"}) << c.what;
        EXPECT_EQ(readText(path("commitmark.1")), text(static_cast<int64_t>(left.size()))) << c.what;
        EXPECT_EQ(store->committedLength(), static_cast<int64_t>(left.size())) << c.what;
        // One record at 0: the first one as it was, or the compacted file.
        EXPECT_EQ(getU64(left.data() + left.size() - 24), 0u) << c.what;
        if (c.records == 1) {
            // A single surviving record is not rewritten; the file is simply cut back to ends[0].
            EXPECT_EQ(left, Bytes(file.begin(), file.begin() + ends[0])) << c.what;
        }
    }
}

// A writer that holds the folder's lock across commits brings the marker up
// to date once, when it lets go; a crash before that loses nothing.
TEST_F(SingleFileBucketStoreTest, AWriterHoldingTheLockWritesTheMarkerWhenItLetsGo) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    IBucketStore::Changes changes;
    // From here until unlockFolder the commits append and sync their records but leave the marker
    // files alone.
    ASSERT_TRUE(store->lockFolder(true, changes, status));
    commit(*store, {makeBucket("/b", 2)}, {}, status);
    commit(*store, {makeBucket("/c", 3)}, {}, status);
    ASSERT_STATUS(status, 0);
    // Two commits later the marker still names the end of the first record, so the file is longer
    // than its marker says.
    EXPECT_EQ(markers(), std::vector<std::string>{"1"});
    const Folder crashed = snapshot(folder_);  // as a crash would leave it
    store->unlockFolder();
    // The marker goes straight from 1 to 3: the number counts commits, not the times a marker was
    // written.
    EXPECT_EQ(markers(), std::vector<std::string>{"3"});
    EXPECT_EQ(readText(path("commitmark.3")), std::to_string(store->committedLength()));
    // Closed before the folder is put back, so that this store cannot touch the restored files.
    store.reset();

    restore(folder_, crashed);
    // The restored folder has three records and a marker for the first alone. The open must find
    // /b and /c by walking on from there.
    auto reopened = openStore();
    EXPECT_EQ(storedValue(*reopened, "/b"), 2);
    EXPECT_EQ(storedValue(*reopened, "/c"), 3);
}

TEST_F(SingleFileBucketStoreTest, DeletedAndNeverStoredBuckets) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
    commit(*store, {}, {"/a"}, status);
    ASSERT_STATUS(status, 0);
    EXPECT_FALSE(store->bucketExists(WStr(L"/a"), status));
    EXPECT_FALSE(store->readBucket(WStr(L"/a"), status));
    EXPECT_FALSE(store->bucketExists(WStr(L"/zz"), status));
    // The lookup by digest must give the same answer as the one by name: no bucket and no error.
    EXPECT_FALSE(store->readBucket(zemlo::corvane::Digest(WStr(L"/zz")), status));
    EXPECT_STATUS(status, 0);
    EXPECT_TRUE(store->bucketExists(WStr(L"/B"), status));
    // Put again after the delete.
    commit(*store, {makeBucket("/a", 5)}, {}, status);
    EXPECT_EQ(storedValue(*store, "/a"), 5);
    store.reset();
    // After reopening, /a has a put, a delete and a second put in three records. The records must
    // be applied in file order for the last put to win.
    auto reopened = openStore();
    EXPECT_EQ(storedValue(*reopened, "/a"), 5);
    EXPECT_EQ(storedValue(*reopened, "/b"), 2);
}

TEST_F(SingleFileBucketStoreTest, ZeroLengthBlockReadsAsNotStored) {
    {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
    }
    Bytes file = readFile(path("registry.bin"));
    // Offset 16 is the length field of the first block. The directory still lists /a, so the name
    // is indexed but its block is empty.
    zemlo::corvane::putU64(file.data() + 16, 0);
    // The record's digest has to match the edited bytes, otherwise the open would fail before the
    // read under test is reached.
    resealRecord(file, file.size());
    writeFile(path("registry.bin"), file);
    auto store = openStore();
    StatusChain status;
    EXPECT_FALSE(store->readBucket(WStr(L"/a"), status));
    // A block of length zero means absent, not damaged, so the status stays at 0.
    EXPECT_STATUS(status, 0);
}

TEST_F(SingleFileBucketStoreTest, CloseAndReopen) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    store->close(status);
    EXPECT_FALSE(store->isOpen());
    // Closing drops the state taken from the file, and the later open on the same object has to
    // load it afresh.
    EXPECT_EQ(store->committedLength(), 0);
    EXPECT_FALSE(store->readBucket(WStr(L"/a"), status));
    EXPECT_STATUS(status, kStoreNotOpen);
    status.clear();
    store->open(0, status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(storedValue(*store, "/a"), 1);
}

// Listing order under control: the folder lists markers in the order given.
class OrderedListing : public CountingOps {
public:
    explicit OrderedListing(std::vector<std::string> order) : order_(std::move(order)) {}
    // Reads the real listing in full, closes it and hands out a sorted copy. A failed open is
    // passed on as null, and the caller then has nothing to close.
    DirHandle openDir(const char* path) override {
        DirHandle real = FileSystemOps::openDir(path);
        if (real == nullptr) return nullptr;
        std::vector<std::string> names;
        while (const char* name = FileSystemOps::readDir(real)) names.push_back(name);
        FileSystemOps::closeDir(real);
        // The rank is the position in order_; names not listed there share the rank after the
        // last. With commitmark.5 and commitmark.3 given, those rank 0 and 1 and registry.bin
        // ranks 2.
        auto rank = [this](const std::string& n) {
            auto it = std::find(order_.begin(), order_.end(), n);
            return it == order_.end() ? order_.size() : static_cast<std::size_t>(it - order_.begin());
        };
        // The sort must be stable so that names sharing the last rank keep the order the file
        // system gave them.
        std::stable_sort(names.begin(), names.end(),
                         [&](const std::string& x, const std::string& y) { return rank(x) < rank(y); });
        // The caller owns this through the opaque handle until closeDir deletes it. Each open gets
        // its own cursor, so two listings can run at once.
        auto* listing = new Listing{names, 0};
        return listing;
    }
    const char* readDir(DirHandle dir) override {
        auto* listing = static_cast<Listing*>(dir);
        // The returned pointer refers to a string inside the listing. It stays valid until
        // closeDir because names does not change after openDir; null marks the end.
        return listing->next < listing->names.size() ? listing->names[listing->next++].c_str() : nullptr;
    }
    int closeDir(DirHandle dir) override {
        delete static_cast<Listing*>(dir);
        return 0;
    }

private:
    struct Listing {
        std::vector<std::string> names;
        std::size_t next;
    };
    std::vector<std::string> order_;
};

TEST_F(SingleFileBucketStoreTest, MarkerListingOrder) {
    // The highest number wins in either order, but a lower marker is deleted only if it was listed
    // before the higher one. Numbers compare by value: 10 beats 2, although it sorts first as
    // text.
    const struct {
        std::vector<std::string> order;
        bool lowerKept;
        const char* lower;
        const char* higher;
    } cases[] = {
        {{"commitmark.3", "commitmark.5"}, false, "3", "5"},
        {{"commitmark.5", "commitmark.3"}, true, "3", "5"},
        {{"commitmark.10", "commitmark.2"}, true, "2", "10"},
        {{"commitmark.2", "commitmark.10"}, false, "2", "10"},
    };
    for (const auto& c : cases) {
        writeFile(path("registry.bin"), Bytes());
        // Removes what the previous case left; unlinking a name that does not exist merely fails
        // and is ignored.
        for (int n = 0; n < 20; ++n) ::unlink(path("commitmark." + std::to_string(n)).c_str());
        // Both markers say 0 and the file is empty, so either would be accepted, and only number
        // and listing order decide.
        writeText(path(std::string("commitmark.") + c.lower), "0");
        writeText(path(std::string("commitmark.") + c.higher), "0");
        {
            // Declared before the store and so destroyed after it, which keeps the chosen order in
            // force while the store closes.
            OrderedListing listing(c.order);
            SingleFileBucketStore store(folder(), nullptr);
            StatusChain status;
            store.open(0, status);
            EXPECT_STATUS(status, 0) << c.order[0];
            EXPECT_EQ(store.markerNumber(), std::stoi(c.higher)) << c.order[0];
        }
        EXPECT_EQ(exists(path(std::string("commitmark.") + c.lower)), c.lowerKept) << c.order[0];
    }
}

TEST_F(SingleFileBucketStoreTest, TornNewestMarkerLosesToTheOlderOne) {
    {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
    }
    for (const char* torn : {"", "12a", "4x"}) {
        // commitmark.1 survives each round because the folder holds one record and is never
        // compacted, so only the newer marker has to be written again.
        writeText(path("commitmark.2"), torn);
        {
            auto store = openStore();
            EXPECT_EQ(storedValue(*store, "/a"), 1) << '"' << torn << '"';
        }
        // The unreadable marker is removed although its number is higher; left in place, it would
        // compete again at the next open.
        EXPECT_FALSE(exists(path("commitmark.2"))) << '"' << torn << '"';
        EXPECT_TRUE(exists(path("commitmark.1")));
    }
}

// Recovery rows: folders that a compaction switch left behind.
class RecoveryTest : public SingleFileBucketStoreTest {
protected:
    void SetUp() override {
        SingleFileBucketStoreTest::SetUp();
        makeTwoRecords();
        { openStore(); }  // compacts: registry.bin holds one record
        compacted_ = readFile(path("registry.bin"));
        compactedMarker_ = readText(path("commitmark.1"));
        // An older, longer file with other contents.
        ::unlink(path("registry.bin").c_str());
        ::unlink(path("commitmark.1").c_str());
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 10), makeBucket("/old", 11)}, {}, status);
        commit(*store, {makeBucket("/b", 12)}, {}, status);
        // The store must be closed before its files are read and removed.
        store.reset();
        old_ = readFile(path("registry.bin"));
        oldMarker_ = readText(path("commitmark.2"));
        ::unlink(path("registry.bin").c_str());
        ::unlink(path("commitmark.2").c_str());
    }
    void expectNew(SingleFileBucketStore& store) {
        EXPECT_EQ(storedValue(store, "/a"), 3);
        EXPECT_EQ(storedValue(store, "/b"), -1);
        EXPECT_EQ(storedValue(store, "/old"), -1);
        // A single record is not compacted again, so the recovered file must match byte for byte.
        EXPECT_EQ(readFile(path("registry.bin")), compacted_);
    }
    // Checks values only: the old file holds two records, so the open that recovers it may also
    // rewrite it as one.
    void expectOld(SingleFileBucketStore& store) {
        EXPECT_EQ(storedValue(store, "/a"), 10);
        EXPECT_EQ(storedValue(store, "/old"), 11);
        EXPECT_EQ(storedValue(store, "/b"), 12);
    }
    void expectTidy() {
        EXPECT_FALSE(exists(path("registry.bin.1")));
        EXPECT_FALSE(exists(path("registry.bin.2")));
        EXPECT_FALSE(exists(path("newCommitmark")));
        EXPECT_EQ(markers(), std::vector<std::string>{"1"});
    }
    Bytes compacted_, old_;
    std::string compactedMarker_, oldMarker_;
};

// While registry.bin is still in place the switch has not begun, so the old file stays in charge
// even though the compacted one and its marker are complete.
TEST_F(RecoveryTest, UnfinishedCompactionIsDropped) {
    writeFile(path("registry.bin"), old_);
    writeText(path("commitmark.2"), oldMarker_);
    writeFile(path("registry.bin.1"), compacted_);
    writeText(path("newCommitmark"), compactedMarker_);
    auto store = openStore();
    expectOld(*store);
    EXPECT_FALSE(exists(path("registry.bin.1")));
    EXPECT_FALSE(exists(path("newCommitmark")));
}

// With registry.bin gone, and registry.bin.1 and newCommitmark both present, the switch is carried
// forward and not rolled back.
TEST_F(RecoveryTest, SwitchedOutNotInIsCompleted) {
    // Crash after the first switch step: the old marker is still in place.
    writeFile(path("registry.bin.2"), old_);
    writeText(path("commitmark.2"), oldMarker_);
    writeFile(path("registry.bin.1"), compacted_);
    writeText(path("newCommitmark"), compactedMarker_);
    auto store = openStore();
    expectNew(*store);
    expectTidy();
}

// The next step of the switch: the old marker has been moved aside, so no numbered marker exists
// and newCommitmark alone gives the committed length.
TEST_F(RecoveryTest, SwitchedOutAndMarkerMovedIsCompleted) {
    writeFile(path("registry.bin.2"), old_);
    writeText(path("oldCommitmark"), oldMarker_);
    writeFile(path("registry.bin.1"), compacted_);
    writeText(path("newCommitmark"), compactedMarker_);
    auto store = openStore();
    expectNew(*store);
    expectTidy();
}

// The compacted file already has its final name and only its marker has not been renamed.
// newCommitmark must take precedence over any numbered marker, whose length belongs to the old
// file.
TEST_F(RecoveryTest, CompactedFileInPlaceIsTidied) {
    writeFile(path("registry.bin.2"), old_);
    writeText(path("oldCommitmark"), oldMarker_);
    writeFile(path("registry.bin"), compacted_);
    writeText(path("newCommitmark"), compactedMarker_);
    writeText(path("commitmark.5"), oldMarker_);  // a stale marker must not win
    auto store = openStore();
    expectNew(*store);
    expectTidy();
    EXPECT_FALSE(exists(path("oldCommitmark")));
}

// File and marker are both final here; the old pair is left over and must be deleted without being
// read as the store.
TEST_F(RecoveryTest, FinishedSwitchLeavesOnlyDeletes) {
    writeFile(path("registry.bin.2"), old_);
    writeText(path("oldCommitmark"), oldMarker_);
    writeFile(path("registry.bin"), compacted_);
    writeText(path("commitmark.1"), compactedMarker_);
    auto store = openStore();
    expectNew(*store);
    expectTidy();
    EXPECT_FALSE(exists(path("oldCommitmark")));
}

// Without newCommitmark there is no length for the compacted file, so the recovery goes backwards:
// the old file and its marker return to their places and registry.bin.1 is dropped.
TEST_F(RecoveryTest, MissingNewMarkerRestoresTheOldFile) {
    writeFile(path("registry.bin.2"), old_);
    writeText(path("oldCommitmark"), oldMarker_);
    writeFile(path("registry.bin.1"), compacted_);
    auto store = openStore();
    expectOld(*store);
    EXPECT_FALSE(exists(path("registry.bin.1")));
    EXPECT_FALSE(exists(path("registry.bin.2")));
    EXPECT_FALSE(exists(path("oldCommitmark")));
}

TEST_F(RecoveryTest, OtherFoldersAreANewStore) {
    writeFile(path("registry.bin.2"), old_);
    auto store = openStore();
    EXPECT_TRUE(store->failedLastRun());
    EXPECT_EQ(storedValue(*store, "/a"), -1);
    // A lone registry.bin.2 without markers matches no step of a switch. It is neither used nor
    // deleted.
    EXPECT_TRUE(exists(path("registry.bin.2")));
}

TEST_F(SingleFileBucketStoreTest, CompactionWhenTheFileOutgrowsItsLimit) {
    OptionLimits limits(1);  // 1024 bytes
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBlobBucket("/big", 700)}, {}, status);
    EXPECT_FALSE(store->putsForbidden());  // one record at 0: nothing to compact
    // The dead 700-byte version and the new one together exceed 1024 bytes, so this commit
    // compacts the file itself. That is why the marker is 1 and not 2.
    commit(*store, {makeBlobBucket("/big", 800)}, {}, status);
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(store->markerNumber(), 1);
    // Compaction within a running store empties the record table, whereas an open that compacts
    // reports one record.
    EXPECT_EQ(store->recordCount(), 0u);
    EXPECT_EQ(markers(), std::vector<std::string>{"1"});
    EXPECT_FALSE(store->putsForbidden());  // 800 + framing fits
    commit(*store, {makeBlobBucket("/other", 400)}, {}, status);
    ASSERT_STATUS(status, 0);
    // The live blobs of 800 and 400 bytes exceed the limit by themselves, so compaction cannot
    // help. The commit that crosses the limit still succeeds; the flag only tells that no further
    // puts should come.
    EXPECT_TRUE(store->putsForbidden());
    // Deletes have to work while puts are forbidden, since they are the way back under the limit.
    commit(*store, {}, {"/big"}, status);
    ASSERT_STATUS(status, 0);
    EXPECT_FALSE(store->putsForbidden());
    EXPECT_EQ(static_cast<int64_t>(readFile(path("registry.bin")).size()), store->committedLength());
    EXPECT_TRUE(store->bucketExists(WStr(L"/other"), status));
    EXPECT_FALSE(store->bucketExists(WStr(L"/big"), status));
    // The record table restarts: the next commit's previous directory is 0.
    commit(*store, {makeBucket("/s", 1)}, {}, status);
    const Bytes file = readFile(path("registry.bin"));
    // Follows the last record from the end of the file: its start lies 24 bytes before the end,
    // its directory position 8 bytes after that start.
    const uint64_t lastStart = getU64(file.data() + file.size() - 24);
    const uint64_t directory = getU64(file.data() + lastStart + 8);
    EXPECT_EQ(getU64(file.data() + directory), 0u);
}

// Two stores given the same commits write the same bytes; one compacts from
// its index, the other from the records' directories, and their files must
// stay identical: the same live blocks, in the same order. The histories
// overwrite and delete names, and compact between rounds, so that live
// blocks lie in a compacted record and in the records after it.
TEST_F(SingleFileBucketStoreTest, CompactionFromTheIndexWritesWhatCompactionFromTheRecordsWrites) {
    const std::string other = folder_ + "other/";
    ::mkdir(other.c_str(), 0700);
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        // Both folders are emptied for each seed. The stores of the previous seed were destroyed
        // at the end of its iteration.
        for (const std::string& dir : {folder_, other})
            for (const auto& file : snapshot(dir)) ::unlink((dir + file.first).c_str());
        auto fromIndex = openStore();
        auto fromRecords = std::make_unique<SingleFileBucketStore>(wide(other), nullptr);
        StatusChain status;
        fromRecords->open(0, status);
        ASSERT_STATUS(status, 0);
        // A small generator with a fixed seed, so a failing history can be repeated from the seed
        // and round that the assertion prints.
        uint32_t random = seed;
        auto next = [&random](uint32_t below) {
            // The result is taken from the upper bits because the low bits of such a generator
            // repeat after short periods.
            random = random * 1103515245u + 12345u;
            return (random >> 16) % below;
        };
        for (int round = 0; round < 4; ++round) {
            for (int c = 0; c < 5 + round; ++c) {
                std::vector<IBucket::BucketPtr> puts;
                std::vector<std::string> deletes;
                for (int k = 0; k < 4; ++k) {
                    // Only nine names for four picks per commit, so overwrites are frequent and
                    // one commit can hold the same name twice, even as both put and delete.
                    const std::string name = "/n" + std::to_string(next(9));
                    if (next(4) == 0)
                        deletes.push_back(name);
                    else
                        puts.push_back(next(3) == 0 ? makeBlobBucket(name, 40 + next(200))
                                                    : makeBucket(name, static_cast<int32_t>(next(1000))));
                }
                // Both stores get the very same buckets and names in the same order; any
                // difference in the files then comes from the stores.
                commit(*fromIndex, puts, deletes, status);
                commit(*fromRecords, puts, deletes, status);
                ASSERT_STATUS(status, 0);
            }
            ASSERT_EQ(readFile(path("registry.bin")), readFile(other + "registry.bin")) << seed << " " << round;
            // The last round ends without compaction, so the index comparison below covers a
            // compacted record together with records added after it.
            if (round == 3) break;
            // The flag picks the source: with true the live blocks are gathered from the records'
            // directories, with false from the index.
            EXPECT_TRUE(fromIndex->compactNow(false, status));
            EXPECT_TRUE(fromRecords->compactNow(true, status));
            ASSERT_STATUS(status, 0);
            ASSERT_EQ(readFile(path("registry.bin")), readFile(other + "registry.bin")) << seed << " " << round;
            EXPECT_EQ(fromIndex->recordCount(), 0u);
        }
        const auto left = fromIndex->indexCopy();
        const auto right = fromRecords->indexCopy();
        ASSERT_EQ(left.size(), right.size());
        // Equal files do not prove equal indexes. The ordered copies are walked in step, which
        // relies on the size check above.
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            EXPECT_TRUE(l->first == r->first);
            EXPECT_EQ(l->second.position, r->second.position);
            EXPECT_EQ(l->second.length, r->second.length);
        }
    }
}

TEST_F(SingleFileBucketStoreTest, PutsForbiddenAroundTenMegabytes) {
    const int64_t limit = 10485760;
    // Solves the length formula for the payload of /big, so that the compacted file comes out at
    // exactly the wanted length.
    auto blobSize = [](int64_t compactedLength) {
        // Compacted: 16 + (8 + La) + (8 + Lbig) + 24 + 2·40 + 56.
        const uint32_t small = makeBucket("/a", 1)->serializationSize();
        // What a blob bucket adds to its payload, measured on one of 1000 bytes. The name must be
        // the one used below, because it is serialised too.
        const uint32_t base = makeBlobBucket("/big", 1000)->serializationSize() - 1000;
        return static_cast<uint32_t>(compactedLength - (16 + 8 + small + 8 + 24 + 80 + 56) - base);
    };
    // The limit is inclusive: a file of exactly 10485760 bytes still allows puts, one more byte
    // forbids them.
    for (const int64_t target : {limit, limit + 1}) {
        ::unlink(path("registry.bin").c_str());
        for (int n = 0; n < 5; ++n) ::unlink(path("commitmark." + std::to_string(n)).c_str());
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        const auto big = makeBlobBucket("/big", blobSize(target));
        commit(*store, {big}, {}, status);
        ASSERT_STATUS(status, 0);
        // As two records the file would be 96 bytes longer (a second 16 + 24 + 56), hence over the
        // limit for both targets. The commit therefore compacts it down to exactly the target
        // length.
        EXPECT_EQ(store->committedLength(), target);
        EXPECT_EQ(store->putsForbidden(), target > limit) << target;
    }
}

}  // namespace
}  // namespace store_test

namespace store_test {
namespace {

// Fails the chosen call once it is reached.
class FailingOps : public CountingOps {
public:
    bool failRename = false;
    bool failWrite = false;
    // Fails before the real call, so the folder stays unchanged, and sets errno as a failing
    // system call would.
    int rename(const char* from, const char* to) override {
        if (failRename) {
            errno = EIO;
            return -1;
        }
        return CountingOps::rename(from, to);
    }
    // Behaves like a full disk: nothing is written, not even a part of the buffer.
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        if (failWrite) {
            errno = ENOSPC;
            return -1;
        }
        return CountingOps::pwrite(fd, buffer, count, offset);
    }
};

class StoreFailureTest : public StoreTest {};

// The two failures lie on either side of the commit point. A failed record write undoes the
// commit, while a failed marker rename comes too late to do so.
TEST_F(StoreFailureTest, FailedFileOperationsLeaveTheCommittedState) {
    SingleFileBucketStore store(folder(), nullptr);
    StatusChain status;
    store.open(0, status);
    commit(store, {makeBucket("/a", 1)}, {}, status);
    ASSERT_STATUS(status, 0);
    const Bytes before = readFile(path("registry.bin"));
    {
        FailingOps ops;
        // Switched on after the first commit, and gone with the scope, so the later commits reach
        // the disk again.
        ops.failWrite = true;
        commit(store, {makeBucket("/a", 2), makeBucket("/b", 3)}, {}, status);
        EXPECT_STATUS(status, zemlo::corvane::kOSError);
    }
    status.clear();
    EXPECT_EQ(readFile(path("registry.bin")), before);
    EXPECT_EQ(readText(path("commitmark.1")), std::to_string(before.size()));
    EXPECT_FALSE(exists(path("commitmark.2")));
    // The index must not have been changed ahead of the write, or /a would now point at a block
    // that does not exist.
    EXPECT_EQ(storedValue(store, "/a"), 1);
    EXPECT_EQ(storedValue(store, "/b"), -1);

    // The marker follows the commit point: a marker that cannot be renamed
    // in leaves the commit done, and the next open walks to it.
    {
        FailingOps ops;
        ops.failRename = true;
        commit(store, {makeBucket("/b", 3)}, {}, status);
        EXPECT_STATUS(status, 0);
    }
    EXPECT_FALSE(exists(path("commitmark.2")));
    EXPECT_EQ(storedValue(store, "/b"), 3);
    // This commit has to append after the record of /b, although no marker ever named that
    // record's end.
    commit(store, {makeBucket("/c", 4)}, {}, status);
    EXPECT_STATUS(status, 0);
    SingleFileBucketStore reopened(folder(), nullptr);
    reopened.open(0, status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(storedValue(reopened, "/a"), 1);
    EXPECT_EQ(storedValue(reopened, "/b"), 3);
    EXPECT_EQ(storedValue(reopened, "/c"), 4);
}

TEST_F(StoreFailureTest, DamagedBucketBytesAreADeserializationError) {
    {
        SingleFileBucketStore store(folder(), nullptr);
        StatusChain status;
        store.open(0, status);
        commit(store, {makeBucket("/a", 1)}, {}, status);
    }
    Bytes file = readFile(path("registry.bin"));
    const uint64_t length = getU64(file.data() + 16);
    // The first payload starts at 24, after the 16-byte head and the 8-byte length. The length
    // itself is kept, so the read fetches the right bytes and fails only in decoding them.
    for (uint64_t i = 0; i < length; ++i) file[24 + i] = 0xFF;
    resealRecord(file, file.size());
    writeFile(path("registry.bin"), file);
    SingleFileBucketStore store(folder(), nullptr);
    StatusChain status;
    store.open(0, status);
    // Resealing makes the open succeed: it checks the record as a whole and does not decode the
    // buckets.
    ASSERT_STATUS(status, 0);
    EXPECT_FALSE(store.readBucket(WStr(L"/a"), status));
    EXPECT_STATUS(status, zemlo::corvane::kStoreDeserializationError);
}

TEST_F(StoreFailureTest, ReadersRunBesideCommits) {
    SingleFileBucketStore store(folder(), nullptr);
    StatusChain status;
    store.open(0, status);
    commit(store, {makeBucket("/a", 0)}, {}, status);
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::vector<std::thread> readers;
    // Each reader remembers the last value it saw. A smaller one means that it went back to an
    // older commit, and a failed read counts as well, since -1 is below any value stored.
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            int last = 0;
            while (!done) {
                const int value = storedValue(store, "/a");
                if (value < last) ++errors;
                last = value;
            }
        });
    }
    for (int i = 1; i <= 100; ++i) {
        // Each commit has its own chain, so a failure is counted once and does not spill into the
        // next.
        StatusChain s;
        commit(store, {makeBucket("/a", i), makeBucket("/n" + std::to_string(i % 7), i)}, {}, s);
        if (s.isFatal()) ++errors;
    }
    // Must be set before the joins, because the readers loop until they see it.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(storedValue(store, "/a"), 100);
}

}  // namespace
}  // namespace store_test

namespace store_test {
namespace {

// Two stores of one process on the same folder, as two managers have them.
// Writers take turns (the managers' registry lock); each store must commit on
// top of what the other last made durable, whatever the other's open or
// commit did to the folder meanwhile.
class SharedFolderTest : public StoreTest {
protected:
    // Hides the fixture's own openStore and returns a separate store object on each call, so that
    // several can be open on one folder.
    std::unique_ptr<SingleFileBucketStore> openStore() {
        auto store = std::make_unique<SingleFileBucketStore>(folder(), nullptr);
        StatusChain status;
        store->open(0, status);
        EXPECT_STATUS(status, 0);
        return store;
    }
    // Reads the folder through a store that shares no memory with the others; -1 stands for a name
    // that must be absent. The open may itself compact the file.
    void expectFreshOpenShows(const std::vector<std::pair<std::string, int32_t>>& expected) {
        SingleFileBucketStore fresh(folder(), nullptr);
        StatusChain status;
        fresh.open(0, status);
        ASSERT_STATUS(status, 0);
        for (const auto& e : expected) EXPECT_EQ(storedValue(fresh, e.first), e.second) << e.first;
    }
};

TEST_F(SharedFolderTest, ACommitAfterAnotherStoreCompactedTheFile) {
    auto a = openStore();
    StatusChain status;
    commit(*a, {makeBucket("/a", 1)}, {}, status);
    commit(*a, {makeBucket("/b", 2)}, {}, status);
    ASSERT_STATUS(status, 0);
    auto b = openStore();  // two records: b's open compacts and switches the file
    // The positions in a's index belong to the file that b has replaced. The commit must notice
    // this, load the new file and append there; otherwise /c would go to the file that was
    // switched out.
    commit(*a, {makeBucket("/c", 3)}, {}, status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(storedValue(*a, "/b"), 2);
    expectFreshOpenShows({{"/a", 1}, {"/b", 2}, {"/c", 3}});
}

TEST_F(SharedFolderTest, ACommitAfterAnotherStoreCompactedCommittedAndClosed) {
    auto a = openStore();
    StatusChain status;
    commit(*a, {makeBucket("/a", 1)}, {}, status);
    commit(*a, {makeBucket("/b", 2)}, {}, status);
    ASSERT_STATUS(status, 0);
    {
        auto b = openStore();  // compacts and switches the file
        // Changes both of a's names, so a stale index in a would show the wrong value for each.
        commit(*b, {makeBucket("/b", 5)}, {"/a"}, status);
        ASSERT_STATUS(status, 0);
    }  // a is the only store on the folder again
    // No other store is open now, so being alone on the folder must not be taken to mean that the
    // file is unchanged.
    commit(*a, {makeBucket("/c", 3)}, {}, status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(storedValue(*a, "/a"), -1);
    EXPECT_EQ(storedValue(*a, "/b"), 5);
    expectFreshOpenShows({{"/a", -1}, {"/b", 5}, {"/c", 3}});
}

TEST_F(SharedFolderTest, CommitsTakeTurnsOnOneFile) {
    auto a = openStore();
    StatusChain status;
    commit(*a, {makeBucket("/a", 1)}, {}, status);
    auto b = openStore();  // one record: nothing to compact
    // From here on each commit follows one by the other store, so each has to catch up with a
    // record it did not write before adding its own.
    commit(*a, {makeBucket("/a", 2)}, {}, status);
    commit(*b, {makeBucket("/b", 3)}, {}, status);
    commit(*a, {}, {"/b"}, status);
    commit(*b, {makeBucket("/c", 4)}, {}, status);
    EXPECT_STATUS(status, 0);
    // b learned of a's second commit and of the delete of /b while making its own commits, without
    // being reopened.
    EXPECT_EQ(storedValue(*b, "/a"), 2);
    EXPECT_EQ(storedValue(*b, "/b"), -1);
    expectFreshOpenShows({{"/a", 2}, {"/b", -1}, {"/c", 4}});
}

TEST_F(SharedFolderTest, AnOpenBesideCommitsOnAnotherThread) {
    auto a = openStore();
    StatusChain status;
    commit(*a, {makeBucket("/a", 0)}, {}, status);
    std::atomic<bool> done{false};
    // Opens and closes stores in a loop, so the file can be switched between any two commits of
    // the main thread, and not just at one chosen moment.
    std::thread opener([&] {
        while (!done) {
            SingleFileBucketStore other(folder(), nullptr);
            StatusChain s;
            other.open(0, s);  // compacts whenever a has added records
            EXPECT_STATUS(s, 0);
        }
    });
    for (int i = 1; i <= 30; ++i) {
        StatusChain s;
        commit(*a, {makeBucket("/a", i)}, {}, s);
        EXPECT_STATUS(s, 0) << i;
    }
    done = true;
    opener.join();
    // Checked after the join, when no open can still be running. The value 30 shows that the last
    // commit was not lost in a switch.
    expectFreshOpenShows({{"/a", 30}});
}

}  // namespace
}  // namespace store_test
