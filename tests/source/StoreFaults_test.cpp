// Single faults that are not crashes: a damaged or stray file, a failed system
// call, exhausted memory. None of them may cost a committed bucket: an open
// that fails leaves the folder exactly as it was, and a store that met a
// failure after its commit point stays usable.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "StoreFormat.h"
#include "StoreFolderImage.h"
#include "StoreTestSupport.h"
#include "support/FailingAllocation.h"
#include "support/FaultOps.h"

namespace store_test {
namespace {

using zemlo::corvane::Digest;
using zemlo::corvane::getU32;
using zemlo::corvane::getU64;
using zemlo::corvane::kCompactionFailed;
using zemlo::corvane::kOSError;
using zemlo::corvane::kStoreCorrupt;
using zemlo::corvane::kStoreDeserializationError;
using zemlo::corvane::putU64;

using corvane_test::FaultOps;

// A single fault, and every ftruncate failing besides: a record that cannot
// even be cut off again.
class FaultOpsWithoutTruncate : public FaultOps {
public:
    using FaultOps::FaultOps;
    int ftruncate(int, off_t) override {
        errno = EIO;
        return -1;
    }
};

// Arms an allocation failure at a commit's commit point: the sync of its
// record.
class FailAllocationAfterTheCommitPoint : public zemlo::dovel::osdep::FileSystemOps {
public:
    explicit FailAllocationAfterTheCommitPoint(int nth) : nth_(nth) {
        previous_ = zemlo::dovel::osdep::setFileSystemOps(this);
    }
    ~FailAllocationAfterTheCommitPoint() override {
        corvane_test::g_failAllocation = 0;
        zemlo::dovel::osdep::setFileSystemOps(previous_);
    }
    int fdatasync(int fd) override {
        const int result = FileSystemOps::fdatasync(fd);
        if (!armed_) {
            armed_ = true;
            corvane_test::g_failAllocation = nth_;
        }
        return result;
    }
    bool armed() const { return armed_; }

private:
    int nth_;
    bool armed_ = false;
    zemlo::dovel::osdep::FileSystemOps* previous_ = nullptr;
};

class StoreFaultsTest : public StoreTest {
protected:
    // Two records (a=1, b=2; then c=3) behind commitmark.2, not compacted.
    void makeTwoRecords() {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
        firstRecordEnd_ = store->committedLength();
        commit(*store, {makeBucket("/c", 3)}, {}, status);
        ASSERT_STATUS(status, 0);
    }
    void expectValues(SingleFileBucketStore& store, const std::map<std::string, int32_t>& values) {
        for (const auto& v : values) EXPECT_EQ(storedValue(store, v.first), v.second) << v.first;
    }
    int64_t firstRecordEnd_ = 0;
};

TEST_F(StoreFaultsTest, AFailingOpenChangesNothingInTheFolder) {
    makeTwoRecords();
    const Folder good = snapshot(folder_);
    const Bytes file = good.at("registry.bin");
    const std::string marker = readText(path("commitmark.2"));

    Bytes longer = file;
    longer.insert(longer.end(), 64, 0xEE);  // an interrupted commit's bytes
    Bytes badMark = longer;
    badMark[file.size() - 1] ^= 0x01;  // the newest record's end mark
    Bytes firstDamaged = longer;
    firstDamaged[firstRecordEnd_ - 1] ^= 0x01;  // the first record's end mark
    Bytes flipped = file;
    flipped[firstRecordEnd_ + 16 + 8 + 3] ^= 0x10;  // inside /c's block: only the record digest tells

    const struct {
        const char* what;
        Bytes file;
        std::map<std::string, std::string> markers;
        int32_t code;
    } cases[] = {
        {"marker not on a record boundary", longer, {{"commitmark.2", std::to_string(firstRecordEnd_ + 10)}},
         kStoreCorrupt},
        {"damaged record, bytes past the committed length", badMark, {{"commitmark.2", marker}}, kStoreCorrupt},
        {"a flipped bit inside a block", flipped, {{"commitmark.2", marker}}, kStoreCorrupt},
        {"newer marker not a number, damaged record", badMark,
         {{"commitmark.2", marker}, {"commitmark.3", "x"}}, kStoreCorrupt},
        {"no marker, the first record damaged", firstDamaged, {}, kStoreCorrupt},
    };
    for (const auto& c : cases) {
        Folder damaged;
        damaged["registry.bin"] = c.file;
        for (const auto& m : c.markers) damaged[m.first] = Bytes(m.second.begin(), m.second.end());
        restore(folder_, damaged);
        auto store = openStore(c.code);
        EXPECT_FALSE(store->isOpen()) << c.what;
        EXPECT_TRUE(snapshot(folder_) == damaged) << c.what;
    }

    // The marker put right again, the data are all there.
    Folder mended;
    mended["registry.bin"] = longer;
    mended["commitmark.2"] = Bytes(marker.begin(), marker.end());
    restore(folder_, mended);
    auto store = openStore();
    expectValues(*store, {{"/a", 1}, {"/b", 2}, {"/c", 3}});
}

TEST_F(StoreFaultsTest, AnInterruptedSwitchWithADamagedFileIsLeftAsFound) {
    makeTwoRecords();
    const Folder old = snapshot(folder_);
    openStore();  // compacts
    const Folder compacted = snapshot(folder_);
    Folder interrupted;  // after the switch's first two steps
    interrupted["registry.bin.2"] = old.at("registry.bin");
    interrupted["oldCommitmark"] = old.at("commitmark.2");
    interrupted["registry.bin.1"] = compacted.at("registry.bin");
    interrupted["registry.bin.1"][20] ^= 0x01;
    interrupted["newCommitmark"] = compacted.at("commitmark.1");
    restore(folder_, interrupted);
    openStore(kStoreCorrupt);
    EXPECT_TRUE(snapshot(folder_) == interrupted);
}

TEST_F(StoreFaultsTest, AFailedFolderListingIsAnErrorNeverAnEmptyFolder) {
    makeTwoRecords();
    const Folder before = snapshot(folder_);
    for (int error : {ENOMEM, EMFILE, EACCES}) {
        {
            FaultOps listing(FaultOps::kOpenDir, 1, error);
            openStore(kOSError);
            EXPECT_TRUE(listing.fired());
        }
        EXPECT_TRUE(snapshot(folder_) == before) << "errno " << error;
    }
    auto store = openStore();
    expectValues(*store, {{"/a", 1}, {"/b", 2}, {"/c", 3}});
}

TEST_F(StoreFaultsTest, StrayNamesBesideTheMarkersDecideNothing) {
    makeTwoRecords();
    const Bytes file = readFile(path("registry.bin"));
    const char* const strays[] = {"commitmark.3~", "commitmark.x1", "commitmark.", "commitmark.4.bak"};
    for (const char* stray : strays) writeText(path(stray), "0");
    for (int round = 0; round < 2; ++round) {
        auto store = openStore();
        expectValues(*store, {{"/a", 1}, {"/b", 2}, {"/c", 3}});
        EXPECT_GT(readFile(path("registry.bin")).size(), 0u);
        for (const char* stray : strays) EXPECT_EQ(readText(path(stray)), "0") << stray;
    }
}

TEST_F(StoreFaultsTest, AnAllocationFailureAfterTheCommitPointLosesNothing) {
    for (int nth = 1; nth <= 8; ++nth) {
        restore(folder_, {});
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/old", 1), makeBucket("/third", 3)}, {}, status);
        {
            FailAllocationAfterTheCommitPoint failing(nth);
            commit(*store, {makeBucket("/new1", 10), makeBucket("/new2", 20)}, {"/old"}, status);
            EXPECT_TRUE(failing.armed());
        }
        EXPECT_STATUS(status, 0) << "allocation " << nth;
        expectValues(*store, {{"/new1", 10}, {"/new2", 20}, {"/third", 3}, {"/old", -1}});
        commit(*store, {makeBucket("/after", 5)}, {}, status);
        EXPECT_STATUS(status, 0) << "allocation " << nth;
        store.reset();
        auto reopened = openStore();
        expectValues(*reopened, {{"/new1", 10}, {"/new2", 20}, {"/third", 3}, {"/old", -1}, {"/after", 5}});
    }
}

// The sync of the record is the commit point: when it fails, the commit
// stays failed, because the record is cut off durably before the failure is
// reported; when even that cut fails, the store reopens on its next use and
// shows whatever the disk holds.
TEST_F(StoreFaultsTest, AFailedRecordSyncLeavesTheCommitUndone) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    const Folder before = snapshot(folder_);
    {
        FaultOps sync(FaultOps::kSync, 1, EIO);  // the record's sync: the commit's first
        commit(*store, {makeBucket("/a", 2), makeBucket("/b", 3)}, {}, status);
        EXPECT_TRUE(sync.fired());
    }
    EXPECT_STATUS(status, kOSError);
    EXPECT_FALSE(store->needsReopen());
    EXPECT_TRUE(snapshot(folder_) == before);
    expectValues(*store, {{"/a", 1}, {"/b", -1}});
    expectValues(*openStore(), {{"/a", 1}, {"/b", -1}});

    // The cut fails too: the outcome is known after the reopen.
    status.clear();
    {
        FaultOpsWithoutTruncate sync(FaultOps::kSync, 1, EIO);
        commit(*store, {makeBucket("/a", 2), makeBucket("/b", 3)}, {}, status);
        EXPECT_TRUE(sync.fired());
    }
    EXPECT_STATUS(status, kOSError);
    EXPECT_TRUE(store->needsReopen());
    const int32_t a = storedValue(*store, "/a");
    EXPECT_TRUE(a == 1 || a == 2) << a;
    EXPECT_FALSE(store->needsReopen());
    status.clear();
    commit(*store, {makeBucket("/c", 4)}, {}, status);
    EXPECT_STATUS(status, 0);
    store.reset();
    expectValues(*openStore(), {{"/a", a}, {"/b", a == 2 ? 3 : -1}, {"/c", 4}});
}

TEST_F(StoreFaultsTest, ACommitWhoseCompactionFailedIsReportedDoneAndTheStoreGoesOn) {
    // Renames of a commit that compacts: its marker, then newCommitmark, then
    // the switch's four moves.
    for (int nth = 2; nth <= 6; ++nth) {
        restore(folder_, {});
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
        std::string renamed;  // the source of the failed rename
        {
            OptionLimits everyCommitCompacts(0);
            FaultOps rename(FaultOps::kRename, nth, EIO);
            commit(*store, {makeBucket("/a", 10)}, {"/b"}, status);
            EXPECT_TRUE(rename.fired()) << "rename " << nth;
            const std::string call = rename.failedCall();  // "rename /s/from /s/to"
            const std::string from = call.substr(0, call.rfind(' '));
            renamed = from.substr(from.rfind('/') + 1);
        }
        EXPECT_STATUS(status, kCompactionFailed) << "rename " << nth;
        // The compaction's failure follows: its code, then the file and errno.
        const auto* chain = status.getChain();
        ASSERT_TRUE(chain != nullptr && chain->size() == 2 && (*chain)[1].detail != nullptr) << "rename " << nth;
        EXPECT_EQ((*chain)[0].code, kOSError) << "rename " << nth;
        EXPECT_EQ((*chain)[1].code, EIO) << "rename " << nth;
        const std::string said = narrow(*(*chain)[1].detail);
        EXPECT_EQ(said.substr(said.find(':')), ": Input/output error") << said;
        EXPECT_EQ(said.substr(0, said.find(':')), renamed) << said;
        expectValues(*store, {{"/a", 10}, {"/b", -1}});
        EXPECT_TRUE(store->isOpen()) << "rename " << nth;
        status.clear();
        commit(*store, {makeBucket("/c", 3)}, {}, status);
        EXPECT_STATUS(status, 0) << "rename " << nth;
        store.reset();
        expectValues(*openStore(), {{"/a", 10}, {"/b", -1}, {"/c", 3}});
    }
}

TEST_F(StoreFaultsTest, AReadByNameNeverReturnsAnotherBucket) {
    makeTwoRecords();
    openStore();  // one compacted record
    Bytes file = readFile(path("registry.bin"));
    pointEntryAt(file, "/b", "/a");
    writeFile(path("registry.bin"), file);

    auto store = openStore();
    StatusChain status;
    EXPECT_FALSE(store->readBucket(wide("/b"), status));
    EXPECT_STATUS(status, kStoreDeserializationError);
    status.clear();
    EXPECT_FALSE(store->readBucket(Digest(wide("/b")), status));
    EXPECT_STATUS(status, kStoreDeserializationError);
    expectValues(*store, {{"/a", 1}, {"/c", 3}});
    // A read by a name spelt in other case is the bucket, with its digest.
    status.clear();
    auto a = store->readBucket(wide("/A"), status);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->getDigest() == Digest(wide("/a")));
}

}  // namespace
}  // namespace store_test
