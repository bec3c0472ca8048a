// Crash safety of the store: a commit, a compaction switch and the recovery of
// an interrupted switch are stopped at every one of their file operations,
// by a process crash and by a simulated power loss. A fresh open afterwards
// must show exactly the state before or exactly the state after.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "StoreTestSupport.h"

namespace store_test {
namespace {

using Folder = std::map<std::string, Bytes>;  // file name -> contents

Folder snapshot(const std::string& folder) {
    Folder files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return files;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info;
        if (::stat((folder + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files[name] = readFile(folder + name);
    }
    ::closedir(dir);
    return files;
}

void restore(const std::string& folder, const Folder& files) {
    for (const auto& entry : snapshot(folder)) ::unlink((folder + entry.first).c_str());
    for (const auto& entry : files) writeFile(folder + entry.first, entry.second);
}

// Counts the operations that change files (writes, syncs, truncates,
// renames, deletes, creates) and stops at the k-th: by _exit in a process
// crash, or by a power loss that keeps only what was made durable and fails
// every later operation. For the power loss it keeps a model of the folder's
// durable state: the contents of each file as of its last sync, and the
// folder's entries as of the folder's last sync.
class CrashOps : public zemlo::dovel::osdep::FileSystemOps {
public:
    enum Mode { kProcessCrash, kPowerLoss };
    static constexpr int kCrashExit = 77;

    CrashOps(Mode mode, int stopAt, const std::string& folder) : mode_(mode), stopAt_(stopAt), folder_(folder) {
        for (const auto& entry : snapshot(folder_)) {
            const uint64_t id = idOfPath(folder_ + entry.first, true);
            durableContent_[id] = entry.second;
            durableEntries_[entry.first] = id;
        }
        previous_ = zemlo::dovel::osdep::setFileSystemOps(this);
    }
    ~CrashOps() override { zemlo::dovel::osdep::setFileSystemOps(previous_); }

    bool stopped() const { return dead_; }

    // After a power loss: the folder as the disk would show it.
    void applyPowerLoss() {
        Folder image;
        for (const auto& entry : durableEntries_) {
            auto content = durableContent_.find(entry.second);
            image[entry.first] = content == durableContent_.end() ? Bytes() : content->second;
        }
        restore(folder_, image);
    }

    int open(const char* path, int flags, mode_t mode) override {
        const bool creating = (flags & O_CREAT) != 0;
        struct stat before;
        const bool existed = ::stat(path, &before) == 0;
        if (creating && !step()) return fail();
        const int fd = FileSystemOps::open(path, flags, mode);
        if (fd >= 0) {
            struct stat info;
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
                if (!existed) inoToId_.erase(info.st_ino);  // a new file, even on a reused inode
                fdToId_[fd] = idOfIno(info.st_ino);
            } else {
                fdToId_.erase(fd);
            }
        }
        return fd;
    }
    int close(int fd) override {
        fdToId_.erase(fd);
        return FileSystemOps::close(fd);
    }
    ssize_t write(int fd, const void* buffer, size_t count) override {
        if (!step()) return fail();
        return FileSystemOps::write(fd, buffer, count);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        if (!step()) return fail();
        return FileSystemOps::pwrite(fd, buffer, count, offset);
    }
    int fsync(int fd) override { return sync(fd); }
    int fdatasync(int fd) override { return sync(fd); }
    int ftruncate(int fd, off_t length) override {
        if (!step()) return fail();
        return FileSystemOps::ftruncate(fd, length);
    }
    int rename(const char* from, const char* to) override {
        if (!step()) return fail();
        return FileSystemOps::rename(from, to);
    }
    int unlink(const char* path) override {
        if (!step()) return fail();
        return FileSystemOps::unlink(path);
    }

private:
    // False when the operation must not happen.
    bool step() {
        if (dead_) return false;
        if (++count_ < stopAt_) return true;
        if (mode_ == kProcessCrash) ::_exit(kCrashExit);
        dead_ = true;
        return false;
    }
    static int fail() {
        errno = EIO;
        return -1;
    }
    int sync(int fd) {
        if (!step()) return fail();
        const int result = FileSystemOps::fsync(fd);
        if (result != 0) return result;
        struct stat info;
        if (::fstat(fd, &info) != 0) return result;
        if (S_ISDIR(info.st_mode)) {
            durableEntries_.clear();
            for (const auto& entry : snapshot(folder_)) durableEntries_[entry.first] = idOfPath(folder_ + entry.first, false);
        } else {
            // The descriptor may be write-only: read the file through another.
            const Bytes content = readFile("/proc/self/fd/" + std::to_string(fd));
            durableContent_[idOfIno(info.st_ino)] = content;
        }
        return result;
    }
    uint64_t idOfIno(ino_t ino) {
        auto found = inoToId_.find(ino);
        if (found != inoToId_.end()) return found->second;
        const uint64_t id = ++nextId_;
        inoToId_[ino] = id;
        return id;
    }
    uint64_t idOfPath(const std::string& path, bool fresh) {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) return 0;
        if (fresh) inoToId_.erase(info.st_ino);
        return idOfIno(info.st_ino);
    }

    Mode mode_;
    int stopAt_;
    int count_ = 0;
    bool dead_ = false;
    std::string folder_;
    std::map<ino_t, uint64_t> inoToId_;
    std::map<int, uint64_t> fdToId_;
    std::map<uint64_t, Bytes> durableContent_;
    std::map<std::string, uint64_t> durableEntries_;
    uint64_t nextId_ = 0;
    zemlo::dovel::osdep::FileSystemOps* previous_ = nullptr;
};

using State = std::map<std::string, int32_t>;  // name -> value, -1 when absent
const char* const kNames[] = {"/a", "/b", "/c", "/d", "/e"};

// Opens the folder afresh; false when the open fails.
bool readState(const std::string& folder, State& state) {
    SingleFileBucketStore store(wide(folder), nullptr);
    StatusChain status;
    store.open(0, status);
    if (status.isFatal()) return false;
    state.clear();
    for (const char* name : kNames) state[name] = storedValue(store, name);
    return true;
}

std::string describe(const State& state) {
    std::string text;
    for (const auto& entry : state) text += entry.first + "=" + std::to_string(entry.second) + " ";
    return text;
}

class StoreCrashTest : public StoreTest {
protected:
    // Runs `operation` (which opens a store itself) against the folder
    // `before`, stopped at the k-th operation for k = 1, 2, ... until it
    // completes; after each stop the folder must open to `stateBefore` or
    // `stateAfter`. Returns the number of operations the run took.
    int crashEverywhere(CrashOps::Mode mode, const Folder& before, const State& stateBefore,
                        const State& stateAfter, const std::function<void()>& operation) {
        for (int k = 1; k < 1000; ++k) {
            restore(folder_, before);
            bool completed = false;
            if (mode == CrashOps::kProcessCrash) {
                const pid_t child = ::fork();
                if (child == 0) {
                    CrashOps ops(mode, k, folder_);
                    operation();
                    ::_exit(0);
                }
                int wstatus = 0;
                ::waitpid(child, &wstatus, 0);
                EXPECT_TRUE(WIFEXITED(wstatus)) << "k=" << k;
                completed = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
                if (!completed) {
                    EXPECT_EQ(WEXITSTATUS(wstatus), CrashOps::kCrashExit) << "k=" << k;
                }
            } else {
                CrashOps ops(mode, k, folder_);
                operation();
                completed = !ops.stopped();
                // Also when it completed: what it reported done must be durable.
                ops.applyPowerLoss();
            }
            State state;
            EXPECT_TRUE(readState(folder_, state)) << "k=" << k;
            if (completed) {
                EXPECT_EQ(state, stateAfter) << "k=" << k << ": " << describe(state);
                return k - 1;
            }
            EXPECT_TRUE(state == stateBefore || state == stateAfter) << "k=" << k << ": " << describe(state);
            if (::testing::Test::HasFailure()) return -1;
        }
        ADD_FAILURE() << "the operation never completed";
        return -1;
    }

    // Two commits: a=1, b=2, d=4 in two records.
    void makeStore() {
        SingleFileBucketStore store(folder(), nullptr);
        StatusChain status;
        store.open(0, status);
        commit(store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
        commit(store, {makeBucket("/d", 4)}, {}, status);
        ASSERT_STATUS(status, 0);
    }

    const State state0_{{"/a", 1}, {"/b", 2}, {"/c", -1}, {"/d", 4}, {"/e", -1}};
    const State state1_{{"/a", 10}, {"/b", -1}, {"/c", 3}, {"/d", 4}, {"/e", -1}};

    void commitScenario(CrashOps::Mode mode) {
        makeStore();
        {
            // Compact first, so that the commit alone is crashed.
            SingleFileBucketStore store(folder(), nullptr);
            StatusChain status;
            store.open(0, status);
        }
        const Folder before = snapshot(folder_);
        const std::string folderPath = folder_;
        const int steps = crashEverywhere(mode, before, state0_, state1_, [folderPath] {
            SingleFileBucketStore store(wide(folderPath), nullptr);
            StatusChain status;
            store.open(0, status);
            commit(store, {makeBucket("/a", 10), makeBucket("/c", 3)}, {"/b", "/e"}, status);
        });
        EXPECT_GT(steps, 0);
    }

    void compactionScenario(CrashOps::Mode mode) {
        makeStore();
        const Folder before = snapshot(folder_);
        const std::string folderPath = folder_;
        // Opening a two-record store compacts it.
        const int steps = crashEverywhere(mode, before, state0_, state0_, [folderPath] {
            SingleFileBucketStore store(wide(folderPath), nullptr);
            StatusChain status;
            store.open(0, status);
        });
        EXPECT_GT(steps, 5);
        State state;
        ASSERT_TRUE(readState(folder_, state));
        EXPECT_EQ(snapshot(folder_).count("commitmark.1"), 1u);
    }

    void commitWithCompactionScenario(CrashOps::Mode mode) {
        makeStore();
        const Folder before = snapshot(folder_);
        const std::string folderPath = folder_;
        const int steps = crashEverywhere(mode, before, state0_, state1_, [folderPath] {
            OptionLimits limits(0);  // every commit compacts
            SingleFileBucketStore store(wide(folderPath), nullptr);
            StatusChain status;
            store.open(0, status);
            commit(store, {makeBucket("/a", 10), makeBucket("/c", 3)}, {"/b"}, status);
        });
        EXPECT_GT(steps, 10);
    }

    void recoveryScenario(CrashOps::Mode mode) {
        makeStore();
        const Folder old = snapshot(folder_);  // registry.bin, commitmark.2
        {
            SingleFileBucketStore store(folder(), nullptr);
            StatusChain status;
            store.open(0, status);
        }
        const Folder compacted = snapshot(folder_);  // registry.bin, commitmark.1
        // The folder after the first two switch steps of a compaction.
        Folder interrupted;
        interrupted["registry.bin.2"] = old.at("registry.bin");
        interrupted["oldCommitmark"] = old.at("commitmark.2");
        interrupted["registry.bin.1"] = compacted.at("registry.bin");
        interrupted["newCommitmark"] = compacted.at("commitmark.1");
        const std::string folderPath = folder_;
        const int steps = crashEverywhere(mode, interrupted, state0_, state0_, [folderPath] {
            SingleFileBucketStore store(wide(folderPath), nullptr);
            StatusChain status;
            store.open(0, status);
        });
        EXPECT_GT(steps, 3);
        const Folder after = snapshot(folder_);
        EXPECT_EQ(after.count("registry.bin.1") + after.count("registry.bin.2") + after.count("newCommitmark"), 0u);
    }
};

TEST_F(StoreCrashTest, CommitSurvivesAProcessCrashAnywhere) { commitScenario(CrashOps::kProcessCrash); }
TEST_F(StoreCrashTest, CommitSurvivesAPowerLossAnywhere) { commitScenario(CrashOps::kPowerLoss); }
TEST_F(StoreCrashTest, CompactionSurvivesAProcessCrashAnywhere) { compactionScenario(CrashOps::kProcessCrash); }
TEST_F(StoreCrashTest, CompactionSurvivesAPowerLossAnywhere) { compactionScenario(CrashOps::kPowerLoss); }
TEST_F(StoreCrashTest, CommitWithCompactionSurvivesAProcessCrash) {
    commitWithCompactionScenario(CrashOps::kProcessCrash);
}
TEST_F(StoreCrashTest, CommitWithCompactionSurvivesAPowerLoss) { commitWithCompactionScenario(CrashOps::kPowerLoss); }
TEST_F(StoreCrashTest, RecoverySurvivesAProcessCrashAnywhere) { recoveryScenario(CrashOps::kProcessCrash); }
TEST_F(StoreCrashTest, RecoverySurvivesAPowerLossAnywhere) { recoveryScenario(CrashOps::kPowerLoss); }

// The model behind the power-loss test: what is not synced is lost.
TEST_F(StoreCrashTest, PowerLossModelKeepsOnlyDurableChanges) {
    writeFile(path("kept"), Bytes{1, 2, 3});
    {
        CrashOps ops(CrashOps::kPowerLoss, 1000, folder_);
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        const int fd = fs.open(path("new").c_str(), O_CREAT | O_WRONLY, 0666);
        fs.write(fd, "abc", 3);
        fs.fsync(fd);  // contents durable, entry not
        fs.close(fd);
        const int kept = fs.open(path("kept").c_str(), O_WRONLY | O_TRUNC, 0);
        fs.write(kept, "x", 1);  // never synced
        fs.close(kept);
        ops.applyPowerLoss();
    }
    Folder image = snapshot(folder_);
    EXPECT_EQ(image.count("new"), 0u);
    EXPECT_EQ(image["kept"], (Bytes{1, 2, 3}));

    {
        CrashOps ops(CrashOps::kPowerLoss, 1000, folder_);
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        const int fd = fs.open(path("new").c_str(), O_CREAT | O_WRONLY, 0666);
        fs.write(fd, "abc", 3);
        fs.fsync(fd);
        fs.close(fd);
        fs.rename(path("kept").c_str(), path("moved").c_str());
        const int dir = fs.open(folder_.c_str(), O_RDONLY | O_DIRECTORY, 0);
        fs.fsync(dir);
        fs.close(dir);
        fs.unlink(path("moved").c_str());  // not synced: comes back
        ops.applyPowerLoss();
    }
    image = snapshot(folder_);
    EXPECT_EQ(image["new"], (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(image["moved"], (Bytes{1, 2, 3}));
    EXPECT_EQ(image.count("kept"), 0u);
}

}  // namespace
}  // namespace store_test
