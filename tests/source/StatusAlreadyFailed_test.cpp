// An operation called with a status that already holds a failure does
// nothing: it touches no file, returns its neutral result and leaves the
// status as it was, so that a sequence of calls can share one status and the
// first failure stays in it. Checked for every operation of the store and of
// the bucket manager that takes a status, against a seam that counts every
// file-system call.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "BucketCase.h"
#include "BucketManager.h"
#include "Digest.h"
#include "StoreTestSupport.h"
#include "support/FaultOps.h"

namespace store_test {
namespace {

using corvane_test::FaultOps;
using zemlo::corvane::BucketCase;
using zemlo::corvane::BucketManager;
using zemlo::corvane::Digest;
using zemlo::corvane::IBucketCase;
using zemlo::corvane::IBucketManager;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::Vector;

// The seam, counting the writer lock's calls too: the lock file's record
// locks, its shared page and the watch of it, which FaultOps passes through.
class LockCountingOps : public FaultOps {
public:
    int lockFile(int fd, int command, struct flock* lock) override {
        ++lockCalls;
        return FaultOps::lockFile(fd, command, lock);
    }
    void* mapShared(int fd, size_t length, bool writable, void* replacing) override {
        ++lockCalls;
        return FaultOps::mapShared(fd, length, writable, replacing);
    }
    void* mapZeros(void* replacing, size_t length) override {
        ++lockCalls;
        return FaultOps::mapZeros(replacing, length);
    }
    int unmap(void* address, size_t length) override {
        ++lockCalls;
        return FaultOps::unmap(address, length);
    }
    int watchFile(const char* path) override {
        ++lockCalls;
        return FaultOps::watchFile(path);
    }
    int allCalls() const { return totalCalls() + lockCalls.load(); }

    std::atomic<int> lockCalls{0};
};

// One operation: runs it with `status` and tells whether it returned its
// neutral result (nothing, null, false).
struct Operation {
    const char* name;
    std::function<bool(StatusChain&)> run;
};

class StatusAlreadyFailedTest : public StoreTest {
protected:
    // A status holding an earlier failure, with its detail text.
    static StatusChain earlierFailure() {
        StatusChain status;
        status.setCode(zemlo::corvane::kOSError);
        status.setDetail(WStr(L"earlier"));
        return status;
    }
    static bool isEarlierFailure(const StatusChain& status) {
        return status.getCode() == zemlo::corvane::kOSError && status.getDetail() != nullptr &&
               narrow(*status.getDetail()) == "earlier" && status.getChain() == nullptr;
    }

    // Runs each operation with an earlier failure under a counting seam.
    static void expectNothingDone(const std::vector<Operation>& operations) {
        for (const Operation& operation : operations) {
            StatusChain status = earlierFailure();
            LockCountingOps counting;
            EXPECT_TRUE(operation.run(status)) << operation.name << " returned a result";
            EXPECT_EQ(counting.allCalls(), 0) << operation.name << " touched a file";
            EXPECT_TRUE(isEarlierFailure(status))
                << operation.name << " changed the status to " << corvane_test::hexCode(status.getCode());
        }
    }

    // The calls a good status makes of `operation`, to show that the seam
    // sees what the operation does.
    static int callsWithGoodStatus(const std::function<void(StatusChain&)>& operation) {
        return countedWithGoodStatus(operation, false);
    }
    // The writer lock's calls alone.
    static int lockCallsWithGoodStatus(const std::function<void(StatusChain&)>& operation) {
        return countedWithGoodStatus(operation, true);
    }
    // "/x" with "v" = 1, committed by a manager of its own on the default
    // store folder.
    static void commitXInAnotherManager() {
        StatusChain status;
        SmartPtr<BucketManager> other(new BucketManager(WStr(), status));
        Guid token;
        other->lock(token, status);
        other->beginTransaction(token, status);
        IBucketManager::BucketPtr x = other->createBucket(WStr(L"/x"), false, status, true);
        x->storeValueAtKey(WStr(L"v"), int32_t{1}, status, true);
        other->putBucket(x, IBucket::kReplaceAll, token, status);
        other->commit(token, status);
        other->unlock(token, status);
        ASSERT_STATUS(status, 0);
    }

private:
    static int countedWithGoodStatus(const std::function<void(StatusChain&)>& operation, bool lockOnly) {
        StatusChain status;
        LockCountingOps counting;
        operation(status);
        EXPECT_STATUS(status, 0);
        return lockOnly ? counting.lockCalls.load() : counting.allCalls();
    }
};

// Another store on the folder committed after this one last looked: a good
// status would make each operation catch up (read the page, the new
// record, take the writer lock), a failed one makes none of them touch a
// file or the lock.
TEST_F(StatusAlreadyFailedTest, StoreOperationsTouchNoFileAfterAnotherStoreCommitted) {
    SingleFileBucketStore store(folder(), nullptr);
    StatusChain status;
    store.open(0, status);
    commit(store, {makeBucket("/a", 1)}, {}, status);
    ASSERT_STATUS(status, 0);
    {
        SingleFileBucketStore other(folder(), nullptr);
        other.open(0, status);
        commit(other, {makeBucket("/a", 2), makeBucket("/b", 3)}, {"/c"}, status);
        ASSERT_STATUS(status, 0);
    }
    const Bytes before = readFile(path("registry.bin"));
    const IBucket::BucketPtr a = makeBucket("/a", 4);
    IBucketStore::Changes changes;
    expectNothingDone({
        {"readBucket by name", [&](StatusChain& s) { return !store.readBucket(WStr(L"/a"), s); }},
        {"readBucket by digest", [&](StatusChain& s) { return !store.readBucket(Digest(WStr(L"/b")), s); }},
        {"bucketExists of a bucket", [&](StatusChain& s) { return !store.bucketExists(a, s); }},
        {"bucketExists by name", [&](StatusChain& s) { return !store.bucketExists(WStr(L"/b"), s); }},
        {"committedAt", [&](StatusChain& s) { return store.committedAt(Digest(WStr(L"/b")), s) == 0; }},
        {"refresh", [&](StatusChain& s) { return !store.refresh(changes, s); }},
        {"lockFolder without waiting", [&](StatusChain& s) { return !store.lockFolder(false, changes, s); }},
        {"lockFolder", [&](StatusChain& s) { return !store.lockFolder(true, changes, s); }},
        {"folderLockedElsewhere", [&](StatusChain& s) { return !store.folderLockedElsewhere(s); }},
        {"commit",
         [&](StatusChain& s) {
             commit(store, {a}, {"/b"}, s);
             return true;
         }},
        {"close",
         [&](StatusChain& s) {
             store.close(s);
             return store.isOpen();
         }},
    });
    EXPECT_EQ(readFile(path("registry.bin")), before);

    // With a good status the same store catches up, through the seam.
    EXPECT_GT(lockCallsWithGoodStatus([&](StatusChain& s) { EXPECT_FALSE(store.folderLockedElsewhere(s)); }), 0);
    EXPECT_GT(callsWithGoodStatus([&](StatusChain&) { EXPECT_EQ(storedValue(store, "/b"), 3); }), 0);
    EXPECT_EQ(storedValue(store, "/a"), 2);
    EXPECT_GT(lockCallsWithGoodStatus([&](StatusChain& s) {
                  EXPECT_TRUE(store.lockFolder(false, changes, s));
                  store.unlockFolder();
              }),
              0);
}

// The same for a manager: another manager committed, and a failed status
// makes no lock, read or transaction call reach a file or the writer lock.
TEST_F(StatusAlreadyFailedTest, ManagerOperationsTouchNoFileAfterAnotherManagerCommitted) {
    using ManagerPtr = SmartPtr<BucketManager>;
    StatusChain status;
    ManagerPtr manager(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    ASSERT_NO_FATAL_FAILURE(commitXInAnotherManager());
    Guid token = Guid::null();
    expectNothingDone({
        {"tryLock", [&](StatusChain& s) { return !manager->tryLock(token, s); }},
        {"lock", [&](StatusChain& s) { return !manager->lock(token, s); }},
        {"queryLock",
         [&](StatusChain& s) {
             Guid owner;
             return !manager->queryLock(owner, s);
         }},
        {"beginTransaction", [&](StatusChain& s) { return !manager->beginTransaction(token, s); }},
        {"commit", [&](StatusChain& s) { return !manager->commit(token, s); }},
        {"getBucket", [&](StatusChain& s) { return !manager->getBucket(WStr(L"/x"), s); }},
        {"bucketExists", [&](StatusChain& s) { return !manager->bucketExists(WStr(L"/x"), s); }},
    });
    EXPECT_TRUE(token.isNull());
    EXPECT_GT(lockCallsWithGoodStatus([&](StatusChain& s) {
                  Guid owner;
                  EXPECT_FALSE(manager->queryLock(owner, s));
              }),
              0);
    EXPECT_GT(callsWithGoodStatus([&](StatusChain& s) { EXPECT_TRUE(manager->getBucket(WStr(L"/x"), s)); }), 0);
}

TEST_F(StatusAlreadyFailedTest, StoreOperationsTouchNoFile) {
    {
        SingleFileBucketStore store(folder(), nullptr);
        StatusChain status;
        store.open(0, status);
        commit(store, {makeBucket("/a", 1)}, {}, status);
        ASSERT_STATUS(status, 0);
    }
    const Bytes before = readFile(path("registry.bin"));

    SingleFileBucketStore closed(folder(), nullptr);
    expectNothingDone({{"open", [&](StatusChain& s) {
                            closed.open(0, s);
                            return !closed.isOpen();
                        }}});

    SingleFileBucketStore store(folder(), nullptr);
    StatusChain status;
    store.open(0, status);
    ASSERT_STATUS(status, 0);
    const IBucket::BucketPtr a = makeBucket("/a", 2);
    expectNothingDone({
        {"commit",
         [&](StatusChain& s) {
             commit(store, {a, makeBucket("/b", 3)}, {"/c"}, s);
             return true;
         }},
        {"readBucket by name", [&](StatusChain& s) { return !store.readBucket(WStr(L"/a"), s); }},
        {"readBucket by digest", [&](StatusChain& s) { return !store.readBucket(Digest(WStr(L"/a")), s); }},
        {"bucketExists of a bucket", [&](StatusChain& s) { return !store.bucketExists(a, s); }},
        {"bucketExists by name", [&](StatusChain& s) { return !store.bucketExists(WStr(L"/a"), s); }},
        {"close",
         [&](StatusChain& s) {
             store.close(s);
             return store.isOpen();
         }},
    });
    EXPECT_EQ(readFile(path("registry.bin")), before);
    EXPECT_EQ(storedValue(store, "/a"), 1);
    EXPECT_EQ(storedValue(store, "/b"), -1);

    // The seam sees what the same operations do with a good status.
    EXPECT_GT(callsWithGoodStatus([&](StatusChain& s) { store.readBucket(WStr(L"/a"), s); }), 0);
    EXPECT_GT(callsWithGoodStatus([&](StatusChain& s) { commit(store, {a}, {}, s); }), 0);
    EXPECT_GT(callsWithGoodStatus([&](StatusChain& s) { closed.open(0, s); }), 0);
}

TEST_F(StatusAlreadyFailedTest, ManagerOperationsTouchNoFile) {
    using ManagerPtr = SmartPtr<BucketManager>;
    using BucketPtr = IBucketManager::BucketPtr;
    using CasePtr = IBucketManager::CasePtr;
    const std::string defaultFolder = tmp_.path() + "Corvane/";

    // A construction with a failed status opens nothing, and creates no
    // default folder.
    ManagerPtr unborn;
    expectNothingDone({{"construction", [&](StatusChain& s) {
                            unborn = ManagerPtr(new BucketManager(WStr(), s));
                            return true;
                        }}});
    EXPECT_FALSE(exists(defaultFolder));

    // "/x" committed by one manager; a second one holds it in its store only.
    ASSERT_NO_FATAL_FAILURE(commitXInAnotherManager());
    Guid token;
    StatusChain status;
    ManagerPtr manager(new BucketManager(WStr(), status));
    ASSERT_TRUE(manager->lock(token, status));
    ASSERT_TRUE(manager->beginTransaction(token, status));
    BucketPtr y = manager->createBucket(WStr(L"/y"), false, status, true);
    ASSERT_TRUE(manager->putBucket(y, IBucket::kReplaceAll, token, status));  // pending
    ASSERT_STATUS(status, 0);

    BucketPtr z = makeBucket("/z", 3);
    CasePtr buckets(new BucketCase());
    buckets->putBucket(makeBucket("/w", 4), true, status);
    Vector<WStr> names;
    names.push_back(WStr(L"/x"));
    const Digest xDigest(WStr(L"/x"));
    expectNothingDone({
        {"tryLock",
         [&](StatusChain& s) {
             Guid other;
             return !manager->tryLock(other, s);
         }},
        {"lock",
         [&](StatusChain& s) {
             Guid other;
             return !manager->lock(other, s);
         }},
        {"queryLock",
         [&](StatusChain& s) {
             Guid owner;
             return !manager->queryLock(owner, s);
         }},
        {"beginTransaction", [&](StatusChain& s) { return !manager->beginTransaction(token, s); }},
        {"commit", [&](StatusChain& s) { return !manager->commit(token, s); }},
        {"createBucket", [&](StatusChain& s) { return !manager->createBucket(s); }},
        {"createBucket by name", [&](StatusChain& s) { return !manager->createBucket(WStr(L"/x"), true, s, true); }},
        {"createBucket from a bucket", [&](StatusChain& s) { return !manager->createBucket(z, s); }},
        {"createCase", [&](StatusChain& s) { return !manager->createCase(s); }},
        {"createDigest", [&](StatusChain& s) { return !manager->createDigest(WStr(L"/x"), s); }},
        {"createBucketValue", [&](StatusChain& s) { return !manager->createBucketValue(int32_t{5}, s); }},
        {"getBucket by name", [&](StatusChain& s) { return !manager->getBucket(WStr(L"/x"), s); }},
        {"getBucket by digest", [&](StatusChain& s) { return !manager->getBucket(xDigest, s); }},
        {"getBucket by name into a collection",
         [&](StatusChain& s) {
             CasePtr into(new BucketCase());
             return !manager->getBucket(WStr(L"/x"), into, s) && !into->bucketExists(WStr(L"/x"));
         }},
        {"getBucket by digest into a collection",
         [&](StatusChain& s) {
             CasePtr into(new BucketCase());
             return !manager->getBucket(xDigest, into, s) && !into->bucketExists(WStr(L"/x"));
         }},
        {"getBucketHierarchy",
         [&](StatusChain& s) {
             CasePtr into(new BucketCase());
             return !manager->getBucketHierarchy(WStr(L"/x"), into, s) && !into->bucketExists(WStr(L"/x"));
         }},
        {"bucketExists", [&](StatusChain& s) { return !manager->bucketExists(WStr(L"/x"), s); }},
        {"putBucket", [&](StatusChain& s) { return !manager->putBucket(z, IBucket::kReplaceAll, token, s); }},
        {"putCase", [&](StatusChain& s) { return !manager->putCase(buckets, IBucket::kReplaceAll, token, s); }},
        {"deleteBucket", [&](StatusChain& s) { return !manager->deleteBucket(WStr(L"/x"), token, s); }},
        {"deleteBuckets", [&](StatusChain& s) { return !manager->deleteBuckets(names, token, s); }},
    });

    // Nothing changed: the lock is still held, "/y" still pending, "/x"
    // stored, and the seam sees what a good status does.
    Guid owner;
    EXPECT_TRUE(manager->queryLock(owner, status));
    EXPECT_TRUE(owner == token);
    EXPECT_GT(callsWithGoodStatus([&](StatusChain& s) { EXPECT_TRUE(manager->getBucket(WStr(L"/x"), s)); }), 0);
    EXPECT_GT(callsWithGoodStatus([&](StatusChain& s) { EXPECT_TRUE(manager->commit(token, s)); }), 0);
    EXPECT_TRUE(manager->bucketExists(WStr(L"/y"), status));
    EXPECT_FALSE(manager->bucketExists(WStr(L"/z"), status));
    EXPECT_STATUS(status, 0);

    // unlock is a release: it acts whatever the status, and keeps it.
    StatusChain failed = earlierFailure();
    EXPECT_TRUE(manager->unlock(token, failed));
    EXPECT_TRUE(isEarlierFailure(failed));
    EXPECT_FALSE(manager->queryLock(owner, status));
    EXPECT_STATUS(status, 0);
}

}  // namespace
}  // namespace store_test
