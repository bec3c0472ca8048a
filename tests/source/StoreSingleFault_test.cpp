// One failing file operation never costs committed data. A commit, a commit
// that compacts, an open that compacts and an open that repairs an
// interrupted switch are each run with the n-th call of one kind failing
// once, for every kind and every n the fault-free run reaches. The process
// carries on: the same store object must go on working (or, after a failed
// open, refuse cleanly with a status), a failed open must leave the folder as
// it found it, and a fresh open must show exactly the state before or the
// state after the operation, on which a further commit and reopen work.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PowerLossModel.h"
#include "support/FaultOps.h"

namespace store_test {
namespace {

using corvane_test::FaultOps;

// The faults tried at every call of their kind: each kind with its default
// errno, and a listing that also fails for want of memory.
struct Fault {
    FaultOps::Kind kind;
    int error;
};
const Fault kFaults[] = {
    {FaultOps::kOpen, EIO},    {FaultOps::kClose, EIO},    {FaultOps::kRead, EIO},       {FaultOps::kWrite, EIO},
    {FaultOps::kSeek, EIO},    {FaultOps::kSync, EIO},     {FaultOps::kTruncate, EIO},   {FaultOps::kFstat, EIO},
    {FaultOps::kStat, EIO},    {FaultOps::kLstat, EIO},    {FaultOps::kRename, EIO},     {FaultOps::kUnlink, EIO},
    {FaultOps::kMkdir, EIO},   {FaultOps::kRmdir, EIO},    {FaultOps::kOpenDir, EMFILE}, {FaultOps::kOpenDir, ENOMEM},
    {FaultOps::kReadDir, EIO}, {FaultOps::kCloseDir, EIO},
};

// `state` with the values of `changes` (name -> value, -1 deletes).
State with(State state, const State& changes) {
    for (const auto& change : changes) state[change.first] = change.second;
    return state;
}

// What the same store object shows when read name by name: `code` is the
// status of the first read that failed, 0 when none did.
struct Reads {
    State state;
    int32_t code = 0;
};

Reads readEvery(SingleFileBucketStore& store) {
    Reads reads;
    for (const char* name : kNames) {
        StatusChain status;
        IBucket::BucketPtr bucket = store.readBucket(wide(name), status);
        if (status.isFatal()) {
            if (reads.code == 0) reads.code = status.getCode();
            continue;
        }
        int32_t value = -1;
        if (bucket) {
            IBucket::ValuePtr stored = bucket->getBucketValue(WStr(L"v"), status);
            value = stored ? stored->getInt32Value(status) : -3;
        }
        reads.state[name] = value;
    }
    return reads;
}

class StoreSingleFaultTest : public StoreTest {
protected:
    // One operation to fault: a commit on an open store, or the store's open.
    struct Scenario {
        const char* name;
        bool faultsTheOpen;
        State before, after;
    };

    const State& state0_ = kTwoRecordState;
    const State& state1_ = kCommittedState;
    // The commit made on the same store after the fault, and the one made on a
    // fresh store after that.
    const State next_{{"/a", 100}, {"/e", 5}};
    const State further_{{"/b", 7}};

    void makeStore() { makeTwoRecordStore(folder_); }
    void openOnce() {
        SingleFileBucketStore store(folder(), nullptr);
        StatusChain status;
        store.open(0, status);
        ASSERT_STATUS(status, 0);
    }

    static void commitState(SingleFileBucketStore& store, const State& changes, StatusChain& status) {
        std::vector<IBucket::BucketPtr> puts;
        std::vector<std::string> deletes;
        for (const auto& change : changes) {
            if (change.second < 0)
                deletes.push_back(change.first);
            else
                puts.push_back(makeBucket(change.first, change.second));
        }
        commit(store, puts, deletes, status);
    }
    // The operation of `scenario` on `store` (the commit of state1_'s changes,
    // or the open).
    void runScenario(const Scenario& scenario, SingleFileBucketStore& store, StatusChain& status) {
        if (scenario.faultsTheOpen)
            store.open(0, status);
        else
            commitState(store, {{"/a", 10}, {"/c", 3}, {"/b", -1}, {"/e", -1}}, status);
    }

    // A store on the folder, opened unless the scenario faults the open.
    std::unique_ptr<SingleFileBucketStore> storeFor(const Scenario& scenario, std::vector<std::string>& problems) {
        auto store = std::make_unique<SingleFileBucketStore>(folder(), nullptr);
        if (!scenario.faultsTheOpen) {
            StatusChain status;
            store->open(0, status);
            if (status.isFatal()) problems.push_back("the store does not open before the fault: " + code(status));
        }
        return store;
    }

    static std::string code(const StatusChain& status) { return corvane_test::hexCode(status.getCode()); }
    // `text` with paths in the store folder shortened to their names, and the
    // folder itself called "the folder".
    std::string shortPaths(std::string text) const {
        const std::string folder = folder_.substr(0, folder_.size() - 1);
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
            const std::size_t end = at + folder.size();
            if (end < text.size() && text[end] == '/' && end + 1 < text.size() && text[end + 1] != ' ')
                text.erase(at, folder.size() + 1);
            else
                text.replace(at, end < text.size() && text[end] == '/' ? folder.size() + 1 : folder.size(),
                             "the folder");
        }
        return text;
    }

    // The states a fresh open may show: `states`, each with `changes`
    // committed, and without them too unless the commit of `changes` is known
    // to have succeeded.
    static std::vector<State> withCommit(const std::vector<State>& states, const State& changes, bool committed) {
        std::vector<State> result;
        for (const State& state : states) {
            result.push_back(with(state, changes));
            if (!committed) result.push_back(state);
        }
        return result;
    }
    static bool isOneOf(const State& state, const std::vector<State>& allowed) {
        for (const State& candidate : allowed)
            if (state == candidate) return true;
        return false;
    }
    static std::string fileList(const Folder& folder) {
        std::string text;
        for (const auto& file : folder) text += " " + file.first + "(" + std::to_string(file.second.size()) + ")";
        return text;
    }

    // Opens each folder a power loss may leave, but for `asItIs` (checked on
    // its own), and checks that it shows one of `allowed`; describes the
    // first that does not.
    void checkPowerLoss(const std::vector<Folder>& images, const Folder& asItIs, const std::vector<State>& allowed,
                        const std::string& when, std::vector<std::string>& problems) {
        int bad = 0;
        std::string first;
        for (const Folder& image : images) {
            if (image == asItIs) continue;
            restore(folder_, image);
            State state;
            const bool opened = readState(folder_, state);
            if (opened && isOneOf(state, allowed)) continue;
            if (bad++ == 0)
                first = "{" + fileList(image) + " } " + (opened ? "shows " + describe(state) : "does not open");
        }
        if (bad > 0)
            problems.push_back("after a power loss " + when + ", " + std::to_string(bad) + " of " +
                               std::to_string(images.size()) + " possible folders fail, e.g. " + first);
    }

    // What one faulted run left: the operation's status, what the same store
    // read and committed afterwards, the folder after the operation and at
    // the end, and the folders a power loss may leave at either time.
    struct FaultedRun {
        StatusChain status, next;
        Reads reads;
        Folder afterOperation, atEnd;
        std::vector<Folder> lossAfterOperation, lossAtEnd;
        std::string failedCall;
        std::vector<std::string> problems;
    };

    // Runs `scenario` on the folder `before` with the fault given, then the
    // reads and the next commit on the same store object with no fault left.
    // False when the store could not be set up for the operation.
    bool runFaulted(const Scenario& scenario, const Folder& before, const Fault& fault, int callNumber,
                    FaultedRun& run) {
        restore(folder_, before);
        std::unique_ptr<SingleFileBucketStore> store = storeFor(scenario, run.problems);
        if (!run.problems.empty()) return false;
        FaultOps ops(fault.kind, callNumber, fault.error);
        PowerLossModel model(folder_);
        try {
            runScenario(scenario, *store, run.status);
        } catch (...) {
            run.problems.push_back("an exception left the operation");
        }
        if (!ops.fired()) run.problems.push_back("the fault was never reached (the run differs from the counted one)");
        run.failedCall = shortPaths(ops.failedCall());
        run.afterOperation = snapshot(folder_);
        run.lossAfterOperation = model.powerLossImages();
        try {
            run.reads = readEvery(*store);
        } catch (...) {
            run.problems.push_back("an exception left a read after the fault");
        }
        try {
            commitState(*store, next_, run.next);
        } catch (...) {
            run.problems.push_back("an exception left the commit after the fault");
        }
        store.reset();
        run.atEnd = snapshot(folder_);
        run.lossAtEnd = model.powerLossImages();
        return true;
    }

    // Runs one cell of the table and checks everything afterwards; returns
    // what went wrong, empty when nothing did.
    std::vector<std::string> runCell(const Scenario& scenario, const Folder& before, const Fault& fault, int callNumber,
                                     std::string& failedCall) {
        FaultedRun run;
        const bool ran = runFaulted(scenario, before, fault, callNumber, run);
        failedCall = run.failedCall;
        std::vector<std::string>& problems = run.problems;
        if (!ran) return problems;

        const bool succeeded = run.status.isNotFatal();
        const std::string outcome =
            succeeded ? "the operation succeeded" : "the operation failed with " + code(run.status);
        std::vector<State> allowed{scenario.after};
        if (!succeeded) allowed.push_back(scenario.before);

        if (scenario.faultsTheOpen && !succeeded) {
            const std::string changes = folderChanges(before, run.afterOperation);
            if (!changes.empty()) problems.push_back(outcome + " and changed the folder:" + changes);
        }
        if (succeeded && run.reads.code != 0) {
            problems.push_back(outcome + ", then a read failed with " + corvane_test::hexCode(run.reads.code));
        } else if (run.reads.code == 0 && !isOneOf(run.reads.state, allowed)) {
            problems.push_back(outcome + ", then the store read " + describe(run.reads.state));
        }
        const bool nextCommitted = run.next.isNotFatal();
        // A store that failed to open stays closed; any other store takes the
        // next commit, reopening first if the fault left it unsure of the folder.
        if (scenario.faultsTheOpen && !succeeded) {
            if (run.next.getCode() != zemlo::corvane::kStoreNotOpen)
                problems.push_back(outcome + ", then the closed store's commit gave " + code(run.next));
        } else if (!nextCommitted) {
            problems.push_back(outcome + ", then the next commit on the same store failed with " + code(run.next));
        }

        // Should the process end right after the operation, a fresh open
        // shows one of the allowed states; so it does after a power loss
        // then, and after one following the next commit: what was reported
        // done is durable.
        restore(folder_, run.afterOperation);
        State exited;
        if (!readState(folder_, exited))
            problems.push_back(outcome + ", and the folder it left does not open:" + fileList(run.afterOperation));
        else if (!isOneOf(exited, allowed))
            problems.push_back(outcome + ", and the folder it left shows " + describe(exited));
        checkPowerLoss(run.lossAfterOperation, run.afterOperation, allowed, "right after the operation", problems);
        const std::vector<State> allowedAtEnd = withCommit(allowed, next_, nextCommitted);
        checkPowerLoss(run.lossAtEnd, run.atEnd, allowedAtEnd, "after the next commit", problems);

        // Without a power loss: a fresh open shows one of those states.
        restore(folder_, run.atEnd);
        State fresh;
        if (!readState(folder_, fresh)) {
            problems.push_back(outcome + ", then a fresh open failed; the folder holds" + fileList(run.atEnd));
            return problems;
        }
        if (!isOneOf(fresh, allowedAtEnd))
            problems.push_back(outcome + (nextCommitted ? ", the next commit succeeded" : "") +
                               ", then a fresh open shows " + describe(fresh));

        // And the folder goes on working.
        {
            SingleFileBucketStore again(folder(), nullptr);
            StatusChain further;
            again.open(0, further);
            commitState(again, further_, further);
            if (further.isFatal()) problems.push_back("a commit on a fresh store failed with " + code(further));
        }
        State last;
        if (!readState(folder_, last) || last != with(fresh, further_))
            problems.push_back("a commit on a fresh store did not reopen as committed");
        return problems;
    }

    // Counts the calls of each kind that the fault-free scenario makes, then
    // runs every cell of (fault kind x call number).
    void faultEverywhere(const Scenario& scenario, const Folder& before) {
        int counts[FaultOps::kKinds] = {};
        {
            restore(folder_, before);
            std::vector<std::string> problems;
            std::unique_ptr<SingleFileBucketStore> store = storeFor(scenario, problems);
            ASSERT_TRUE(problems.empty()) << problems[0];
            StatusChain status;
            {
                FaultOps ops;
                runScenario(scenario, *store, status);
                for (int kind = 0; kind < FaultOps::kKinds; ++kind)
                    counts[kind] = ops.calls(static_cast<FaultOps::Kind>(kind));
            }
            ASSERT_STATUS(status, 0);
            EXPECT_EQ(readEvery(*store).state, scenario.after);
        }
        // Every scenario moves files and syncs.
        EXPECT_GT(counts[FaultOps::kSync], 0);
        EXPECT_GT(counts[FaultOps::kRename], 0);

        int cells = 0, failedCells = 0;
        for (const Fault& fault : kFaults) {
            for (int n = 1; n <= counts[fault.kind]; ++n) {
                ++cells;
                std::string failedCall;
                const std::vector<std::string> problems = runCell(scenario, before, fault, n, failedCall);
                if (problems.empty()) continue;
                ++failedCells;
                std::string text;
                for (const std::string& problem : problems) text += "\n    " + problem;
                ADD_FAILURE() << scenario.name << ", " << FaultOps::name(fault.kind) << " #" << n << " fails with "
                              << std::strerror(fault.error) << " (" << failedCall << "):" << text;
            }
        }
        EXPECT_GE(cells, 5);
        RecordProperty("cells", cells);
        if (failedCells > 0)
            ADD_FAILURE() << scenario.name << ": " << failedCells << " of " << cells << " cells failed";
    }
};

TEST_F(StoreSingleFaultTest, Commit) {
    makeStore();
    openOnce();  // compacted, so that the commit alone is faulted
    faultEverywhere({"commit", false, state0_, state1_}, snapshot(folder_));
}

TEST_F(StoreSingleFaultTest, CommitThatCompacts) {
    OptionLimits limits(0);  // every commit compacts
    makeStore();
    openOnce();
    faultEverywhere({"commit that compacts", false, state0_, state1_}, snapshot(folder_));
}

TEST_F(StoreSingleFaultTest, OpenThatCompacts) {
    makeStore();  // two records: the open compacts them
    faultEverywhere({"open that compacts", true, state0_, state0_}, snapshot(folder_));
}

TEST_F(StoreSingleFaultTest, OpenThatWalksPastALaggingMarker) {
    // Both records are committed, but the marker is the new store's: the
    // open finds them by walking from the start of the file.
    makeStore();
    Folder lagging = snapshot(folder_);
    lagging.erase("commitmark.2");
    const std::string zero = "0";
    lagging["commitmark.0"] = Bytes(zero.begin(), zero.end());
    faultEverywhere({"open that walks past a lagging marker", true, state0_, state0_}, lagging);
}

TEST_F(StoreSingleFaultTest, OpenThatRepairsAnInterruptedSwitch) {
    const Folder interrupted = interruptedSwitch(folder_);
    faultEverywhere({"open that repairs a switch", true, state0_, state0_}, interrupted);
}

// The seam itself: it counts without failing, fails exactly the chosen call
// once with the chosen errno, and lets everything else through.
TEST_F(StoreSingleFaultTest, FaultOpsFailsOnlyTheChosenCall) {
    writeText(path("x"), "abc");
    {
        FaultOps counting;
        zemlo::dovel::osdep::FileSystemOps& fs = counting;
        const int fd = fs.open(path("x").c_str(), O_RDONLY, 0);
        char buffer[3];
        EXPECT_EQ(fs.read(fd, buffer, 1), 1);
        EXPECT_EQ(fs.pread(fd, buffer, 2, 1), 2);
        fs.close(fd);
        EXPECT_EQ(counting.calls(FaultOps::kOpen), 1);
        EXPECT_EQ(counting.calls(FaultOps::kRead), 2);
        EXPECT_EQ(counting.calls(FaultOps::kClose), 1);
        EXPECT_EQ(counting.totalCalls(), 4);
        EXPECT_FALSE(counting.fired());
    }
    {
        FaultOps ops(FaultOps::kRename, 2, ENOSPC);
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        EXPECT_EQ(fs.rename(path("x").c_str(), path("y").c_str()), 0);
        EXPECT_FALSE(ops.fired());
        errno = 0;
        EXPECT_EQ(fs.rename(path("y").c_str(), path("z").c_str()), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_TRUE(ops.fired());
        EXPECT_EQ(ops.failedCall(), "rename " + path("y") + " " + path("z"));
        EXPECT_TRUE(exists(path("y")));                                 // the failed call did nothing
        EXPECT_EQ(fs.rename(path("y").c_str(), path("z").c_str()), 0);  // once only
        EXPECT_EQ(ops.calls(FaultOps::kRename), 3);
    }
    {
        // A listing: openDir fails with its errno; a failing readDir returns
        // null with errno set, the end of a listing null with errno 0.
        FaultOps ops(FaultOps::kOpenDir, 1, FaultOps::defaultError(FaultOps::kOpenDir));
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        EXPECT_EQ(fs.openDir(folder_.c_str()), nullptr);
        EXPECT_EQ(errno, EMFILE);
        FaultOps::DirHandle dir = fs.openDir(folder_.c_str());
        ASSERT_NE(dir, nullptr);
        int entries = 0;
        while (fs.readDir(dir) != nullptr) ++entries;
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(entries, 3);  // ".", "..", "z"
        fs.closeDir(dir);
    }
    {
        FaultOps ops(FaultOps::kReadDir, 2, EIO);
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        FaultOps::DirHandle dir = fs.openDir(folder_.c_str());
        ASSERT_NE(dir, nullptr);
        EXPECT_NE(fs.readDir(dir), nullptr);
        EXPECT_EQ(fs.readDir(dir), nullptr);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(fs.closeDir(dir), 0);
    }
    {
        // A failing close still releases the descriptor, as Linux does.
        FaultOps ops(FaultOps::kClose, 1, EIO);
        zemlo::dovel::osdep::FileSystemOps& fs = ops;
        const int fd = fs.open(path("z").c_str(), O_RDONLY, 0);
        EXPECT_EQ(fs.close(fd), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(zemlo::dovel::osdep::setFileSystemOps(nullptr), nullptr);  // each put back what it found
    // The table of faults tries every kind.
    for (int kind = 0; kind < FaultOps::kKinds; ++kind) {
        bool tried = false;
        for (const Fault& fault : kFaults) tried = tried || fault.kind == kind;
        EXPECT_TRUE(tried) << FaultOps::name(static_cast<FaultOps::Kind>(kind));
    }
}

}  // namespace
}  // namespace store_test
