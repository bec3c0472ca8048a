// The callback library: loading, the two callbacks, the refusals, unloading.
//
// The fixture modules record each call as a line in the file named by
// CORVANE_CALLBACK_LOG. Most tests place the library name in the option
// table and load it into a constructed manager; the last ones go through the
// configuration file and a whole construction.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "BucketManager.h"
#include "Options.h"
#include "StatusCodes.h"
#include "support/BucketManagerTestAccess.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"

namespace zemlo {
namespace corvane {

namespace {

using dovel::Guid;
using dovel::SmartPtr;
using dovel::StatusChain;
using dovel::WStr;
using Access = BucketManagerTestAccess;

// A file that does not exist gives an empty string, as an empty file does. The tests that expect
// no callback rely on this, since the log may not have been created.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
    // load it. A handle obtained this way still counts as a reference, and without the dlclose
    // below the check itself would keep the library loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Fails every write and sync while armed, as a full or failing disk would.
class FailingWrites : public dovel::osdep::FileSystemOps {
public:
    bool armed = false;
    ssize_t write(int fd, const void* buffer, size_t count) override {
        if (armed) return fail();
        return FileSystemOps::write(fd, buffer, count);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        if (armed) return fail();
        return FileSystemOps::pwrite(fd, buffer, count, offset);
    }
    int fsync(int fd) override { return armed ? static_cast<int>(fail()) : FileSystemOps::fsync(fd); }
    int fdatasync(int fd) override { return armed ? static_cast<int>(fail()) : FileSystemOps::fdatasync(fd); }

private:
    // Reports failure the way the system calls do, with -1 and the reason in errno, so callers
    // take their ordinary error path.
    static ssize_t fail() {
        errno = EIO;
        return -1;
    }
};

class CallbacksTest : public corvane_test::TmpdirTest {
protected:
    void SetUp() override {
        TmpdirTest::SetUp();
        log_ = tmp_.path() + "callbacks.log";
        ::setenv("CORVANE_CALLBACK_LOG", log_.c_str(), 1);
        ::mkdir(libraries().c_str(), 0700);
    }
    void TearDown() override {
        // The option table is static and outlives the test, so a name left here would still be set
        // when the next test starts. configurationRead also takes a non-empty name as proof that
        // the file was read.
        Options::configEntries_[Options::kCallbackDLLName].text = WStr();
        ::unsetenv("CORVANE_CALLBACK_LOG");
        TmpdirTest::TearDown();
    }

    // Both folder paths end in a slash: names are appended directly, and the log lines are
    // compared with the store path in exactly this form.
    std::string libraries() const { return tmp_.path() + "lib/"; }
    std::string store() const { return tmp_.path() + "Corvane/"; }
    std::string log() const { return readAll(log_); }

    // A copy of the fixture `source` named `name` in the library folder.
    std::string install(const char* source, const std::string& name, mode_t mode = 0755) {
        const std::string path = libraries() + name;
        {
            // The inner block closes the copy, and so flushes it, before its mode is changed and
            // before anything tries to load it.
            std::ifstream in(source, std::ios::binary);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
        // The mode is set explicitly because a newly created file gets its mode through the umask,
        // which could drop the group or other write bits that the refusal cases need.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    SmartPtr<BucketManager> construct() {
        StatusChain status;
        SmartPtr<BucketManager> manager(new BucketManager(WStr(), status));
        EXPECT_STATUS(status, 0);
        return manager;
    }

    static void useLibrary(const std::string& name) {
        Options::configEntries_[Options::kCallbackDLLName].text = WStr(name.c_str());
    }

    // Runs a whole transaction under one lock; the token from lock is passed to the later steps.
    // The commit's outcome goes to `status` alone, while the return value covers the steps around
    // it, so a caller has to check both.
    static bool commitBucket(IBucketManager& manager, const wchar_t* name, StatusChain& status) {
        Guid token;
        StatusChain s;
        if (!manager.lock(token, s) || !manager.beginTransaction(token, s)) return false;
        IBucketManager::BucketPtr bucket = manager.createBucket(WStr(name), true, s, true);
        manager.putBucket(bucket, IBucket::kReplaceAll, token, s);
        manager.commit(token, status);
        manager.unlock(token, s);
        return s.isNotFatal();
    }

    std::string log_;
};

TEST_F(CallbacksTest, PreInitCallbackAtLoadPostCommitCallbackAfterEachCommit) {
    // No suffix in the name: ".out" is added.
    const std::string path = install(CORVANE_CALLBACK_FIXTURE, "callbacks.out");
    SmartPtr<BucketManager> manager = construct();
    useLibrary(libraries() + "callbacks");
    StatusChain status;
    ASSERT_TRUE(Access::loadCallbackLibrary(*manager, status));
    EXPECT_STATUS(status, 0);
    EXPECT_TRUE(Access::callbacksLoaded(*manager));
    // The name is set after construction, so the commit of the new store's root left no "post"
    // line; loading adds the single "pre" line.
    EXPECT_EQ(log(), "pre " + store() + "\n");

    StatusChain commitStatus;
    ASSERT_TRUE(commitBucket(*manager, L"/a", commitStatus));
    EXPECT_TRUE(commitStatus.isNotFatal());
    // The whole log is compared, which also shows that the first callback is not repeated at a
    // commit.
    EXPECT_EQ(log(), "pre " + store() + "\npost " + store() + "\n");
    ASSERT_TRUE(commitBucket(*manager, L"/b", commitStatus));
    EXPECT_EQ(log(), "pre " + store() + "\npost " + store() + "\npost " + store() + "\n");
    EXPECT_TRUE(isLoaded(path));
}

TEST_F(CallbacksTest, FailedCommitDoesNotCallPostCommitCallback) {
    install(CORVANE_CALLBACK_FIXTURE, "callbacks.so");
    SmartPtr<BucketManager> manager = construct();
    useLibrary(libraries() + "callbacks.so");
    StatusChain status;
    ASSERT_TRUE(Access::loadCallbackLibrary(*manager, status));

    FailingWrites failing;
    Guid token;
    StatusChain s;
    ASSERT_TRUE(manager->lock(token, s));
    ASSERT_TRUE(manager->beginTransaction(token, s));
    IBucketManager::BucketPtr bucket = manager->createBucket(WStr(L"/a"), true, s, true);
    manager->putBucket(bucket, IBucket::kReplaceAll, token, s);
    // The failing layer goes in only after the bucket has been put, so the commit is the step that
    // meets the errors.
    dovel::osdep::FileSystemOps* previous = dovel::osdep::setFileSystemOps(&failing);
    failing.armed = true;
    StatusChain commitStatus;
    // A failed store commit shows only in the status, and closes the
    // transaction.
    EXPECT_TRUE(manager->commit(token, commitStatus));
    failing.armed = false;
    // Restored before `failing` goes out of scope. It is declared after the manager and so
    // destroyed first, and the manager must not be left writing through a dead object.
    dovel::osdep::setFileSystemOps(previous);
    EXPECT_TRUE(commitStatus.isFatal()) << corvane_test::hexCode(commitStatus.getCode());
    StatusChain again;
    // The lock is still held with the same token, so kNoTransaction here comes from the
    // transaction being closed, not from a lost lock.
    EXPECT_FALSE(manager->commit(token, again));
    EXPECT_STATUS(again, kNoTransaction);
    manager->unlock(token, s);
    // The commit returned true, yet no "post" line was added: the callback depends on the status,
    // not on the return value.
    EXPECT_EQ(log(), "pre " + store() + "\n");
}

TEST_F(CallbacksTest, UnusableLibrariesAreRefusedBeforeLoading) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        const char* source;  // null: nothing installed
        const char* file;
        mode_t mode;
        bool foreignOwner;
        const char* configured;  // relative to the library folder unless it starts with "!"
    } cases[] = {
        {"missing file", nullptr, "", 0, false, "none.so"},
        {"writable by others", CORVANE_CALLBACK_FIXTURE, "open.so", 0757, false, "open.so"},
        {"writable by the group", CORVANE_CALLBACK_FIXTURE, "group.so", 0775, false, "group.so"},
        {"owned by another user", CORVANE_CALLBACK_FIXTURE, "foreign.so", 0755, true, "foreign.so"},
        {"a folder", nullptr, "", 0, false, "."},
        {"no folder in the name", CORVANE_CALLBACK_FIXTURE, "bare.so", 0755, false, "!bare.so"},
    };
    for (const Case& c : cases) {
        // Giving a file to another user needs root, so this case is left out for ordinary users.
        if (c.foreignOwner && !root) continue;
        std::string path;
        if (c.source != nullptr) path = install(c.source, c.file, c.mode);
        if (c.foreignOwner) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << c.what;
        }
        SmartPtr<BucketManager> manager = construct();
        // A leading "!" passes the bare name through without its folder. dlopen would look for a
        // name without a slash along the library search path, so the file installed in the library
        // folder is not what such a name points to.
        useLibrary(c.configured[0] == '!' ? std::string(c.configured + 1) : libraries() + c.configured);
        StatusChain status;
        EXPECT_FALSE(Access::loadCallbackLibrary(*manager, status)) << c.what;
        EXPECT_STATUS(status, kCallbackLibraryFailed) << c.what;
        EXPECT_FALSE(Access::callbacksLoaded(*manager)) << c.what;
        EXPECT_FALSE(Access::hasLibrary(*manager)) << c.what;
        if (!path.empty()) {
            EXPECT_FALSE(isLoaded(path)) << c.what << ": refused before loading";
        }
        // The log is shared by all the cases of this test, so a callback made in one of them would
        // also show in those after it.
        EXPECT_EQ(log(), "") << c.what;
    }
}

// The callbacks are looked up in the module itself: another loaded module
// that defines the missing one does not lend it.
TEST_F(CallbacksTest, LibraryWithOnlyThePreInitialisationCallbackIsRefused) {
    const std::string both = install(CORVANE_CALLBACK_FIXTURE, "both.so");
    // RTLD_GLOBAL puts this module's symbols in the global scope, and the dlsym check below
    // confirms that a process-wide lookup would find the callback that pre.so lacks. The module
    // stays open until the end so that this holds during the load attempt.
    void* other = dlopen(both.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(other, nullptr) << dlerror();
    ASSERT_NE(dlsym(RTLD_DEFAULT, "CorvanePostCommitCallback"), nullptr);
    const std::string path = install(CORVANE_CALLBACK_FIXTURE_PRE_ONLY, "pre.so");
    SmartPtr<BucketManager> manager = construct();
    useLibrary(libraries() + "pre.so");
    StatusChain status;
    EXPECT_FALSE(Access::loadCallbackLibrary(*manager, status));
    EXPECT_STATUS(status, kCallbackLibraryFailed);
    EXPECT_FALSE(Access::callbacksLoaded(*manager));
    EXPECT_FALSE(Access::hasLibrary(*manager));
    // The manager is still alive here, so the release comes from the refusal itself and not from
    // the manager's destruction.
    EXPECT_FALSE(isLoaded(path)) << "a refused library is released at once";
    EXPECT_EQ(log(), "");
    dlclose(other);
}

// Through the configuration file: the library is loaded during construction,
// before the store exists.
class ConfiguredCallbacksTest : public CallbacksTest {
protected:
    // Must run before the manager is constructed, since the file is read during construction. The
    // folders are made one at a time because mkdir does not create parents.
    void configure(const std::string& libraryName) {
        ::mkdir(store().c_str(), 0700);
        ::mkdir((store() + "config").c_str(), 0700);
        const std::string path = store() + "config/Corvane.ini";
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before its mode is set.
        std::ofstream(path) << "[Corvane]\nCallbackDLLName=" << libraryName << "\n";
        ::chmod(path.c_str(), 0600);
    }
    // These tests do not call useLibrary, so a name in the table after construction can only have
    // come from the file.
    bool configurationRead() const { return !Options::configEntries_[Options::kCallbackDLLName].text.empty(); }
};

TEST_F(ConfiguredCallbacksTest, ConstructionCallsBothForAFreshStore) {
    install(CORVANE_CALLBACK_FIXTURE, "callbacks.out");
    configure(libraries() + "callbacks");
    StatusChain status;
    SmartPtr<BucketManager> manager(new BucketManager(WStr(), status));
    if (!configurationRead()) GTEST_SKIP() << "the configuration file is not read in this build";
    EXPECT_STATUS(status, 0);
    // The new root's commit follows the pre-initialisation call.
    EXPECT_EQ(log(), "pre " + store() + "\npost " + store() + "\n");
}

TEST_F(ConfiguredCallbacksTest, MissingLibraryStopsConstructionBeforeTheStore) {
    configure(libraries() + "none.so");
    StatusChain status;
    SmartPtr<BucketManager> manager(new BucketManager(WStr(), status));
    if (!configurationRead()) GTEST_SKIP() << "the configuration file is not read in this build";
    EXPECT_STATUS(status, kCallbackLibraryFailed);
    struct stat info;
    // configure has already made the store folder, so its presence proves nothing; the absent
    // registry.bin shows that construction stopped before creating the store.
    EXPECT_NE(::stat((store() + "registry.bin").c_str(), &info), 0);
    StatusChain later;
    // The constructor reports failure through the status, so the caller still holds an object.
    // Calls on it must fail quietly, even for the root.
    EXPECT_FALSE(manager->bucketExists(WStr(L"/"), later));
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
