// Damaged commit records, whole and re-signed (their record digest matches
// their bytes, as a faulty writer or a fuzzer makes them), are judged alike by
// every path that reads records: the open's check of the committed records
// (kStoreCorrupt, the folder left as it was), its walk past the marker (a torn
// tail, cut), another store's catch-up and the change feed (both refuse the
// record). No field, however near 2^64, wraps a bounds check into a read at a
// position that fails as a system call would.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "StoreChangeFeed.h"
#include "StoreTestSupport.h"

namespace {

using namespace store_test;
using zemlo::corvane::Digest;
using zemlo::corvane::getU32;
using zemlo::corvane::getU64;
using zemlo::corvane::kStoreCorrupt;
using zemlo::corvane::putU32;
using zemlo::corvane::putU64;
using zemlo::corvane::StoreChangeFeed;

constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

// The fields of a record with one put and no delete, found from its start S
// and end R and checked against the format, byte by byte:
//   S       trailer position (R - 24)      S + 8   directory position G
//   S + 16  block length L, bucket bytes   G       previous directory
//   G + 8   put count 1, delete count 0    G + 16  digest of the name
//   G + 48  data position (S + 16)         G + 56  G again (ends at A)
//   A       record digest                  A + 32  S
//   A + 40  "@@@@SFBSMARK@@@@"             A + 56  R
struct OnePutRecord {
    std::size_t start = 0;
    std::size_t directory = 0;
    std::size_t end = 0;
    std::size_t directoryEnd() const { return end - 56; }
};

OnePutRecord layoutOf(const Bytes& file, std::size_t start, std::size_t end, const std::string& name) {
    OnePutRecord record;
    record.start = start;
    record.end = end;
    const uint8_t* s = file.data() + start;
    record.directory = static_cast<std::size_t>(getU64(s + 8));
    const uint8_t* g = file.data() + record.directory;
    const std::size_t a = record.directoryEnd();
    EXPECT_EQ(getU64(s), end - 24);
    EXPECT_EQ(record.directory, start + 24 + getU64(s + 16));
    EXPECT_LE(getU64(g), start);
    EXPECT_EQ(getU32(g + 8), 1u);
    EXPECT_EQ(getU32(g + 12), 0u);
    const uint8_t* digest = g + 16;
    EXPECT_TRUE(Digest(digest, g + 48) == Digest(wide(name)));
    EXPECT_EQ(getU64(g + 48), start + 16);
    EXPECT_EQ(getU64(g + 56), record.directory);
    EXPECT_EQ(a, record.directory + 64);
    EXPECT_EQ(getU64(file.data() + a + 32), start);
    EXPECT_EQ(std::memcmp(file.data() + a + 40, "@@@@SFBSMARK@@@@", 16), 0);
    return record;
}

// Writes the record digest over the record's bytes as they are now.
void reseal(Bytes& file, const OnePutRecord& record) {
    const Digest sum = zemlo::corvane::recordDigest(file.data() + record.start,
                                                    static_cast<int64_t>(record.directoryEnd() - 1 - record.start));
    uint8_t* out = file.data() + record.directoryEnd();
    sum.serialize(out, out + 32);
}

// One field set to one value (plus, for a length, the record's block room).
struct Damage {
    const char* field;
    std::size_t (*at)(const OnePutRecord&);
    int width;  // 8 or 4 bytes
    uint64_t value;
    bool plusRoom = false;  // value + the room of the record's data area after the length field
};

uint64_t valueOf(const OnePutRecord& record, const Damage& damage) {
    return damage.plusRoom ? damage.value + (record.directory - record.start - 24) : damage.value;
}

void apply(Bytes& file, const OnePutRecord& record, const Damage& damage) {
    uint8_t* at = file.data() + damage.at(record);
    if (damage.width == 8)
        putU64(at, valueOf(record, damage));
    else
        putU32(at, static_cast<uint32_t>(valueOf(record, damage)));
    reseal(file, record);
}

std::string describe(const Damage& damage) {
    char text[96];
    std::snprintf(text, sizeof text, "%s = %s0x%llx", damage.field, damage.plusRoom ? "its room + " : "",
                  static_cast<unsigned long long>(damage.value));
    return text;
}

// Every framing field of a record near 2^64 and near 2^63 (the counts near
// 2^32 and 2^31).
std::vector<Damage> framingDamages() {
    struct Field {
        const char* name;
        std::size_t (*at)(const OnePutRecord&);
        int width;
    };
    const Field fields[] = {
        {"trailer position", [](const OnePutRecord& r) { return r.start; }, 8},
        {"directory position", [](const OnePutRecord& r) { return r.start + 8; }, 8},
        {"previous directory", [](const OnePutRecord& r) { return r.directory; }, 8},
        {"put count", [](const OnePutRecord& r) { return r.directory + 8; }, 4},
        {"delete count", [](const OnePutRecord& r) { return r.directory + 12; }, 4},
        {"data position", [](const OnePutRecord& r) { return r.directory + 48; }, 8},
        {"directory repeated", [](const OnePutRecord& r) { return r.directory + 56; }, 8},
        {"record start", [](const OnePutRecord& r) { return r.directoryEnd() + 32; }, 8},
    };
    const uint64_t wide64[] = {UINT64_MAX,      UINT64_MAX - 7, UINT64_MAX - 15, UINT64_MAX - 23, UINT64_MAX - 24,
                               UINT64_MAX - 55, kTwoTo63 - 1,   kTwoTo63,        kTwoTo63 + 16};
    const uint64_t wide32[] = {UINT32_MAX, UINT32_MAX - 23, 0x80000000u, 0x7FFFFFFFu};
    std::vector<Damage> damages;
    for (const Field& field : fields) {
        if (field.width == 8)
            for (uint64_t value : wide64) damages.push_back({field.name, field.at, 8, value});
        else
            for (uint64_t value : wide32) damages.push_back({field.name, field.at, 4, value});
    }
    return damages;
}

// The block length of the record's one put: 0, beyond 63 bits, or one byte
// more than its data area holds. The format says L > 0.
std::vector<Damage> blockLengthDamages() {
    auto length = [](const OnePutRecord& r) { return r.start + 16; };
    return {{"block length", length, 8, 0},
            {"block length", length, 8, kTwoTo63 - 1},
            {"block length", length, 8, kTwoTo63},
            {"block length", length, 8, UINT64_MAX},
            {"block length", length, 8, UINT64_MAX - 7},
            {"block length", length, 8, 1, true}};
}

class StoreDamagedRecordsTest : public StoreTest {
protected:
    // A fresh store folder of its own for each case.
    std::string caseFolder(std::size_t n) {
        const std::string folder = folder_ + "case" + std::to_string(n) + "/";
        ::mkdir(folder.c_str(), 0700);
        return folder;
    }
    static std::unique_ptr<SingleFileBucketStore> open(const std::string& folder, StatusChain& status) {
        auto store = std::make_unique<SingleFileBucketStore>(wide(folder), nullptr);
        store->open(0, status);
        return store;
    }
    static void writeMarker(const std::string& folder, int64_t length) {
        for (const std::string& name : listFolder(folder))
            if (name.compare(0, 11, "commitmark.") == 0) ::unlink((folder + name).c_str());
        writeText(folder + "commitmark.1", std::to_string(length));
    }
    static std::vector<std::string> listFolder(const std::string& folder);
    // Writes bytes [from, to) of `file` over the store file in place, as the
    // stores that have it open see it.
    static void overwrite(const std::string& folder, const Bytes& file, std::size_t from, std::size_t to) {
        const int fd = ::open((folder + "registry.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, file.data() + from, to - from, static_cast<off_t>(from)),
                  static_cast<ssize_t>(to - from));
        ::close(fd);
    }

    // A store file with "/a" = 1, then "/a" = 2, each in one record of its
    // own; `firstEnd` is where the first record ends.
    void twoRecords(Bytes& file, std::size_t& firstEnd) {
        const std::string folder = folder_ + "template/";
        ::mkdir(folder.c_str(), 0700);
        StatusChain status;
        auto store = open(folder, status);
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        firstEnd = static_cast<std::size_t>(store->committedLength());
        commit(*store, {makeBucket("/a", 2)}, {}, status);
        ASSERT_STATUS(status, 0);
        store.reset();
        file = readFile(folder + "registry.bin");
    }

    // The open meets the damaged record among the committed ones: kStoreCorrupt,
    // and the folder stays as it was.
    void expectCheckRefuses(const std::string& folder, const Bytes& damaged, const std::string& what) {
        writeFile(folder + "registry.bin", damaged);
        writeMarker(folder, static_cast<int64_t>(damaged.size()));
        StatusChain status;
        auto store = open(folder, status);
        EXPECT_STATUS(status, kStoreCorrupt) << what << ", the open's check";
        EXPECT_TRUE(readFile(folder + "registry.bin") == damaged) << what << ": the folder changed";
    }

    // The open meets it past the marker: a torn tail, cut off.
    void expectWalkCuts(const std::string& folder, const Bytes& damaged, std::size_t firstEnd,
                        const std::string& what) {
        writeFile(folder + "registry.bin", damaged);
        writeMarker(folder, static_cast<int64_t>(firstEnd));
        StatusChain status;
        auto store = open(folder, status);
        EXPECT_STATUS(status, 0) << what << ", the walk past the marker";
        EXPECT_EQ(storedValue(*store, "/a"), 1) << what;
        EXPECT_EQ(readFile(folder + "registry.bin").size(), firstEnd) << what;
    }

    // Damages, on the disk, the last record of the folder's store file,
    // which starts at `start`; the file's bytes afterwards.
    static Bytes damageLastRecord(const std::string& folder, std::size_t start, const Damage& damage) {
        Bytes file = readFile(folder + "registry.bin");
        const OnePutRecord record = layoutOf(file, start, file.size(), "/a");
        apply(file, record, damage);
        overwrite(folder, file, record.start, record.end);
        return file;
    }

    // Another store on the folder commits the record, which is then damaged
    // on the disk: a reader's catch-up keeps what it had, a writer's finds
    // the committed record corrupt.
    void expectCatchUpRefuses(const std::string& folder, const Damage& damage, const std::string& what) {
        StatusChain status;
        auto reader = open(folder, status);
        commit(*reader, {makeBucket("/a", 1)}, {}, status);
        const std::size_t firstEnd = static_cast<std::size_t>(reader->committedLength());
        auto writer = open(folder, status);
        commit(*writer, {makeBucket("/a", 2)}, {}, status);
        ASSERT_STATUS(status, 0) << what;
        damageLastRecord(folder, firstEnd, damage);

        EXPECT_EQ(storedValue(*reader, "/a"), 1) << what << ", a reader's catch-up";
        IBucketStore::Changes changes;
        StatusChain locking;
        EXPECT_FALSE(reader->lockFolder(true, changes, locking)) << what;
        EXPECT_STATUS(locking, kStoreCorrupt) << what << ", a writer's catch-up";
    }

    // A change feed that started before the record was committed refuses it.
    void expectFeedRefuses(const std::string& folder, const Damage& damage, const std::string& what) {
        StatusChain status;
        auto store = open(folder, status);
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        const std::size_t firstEnd = static_cast<std::size_t>(store->committedLength());
        StoreChangeFeed single(wide(folder), WStr(L"/a"), false);
        StoreChangeFeed subtree(wide(folder), WStr(L"/"), true);
        ASSERT_EQ(single.start(), 0) << what;
        ASSERT_EQ(subtree.start(), 0) << what;
        commit(*store, {makeBucket("/a", 2)}, {}, status);
        ASSERT_STATUS(status, 0) << what;
        damageLastRecord(folder, firstEnd, damage);

        for (StoreChangeFeed* feed : {&single, &subtree}) {
            std::deque<StoreChangeFeed::Commit> commits;
            EXPECT_STATUS(StatusChain(feed->poll(commits)), kStoreCorrupt) << what << ", the feed";
            EXPECT_TRUE(commits.empty()) << what;
        }
    }

    void expectEveryPathRefuses(const std::vector<Damage>& damages) {
        Bytes good;
        std::size_t firstEnd = 0;
        twoRecords(good, firstEnd);
        const OnePutRecord record = layoutOf(good, firstEnd, good.size(), "/a");
        std::size_t n = 0;
        for (const Damage& damage : damages) {
            const std::string what = describe(damage);
            Bytes damaged = good;
            apply(damaged, record, damage);
            expectCheckRefuses(caseFolder(n++), damaged, what);
            expectWalkCuts(caseFolder(n++), damaged, firstEnd, what);
            expectCatchUpRefuses(caseFolder(n++), damage, what);
            expectFeedRefuses(caseFolder(n++), damage, what);
        }
    }
};

std::vector<std::string> StoreDamagedRecordsTest::listFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

TEST_F(StoreDamagedRecordsTest, AFramingFieldNearTwoTo64IsCorruptOnEveryPathNeverAFailedRead) {
    expectEveryPathRefuses(framingDamages());
}

TEST_F(StoreDamagedRecordsTest, APutWithoutAWholeBlockIsCorruptOnEveryPathNeverAnOlderVersion) {
    expectEveryPathRefuses(blockLengthDamages());
}

// The compaction from the records' directories (as an open compacts, or a
// commit whose index lacks a length) meets a newer put of "/a" whose block
// has length 0 beside an older one that is whole: it never copies the older
// one, which would bring back a version that no commit left in force.
TEST_F(StoreDamagedRecordsTest, TheCompactionNeverPassesOverAPutForAnOlderVersion) {
    const std::vector<Damage> damages = blockLengthDamages();
    for (std::size_t n = 0; n < damages.size(); ++n) {
        const Damage& damage = damages[n];
        const std::string what = describe(damage);
        const std::string folder = caseFolder(n);
        StatusChain status;
        auto store = open(folder, status);
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        const std::size_t firstEnd = static_cast<std::size_t>(store->committedLength());
        commit(*store, {makeBucket("/a", 2)}, {}, status);
        ASSERT_STATUS(status, 0) << what;
        const Bytes file = damageLastRecord(folder, firstEnd, damage);

        StatusChain compaction;
        EXPECT_FALSE(store->compactNow(true, compaction)) << what;
        EXPECT_STATUS(compaction, kStoreCorrupt) << what;
        EXPECT_TRUE(readFile(folder + "registry.bin") == file) << what << ": the file was replaced";
        EXPECT_NE(storedValue(*store, "/a"), 1) << what;
    }
}

// A read meets a block whose length field was damaged after the store
// indexed it: an error, never a bucket that reads as not stored.
TEST_F(StoreDamagedRecordsTest, AReadOfABlockWithoutAWholeLengthIsAnErrorNeverNotStored) {
    const std::vector<Damage> damages = blockLengthDamages();
    for (std::size_t n = 0; n < damages.size(); ++n) {
        const std::string what = describe(damages[n]);
        const std::string folder = caseFolder(n);
        StatusChain status;
        auto store = open(folder, status);
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        ASSERT_STATUS(status, 0) << what;
        damageLastRecord(folder, 0, damages[n]);

        StatusChain reading;
        EXPECT_FALSE(store->readBucket(WStr(L"/a"), reading)) << what;
        EXPECT_STATUS(reading, zemlo::corvane::kStoreDeserializationError) << what;
    }
}

// Store A has "/a" = 1; store B commits "/a" = 0x12345678; then one byte of
// the value in B's block changes on the disk, so that the record's digest
// fails. A catches up on B's commit and reads "/a" as 1 or fails, and never
// reads the damaged bucket, before or after it tries to take the writer lock.
TEST_F(StoreDamagedRecordsTest, ACatchUpNeverAdoptsDamagedBytes) {
    StatusChain status;
    auto a = open(folder_, status);
    commit(*a, {makeBucket("/a", 1)}, {}, status);
    const std::size_t firstEnd = static_cast<std::size_t>(a->committedLength());
    EXPECT_EQ(storedValue(*a, "/a"), 1);
    {
        auto b = open(folder_, status);
        commit(*b, {makeBucket("/a", 0x12345678)}, {}, status);
        ASSERT_STATUS(status, 0);
    }
    Bytes file = readFile(path("registry.bin"));
    const OnePutRecord record = layoutOf(file, firstEnd, file.size(), "/a");
    const uint8_t value[] = {0x78, 0x56, 0x34, 0x12};
    const auto found = std::search(file.begin() + static_cast<std::ptrdiff_t>(record.start + 24),
                                   file.begin() + static_cast<std::ptrdiff_t>(record.directory), value, value + 4);
    ASSERT_NE(found, file.begin() + static_cast<std::ptrdiff_t>(record.directory));
    *found = 0x79;
    overwrite(folder_, file, record.start, record.end);

    auto expectOldOrError = [&](const char* when) {
        const int32_t read = storedValue(*a, "/a");
        EXPECT_NE(read, 0x12345679) << when << ": the damaged bucket";
        EXPECT_TRUE(read == 1 || read == -2) << when << ": " << read;
    };
    expectOldOrError("a reader's catch-up");
    IBucketStore::Changes changes;
    StatusChain locking;
    if (a->lockFolder(true, changes, locking)) a->unlockFolder();
    EXPECT_STATUS(locking, kStoreCorrupt);
    expectOldOrError("after a writer's catch-up");
}

}  // namespace
