// The store beside a hostile world: its lock file removed, cut short or
// replaced by a link, its folder removed under a running writer, a child
// forked by the writer, a FIFO in place of a file, another user reading, and
// a page counter that came round again. Real processes, a real second user
// id when the tests run as root.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Digest.h"
#include "StoreChangeFeed.h"
#include "StoreLockFile.h"
#include "StoreTestSupport.h"
#include "support/ChildProcess.h"

namespace store_test {
namespace {

using corvane_test::exitWithin;
using corvane_test::runningAsRoot;
using corvane_test::Signal;
using corvane_test::spawn;
using corvane_test::spawnAsOtherUser;
using corvane_test::waitFor;
using corvane_test::kOtherUser;
using zemlo::corvane::Digest;
using zemlo::corvane::kOSError;
using zemlo::corvane::StoreChangeFeed;
using zemlo::corvane::StoreLockFile;
namespace fs = std::filesystem;

const char kLockFile[] = "registryLock";
// The group the store's folder shares with the second user.
const gid_t kSharedGroup = 4242;

// Memory shared with the children, zero at the start.
template <typename T>
class Shared {
public:
    Shared() : value_(static_cast<T*>(::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        new (value_) T();
    }
    ~Shared() { ::munmap(value_, sizeof(T)); }
    T* operator->() { return value_; }
    T& operator*() { return *value_; }

private:
    T* value_;
};

// The shared page's 32-bit word `index` (native byte order): 2 is the
// sequence counter, 4 and 5 the generation.
class PageWords {
public:
    explicit PageWords(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {
        words_ = static_cast<uint32_t*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    }
    ~PageWords() {
        ::munmap(words_, 4096);
        ::close(fd_);
    }
    uint32_t get(int index) const { return __atomic_load_n(words_ + index, __ATOMIC_SEQ_CST); }
    void set(int index, uint32_t value) { __atomic_store_n(words_ + index, value, __ATOMIC_SEQ_CST); }

private:
    int fd_;
    uint32_t* words_;
};

class StoreHostileTest : public StoreTest {
protected:
    // The store folder as a group shares it: the group's own folder (set-group-id)
    // below a folder anyone may enter.
    void shareTheFolderWithTheGroup() {
        ASSERT_EQ(::chown(tmp_.path().c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder_.c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(folder_.c_str(), 02770), 0);
    }
    std::string lockPath() const { return path(kLockFile); }
    // Every descriptor of process `pid` that leads into the store folder.
    std::vector<std::string> storeDescriptorsOf(pid_t pid) const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (target.rfind(folder_, 0) == 0) found.push_back(target);
        }
        return found;
    }
};

TEST_F(StoreHostileTest, ARemovedLockFileIsReplacedBeforeTheNextWriterLocks) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    ASSERT_EQ(::unlink(lockPath().c_str()), 0);

    // A process that opens the folder now makes a new lock file and locks it.
    Signal locked, release;
    const pid_t holder = spawnWithStore([&locked, &release](SingleFileBucketStore& own, StatusChain& status) {
        IBucketStore::Changes changes;
        if (!own.lockFolder(true, changes, status)) return 1;
        locked.raise();
        release.wait();
        commit(own, {makeBucket("/b", 2)}, {}, status);
        own.unlockFolder();
        return status.isFatal() ? 2 : 0;
    });
    ASSERT_TRUE(locked.raisedBy(holder));
    // This store's lock on the removed file would exclude nobody: it locks
    // the folder's file, which the other process holds.
    IBucketStore::Changes changes;
    EXPECT_FALSE(store->lockFolder(false, changes, status));
    EXPECT_STATUS(status, 0);
    release.raise();
    ASSERT_EQ(waitFor(holder), 0);

    commit(*store, {makeBucket("/c", 3)}, {}, status);
    EXPECT_STATUS(status, 0);
    store.reset();
    auto fresh = openStore();
    for (const auto& v : std::vector<std::pair<std::string, int32_t>>{{"/a", 1}, {"/b", 2}, {"/c", 3}})
        EXPECT_EQ(storedValue(*fresh, v.first), v.second) << v.first;
}

TEST_F(StoreHostileTest, ACommitIntoFilesTheFolderNoLongerHoldsFails) {
    static const struct {
        const char* what;
        bool removeFolder;  // else "registry.bin" is replaced by a copy
    } cases[] = {
        {"the folder removed and made again", true},
        {"registry.bin replaced by a copy of itself", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder_);
        ::mkdir(folder_.c_str(), 0700);
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        ASSERT_STATUS(status, 0) << c.what;
        if (c.removeFolder) {
            fs::remove_all(folder_);
        } else {
            fs::copy_file(path("registry.bin"), path("copy"));
            fs::rename(path("copy"), path("registry.bin"));
        }

        commit(*store, {makeBucket("/b", 2)}, {}, status);
        EXPECT_STATUS(status, kOSError) << c.what;
        // (A removed folder already fails the writer lock: its lock file is
        // gone.) Either way the status names the file.
        if (!c.removeFolder) {
            ASSERT_NE(status.getDetail(), nullptr) << c.what;
            EXPECT_EQ(narrow(*status.getDetail()).rfind("registry.bin: ", 0), 0u) << narrow(*status.getDetail());
        } else {
            const auto* chain = status.getChain();
            ASSERT_TRUE(chain != nullptr && chain->size() > 0 && (*chain)[0].detail != nullptr) << c.what;
            EXPECT_EQ(narrow(*(*chain)[0].detail), "registryLock: No such file or directory") << c.what;
        }
        status.clear();

        // The store reopens on what the folder holds now.
        if (c.removeFolder) ::mkdir(folder_.c_str(), 0700);
        commit(*store, {makeBucket("/c", 3)}, {}, status);
        EXPECT_STATUS(status, 0) << c.what;
        store.reset();
        auto fresh = openStore();
        EXPECT_EQ(storedValue(*fresh, "/a"), c.removeFolder ? -1 : 1) << c.what;
        EXPECT_EQ(storedValue(*fresh, "/b"), -1) << c.what;
        EXPECT_EQ(storedValue(*fresh, "/c"), 3) << c.what;
    }
}

TEST_F(StoreHostileTest, AChildForkedByTheHolderDoesNotKeepTheLockAfterTheHoldersDeath) {
    static const struct {
        const char* what;
        bool exec;  // the child runs a program, else it just sleeps
    } cases[] = {
        {"a forked child that sleeps", false},
        {"a forked child that runs sleep(1)", true},
    };
    auto store = openStore();
    for (const auto& c : cases) {
        Shared<std::atomic<pid_t>> grandchild;
        Signal ready;
        const bool exec = c.exec;
        const pid_t holder =
            spawnWithStore([exec, &ready, &grandchild](SingleFileBucketStore& own, StatusChain& status) {
                IBucketStore::Changes changes;
                if (!own.lockFolder(true, changes, status)) return 1;
                const pid_t child = ::fork();
                if (child == 0) {
                    // Running its own code: fork() has returned in it.
                    ::alarm(30);
                    ready.raise();
                    if (exec) ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                    for (;;) ::pause();
                }
                *grandchild = child;
                for (;;) ::pause();
            });
        ASSERT_TRUE(ready.raisedBy(holder)) << c.what;
        while (*grandchild == 0) ::usleep(1000);
        const pid_t child = *grandchild;
        if (c.exec) {
            // Once it runs the program, no descriptor of the store is left in it.
            std::string comm;
            for (int look = 0; look < 5000 && comm.rfind("sleep", 0) != 0; ++look) {
                ::usleep(1000);
                comm = readText("/proc/" + std::to_string(child) + "/comm");
            }
            EXPECT_EQ(storeDescriptorsOf(child), std::vector<std::string>{}) << c.what;
        }
        ::kill(holder, SIGKILL);
        waitFor(holder);
        ASSERT_EQ(::kill(child, 0), 0) << c.what;  // alive

        StatusChain status;
        IBucketStore::Changes changes;
        EXPECT_TRUE(store->lockFolder(false, changes, status)) << c.what;
        EXPECT_STATUS(status, 0) << c.what;
        store->unlockFolder();
        ::kill(child, SIGKILL);
    }
}

// Touches the first byte of a mapping of `path` after cutting the file to
// 0 bytes: a fault of the memory system (SIGBUS) outside any lock file.
std::atomic<void*> g_cutMapping{nullptr};

void touchACutMapping(const std::string& path) {
    writeText(path, std::string(4096, 'x'));
    const int fd = ::open(path.c_str(), O_RDWR);
    auto* bytes = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    g_cutMapping = const_cast<char*>(bytes);
    (void)!::ftruncate(fd, 0);
    bytes[0] = 'y';
}

const char kFaultChainFolder[] = "CORVANE_TEST_FAULT_CHAIN_FOLDER";

// The application's handler: 42 for the fault it expects, 43 for any other.
void exitOnBusError(int, siginfo_t* info, void*) { ::_exit(info->si_addr == g_cutMapping.load() ? 42 : 43); }

// Whether this system hands the bus error of a cut mapping to a handler at
// all (an emulator of another processor may not): without that, no handler
// can keep a process alive, and the tests of the lock file's cut page skip.
bool busErrorsReachAHandler(const std::string& path) {
    const pid_t child = spawn([&path] {
        struct sigaction own = {};
        own.sa_sigaction = exitOnBusError;
        own.sa_flags = SA_SIGINFO;
        ::sigaction(SIGBUS, &own, nullptr);
        touchACutMapping(path);
        return 3;
    });
    return waitFor(child) == 42;
}

TEST_F(StoreHostileTest, ALockFileCutShortBesideAReaderAndAWriterKillsNoProcess) {
    if (!busErrorsReachAHandler(path("probe"))) GTEST_SKIP() << "this system hands no bus error to a handler";
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/w", 0)}, {}, status);
    ASSERT_STATUS(status, 0);
    struct Progress {
        std::atomic<int> reads{0};
        std::atomic<int> commits{0};
        std::atomic<int> lastCommitted{0};
        std::atomic<bool> stop{false};
    };
    Shared<Progress> progress;
    const pid_t reader = spawnWithStore([&progress](SingleFileBucketStore& own, StatusChain& status) {
        while (!progress->stop) {
            if (storedValue(own, "/w") < 0) return 2;
            ++progress->reads;
        }
        return status.isFatal() ? 1 : 0;
    });
    const pid_t writer = spawnWithStore([&progress](SingleFileBucketStore& own, StatusChain& status) {
        for (int i = 1; !progress->stop; ++i) {
            commit(own, {makeBucket("/w", i)}, {}, status);
            if (status.isFatal()) return 3;
            progress->lastCommitted = i;
            ++progress->commits;
        }
        return 0;
    });
    // Waits until both children went on for a while.
    auto bothWentOn = [&progress, reader, writer] {
        const int reads = progress->reads + 20;
        const int commits = progress->commits + 20;
        for (int look = 0; look < 20000; ++look) {
            if (progress->reads >= reads && progress->commits >= commits) return true;
            int status = 0;
            if (::waitpid(reader, &status, WNOHANG) != 0 || ::waitpid(writer, &status, WNOHANG) != 0) return false;
            ::usleep(1000);
        }
        return false;
    };
    ASSERT_TRUE(bothWentOn());
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(::truncate(lockPath().c_str(), 0), 0);
        // This process, too, reads on through the cut.
        EXPECT_GE(storedValue(*store, "/w"), 0) << "round " << round;
        ASSERT_TRUE(bothWentOn()) << "round " << round;
    }
    progress->stop = true;
    EXPECT_EQ(waitFor(reader), 0);
    EXPECT_EQ(waitFor(writer), 0);

    EXPECT_EQ(storedValue(*store, "/w"), progress->lastCommitted.load());
    commit(*store, {makeBucket("/after", 1)}, {}, status);
    EXPECT_STATUS(status, 0);
    store.reset();
    auto fresh = openStore();
    EXPECT_EQ(storedValue(*fresh, "/w"), progress->lastCommitted.load());
    EXPECT_EQ(storedValue(*fresh, "/after"), 1);
}

TEST_F(StoreHostileTest, FaultsElsewhereGoToTheHandlerInstalledBefore) {
    const char* const chained = ::getenv(kFaultChainFolder);
    if (chained == nullptr && !busErrorsReachAHandler(path("probe")))
        GTEST_SKIP() << "this system hands no bus error to a handler";
    if (const char* where = chained) {
        // In a fresh process: a handler of the application's, then a store.
        struct sigaction own = {};
        own.sa_sigaction = exitOnBusError;
        own.sa_flags = SA_SIGINFO;
        ::sigaction(SIGBUS, &own, nullptr);
        auto store = std::make_unique<SingleFileBucketStore>(wide(where), nullptr);
        StatusChain status;
        store->open(0, status);
        if (status.isFatal()) ::_exit(1);
        // The lock file's page survives a cut; any other fault is the
        // application's.
        (void)!::truncate((std::string(where) + kLockFile).c_str(), 0);
        if (storedValue(*store, "/a") != -1) ::_exit(2);
        touchACutMapping(std::string(where) + "other");
        ::_exit(3);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string where = folder_;
    const pid_t child = spawn([&self, &where] {
        ::setenv(kFaultChainFolder, where.c_str(), 1);
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=StoreHostileTest.FaultsElsewhereGoToTheHandlerInstalledBefore",
                static_cast<char*>(nullptr));
        return 4;
    });
    EXPECT_EQ(waitFor(child), 42);

    // With no handler before, such a fault ends the process as it would have
    // (by the signal, or by a sanitizer's report of it), never going on.
    const pid_t plain = spawn([where] {
        auto store = std::make_unique<SingleFileBucketStore>(wide(where), nullptr);
        StatusChain status;
        store->open(0, status);
        touchACutMapping(where + "other");
        return 3;
    });
    const int ended = waitFor(plain);
    EXPECT_NE(ended, 3);
    EXPECT_NE(ended, 0);
}

TEST_F(StoreHostileTest, LinksAndFifosInPlaceOfTheStoresFilesAreRefused) {
    const std::string victim = tmp_.path() + "victim";
    const std::string nowhere = tmp_.path() + "nowhere";
    enum Kind { kFifo, kLinkToVictim, kDanglingLink };
    static const struct {
        const char* what;
        const char* name;
        Kind kind;
        int error;        // the errno the status keeps
        const char* why;  // the link after the code
    } cases[] = {
        {"registry.bin is a FIFO", "registry.bin", kFifo, EINVAL, "registry.bin: not a regular file"},
        {"registryLock is a FIFO", kLockFile, kFifo, EINVAL, "registryLock: not a regular file"},
        {"registry.bin links to another file", "registry.bin", kLinkToVictim, ELOOP,
         "registry.bin: a symbolic link, not followed"},
        {"registryLock links to another file", kLockFile, kLinkToVictim, ELOOP,
         "registryLock: a symbolic link, not followed"},
        {"registryLock is a dangling link", kLockFile, kDanglingLink, ELOOP,
         "registryLock: a symbolic link, not followed"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder_);
        ::mkdir(folder_.c_str(), 0700);
        ::unlink(nowhere.c_str());
        writeText(victim, "precious");
        const std::string entry = path(c.name);
        if (c.kind == kFifo) {
            ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink((c.kind == kLinkToVictim ? victim : nowhere).c_str(), entry.c_str()), 0);
        }

        // In a child, so that an open that hangs fails the test.
        const std::string why = c.why;
        const int error = c.error;
        const pid_t child = spawnWithStore([&why, error](SingleFileBucketStore&, StatusChain& status) {
            if (status.getCode() != kOSError) return 1;
            const auto* chain = status.getChain();
            if (chain == nullptr || chain->size() == 0 || (*chain)[0].detail == nullptr) return 2;
            if ((*chain)[0].code != error) return 3;
            return narrow(*(*chain)[0].detail) == why ? 0 : 4;
        });
        EXPECT_EQ(exitWithin(child, 10), 0) << c.what << " (1: not kOSError, 2: no link, 3: another errno, 4: "
                                            << "another text than \"" << c.why << "\")";
        EXPECT_EQ(readText(victim), "precious") << c.what;
        EXPECT_FALSE(exists(nowhere)) << c.what;
    }
}

TEST_F(StoreHostileTest, TheLockFileIsMadeWithTheModeOfTheOtherFiles) {
    static const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}};
    for (const auto& c : cases) {
        fs::remove_all(folder_);
        ::mkdir(folder_.c_str(), 0700);
        const mode_t before = ::umask(c.umask);
        openStore();
        ::umask(before);
        struct stat lock, store;
        ASSERT_EQ(::stat(lockPath().c_str(), &lock), 0);
        ASSERT_EQ(::stat(path("registry.bin").c_str(), &store), 0);
        EXPECT_EQ(lock.st_mode & 0777, c.mode) << "umask " << std::oct << c.umask;
        EXPECT_EQ(store.st_mode & 0777, c.mode) << "umask " << std::oct << c.umask;
    }
}

TEST_F(StoreHostileTest, AnotherUserReadsWithReadAccessAndChangesNothing) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root for a second user id";
    static const struct {
        const char* what;
        mode_t umask;
        mode_t folderMode;
        bool canWrite;  // the second user may write the files
    } cases[] = {
        {"a member of the folder's group (folder 2770, files 0664)", 002, 02770, true},
        {"any other user (folder 0755, files 0644)", 022, 0755, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder_);
        ::mkdir(folder_.c_str(), 0700);
        ASSERT_EQ(::chown(tmp_.path().c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder_.c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(folder_.c_str(), c.folderMode), 0);
        const mode_t before = ::umask(c.umask);
        {
            auto store = openStore();
            StatusChain status;
            commit(*store, {makeBucket("/a", 1)}, {}, status);
            ASSERT_STATUS(status, 0) << c.what;
        }
        ::umask(before);
        const Bytes page = readFile(lockPath());

        const std::string where = folder_;
        const bool canWrite = c.canWrite;
        const pid_t reader = spawnAsOtherUser(kSharedGroup, [where, canWrite] {
            SingleFileBucketStore store(wide(where), nullptr);
            StatusChain status;
            store.open(0, status);
            if (status.isFatal()) return 11;
            if (storedValue(store, "/a") != 1) return 12;
            if (!canWrite) {
                // A commit it cannot make is reported, never taken as done,
                // and so is the writer lock, waited for or not.
                commit(store, {makeBucket("/b", 2)}, {}, status);
                if (!status.isFatal()) return 13;
                for (const bool wait : {false, true}) {
                    StatusChain locking;
                    IBucketStore::Changes changes;
                    if (store.lockFolder(wait, changes, locking) || locking.getCode() != kOSError) return 14;
                }
            }
            return 0;
        });
        EXPECT_EQ(waitFor(reader), 0) << c.what;
        // A reader writes nothing, not even the shared page.
        EXPECT_EQ(readFile(lockPath()), page) << c.what;
        auto store = openStore();
        EXPECT_EQ(storedValue(*store, "/a"), 1) << c.what;
        EXPECT_EQ(storedValue(*store, "/b"), -1) << c.what;
    }
}

TEST_F(StoreHostileTest, AnotherUserWithoutWriteAccessReadsAFolderThatNeedsARepair) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root for a second user id";
    // Leftovers of a compaction that a writer died in: the reader can
    // neither repair them nor take the writer lock to wait for a writer.
    static const char* const leftovers[] = {"registry.bin.1", "registry.bin.2"};
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    for (const char* leftover : leftovers) {
        fs::remove_all(folder_);
        ::mkdir(folder_.c_str(), 0755);
        const mode_t before = ::umask(022);
        {
            auto store = openStore();
            StatusChain status;
            commit(*store, {makeBucket("/a", 1)}, {}, status);
            ASSERT_STATUS(status, 0);
        }
        ::umask(before);
        writeFile(path(leftover), readFile(path("registry.bin")));
        const Bytes page = readFile(lockPath());

        const std::string where = folder_;
        const pid_t reader = spawnAsOtherUser(kSharedGroup, [where] {
            SingleFileBucketStore store(wide(where), nullptr);
            StatusChain status;
            store.open(0, status);
            if (status.getCode() != zemlo::corvane::kOpenedWithoutRepair) return 11;
            return storedValue(store, "/a") == 1 ? 0 : 12;
        });
        EXPECT_EQ(waitFor(reader), 0) << leftover;
        // Nothing changed: the repair is the next writer's.
        EXPECT_EQ(readFile(lockPath()), page) << leftover;
        EXPECT_TRUE(fs::exists(path(leftover))) << leftover;
        auto store = openStore();
        EXPECT_EQ(storedValue(*store, "/a"), 1) << leftover;
        EXPECT_FALSE(fs::exists(path(leftover))) << leftover;
    }
}

TEST_F(StoreHostileTest, AGroupMemberWithAnotherUmaskCompactsWithoutTakingTheGroupsWriteAccess) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root for other user ids";
    ASSERT_NO_FATAL_FAILURE(shareTheFolderWithTheGroup());
    const mode_t before = ::umask(002);
    {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
        commit(*store, {makeBucket("/a", 2)}, {}, status);
        ASSERT_STATUS(status, 0);
    }
    ::umask(before);

    // Its open compacts the two records into a new store file.
    const std::string where = folder_;
    const pid_t reader = spawnAsOtherUser(kSharedGroup, [where] {
        ::umask(022);
        SingleFileBucketStore store(wide(where), nullptr);
        StatusChain status;
        store.open(0, status);
        return status.isNotFatal() && storedValue(store, "/a") == 2 ? 0 : 11;
    });
    ASSERT_EQ(waitFor(reader), 0);
    struct stat info;
    ASSERT_EQ(::stat(path("registry.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_EQ(info.st_mode & 0777, 0664u);

    // Another member of the group still writes.
    const pid_t writer = spawn([where] {
        const gid_t group = kSharedGroup;
        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(kOtherUser - 1) != 0) return 10;
        SingleFileBucketStore store(wide(where), nullptr);
        StatusChain status;
        store.open(0, status);
        commit(store, {makeBucket("/b", 3)}, {}, status);
        return status.isNotFatal() ? 0 : 11;
    });
    EXPECT_EQ(waitFor(writer), 0);
    auto store = openStore();
    EXPECT_EQ(storedValue(*store, "/b"), 3);
}

TEST_F(StoreHostileTest, ACommitIntoAStoreFileOpenedForReadingOnlySaysThatWriteAccessIsMissing) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root for a second user id";
    ASSERT_NO_FATAL_FAILURE(shareTheFolderWithTheGroup());
    const mode_t before = ::umask(002);
    {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
    }
    {
        auto compacted = openStore();
    }
    ::umask(before);
    // The group may write the lock file and the folder, not the store file.
    ASSERT_EQ(::chmod(path("registry.bin").c_str(), 0640), 0);
    const Bytes file = readFile(path("registry.bin"));

    const std::string where = folder_;
    const pid_t writer = spawnAsOtherUser(kSharedGroup, [where] {
        SingleFileBucketStore store(wide(where), nullptr);
        StatusChain status;
        store.open(0, status);
        if (status.isFatal() || storedValue(store, "/a") != 1) return 11;
        commit(store, {makeBucket("/b", 2)}, {}, status);
        if (status.getCode() != kOSError) return 12;
        const auto* chain = status.getChain();
        return chain != nullptr && chain->size() == 1 && (*chain)[0].code == EACCES ? 0 : 13;
    });
    EXPECT_EQ(waitFor(writer), 0);
    EXPECT_EQ(readFile(path("registry.bin")), file);
}

TEST_F(StoreHostileTest, AChildForkedUnderTheWriterLockCannotCommitUnderItsParentsLock) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    IBucketStore::Changes changes;
    ASSERT_TRUE(store->lockFolder(true, changes, status));

    // The child's store still counts its owner's lockFolder(), but the
    // writer lock is the parent's, which commits meanwhile.
    SingleFileBucketStore* inherited = store.get();
    const pid_t child = spawn([inherited] {
        StatusChain status;
        commit(*inherited, {makeBucket("/a", 3)}, {}, status);
        return status.getCode() == zemlo::corvane::kNotLockOwner ? 0 : 1;
    });
    commit(*store, {makeBucket("/a", 2)}, {}, status);
    EXPECT_STATUS(status, 0);
    store->unlockFolder();
    EXPECT_EQ(waitFor(child), 0);

    store.reset();
    auto fresh = openStore();
    EXPECT_EQ(storedValue(*fresh, "/a"), 2);
}

TEST_F(StoreHostileTest, ALockFileCutShortTwiceDoesNotShowAReaderThePageItSawBefore) {
    auto reader = openStore();
    StatusChain status;
    commit(*reader, {makeBucket("/a", 1)}, {}, status);
    ASSERT_EQ(storedValue(*reader, "/a"), 1);

    // Each writer finds the page cut away and makes the same commit on the
    // page it gives back: the same counter and generation each time, but
    // the second one's commit is news to the reader.
    const std::string where = folder_;
    for (const int value : {2, 3}) {
        ASSERT_EQ(::truncate(lockPath().c_str(), 0), 0);
        const pid_t writer = spawn([where, value] {
            SingleFileBucketStore own(wide(where), nullptr);
            StatusChain status;
            own.open(0, status);
            commit(own, {makeBucket("/a", value)}, {}, status);
            return status.isFatal() ? 1 : 0;
        });
        ASSERT_EQ(waitFor(writer), 0);
        EXPECT_EQ(storedValue(*reader, "/a"), value);
    }
}

TEST_F(StoreHostileTest, AChildForkedWhileAnotherThreadCommitsOpensTheStore) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);

    // Another process holds the writer lock, so that a thread's commit
    // waits for it while it holds what the stores of the process share.
    Signal locked, release;
    const std::string where = folder_;
    const pid_t holder = spawn([where, &locked, &release] {
        SingleFileBucketStore own(wide(where), nullptr);
        StatusChain status;
        own.open(0, status);
        IBucketStore::Changes changes;
        if (!own.lockFolder(true, changes, status)) return 1;
        locked.raise();
        release.wait();
        own.unlockFolder();
        return 0;
    });
    ASSERT_TRUE(locked.raisedBy(holder));
    std::atomic<bool> committing{false};
    std::thread writer([&] {
        StatusChain own;
        committing = true;
        commit(*store, {makeBucket("/a", 2)}, {}, own);
    });
    while (!committing) std::this_thread::yield();
    ::usleep(100000);  // the commit is waiting for the holder by now

    const pid_t child = spawn([where] {
        SingleFileBucketStore own(wide(where), nullptr);
        StatusChain status;
        own.open(0, status);
        return status.isNotFatal() && storedValue(own, "/a") == 1 ? 0 : 1;
    });
    EXPECT_EQ(waitFor(child), 0);
    release.raise();
    writer.join();
    EXPECT_EQ(waitFor(holder), 0);
    EXPECT_EQ(storedValue(*store, "/a"), 2);
}

TEST_F(StoreHostileTest, AnOpenThatFindsNothingToDoLeavesTheSharedPageAlone) {
    {
        auto store = openStore();
        StatusChain status;
        commit(*store, {makeBucket("/a", 1)}, {}, status);
    }
    const Bytes page = readFile(lockPath());
    ASSERT_EQ(waitFor(readInChild({{"/a", 1}})), 0);
    EXPECT_EQ(readFile(lockPath()), page);
}

TEST_F(StoreHostileTest, APageCounterThatCameRoundAgainIsNotTakenForTheStateSeen) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    ASSERT_EQ(storedValue(*store, "/a"), 1);
    PageWords page(lockPath());
    const uint32_t seen = page.get(2);

    ASSERT_EQ(waitFor(commitInChild({{"/a", 2}})), 0);
    // 2^31 changes later the counter is where this store last saw it; the
    // generation is not.
    page.set(2, seen);

    EXPECT_EQ(storedValue(*store, "/a"), 2);
    commit(*store, {makeBucket("/b", 3)}, {}, status);
    EXPECT_STATUS(status, 0);
    store.reset();
    auto fresh = openStore();
    EXPECT_EQ(storedValue(*fresh, "/a"), 2);
    EXPECT_EQ(storedValue(*fresh, "/b"), 3);
}

TEST_F(StoreHostileTest, AChangeFeedTellsACounterThatCameRoundAgainByTheGeneration) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    StoreChangeFeed feed(folder(), WStr(L"/a"), false);
    ASSERT_EQ(feed.start(), 0);
    PageWords page(lockPath());
    const uint32_t seen = page.get(2);

    ASSERT_EQ(waitFor(commitInChild({{"/a", 2}})), 0);
    page.set(2, seen);

    std::deque<StoreChangeFeed::Commit> commits;
    ASSERT_EQ(feed.poll(commits), 0);
    EXPECT_EQ(commits.size(), 1u);
}

// Stops the process right after it gave back the writer lock.
class StopAfterUnlock : public zemlo::dovel::osdep::FileSystemOps {
public:
    explicit StopAfterUnlock(Signal& released)
        : released_(released), previous_(zemlo::dovel::osdep::setFileSystemOps(this)) {}
    ~StopAfterUnlock() override { zemlo::dovel::osdep::setFileSystemOps(previous_); }
    int lockFile(int fd, int command, struct flock* lock) override {
        const bool unlocking = command == F_OFD_SETLK && lock->l_type == F_UNLCK;
        const int result = FileSystemOps::lockFile(fd, command, lock);
        if (unlocking) {
            released_.raise();
            for (;;) ::pause();
        }
        return result;
    }

private:
    Signal& released_;
    zemlo::dovel::osdep::FileSystemOps* previous_;
};

TEST_F(StoreHostileTest, TheWriterLockIsGivenBackOnlyAfterThePageIsPublished) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
    ASSERT_EQ(storedValue(*store, "/a"), 1);

    Signal released;
    const pid_t writer = spawnWithStore([&released](SingleFileBucketStore& own, StatusChain& status) {
        StopAfterUnlock stop(released);
        commit(own, {makeBucket("/a", 10)}, {}, status);
        return 1;  // not reached
    });
    ASSERT_TRUE(released.raisedBy(writer));

    // The lock is free at once, and the page names the one commit made.
    IBucketStore::Changes changes;
    ASSERT_TRUE(store->lockFolder(false, changes, status));
    EXPECT_FALSE(changes.all);
    ASSERT_EQ(changes.digests.size(), 1u);
    EXPECT_TRUE(changes.digests[0] == Digest(WStr(L"/a")));
    store->unlockFolder();
    EXPECT_EQ(storedValue(*store, "/a"), 10);
    ::kill(writer, SIGKILL);
    waitFor(writer);
}

}  // namespace
}  // namespace store_test
