// The commit marker beside other stores and odd files: a store whose marker
// write failed never writes that stale marker once another store has moved
// the folder on, and the marker scan passes over every entry that is not a
// regular file, without opening it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StoreFolderImage.h"
#include "StoreTestSupport.h"
#include "support/ChildProcess.h"

namespace store_test {
namespace {

using corvane_test::spawn;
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

// A tmpfs of `kilobytes` mounted on `where` for the object's lifetime.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& where, int kilobytes) : where_(where) {
        ::mkdir(where_.c_str(), 0700);
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

    // Fills the file system with the file `name`; true when it is full.
    bool fill(const std::string& name) {
        const int fd = ::open((where_ + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        const std::vector<char> chunk(4096, 'x');
        int error = 0;
        for (;;) {
            if (::write(fd, chunk.data(), chunk.size()) < 0) {
                error = errno;
                break;
            }
        }
        ::close(fd);
        return error == ENOSPC;
    }

private:
    std::string where_;
    bool mounted_ = false;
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
    SmallTmpfs disk(folder_, 256);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    auto lagging = storeWithOneCommit();
    ASSERT_TRUE(disk.fill("filler"));
    StatusChain status;
    // The record fits the store file's last page; the marker gets none.
    commit(*lagging, {makeBucket("/b", 2)}, {}, status);
    EXPECT_STATUS(status, 0);
    ASSERT_FALSE(exists(path("commitmark.2")));
    ::unlink(path("filler").c_str());

    const std::string where = folder_;
    const pid_t child = spawn([where] {
        SingleFileBucketStore store(wide(where), nullptr);
        StatusChain status;
        store.open(0, status);
        return status.isNotFatal() && storedValue(store, "/b") == 2 ? 0 : 1;
    });
    ASSERT_EQ(waitFor(child), 0);
    const Folder compacted = snapshot(folder_);

    lagging.reset();
    EXPECT_EQ(snapshot(folder_), compacted);
    expectBothCommits();
}

}  // namespace
}  // namespace store_test
