// Several processes on one store folder: real child processes commit, read,
// hold the writer lock and die holding it, beside a store of the test's own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StoreFolderImage.h"
#include "StoreLockFile.h"
#include "support/ChildProcess.h"
#include "StoreTestSupport.h"

namespace store_test {
namespace {

using zemlo::corvane::IBucketStore;

using corvane_test::Signal;
using corvane_test::spawn;
using corvane_test::waitFor;

// Stops the process at the n-th call that changes a file, after telling the
// parent: for good (a writer that the parent then kills mid-commit), or until
// the parent raises `resume`.
class StopAt : public zemlo::dovel::osdep::FileSystemOps {
public:
    StopAt(int n, Signal& stopped, Signal* resume = nullptr)
        : n_(n), stopped_(stopped), resume_(resume), previous_(zemlo::dovel::osdep::setFileSystemOps(this)) {}
    ~StopAt() override { zemlo::dovel::osdep::setFileSystemOps(previous_); }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        step();
        return FileSystemOps::pwrite(fd, buffer, count, offset);
    }
    ssize_t write(int fd, const void* buffer, size_t count) override {
        step();
        return FileSystemOps::write(fd, buffer, count);
    }
    int fsync(int fd) override {
        step();
        return FileSystemOps::fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        step();
        return FileSystemOps::rename(from, to);
    }
    int unlink(const char* path) override {
        step();
        return FileSystemOps::unlink(path);
    }
    int ftruncate(int fd, off_t length) override {
        step();
        return FileSystemOps::ftruncate(fd, length);
    }

private:
    void step() {
        if (++count_ != n_) return;
        stopped_.raise();
        if (resume_ != nullptr && resume_->wait()) return;
        for (;;) ::pause();
    }
    int n_;
    int count_ = 0;
    Signal& stopped_;
    Signal* resume_;
    zemlo::dovel::osdep::FileSystemOps* previous_;
};

class StoreProcessesTest : public StoreTest {
protected:
    // The commit generation on the folder's shared page.
    uint64_t publishedGeneration() {
        zemlo::corvane::StoreLockFile page(path(zemlo::corvane::StoreLockFile::kFileName));
        zemlo::corvane::StoreLockFile::State state;
        EXPECT_TRUE(page.read(state));
        return state.generation;
    }
    // A child that opens its own store, takes the folder's writer lock,
    // raises `locked` and runs `whileHeld`.
    pid_t holdInChild(Signal& locked, const std::function<void(SingleFileBucketStore&)>& whileHeld) {
        const std::string where = folder_;
        return spawn([where, &locked, whileHeld] {
            SingleFileBucketStore store(wide(where), nullptr);
            StatusChain status;
            store.open(0, status);
            IBucketStore::Changes changes;
            if (!store.lockFolder(true, changes, status)) return 1;
            locked.raise();
            whileHeld(store);
            return 0;
        });
    }
};

TEST_F(StoreProcessesTest, ProcessesCommittingInTurnLoseNothing) {
    OptionLimits compactOften(1);  // a compaction every few commits
    openStore();                        // the folder exists as a store
    const int kPerProcess = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const std::string where = folder_;
        children.push_back(spawn([where, p] {
            SingleFileBucketStore store(wide(where), nullptr);
            StatusChain status;
            store.open(0, status);
            for (int i = 0; i < kPerProcess && status.isNotFatal(); ++i) {
                commit(store, {makeBucket("/p" + std::to_string(p) + "/" + std::to_string(i), i)}, {}, status);
                if (status.getCode() > 0) status.clear();  // a remark
            }
            return status.isFatal() ? 1 : 0;
        }));
    }
    for (pid_t child : children) EXPECT_EQ(waitFor(child), 0);
    auto store = openStore();
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kPerProcess; ++i)
            ASSERT_EQ(storedValue(*store, "/p" + std::to_string(p) + "/" + std::to_string(i)), i) << p << " " << i;
}

TEST_F(StoreProcessesTest, AStoreOpenedBesideACommitInProgressCommitsOnTopOfIt) {
    openStore();
    Signal stopped, resume;
    const std::string where = folder_;
    const pid_t child = spawn([where, &stopped, &resume] {
        SingleFileBucketStore store(wide(where), nullptr);
        StatusChain status;
        store.open(0, status);
        // Held at the record's write: the shared page shows a change under way.
        StopAt hold(1, stopped, &resume);
        commit(store, {makeBucket("/child", 1)}, {}, status);
        return status.isFatal() ? 1 : 0;
    });
    ASSERT_TRUE(stopped.raisedBy(child));
    auto store = openStore();  // opened as it is: the child holds the lock
    resume.raise();
    ASSERT_EQ(waitFor(child), 0);

    StatusChain status;
    commit(*store, {makeBucket("/parent", 2)}, {}, status);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(storedValue(*store, "/child"), 1);
    store.reset();
    auto fresh = openStore();
    EXPECT_EQ(storedValue(*fresh, "/child"), 1);
    EXPECT_EQ(storedValue(*fresh, "/parent"), 2);
}

TEST_F(StoreProcessesTest, AnOpenStoreSeesWhatOtherProcessesCommit) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);

    // Appended records (the child's open finds one compacted record).
    ASSERT_EQ(waitFor(commitInChild({{"/a", 2}, {"/b", 3}})), 0);
    EXPECT_EQ(storedValue(*store, "/a"), 2);
    EXPECT_EQ(storedValue(*store, "/b"), 3);
    IBucketStore::Changes changes;
    EXPECT_TRUE(store->refresh(changes, status));
    EXPECT_EQ(changes.digests.size(), 2u);

    // A file another process compacted and switched in.
    {
        OptionLimits everyCommitCompacts(0);
        ASSERT_EQ(waitFor(commitInChild({{"/c", 4}})), 0);
    }
    EXPECT_EQ(storedValue(*store, "/c"), 4);
    EXPECT_EQ(storedValue(*store, "/a"), 2);

    // And this store commits on top of all of it.
    commit(*store, {makeBucket("/d", 5)}, {}, status);
    EXPECT_STATUS(status, 0);
    store.reset();
    auto fresh = openStore();
    for (const auto& v : std::vector<std::pair<std::string, int32_t>>{{"/a", 2}, {"/b", 3}, {"/c", 4}, {"/d", 5}})
        EXPECT_EQ(storedValue(*fresh, v.first), v.second) << v.first;
}

TEST_F(StoreProcessesTest, AWriterKilledAnywhereInItsCommitIsRepairedByTheNext) {
    // Steps of a commit that compacts: record, sync, marker (write, sync,
    // rename, folder sync), old marker's delete, then the compaction's.
    for (int stopAt = 1; stopAt <= 24; ++stopAt) {
        restore(folder_, {});
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
        ASSERT_STATUS(status, 0);
        const uint64_t before = publishedGeneration();

        Signal stopped;
        const std::string where = folder_;
        const pid_t child = spawn([where, stopAt, &stopped] {
            OptionLimits everyCommitCompacts(0);
            SingleFileBucketStore store(wide(where), nullptr);
            StatusChain status;
            store.open(0, status);
            StopAt stop(stopAt, stopped);
            commit(store, {makeBucket("/a", 10)}, {"/b"}, status);
            return 0;
        });
        // Killed holding the lock when it stopped; otherwise it finished.
        if (stopped.raisedBy(child)) {
            ::kill(child, SIGKILL);
            waitFor(child);
        }

        // The next writer repairs and commits on top.
        commit(*store, {makeBucket("/c", 3)}, {}, status);
        EXPECT_STATUS(status, 0) << "stopped at " << stopAt;
        const int32_t a = storedValue(*store, "/a");
        const int32_t b = storedValue(*store, "/b");
        EXPECT_TRUE((a == 1 && b == 2) || (a == 10 && b == -1)) << "stopped at " << stopAt << ": " << a << " " << b;
        EXPECT_EQ(storedValue(*store, "/c"), 3) << "stopped at " << stopAt;
        // Every commit counts once, the dead writer's too when it was durable.
        EXPECT_EQ(publishedGeneration(), before + (a == 10 ? 2 : 1)) << "stopped at " << stopAt;
        store.reset();
        auto fresh = openStore();
        EXPECT_EQ(storedValue(*fresh, "/a"), a) << "stopped at " << stopAt;
        EXPECT_EQ(storedValue(*fresh, "/c"), 3) << "stopped at " << stopAt;
    }
}

TEST_F(StoreProcessesTest, TheWriterLockExcludesOtherProcessesUntilReleasedOrDead) {
    auto store = openStore();
    Signal locked, release;
    const pid_t holder = holdInChild(locked, [&](SingleFileBucketStore& held) {
        release.wait();
        held.unlockFolder();
        locked.raise();
        release.wait();  // until killed
    });
    ASSERT_TRUE(locked.wait());
    StatusChain status;
    IBucketStore::Changes changes;
    EXPECT_TRUE(store->folderLockedElsewhere(status));
    EXPECT_FALSE(store->lockFolder(false, changes, status));
    EXPECT_STATUS(status, 0);
    release.raise();
    ASSERT_TRUE(locked.wait());
    EXPECT_FALSE(store->folderLockedElsewhere(status));
    ASSERT_TRUE(store->lockFolder(false, changes, status));
    store->unlockFolder();

    // Held again, and the holder dies.
    const pid_t second = holdInChild(locked, [](SingleFileBucketStore&) {
        for (;;) ::pause();
    });
    ASSERT_TRUE(locked.wait());
    EXPECT_FALSE(store->lockFolder(false, changes, status));
    ::kill(second, SIGKILL);
    waitFor(second);
    EXPECT_TRUE(store->lockFolder(false, changes, status));
    store->unlockFolder();
    ::kill(holder, SIGKILL);
    waitFor(holder);
}

// A folder that needs a repair is repaired only under the writer lock: an
// open beside another process's lock on such a folder waits for the lock,
// leaving the leftovers alone, and repairs once the holder is gone.
TEST_F(StoreProcessesTest, AnOpenWaitsForALockHeldByAnotherProcessBeforeItRepairs) {
    const Folder interrupted = interruptedSwitch(folder_);
    restore(folder_, interrupted);
    Signal locked;
    const std::string lockPath = path(zemlo::corvane::StoreLockFile::kFileName);
    const pid_t holder = spawn([lockPath, &locked] {
        zemlo::corvane::StoreLockFile lock(lockPath);
        if (!lock.acquire(true)) return 1;
        locked.raise();
        for (;;) ::pause();
    });
    ASSERT_TRUE(locked.raisedBy(holder));

    std::atomic<bool> returned{false};
    StatusChain status;
    SingleFileBucketStore store(folder(), nullptr);
    std::thread opening([&] {
        store.open(0, status);
        returned = true;
    });
    ::usleep(300 * 1000);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(snapshot(folder_), interrupted);

    ::kill(holder, SIGKILL);
    waitFor(holder);
    opening.join();
    EXPECT_STATUS(status, 0);
    for (const auto& v : kTwoRecordState) EXPECT_EQ(storedValue(store, v.first), v.second) << v.first;
    const Folder repaired = snapshot(folder_);
    EXPECT_EQ(repaired.count("registry.bin.1") + repaired.count("registry.bin.2") + repaired.count("newCommitmark") +
                  repaired.count("oldCommitmark"),
              0u);
    EXPECT_EQ(repaired.count("commitmark.1"), 1u);
}

}  // namespace
}  // namespace store_test
