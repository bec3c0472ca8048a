// The commit marker beside other stores and odd files: a store whose marker
// write failed never writes that stale marker once another store has moved
// the folder on, and the marker scan passes over every entry that is not a
// regular file, without opening it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StoreFolderImage.h"
#include "StoreTestSupport.h"
#include "support/ChildProcess.h"
#include "support/SmallTmpfs.h"

namespace store_test {
namespace {

using corvane_test::exitWithin;
using corvane_test::SmallTmpfs;
using corvane_test::waitFor;

// Every creation of the marker's temporary file fails as when the process
// has no descriptor left; everything else reaches the system.
class NoDescriptorForMarkers : public zemlo::dovel::osdep::FileSystemOps {
public:
    NoDescriptorForMarkers() : previous_(zemlo::dovel::osdep::setFileSystemOps(this)) {}
    ~NoDescriptorForMarkers() override { zemlo::dovel::osdep::setFileSystemOps(previous_); }
    int open(const char* path, int flags, mode_t mode) override {
        if (std::strstr(path, "pendingCommitmark") != nullptr) {
            errno = EMFILE;
            return -1;
        }
        return FileSystemOps::open(path, flags, mode);
    }

private:
    zemlo::dovel::osdep::FileSystemOps* previous_;
};

class StoreMarkerTest : public StoreTest {
protected:
    // The store the tests start from: "/a" = 1 in one record, its marker on
    // the disk. The second commit, "/b" = 2, is made by the caller.
    std::unique_ptr<SingleFileBucketStore> storeWithOneCommit() {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        EXPECT_STATUS(status, 0);
        return store;
    }

    // A fresh open shows both commits.
    void expectBothCommits() {
        auto fresh = openStore();
        EXPECT_EQ(storedValue(*fresh, "/a"), 1);
        EXPECT_EQ(storedValue(*fresh, "/b"), 2);
    }
};

// Another store of the process walks past the lagging marker and compacts;
// the store whose marker write failed then closes.
TEST_F(StoreMarkerTest, AStoreWhoseMarkerFailedDoesNotWriteItOverAnotherStoresCompaction) {
    auto lagging = storeWithOneCommit();
    StatusChain status;
    {
        NoDescriptorForMarkers noDescriptor;
        commit(*lagging, {makeBucket("/b", 2)}, {}, status);
    }
    EXPECT_STATUS(status, 0);  // the record is durable
    EXPECT_TRUE(exists(path("commitmark.1")));
    EXPECT_FALSE(exists(path("commitmark.2")));

    {
        auto other = openStore();  // walks past commitmark.1 and compacts
        EXPECT_EQ(storedValue(*other, "/b"), 2);
    }
    const Folder compacted = snapshot(folder_);
    ASSERT_EQ(compacted.count("commitmark.1"), 1u);

    lagging->close(status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(snapshot(folder_), compacted);
    expectBothCommits();
}

// The same when the marker waits for the writer lock to be given back: the
// store holds the lock across its commit, and another store of the process
// (a manager constructed meanwhile) opens, walks past the marker and
// compacts; the release writes no stale marker.
TEST_F(StoreMarkerTest, AMarkerLeftForTheReleaseIsNotWrittenAfterAnotherStoreCompacted) {
    auto holder = storeWithOneCommit();
    StatusChain status;
    IBucketStore::Changes changes;
    ASSERT_TRUE(holder->lockFolder(true, changes, status));
    commit(*holder, {makeBucket("/b", 2)}, {}, status);
    ASSERT_STATUS(status, 0);
    EXPECT_FALSE(exists(path("commitmark.2")));
    { auto other = openStore(); }
    const Folder compacted = snapshot(folder_);
    ASSERT_EQ(compacted.count("commitmark.1"), 1u);

    holder->unlockFolder();
    EXPECT_EQ(snapshot(folder_), compacted);
    holder.reset();
    EXPECT_EQ(snapshot(folder_), compacted);
    expectBothCommits();
}

// Two processes on a real full disk: the marker of the test's commit finds
// no room, a child opens (walks past it and compacts) once there is room,
// and then the test's store closes.
TEST_F(StoreMarkerTest, OnAFullDiskAStaleMarkerIsNotWrittenAfterAnotherProcessCompacted) {
    SmallTmpfs disk(folder_, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    auto lagging = storeWithOneCommit();
    ASSERT_TRUE(disk.fill("filler"));
    StatusChain status;
    // The record fits the store file's last page; the marker gets none.
    commit(*lagging, {makeBucket("/b", 2)}, {}, status);
    EXPECT_STATUS(status, 0);
    ASSERT_FALSE(exists(path("commitmark.2")));
    ::unlink(path("filler").c_str());

    ASSERT_EQ(waitFor(readInChild({{"/b", 2}})), 0);
    const Folder compacted = snapshot(folder_);

    lagging.reset();
    EXPECT_EQ(snapshot(folder_), compacted);
    expectBothCommits();
}

// Entries named like markers that are not regular files: a FIFO (whose open
// waits for a writer), a symlink to a file holding a length, a folder. Each
// is left alone and decides nothing. The opens run in a child, so that a
// hang fails the test.
TEST_F(StoreMarkerTest, EntriesNamedLikeMarkersThatAreNotRegularFilesAreIgnored) {
    {
        auto store = storeWithOneCommit();
        StatusChain status;
        commit(*store, {makeBucket("/b", 2)}, {}, status);
        ASSERT_STATUS(status, 0);
    }
    const Folder twoRecords = snapshot(folder_);
    ASSERT_EQ(twoRecords.count("commitmark.2"), 1u);
    const std::string elsewhere = tmp_.path() + "elsewhere";
    writeText(elsewhere, "5");

    const struct {
        const char* name;
        int (*make)(const std::string& path, const std::string& target);
        mode_t type;
    } cases[] = {
        {"commitmark.7", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600); }, S_IFIFO},
        {"commitmark.9", [](const std::string& p, const std::string& t) { return ::symlink(t.c_str(), p.c_str()); },
         S_IFLNK},
        {"commitmark.8", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700); }, S_IFDIR},
    };
    for (const auto& c : cases) {
        restore(folder_, twoRecords);
        const std::string entry = path(c.name);
        ASSERT_EQ(c.make(entry, elsewhere), 0) << c.name;
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(exitWithin(readInChild({{"/a", 1}, {"/b", 2}}), 20), 0) << c.name << ", round " << round;
        struct stat info;
        ASSERT_EQ(::lstat(entry.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.name;
        EXPECT_EQ(readText(elsewhere), "5");
        // The compacted file's marker is the folder's only one.
        EXPECT_EQ(readText(path("commitmark.1")), std::to_string(readFile(path("registry.bin")).size())) << c.name;
        if (c.type == S_IFDIR)
            ::rmdir(entry.c_str());
        else
            ::unlink(entry.c_str());
    }
}

// The open's repair cannot write its marker (the store's commits past the
// marker need one): on a full disk, or with a folder where the marker's
// temporary file goes. The open serves what is committed, with a remark that
// carries the repair's failure; a commit fails until the repair can be made,
// and then repairs first.
TEST_F(StoreMarkerTest, AnOpenWhoseRepairCannotWriteItsMarkerServesReadsWithARemark) {
    for (const bool fullDisk : {false, true}) {
        const std::string where = tmp_.path() + (fullDisk ? "full/" : "blocked/");
        const std::string blocker = where + (fullDisk ? "filler" : "pendingCommitmark");
        SmallTmpfs disk(where, "size=256k");
        if (fullDisk && !disk.mounted()) {
            std::printf("a full disk is not tried: %s\n", disk.failure().c_str());
            continue;
        }
        ::mkdir(where.c_str(), 0700);
        {
            // Outlives the writer: its close writes no marker either.
            std::optional<NoDescriptorForMarkers> noDescriptor;
            SingleFileBucketStore writer(wide(where), nullptr);
            StatusChain status;
            writer.open(0, status);
            commit(writer, {makeBucket("/a", 1)}, {}, status);
            if (fullDisk) {
                ASSERT_TRUE(disk.fill("filler"));
            } else {
                noDescriptor.emplace();
            }
            commit(writer, {makeBucket("/b", 2)}, {}, status);
            ASSERT_STATUS(status, 0);
        }
        if (!fullDisk) {
            ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
        }
        const std::string marker = readText(where + "commitmark.1");

        SingleFileBucketStore reader(wide(where), nullptr);
        StatusChain status;
        reader.open(0, status);
        EXPECT_STATUS(status, zemlo::corvane::kOpenedWithoutRepair) << where;
        ASSERT_NE(status.getChain(), nullptr);
        EXPECT_TRUE((*status.getChain())[0].code < 0) << where;
        EXPECT_EQ(storedValue(reader, "/a"), 1) << where;
        EXPECT_EQ(storedValue(reader, "/b"), 2) << where;
        EXPECT_EQ(readText(where + "commitmark.1"), marker) << where;
        EXPECT_FALSE(exists(where + "commitmark.2")) << where;

        StatusChain refused;
        commit(reader, {makeBucket("/c", 3)}, {}, refused);
        EXPECT_TRUE(refused.isFatal()) << where;
        EXPECT_EQ(storedValue(reader, "/c"), -1) << where;

        if (fullDisk)
            ::unlink(blocker.c_str());
        else
            ::rmdir(blocker.c_str());
        StatusChain next;
        commit(reader, {makeBucket("/c", 3)}, {}, next);
        EXPECT_STATUS(next, 0) << where;
        SingleFileBucketStore fresh(wide(where), nullptr);
        StatusChain freshStatus;
        fresh.open(0, freshStatus);
        EXPECT_STATUS(freshStatus, 0) << where;
        for (const auto& v : std::vector<std::pair<const char*, int32_t>>{{"/a", 1}, {"/b", 2}, {"/c", 3}})
            EXPECT_EQ(storedValue(fresh, v.first), v.second) << where << " " << v.first;
    }
}

}  // namespace
}  // namespace store_test
