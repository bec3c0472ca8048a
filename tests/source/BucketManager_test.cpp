// Construction, store location, reset and restart of the bucket manager.
#include "BucketManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "Bucket.h"
#include "BucketCache.h"
#include "BucketUpdateCache.h"
#include "StatusCodes.h"
#include "support/BucketManagerTestAccess.h"
#include "support/ChildProcess.h"
#include "support/FaultOps.h"
#include "support/SmallTmpfs.h"
#include "support/TestSupport.h"

namespace {

using zemlo::corvane::BucketManager;
using zemlo::corvane::BucketManagerTestAccess;
using zemlo::corvane::IBucket;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
namespace fs = std::filesystem;

using ManagerPtr = SmartPtr<BucketManager>;
using corvane_test::FaultOps;

// The converted text is a temporary that lives to the end of the return statement, long enough for
// std::string to copy the characters out of c_str().
std::string AStrOf(const WStr& text) { return zemlo::dovel::AStr(text).c_str(); }

// Every file of a folder with its size.
std::map<std::string, uintmax_t> folderListing(const std::string& folder) {
    // A map sorts by file name, so two listings compare equal whatever order the directory
    // iterator yields. Entries that are not regular files count as size 0.
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
}

class BucketManagerTest : public corvane_test::TmpdirTest {
protected:
    // Ends in "/", so file names can be appended directly. Tests that need the name of the folder
    // entry itself cut off that last character.
    std::string defaultFolder() const { return tmp_.path() + "Corvane/"; }

    // The status goes both ways: a failure already in it stops the construction, and a new failure
    // is reported in it. A manager object comes back in either case, so tests can inspect one
    // whose construction failed.
    ManagerPtr open(StatusChain& status, const WStr& location = WStr()) {
        return ManagerPtr(new BucketManager(location, status));
    }
};

TEST_F(BucketManagerTest, FreshDefaultStoreGetsCommittedRootWithVersionOne) {
    StatusChain status;
    ManagerPtr manager = open(status);
    ASSERT_STATUS(status, 0);

    EXPECT_EQ(AStrOf(manager->getStoreLocation()), defaultFolder());
    struct stat info {};
    ASSERT_EQ(stat(defaultFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps only the permission bits; the file type bits also held in st_mode were
    // checked by S_ISDIR.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    SmartPtr<IBucket> root = manager->getBucket(WStr(L"/"), status);
    ASSERT_TRUE(root);
    EXPECT_STATUS(status, 0);
    EXPECT_EQ(root->getVersion(), 1u);
    EXPECT_TRUE(root->getPersistentFlag());
    EXPECT_EQ(root->getNumKeys(), 0u);
    EXPECT_TRUE(fs::exists(defaultFolder() + "registry.bin"));
}

TEST_F(BucketManagerTest, SecondConstructionCommitsNothing) {
    StatusChain status;
    // The returned pointer is a temporary that is dropped at the end of this statement, so the
    // second construction below finds the store on disk with this one's holder gone.
    open(status);
    ASSERT_STATUS(status, 0);
    const auto before = folderListing(defaultFolder());

    ManagerPtr again = open(status);
    ASSERT_STATUS(status, 0);
    // An extra commit would show up here as a new file or a changed size.
    EXPECT_EQ(folderListing(defaultFolder()), before);
    SmartPtr<IBucket> root = again->getBucket(WStr(L"/"), status);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getVersion(), 1u);
    // The root came from the store into the read cache only.
    EXPECT_TRUE(BucketManagerTestAccess::readCache(*again)->bucketExists(WStr(L"/")));
    EXPECT_EQ(BucketManagerTestAccess::pending(*again)->getNumBuckets(), 0u);
}

TEST_F(BucketManagerTest, MissingGivenLocationFailsAndCreatesNothing) {
    // Two levels are missing, "absent" and "store" inside it, so the check on "absent" also shows
    // that no parent folder was made on the way.
    const std::string missing = tmp_.path() + "absent/store/";
    StatusChain status;
    ManagerPtr manager = open(status, WStr(missing.c_str()));
    EXPECT_STATUS(status, 0xfffb336a);
    EXPECT_FALSE(fs::exists(tmp_.path() + "absent"));
    // A bad given location does not fall back to the default folder either.
    EXPECT_FALSE(fs::exists(defaultFolder()));
    EXPECT_EQ(BucketManagerTestAccess::store(*manager), nullptr);

    // Without a store every operation fails quietly.
    StatusChain later;
    Guid token;
    // A copy of the token, to show that a tryLock that fails leaves the caller's token as it was.
    const Guid before = token;
    EXPECT_FALSE(manager->tryLock(token, later));
    EXPECT_TRUE(token == before);
    EXPECT_FALSE(manager->getBucket(WStr(L"/"), later));
    EXPECT_FALSE(manager->bucketExists(WStr(L"/"), later));
    EXPECT_STATUS(later, 0);
    // Passes simply by returning: reset must cope with a manager that has no store.
    manager->reset();
}

TEST_F(BucketManagerTest, ADefaultStoreFolderAnotherUserCouldHaveMadeIsRefused) {
    const std::string folder = defaultFolder();
    // With a final "/" the system resolves a symbolic link to its target. The calls below have to
    // act on the entry itself, for example to unlink the link and not touch the folder behind it.
    const std::string bare = folder.substr(0, folder.size() - 1);  // without the final "/"
    const std::string elsewhere = tmp_.path() + "elsewhere";
    enum Kind { kOwn, kOwnGroupShared, kOthersMayWrite, kLink, kOtherOwner };
    static const struct {
        const char* what;
        Kind kind;
        mode_t mode;
        bool used;
    } cases[] = {
        {"this user's, mode 0700", kOwn, 0700, true},
        {"this user's, shared with its group (2770)", kOwnGroupShared, 02770, true},
        {"writable by others (0777)", kOthersMayWrite, 0777, false},
        {"a symbolic link to a folder of this user", kLink, 0700, false},
        {"owned by another user", kOtherOwner, 0755, false},
    };
    for (const auto& c : cases) {
        // Giving a folder to another user takes root, so this row is left out for an ordinary
        // user.
        if (c.kind == kOtherOwner && !corvane_test::runningAsRoot()) continue;  // needs root to give it away
        ::unlink(bare.c_str());
        // The unlink takes away a link left by an earlier row and fails without effect on a real
        // folder, which is then removed here together with its store. Each row thus starts with
        // neither entry present.
        fs::remove_all(bare);
        fs::remove_all(elsewhere);
        if (c.kind == kLink) {
            // The link's target is itself acceptable, owned by this user with mode 0700, so a
            // refusal can only come from the link.
            ASSERT_EQ(::mkdir(elsewhere.c_str(), c.mode), 0);
            ASSERT_EQ(::symlink(elsewhere.c_str(), bare.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(bare.c_str(), 0700), 0);
            // mkdir filters its mode through the umask: with 022, a requested 0777 would become
            // 0755 and the row would test something else. chmod sets the exact bits, the
            // set-group-ID bit of 02770 included.
            ASSERT_EQ(::chmod(bare.c_str(), c.mode), 0);
        }
        if (c.kind == kOtherOwner) {
            ASSERT_EQ(::chown(bare.c_str(), 65534, 65534), 0);
        }
        StatusChain status;
        ManagerPtr manager = open(status);
        if (c.used) {
            EXPECT_STATUS(status, 0) << c.what;
            EXPECT_TRUE(fs::exists(folder + "registry.bin")) << c.what;
        } else {
            EXPECT_STATUS(status, 0xfffb3373) << c.what;
            EXPECT_NE(status.getDetail(), nullptr) << c.what;
            EXPECT_EQ(BucketManagerTestAccess::store(*manager), nullptr) << c.what;
            // For the link row this path leads through the link, so it also shows that nothing was
            // written into the target folder.
            EXPECT_FALSE(fs::exists(folder + "registry.bin")) << c.what;
        }
    }
    ::unlink(bare.c_str());
}

// A default folder that cannot be looked at is no folder found wanting: the
// construction fails with the errno and the folder's name.
TEST_F(BucketManagerTest, ADefaultStoreFolderThatCannotBeLookedAtFailsWithTheReason) {
    // The folder is made beforehand with a mode that is accepted, which leaves the injected lstat
    // error as the only reason to fail.
    ASSERT_EQ(::mkdir(defaultFolder().c_str(), 0700), 0);
    StatusChain status;
    ManagerPtr manager;
    {
        FaultOps ops(FaultOps::kLstat, 1, EIO);
        manager = open(status);
        // Without this check the test could end up judging a construction that never reached the
        // lstat.
        ASSERT_TRUE(ops.fired());
        // The lstat has to use the name without its final "/", because with it a symbolic link
        // would be followed and go unnoticed.
        EXPECT_EQ(ops.failedCall(), "lstat " + defaultFolder().substr(0, defaultFolder().size() - 1));
    }
    EXPECT_STATUS(status, 0xfffb3373);
    const auto* chain = status.getChain();
    // The conditions run left to right and end the test on failure, so the lines below can index
    // the chain and dereference the detail.
    ASSERT_TRUE(chain != nullptr && chain->size() == 1 && (*chain)[0].detail != nullptr);
    // The chain link carries the plain errno, while the status itself carries the store's own code
    // checked above.
    EXPECT_EQ((*chain)[0].code, EIO);
    EXPECT_EQ(AStrOf(*(*chain)[0].detail), "Corvane: Input/output error");
    EXPECT_EQ(BucketManagerTestAccess::store(*manager), nullptr);
}

TEST_F(BucketManagerTest, GivenLocationIsUsedAsGiven) {
    const std::string folder = tmp_.path() + "given/";
    // A given folder must exist already; unlike the default one, it is not created by the
    // construction.
    fs::create_directory(folder);
    StatusChain status;
    ManagerPtr manager = open(status, WStr(folder.c_str()));
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(AStrOf(manager->getStoreLocation()), folder);
    EXPECT_TRUE(fs::exists(folder + "registry.bin"));
    EXPECT_FALSE(fs::exists(defaultFolder() + "registry.bin"));
}

TEST_F(BucketManagerTest, FailedIncomingStatusStopsBeforeAnything) {
    // The constant has its top bit set and exceeds the int32_t range, hence the cast: 2147500037
    // becomes -2147467259.
    StatusChain status(static_cast<int32_t>(0x80004005u));
    ManagerPtr manager = open(status);
    EXPECT_STATUS(status, 0x80004005);
    EXPECT_FALSE(fs::exists(defaultFolder()));
    // The construction stops so early that not even the read cache exists.
    EXPECT_EQ(BucketManagerTestAccess::readCache(*manager), nullptr);
}

TEST_F(BucketManagerTest, DefaultCacheLimits) {
    StatusChain status;
    ManagerPtr manager = open(status);
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(BucketManagerTestAccess::readCache(*manager)->getLimit(), 4194304u);
    // One tenth of the read cache's limit, rounded down: 4194304 / 10 = 419430.
    EXPECT_EQ(BucketManagerTestAccess::pending(*manager)->getLimit(), 419430u);
}

TEST_F(BucketManagerTest, ResetDuringTransactionDiscardsPendingChanges) {
    StatusChain status;
    ManagerPtr manager = open(status);
    Guid token;
    ASSERT_TRUE(manager->lock(token, status));
    ASSERT_TRUE(manager->beginTransaction(token, status));
    SmartPtr<IBucket> bucket = manager->createBucket(WStr(L"/x"), false, status, true);
    ASSERT_TRUE(manager->putBucket(bucket, IBucket::kReplaceAll, token, status));

    // Empties the pending changes but ends neither the transaction nor the lock. The commit below
    // therefore still succeeds with the same token, with nothing to write, and the lock still
    // names that token as its owner.
    manager->reset();
    EXPECT_EQ(BucketManagerTestAccess::pending(*manager)->getNumBuckets(), 0u);
    EXPECT_TRUE(manager->commit(token, status));
    EXPECT_STATUS(status, 0);
    EXPECT_FALSE(manager->bucketExists(WStr(L"/x"), status));
    Guid owner;
    EXPECT_TRUE(manager->queryLock(owner, status));
    EXPECT_TRUE(owner == token);
    EXPECT_TRUE(manager->unlock(token, status));
}

TEST_F(BucketManagerTest, CommitRestartAndReadBack) {
    StatusChain status;
    {
        ManagerPtr manager = open(status);
        Guid token;
        ASSERT_TRUE(manager->lock(token, status));
        ASSERT_TRUE(manager->beginTransaction(token, status));
        SmartPtr<IBucket> bucket = manager->createBucket(WStr(L"/config/net"), false, status, true);
        ASSERT_TRUE(bucket);
        bucket->storeValueAtKey(WStr(L"port"), int32_t(8080), status, true);
        bucket->storeValueAtKey(WStr(L"host"), WStr(L"controller"), status, true);
        // 0.25 has an exact binary form, so the value read back can be compared with plain
        // equality.
        bucket->storeValueAtKey(WStr(L"ratio"), 0.25, status, true);
        ASSERT_TRUE(manager->putBucket(bucket, IBucket::kReplaceAll, token, status));
        ASSERT_TRUE(manager->commit(token, status));
        ASSERT_STATUS(status, 0);
        ASSERT_TRUE(manager->unlock(token, status));
        // Pending changes of a transaction left open are never committed.
        ASSERT_TRUE(manager->lock(token, status));
        ASSERT_TRUE(manager->beginTransaction(token, status));
        SmartPtr<IBucket> dropped = manager->createBucket(WStr(L"/dropped"), false, status, true);
        ASSERT_TRUE(manager->putBucket(dropped, IBucket::kReplaceAll, token, status));
        ASSERT_TRUE(manager->unlock(token, status));
    }
    // The first manager went out of scope with the block above, so everything read from here on
    // has to come from the files and not from its caches.
    ManagerPtr manager = open(status);
    ASSERT_STATUS(status, 0);
    SmartPtr<IBucket> back = manager->getBucket(WStr(L"/config/net"), status);
    ASSERT_TRUE(back);
    // Three values were stored, but the bucket was put and committed once, so its version is 1.
    EXPECT_EQ(back->getVersion(), 1u);
    EXPECT_EQ(back->getNumKeys(), 3u);
    ASSERT_TRUE(back->getBucketValue(WStr(L"port"), status));
    EXPECT_EQ(back->getBucketValue(WStr(L"port"), status)->getInt32Value(status), 8080);
    EXPECT_TRUE(back->getBucketValue(WStr(L"host"), status)->getStringValue(status) == WStr(L"controller"));
    EXPECT_EQ(back->getBucketValue(WStr(L"ratio"), status)->getFloat64Value(status), 0.25);
    EXPECT_STATUS(status, 0);
    // Nobody created "/config": committing "/config/net" made the parents as well. Each parent
    // refers to its child by a key that is the child's full name.
    SmartPtr<IBucket> parent = manager->getBucket(WStr(L"/config"), status);
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->keyExists(WStr(L"/config/net")));
    SmartPtr<IBucket> root = manager->getBucket(WStr(L"/"), status);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->keyExists(WStr(L"/config")));
    EXPECT_FALSE(manager->bucketExists(WStr(L"/dropped"), status));
}

// What a construction on a new store leaves: either it failed, with a
// status, and the manager refuses puts saying so, or the store holds the
// root and a fresh manager reads it. Never a manager without a root that
// reports success.
void expectRootOrFailure(ManagerPtr& manager, const StatusChain& constructed, const std::string& folder,
                         const std::string& shown) {
    if (constructed.isFatal()) {
        EXPECT_EQ(BucketManagerTestAccess::store(*manager), nullptr) << shown;
        StatusChain status;
        // Built directly, since the bucket only has to be something to put. Unlike the lookups on
        // a manager without a store, which leave the status at 0, a put must set a failure.
        SmartPtr<IBucket> bucket(new zemlo::corvane::Bucket(WStr(L"/x"), true));
        EXPECT_FALSE(manager->putBucket(bucket, IBucket::kReplaceAll, Guid(), status)) << shown;
        EXPECT_TRUE(status.isFatal()) << shown << ": a refused put says why";
        return;
    }
    StatusChain status;
    EXPECT_TRUE(manager->getBucket(WStr(L"/"), status)) << shown << ": no root, yet no failure";
    // Releases the pointer and is not the manager's own reset(). The parameter is a non-const
    // reference for this, so that the caller's manager is gone before a new one opens the same
    // folder.
    manager.reset();
    ManagerPtr again(new BucketManager(WStr(folder.c_str()), status));
    EXPECT_STATUS(status, 0) << shown;
    EXPECT_TRUE(again->getBucket(WStr(L"/"), status)) << shown;
}

// One failing system call anywhere in the first construction on a new store.
TEST_F(BucketManagerTest, AFirstConstructionThatCannotCommitTheRootFails) {
    int counts[FaultOps::kKinds] = {};
    {
        const std::string folder = tmp_.path() + "counted/";
        fs::create_directory(folder);
        // Made without a fault, this one only counts. A clean construction thus tells how many
        // calls of each kind there are to fail.
        FaultOps counting;
        StatusChain status;
        ManagerPtr manager = open(status, WStr(folder.c_str()));
        ASSERT_STATUS(status, 0);
        for (int kind = 0; kind < FaultOps::kKinds; ++kind)
            counts[kind] = counting.calls(static_cast<FaultOps::Kind>(kind));
    }
    // If no writes were counted, the loop below would skip them and the test would pass without
    // trying any.
    ASSERT_GT(counts[FaultOps::kWrite], 0);
    int run = 0;
    for (const FaultOps::Kind kind : {FaultOps::kOpen, FaultOps::kWrite, FaultOps::kSync, FaultOps::kRename,
                                      FaultOps::kFstat, FaultOps::kTruncate, FaultOps::kLstat}) {
        // Counting starts at 1 and each number gets its own run: three counted writes give runs
        // that fail the first, the second and the third.
        for (int n = 1; n <= counts[kind]; ++n) {
            // A fresh folder for each run, "s1/", "s2/" and so on, keeps every construction a
            // first one.
            const std::string folder = tmp_.path() + "s" + std::to_string(++run) + "/";
            fs::create_directory(folder);
            const std::string shown = std::string(FaultOps::name(kind)) + " #" + std::to_string(n);
            StatusChain status;
            ManagerPtr manager;
            {
                // The fault lasts only for this block, so the checks afterwards run on working
                // system calls. Writes fail as on a full disk, the other kinds with an I/O error.
                FaultOps ops(kind, n, kind == FaultOps::kWrite ? ENOSPC : EIO);
                manager = open(status, WStr(folder.c_str()));
            }
            expectRootOrFailure(manager, status, folder, shown);
        }
    }
}

// A disk with room for the first marker and nothing more.
TEST_F(BucketManagerTest, AFirstConstructionOnAFullDiskFails) {
    const std::string folder = tmp_.path() + "full/";
    corvane_test::SmallTmpfs disk(folder, "size=8k");
    // Where the file system cannot be mounted, the test is skipped with the reason.
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    StatusChain status;
    ManagerPtr manager = open(status, WStr(folder.c_str()));
    // Demanded separately because the helper below would also accept a construction that succeeded
    // with a readable root.
    EXPECT_TRUE(status.isFatal()) << "the root's record does not fit, yet construction succeeded";
    expectRootOrFailure(manager, status, folder, "8 KiB tmpfs");
}

}  // namespace
