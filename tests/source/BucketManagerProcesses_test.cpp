// Several processes with managers on one store folder: writers that
// read-modify-write one counter under the registry lock, a reader beside
// them, compactions meanwhile, and the lock seen from another process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Bucket.h"
#include "BucketManager.h"
#include "Options.h"
#include "SingleFileBucketStore.h"
#include "StatusCodes.h"
#include "support/ChildProcess.h"
#include "support/ScopedOps.h"
#include "support/TestSupport.h"
#include "support/ValueBuckets.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"

namespace {

using zemlo::corvane::BucketManager;
using zemlo::corvane::IBucket;
using zemlo::corvane::IBucketValue;
using zemlo::corvane::Options;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

using ManagerPtr = SmartPtr<BucketManager>;
using BucketPtr = SmartPtr<IBucket>;

const wchar_t kCounter[] = L"/counter";

using corvane_test::spawn;
using corvane_test::waitFor;

// The counter's value; -1 when it is not stored, -2 on a failure.
int32_t counterOf(BucketManager& manager) {
    StatusChain status;
    BucketPtr bucket = manager.getBucket(WStr(kCounter), status);
    if (status.isFatal()) {
        std::fprintf(stderr, "reading the counter failed: %s\n", corvane_test::hexCode(status.getCode()).c_str());
        return -2;
    }
    if (!bucket) return -1;
    SmartPtr<IBucketValue> value = bucket->getBucketValue(WStr(L"n"), status);
    return value ? value->getInt32Value(status) : -2;
}

// Adds 1 to the counter in one locked transaction; false on any failure.
bool increment(BucketManager& manager) {
    StatusChain status;
    Guid token;
    if (!manager.lock(token, status) || !manager.beginTransaction(token, status)) return false;
    const int32_t now = counterOf(manager);
    BucketPtr bucket = manager.createBucket(WStr(kCounter), true, status, true);
    bool done = now >= 0 && bucket;
    if (done) {
        bucket->storeValueAtKey(WStr(L"n"), now + 1, status, true);
        done = manager.putBucket(bucket, IBucket::kMergeOverwrite, token, status) && manager.commit(token, status);
    }
    done = done && status.isNotFatal();
    manager.unlock(token, status);
    return done;
}

class BucketManagerProcessesTest : public corvane_test::TmpdirTest {
protected:
    ManagerPtr open() {
        StatusChain status;
        ManagerPtr manager(new BucketManager(WStr(), status));
        EXPECT_STATUS(status, 0);
        return manager;
    }
    void start() {
        ManagerPtr manager = open();
        StatusChain status;
        Guid token;
        ASSERT_TRUE(manager->lock(token, status) && manager->beginTransaction(token, status));
        BucketPtr bucket = manager->createBucket(WStr(kCounter), false, status, true);
        bucket->storeValueAtKey(WStr(L"n"), int32_t(0), status, true);
        ASSERT_TRUE(manager->putBucket(bucket, IBucket::kReplaceAll, token, status));
        ASSERT_TRUE(manager->commit(token, status));
        ASSERT_STATUS(status, 0);
        manager->unlock(token, status);
    }

    // Two writers add `each` each while a reader watches the counter; the
    // counter ends at 2 × each and the reader never sees it go down.
    void countTogether(int each) {
        start();
        std::vector<pid_t> writers;
        for (int w = 0; w < 2; ++w) {
            writers.push_back(spawn([this, each] {
                ManagerPtr manager = open();
                for (int i = 0; i < each; ++i)
                    if (!increment(*manager)) return 1;
                return 0;
            }));
        }
        const pid_t reader = spawn([this, each] {
            ManagerPtr manager = open();
            int32_t last = 0;
            while (last < 2 * each) {
                const int32_t now = counterOf(*manager);
                if (now < 0) return 2;     // the read failed
                if (now < last) return 1;  // went down
                last = now;
            }
            return 0;
        });
        for (pid_t writer : writers) EXPECT_EQ(waitFor(writer), 0);
        EXPECT_EQ(waitFor(reader), 0);
        EXPECT_EQ(counterOf(*open()), 2 * each);
    }
};

TEST_F(BucketManagerProcessesTest, TwoWritersAndAReaderCountExactly) { countTogether(500); }

TEST_F(BucketManagerProcessesTest, TwoWritersCountExactlyThroughCompactions) {
    const int32_t limit = Options::configEntries_[Options::kDiskMaxRegistryFileSizeKB].intValue;
    Options::configEntries_[Options::kDiskMaxRegistryFileSizeKB].intValue = 2;  // a compaction every few commits
    countTogether(150);
    Options::configEntries_[Options::kDiskMaxRegistryFileSizeKB].intValue = limit;
}

TEST_F(BucketManagerProcessesTest, TheRegistryLockIsSeenAndRespectedByOtherProcesses) {
    start();
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t holder = spawn([&] {
        ManagerPtr manager = open();
        StatusChain status;
        Guid token;
        if (!manager->lock(token, status)) return 1;
        char c = 'l';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);  // until told to unlock
        manager->unlock(token, status);
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        if (!manager->lock(token, status)) return 1;
        (void)!::write(toParent[1], &c, 1);
        for (;;) ::pause();  // dies holding it
    });
    char c;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ManagerPtr manager = open();
    StatusChain status;
    Guid token, seen;
    EXPECT_FALSE(manager->tryLock(token, status));
    EXPECT_TRUE(manager->queryLock(seen, status));
    EXPECT_TRUE(seen.isNull());
    EXPECT_STATUS(status, 0);

    (void)!::write(toChild[1], &c, 1);
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_FALSE(manager->queryLock(seen, status));
    ASSERT_TRUE(manager->tryLock(token, status));
    EXPECT_TRUE(manager->unlock(token, status));

    (void)!::write(toChild[1], &c, 1);
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_FALSE(manager->tryLock(token, status));
    ::kill(holder, SIGKILL);
    waitFor(holder);
    ASSERT_TRUE(manager->tryLock(token, status));
    EXPECT_TRUE(manager->unlock(token, status));
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST_F(BucketManagerProcessesTest, AWriterKilledHoldingTheLockLosesNoReportedCommit) {
    start();
    ManagerPtr survivor = open();
    int32_t expected = 0;
    for (int round = 0; round < 20; ++round) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t victim = spawn([this, &report] {
            ManagerPtr manager = open();
            for (;;) {
                if (!increment(*manager)) return 1;
                char c = '+';
                (void)!::write(report[1], &c, 1);  // this commit returned
            }
        });
        // Kill it at some moment of its loop, holding the lock or not, once
        // its first commit returned.
        char c;
        ASSERT_EQ(::read(report[0], &c, 1), 1);
        ++expected;
        struct timespec pause = {0, (round % 7) * 300000L};
        ::nanosleep(&pause, nullptr);
        ::kill(victim, SIGKILL);
        waitFor(victim);
        ::close(report[1]);
        while (::read(report[0], &c, 1) == 1) ++expected;
        ::close(report[0]);
        // The survivor goes on; every commit that returned is there (one more
        // may be, when the victim died after its commit point).
        ASSERT_TRUE(increment(*survivor)) << "round " << round;
        ++expected;
        const int32_t now = counterOf(*survivor);
        ASSERT_TRUE(now == expected || now == expected + 1) << "round " << round << ": " << now << " " << expected;
        expected = now;
    }
    EXPECT_EQ(counterOf(*open()), expected);
}

// Writes one byte to `fd` when the process first waits for a file lock.
class SignalOnLockWait : public zemlo::dovel::osdep::FileSystemOps {
public:
    explicit SignalOnLockWait(int fd) : fd_(fd) {}
    int lockFile(int fd, int command, struct flock* lock) override {
        const bool waits = command == F_OFD_SETLKW || command == F_SETLKW;
        if (waits && !signalled_.exchange(true)) {
            char c = 'w';
            (void)!::write(fd_, &c, 1);
        }
        return FileSystemOps::lockFile(fd, command, lock);
    }

private:
    int fd_;
    std::atomic<bool> signalled_{false};
};

// The first construction on a new store finds no root while another process
// holds the writer lock, and that process then commits a root with a child:
// the construction takes that root as it is, instead of committing an empty
// one over it that would cut the child off.
TEST_F(BucketManagerProcessesTest, AFirstConstructionGivesWayToARootCommittedMeanwhile) {
    const std::string folder = tmp_.path() + "store/";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const WStr location(folder.c_str());
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t writer = spawn([&] {
        using zemlo::corvane::Bucket;
        using zemlo::corvane::IBucketStore;
        zemlo::corvane::SingleFileBucketStore store(location, nullptr);
        StatusChain status;
        store.open(0, status);
        IBucketStore::Changes changes;
        if (status.isFatal() || !store.lockFolder(true, changes, status)) return 1;
        char c = 'l';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);  // until the parent waits for the lock
        BucketPtr root(new Bucket(WStr(L"/"), true));
        root->createChildBucketReference(WStr(L"c"), status, true);
        BucketPtr child(new Bucket(WStr(L"/c"), true));
        child->storeValueAtKey(WStr(L"n"), int32_t(7), status, true);
        IBucketStore::PutMap puts;
        puts[WStr(L"/")] = {root, 0u};
        puts[WStr(L"/c")] = {child, 0u};
        store.commit(puts, IBucketStore::DeleteMap(), status);
        store.unlockFolder();
        return status.isFatal() ? 2 : 0;
    });
    char c;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    StatusChain status;
    ManagerPtr manager;
    {
        SignalOnLockWait ops(toChild[1]);
        corvane_test::ScopedOps installed(&ops);
        manager = ManagerPtr(new BucketManager(location, status));
    }
    EXPECT_EQ(waitFor(writer), 0);
    ASSERT_STATUS(status, 0);
    for (ManagerPtr reader : {manager, ManagerPtr(new BucketManager(location, status))}) {
        BucketPtr root = reader->getBucket(WStr(L"/"), status);
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->keyExists(WStr(L"/c"))) << "the child's reference was cut off";
        EXPECT_TRUE(reader->getBucket(WStr(L"/c"), status));
    }
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

using corvane_test::bucketOfValues;

// Puts `bucket` in one locked transaction; the put's status.
StatusChain putOne(BucketManager& manager, BucketPtr bucket) {
    StatusChain status;
    Guid token;
    if (manager.lock(token, status) && manager.beginTransaction(token, status) &&
        manager.putBucket(bucket, IBucket::kReplaceAll, token, status))
        manager.commit(token, status);
    StatusChain unlocked;
    manager.unlock(token, unlocked);
    return status;
}

// Every process enforces the store file's limit, not only the one whose
// compaction found the file over it, and its refusal names the limit.
TEST_F(BucketManagerProcessesTest, EveryProcessRefusesPutsWhileTheStoreFileIsOverItsLimit) {
    const std::string config = tmp_.path() + "Corvane/config/";
    ASSERT_EQ(::mkdir((tmp_.path() + "Corvane").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    FILE* ini = std::fopen((config + "Corvane.ini").c_str(), "w");
    ASSERT_TRUE(ini != nullptr);
    std::fputs("[Corvane]\nDiskMaxRegistryFileSizeKB=2\n", ini);
    std::fclose(ini);

    ManagerPtr manager = open();
    for (const wchar_t* name : {L"/one", L"/two"}) ASSERT_STATUS(putOne(*manager, bucketOfValues(name, 45)), 0);
    // The compacted file is over 2 KiB: another process refuses a put.
    const pid_t refused = spawn([this] {
        ManagerPtr other = open();
        const StatusChain status = putOne(*other, bucketOfValues(L"/more", 1));
        if (status.getCode() != zemlo::corvane::kPutsForbidden || status.getDetail() == nullptr) return 1;
        const std::string detail = zemlo::dovel::AStr(*status.getDetail()).c_str();
        return detail.find("over DiskMaxRegistryFileSizeKB=2") == std::string::npos ? 2 : 0;
    });
    EXPECT_EQ(waitFor(refused), 0);
    // Another process's delete brings it below: this one takes puts again.
    const pid_t deleter = spawn([this] {
        ManagerPtr other = open();
        StatusChain status;
        Guid token;
        if (!other->lock(token, status) || !other->beginTransaction(token, status)) return 1;
        other->deleteBucket(WStr(L"/two"), token, status);
        other->commit(token, status);
        other->unlock(token, status);
        return status.isFatal() ? 2 : 0;
    });
    EXPECT_EQ(waitFor(deleter), 0);
    EXPECT_STATUS(putOne(*manager, bucketOfValues(L"/again", 1)), 0);
}

}  // namespace
