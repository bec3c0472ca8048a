// Crash safety of the store: a commit, a compaction switch and the recovery of
// an interrupted switch are stopped at every one of their file operations,
// by a process crash and by a simulated power loss. A fresh open afterwards
// must show exactly the state before or exactly the state after; after a
// power loss, so must every folder the loss may leave.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PowerLossModel.h"
#include "support/FaultOps.h"

namespace store_test {
namespace {

// A power-loss model that asks step() before every operation that changes
// a file (writes, syncs, truncates, renames, deletes, creates) and fails it
// with EIO when the answer is no.
class SteppedPowerLossModel : public PowerLossModel {
public:
    using PowerLossModel::PowerLossModel;

    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_CREAT) != 0 && !step()) return fail();
        return PowerLossModel::open(path, flags, mode);
    }
    ssize_t write(int fd, const void* buffer, size_t count) override {
        if (!step()) return fail();
        return PowerLossModel::write(fd, buffer, count);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        if (!step()) return fail();
        return PowerLossModel::pwrite(fd, buffer, count, offset);
    }
    int fsync(int fd) override {
        beforeSync(fd, false);
        if (!step()) return fail();
        return PowerLossModel::fsync(fd);
    }
    int fdatasync(int fd) override {
        beforeSync(fd, true);
        if (!step()) return fail();
        return PowerLossModel::fdatasync(fd);
    }
    int ftruncate(int fd, off_t length) override {
        if (!step()) return fail();
        return PowerLossModel::ftruncate(fd, length);
    }
    int rename(const char* from, const char* to) override {
        if (!step()) return fail();
        return PowerLossModel::rename(from, to);
    }
    int unlink(const char* path) override {
        if (!step()) return fail();
        return PowerLossModel::unlink(path);
    }

protected:
    // False when the operation must not happen.
    virtual bool step() = 0;
    // Told of each sync (`dataOnly` for fdatasync) before step() is asked.
    virtual void beforeSync(int fd, bool dataOnly) {
        (void)fd;
        (void)dataOnly;
    }

private:
    static int fail() {
        errno = EIO;
        return -1;
    }
};

// Counts the operations that change files and stops at the k-th: by _exit
// in a process crash, or by a power loss that keeps only what was made
// durable (as the model it derives from says) and fails every later
// operation.
class CrashOps : public SteppedPowerLossModel {
public:
    enum Mode { kProcessCrash, kPowerLoss };
    static constexpr int kCrashExit = 77;

    CrashOps(Mode mode, int stopAt, const std::string& folder)
        : SteppedPowerLossModel(folder), mode_(mode), stopAt_(stopAt) {}

    bool stopped() const { return dead_; }

private:
    bool step() override {
        if (dead_) return false;
        if (++count_ < stopAt_) return true;
        if (mode_ == kProcessCrash) ::_exit(kCrashExit);
        dead_ = true;
        return false;
    }

    Mode mode_;
    int stopAt_;
    int count_ = 0;
    bool dead_ = false;
};

// A writer that dies at a chosen point, then an open that a power loss stops
// at its k-th operation that changes a file. While the writer is dead, and
// after the power loss, every operation that changes a file fails; the model
// below keeps what either of them made durable.
class WriterDiesThenOpenLosesPower : public SteppedPowerLossModel {
public:
    // Inside the sync of its record (the record whole in the page cache,
    // never synced), or at its n-th folder sync (the step before it done,
    // not yet durable).
    enum Death { kInsideRecordSync, kAtFolderSync };

    WriterDiesThenOpenLosesPower(Death death, int folderSync, int openStopAt, const std::string& folder)
        : SteppedPowerLossModel(folder), death_(death), folderSync_(folderSync), stopAt_(openStopAt) {}

    bool writerDied() const { return phase_ == kDead; }
    void beginOpen() { phase_ = kOpening; }
    bool lostPower() const { return phase_ == kLost; }

private:
    enum Phase { kWriting, kDead, kOpening, kLost };
    void beforeSync(int fd, bool dataOnly) override {
        if (phase_ != kWriting) return;
        struct stat info;
        if (dataOnly ? death_ == kInsideRecordSync
                     : death_ == kAtFolderSync && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                           ++folderSyncs_ == folderSync_)
            phase_ = kDead;
    }
    bool step() override {
        if (phase_ == kWriting) return true;
        if (phase_ != kOpening) return false;
        if (++count_ < stopAt_) return true;
        phase_ = kLost;
        return false;
    }

    Death death_;
    int folderSync_;
    int stopAt_;
    Phase phase_ = kWriting;
    int folderSyncs_ = 0;
    int count_ = 0;
};

class StoreCrashTest : public StoreTest {
protected:
    // The folder as it is now must open to `stateBefore` or `stateAfter`,
    // and to `stateAfter` alone when `mustBeAfter`; false after a failure.
    bool opensToEither(const State& stateBefore, const State& stateAfter, bool mustBeAfter, const std::string& where) {
        State state;
        EXPECT_TRUE(readState(folder_, state)) << where;
        if (mustBeAfter) {
            EXPECT_EQ(state, stateAfter) << where << ": " << describe(state);
        } else {
            EXPECT_TRUE(state == stateBefore || state == stateAfter) << where << ": " << describe(state);
        }
        return !::testing::Test::HasFailure();
    }

    // Runs `operation` (which opens a store itself) against the folder
    // `before`, stopped at the k-th operation for k = 1, 2, ... until it
    // completes; after each stop the folder must open to `stateBefore` or
    // `stateAfter`, and after a power loss so must every folder the loss may
    // leave. Returns the number of operations the run took.
    int crashEverywhere(CrashOps::Mode mode, const Folder& before, const State& stateBefore, const State& stateAfter,
                        const std::function<void()>& operation) {
        for (int k = 1; k < 1000; ++k) {
            restore(folder_, before);
            bool completed = false;
            std::vector<Folder> images;  // after a power loss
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
                images = ops.powerLossImages();
            }
            const std::size_t runs = images.empty() ? 1 : images.size();
            for (std::size_t i = 0; i < runs; ++i) {
                if (!images.empty()) restore(folder_, images[i]);
                const std::string where =
                    "k=" + std::to_string(k) + (images.empty() ? "" : ", image " + std::to_string(i));
                if (!opensToEither(stateBefore, stateAfter, completed, where)) return -1;
            }
            if (completed) return k - 1;
        }
        ADD_FAILURE() << "the operation never completed";
        return -1;
    }

    void makeStore() { makeTwoRecordStore(folder_); }

    const State& state0_ = kTwoRecordState;
    const State& state1_ = kCommittedState;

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
        const Folder interrupted = interruptedSwitch(folder_);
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

    // Runs `writer` (which opens a store itself) on the folder `before`
    // until it dies as `death` and `folderSync` say, then an open stopped by
    // a power loss at its k-th step for k = 1, 2, ... until it completes.
    // Every folder the loss may leave must open to `stateBefore` or
    // `stateAfter`, and to `stateAfter` when the open took the dead writer's
    // commit. False when the writer completed without dying.
    bool openAfterADeadWriterSurvivesAPowerLoss(WriterDiesThenOpenLosesPower::Death death, int folderSync,
                                                const Folder& before, const State& stateBefore,
                                                const State& stateAfter, const std::function<void()>& writer) {
        const std::string where = "writer dying at " + std::string(death == WriterDiesThenOpenLosesPower::kAtFolderSync
                                                                       ? "folder sync " + std::to_string(folderSync)
                                                                       : "its record's sync");
        for (int k = 1; k < 1000; ++k) {
            restore(folder_, before);
            std::vector<Folder> images;
            bool completed = false;
            State seen;
            {
                WriterDiesThenOpenLosesPower ops(death, folderSync, k, folder_);
                writer();
                if (!ops.writerDied()) return false;
                ops.beginOpen();
                SingleFileBucketStore store(folder(), nullptr);
                StatusChain status;
                store.open(0, status);
                completed = !ops.lostPower();
                if (completed) {
                    EXPECT_STATUS(status, 0) << where;
                    for (const char* name : kNames) seen[name] = storedValue(store, name);
                }
                images = ops.powerLossImages();
            }
            for (std::size_t i = 0; i < images.size(); ++i) {
                restore(folder_, images[i]);
                const std::string at = where + ", open stopped at " + std::to_string(k) + ", image " +
                                       std::to_string(i) + ":" + folderChanges(before, images[i]);
                if (!opensToEither(stateBefore, stateAfter, completed && seen == stateAfter, at)) return true;
            }
            if (completed) return true;
        }
        ADD_FAILURE() << "the open never completed";
        return true;
    }
};

// A writer killed inside the sync of its record leaves the record whole in
// the page cache, never synced. The next open takes it past the marker: it
// must make it durable before any marker covers it.
TEST_F(StoreCrashTest, AnOpenTakingARecordItsWriterNeverSyncedSurvivesAPowerLossAnywhere) {
    makeStore();
    { openStore(); }  // compacted: the commit's record alone follows
    const Folder before = snapshot(folder_);
    const std::string folderPath = folder_;
    EXPECT_TRUE(openAfterADeadWriterSurvivesAPowerLoss(
        WriterDiesThenOpenLosesPower::kInsideRecordSync, 0, before, state0_, state1_, [folderPath] {
            SingleFileBucketStore store(wide(folderPath), nullptr);
            StatusChain status;
            store.open(0, status);
            commit(store, {makeBucket("/a", 10), makeBucket("/c", 3)}, {"/b", "/e"}, status);
            EXPECT_TRUE(status.isFatal());
        }));
}

// A compaction's writer killed after any of its steps, before the folder sync
// that follows it: the next open finds the folder as the page cache shows it,
// which a power loss may yet take apart in any way. The open must make what it
// found durable before its first repair step.
TEST_F(StoreCrashTest, AnOpenAfterACompactionKilledAnywhereSurvivesAPowerLossAnywhere) {
    const std::string folderPath = folder_;
    const struct {
        const char* what;
        State after;
        std::function<void()> writer;
    } writers[] = {
        {"an open's compaction", state0_,
         [folderPath] {
             SingleFileBucketStore store(wide(folderPath), nullptr);
             StatusChain status;
             store.open(0, status);
         }},
        {"a commit's compaction", state1_,
         [folderPath] {
             OptionLimits everyCommitCompacts(0);
             SingleFileBucketStore store(wide(folderPath), nullptr);
             StatusChain status;
             store.open(0, status);
             commit(store, {makeBucket("/a", 10), makeBucket("/c", 3)}, {"/b", "/e"}, status);
         }},
    };
    for (const auto& w : writers) {
        restore(folder_, Folder());
        makeStore();
        if (w.after == state1_) openStore();  // compacted: the commit's compaction alone runs
        const Folder before = snapshot(folder_);
        int deaths = 0;
        for (int n = 1; n < 50; ++n) {
            SCOPED_TRACE(w.what);
            if (!openAfterADeadWriterSurvivesAPowerLoss(WriterDiesThenOpenLosesPower::kAtFolderSync, n, before,
                                                        state0_, w.after, w.writer))
                break;
            ++deaths;
            if (HasFailure()) return;
        }
        EXPECT_GT(deaths, 5) << w.what;
    }
}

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

// A power loss keeps any subset of the entry changes not yet made durable by
// a folder sync, each with the contents its file had at its last sync.
TEST_F(StoreCrashTest, PowerLossModelKeepsAnySubsetOfUnsyncedEntryChanges) {
    writeFile(path("a"), Bytes{1});
    writeFile(path("b"), Bytes{2});
    writeFile(path("d"), Bytes{4});
    std::vector<Folder> images;
    {
        CrashOps ops(CrashOps::kPowerLoss, 1000, folder_);
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        const int fd = fs.open(path("c").c_str(), O_CREAT | O_WRONLY, 0666);
        fs.write(fd, "\x03", 1);
        fs.fsync(fd);
        fs.close(fd);
        fs.rename(path("b").c_str(), path("a").c_str());  // replaces a
        fs.unlink(path("d").c_str());
        EXPECT_EQ(ops.pendingEntryChanges(), 3u);
        images = ops.powerLossImages();
    }
    std::set<Folder> expected;
    for (int mask = 0; mask < 8; ++mask) {
        Folder image;
        if (mask & 1) image["c"] = Bytes{3};
        if (mask & 2) {
            image["a"] = Bytes{2};
        } else {
            image["a"] = Bytes{1};
            image["b"] = Bytes{2};
        }
        if (!(mask & 4)) image["d"] = Bytes{4};
        expected.insert(image);
    }
    EXPECT_EQ(std::set<Folder>(images.begin(), images.end()), expected);

    // A file created and renamed before any folder sync: either name alone,
    // or neither; after a folder sync only the current folder.
    restore(folder_, Folder());
    {
        CrashOps ops(CrashOps::kPowerLoss, 1000, folder_);
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        const int fd = fs.open(path("new").c_str(), O_CREAT | O_WRONLY, 0666);
        fs.write(fd, "x", 1);
        fs.fsync(fd);
        fs.close(fd);
        fs.rename(path("new").c_str(), path("moved").c_str());
        images = ops.powerLossImages();
        const std::set<Folder> renamed{Folder(), Folder{{"new", Bytes{'x'}}}, Folder{{"moved", Bytes{'x'}}}};
        EXPECT_EQ(std::set<Folder>(images.begin(), images.end()), renamed);
        const int dir = fs.open(folder_.c_str(), O_RDONLY | O_DIRECTORY, 0);
        fs.fsync(dir);
        fs.close(dir);
        EXPECT_EQ(ops.pendingEntryChanges(), 0u);
        images = ops.powerLossImages();
    }
    EXPECT_EQ(images, (std::vector<Folder>{Folder{{"moved", Bytes{'x'}}}}));

    // On top of a failing seam: a folder sync that fails makes nothing durable.
    {
        corvane_test::FaultOps faults(corvane_test::FaultOps::kSync, 1, EIO);
        PowerLossModel model(folder_);
        zemlo::dovel::osdep::FileSystemOps& fs = model;
        fs.rename(path("moved").c_str(), path("back").c_str());
        const int dir = fs.open(folder_.c_str(), O_RDONLY | O_DIRECTORY, 0);
        EXPECT_EQ(fs.fsync(dir), -1);
        fs.close(dir);
        EXPECT_TRUE(faults.fired());
        EXPECT_EQ(model.pendingEntryChanges(), 1u);
        images = model.powerLossImages();
    }
    const std::set<Folder> unsure{Folder{{"moved", Bytes{'x'}}}, Folder{{"back", Bytes{'x'}}}};
    EXPECT_EQ(std::set<Folder>(images.begin(), images.end()), unsure);
}

}  // namespace
}  // namespace store_test
