// The registry lock and the transaction states of the bucket manager, and
// two managers and concurrent readers on real threads.
#include "BucketManager.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BucketUpdateCache.h"
#include "ICorvane.h"
#include "StatusCodes.h"
#include "support/BucketManagerTestAccess.h"
#include "support/ChildProcess.h"
#include "support/StepThread.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/StringBase.h"

namespace {

using zemlo::corvane::BucketManager;
using zemlo::corvane::BucketManagerTestAccess;
using zemlo::corvane::IBucket;
using zemlo::corvane::IBucketManager;
using zemlo::corvane::ICorvane;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

using ManagerPtr = SmartPtr<BucketManager>;
using BucketPtr = SmartPtr<IBucket>;

// Long enough for any lock() that is not blocked, short enough that a lock
// that stays held fails a test instead of hanging it.
constexpr std::chrono::seconds kLockBound(5);

// Whether `m->lock` on a fresh thread returns true within kLockBound; the
// thread unlocks again at once. A thread still waiting at the bound is left
// behind with its own reference to `m`.
bool lockOnAnotherThreadWithin(SmartPtr<IBucketManager> m) {
    // Both sides hold this through a shared_ptr, so a thread still blocked after the bound can
    // write its result later without touching a dead stack frame. `done` is separate from `locked`
    // because a lock() that returns false has also ended.
    struct Attempt {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool locked = false;
    };
    auto attempt = std::make_shared<Attempt>();
    std::thread([m, attempt] {
        StatusChain status;
        Guid token;
        // A true return alone is not enough: a fatal code in the status counts as a failed attempt
        // too.
        const bool locked = m->lock(token, status) && status.isNotFatal();
        // Unlocking happens before the result is published, so a caller that sees true finds the
        // lock free again. It has to happen here, because only the thread that took the lock can
        // release it.
        if (locked) m->unlock(token, status);
        std::lock_guard<std::mutex> hold(attempt->mutex);
        attempt->done = true;
        attempt->locked = locked;
        attempt->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(attempt->mutex);
    // The predicate covers a thread that finished before the wait began, as well as spurious
    // wakeups. At the bound with `done` still false, the function returns false and the local
    // reference to `attempt` goes away, while the thread keeps its own.
    if (!attempt->ended.wait_for(hold, kLockBound, [&] { return attempt->done; })) return false;
    return attempt->locked;
}

// Whether `m->tryLock` on a fresh thread succeeds; that thread unlocks again.
bool tryLockOnAnotherThread(IBucketManager& m) {
    bool locked = false;
    // The immediate join makes the by-reference captures valid and makes `locked` readable without
    // a mutex. No time bound is used here, unlike in the helper above, since tryLock gives up
    // instead of waiting.
    std::thread([&] {
        StatusChain status;
        Guid token;
        locked = m.tryLock(token, status);
        if (locked) m.unlock(token, status);
    }).join();
    return locked;
}

// Whether another process can take the registry lock now (and gives it back).
bool tryLockInAnotherProcess() {
    const pid_t child = corvane_test::spawn([] {
        StatusChain s;
        ManagerPtr other(new BucketManager(WStr(), s));
        Guid token;
        if (!other->tryLock(token, s)) return 1;
        return other->unlock(token, s) && s.isNotFatal() ? 0 : 2;
    });
    return corvane_test::waitFor(child) == 0;
}

// Gives each test a manager on a store below the temporary folder. Tests that need a second party
// open another manager without a location, which meets this one at the same registry lock.
class BucketManagerLockingTest : public corvane_test::TmpdirTest {
protected:
    void SetUp() override {
        // The base goes first, because constructing the manager already creates its store inside
        // the temporary folder.
        TmpdirTest::SetUp();
        StatusChain status;
        manager_ = ManagerPtr(new BucketManager(WStr(), status));
        ASSERT_STATUS(status, 0);
    }
    void TearDown() override {
        // Drops the fixture's reference before the base cleans up, so the manager is not left for
        // the fixture's destructor to release afterwards.
        manager_.reset();
        TmpdirTest::TearDown();
    }

    // Puts a new bucket `name` holding `key` = `value`.
    bool put(IBucketManager& m, const Guid& token, const wchar_t* name, int32_t value, StatusChain& status) {
        BucketPtr bucket = m.createBucket(WStr(name), true, status, true);
        if (!bucket) return false;
        bucket->storeValueAtKey(WStr(L"value"), value, status, true);
        // The result is that of putBucket, so false covers a token that does not own the manager.
        // The change is only pending; the caller still has to commit it.
        return m.putBucket(bucket, IBucket::kMergeOverwrite, token, status);
    }

    ManagerPtr manager_;
};

TEST_F(BucketManagerLockingTest, UnlockedManagerReportsTheNullOwner) {
    StatusChain status;
    Guid owner;
    EXPECT_FALSE(manager_->queryLock(owner, status));
    EXPECT_TRUE(owner.isNull());
    // The null token "holds" an unlocked manager.
    EXPECT_TRUE(manager_->unlock(Guid::null(), status));
    EXPECT_STATUS(status, 0);
}

// Walks one manager through locked, in transaction, committed and unlocked. The status is cleared
// after each expected error, because calls given a failed status do nothing and the following
// checks would then fail for the wrong reason.
TEST_F(BucketManagerLockingTest, LockedAndInTransaction) {
    StatusChain status;
    Guid token;
    ASSERT_TRUE(manager_->tryLock(token, status));
    EXPECT_FALSE(token.isNull());
    Guid owner;
    EXPECT_TRUE(manager_->queryLock(owner, status));
    EXPECT_TRUE(owner == token);

    // No nesting, for anyone: the argument stays untouched, no status.
    Guid second;
    // Copied before the refused calls, so that a token written by either of them shows up in the
    // comparison.
    const Guid untouched = second;
    EXPECT_FALSE(manager_->tryLock(second, status));
    // Even the blocking variant returns at once when this same manager is already locked; waiting
    // would hang the thread on its own lock.
    EXPECT_FALSE(manager_->lock(second, status));
    EXPECT_TRUE(second == untouched);
    EXPECT_STATUS(status, 0);

    // The token is right but no transaction is open, which gives 0xfffb3362. The next call has a
    // token that is not the owner's and gives 0xfffb3368, so the two mistakes can be told apart.
    EXPECT_FALSE(manager_->commit(token, status));
    EXPECT_STATUS(status, 0xfffb3362);
    status.clear();
    EXPECT_FALSE(manager_->beginTransaction(Guid(), status));
    EXPECT_STATUS(status, 0xfffb3368);
    status.clear();

    ASSERT_TRUE(manager_->beginTransaction(token, status));
    // The refused second begin reports 0xfffb3363 and leaves the first transaction open, as the
    // put and commit below show.
    EXPECT_FALSE(manager_->beginTransaction(token, status));
    EXPECT_STATUS(status, 0xfffb3363);
    status.clear();

    // In transaction: commit keeps the lock, and a new transaction can begin.
    ASSERT_TRUE(put(*manager_, token, L"/one", 1, status));
    EXPECT_TRUE(manager_->commit(token, status));
    EXPECT_STATUS(status, 0);
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/one"), status));
    EXPECT_TRUE(manager_->queryLock(owner, status));
    // Beginning again with the same token proves that the commit closed the transaction but kept
    // the lock. This transaction stays open so that the unlock below has a change to discard.
    EXPECT_TRUE(manager_->beginTransaction(token, status));

    // unlock(token) drops the changes and releases the lock.
    ASSERT_TRUE(put(*manager_, token, L"/two", 2, status));
    EXPECT_TRUE(manager_->unlock(token, status));
    EXPECT_FALSE(manager_->queryLock(owner, status));
    // Looks into the pending cache directly: it is emptied by the unlock itself, not by some later
    // beginTransaction.
    EXPECT_EQ(BucketManagerTestAccess::pending(*manager_)->getNumBuckets(), 0u);

    // The stale token opens and commits nothing.
    EXPECT_FALSE(manager_->beginTransaction(token, status));
    EXPECT_STATUS(status, 0xfffb3368);
    status.clear();
    // No transaction is open either, yet the code is 0xfffb3368 and not 0xfffb3362, so a wrong
    // token is reported ahead of a missing transaction.
    EXPECT_FALSE(manager_->commit(token, status));
    EXPECT_STATUS(status, 0xfffb3368);
    status.clear();
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/two"), status));
}

TEST_F(BucketManagerLockingTest, UnlockWithAnotherTokenChangesNothing) {
    StatusChain status;
    Guid token;
    ASSERT_TRUE(manager_->lock(token, status));
    ASSERT_TRUE(manager_->beginTransaction(token, status));
    ASSERT_TRUE(put(*manager_, token, L"/kept", 7, status));

    // A token that does not match is refused through the return value alone. The status stays 0,
    // so a caller that looks only at the status would miss the refusal.
    EXPECT_FALSE(manager_->unlock(Guid(), status));
    EXPECT_FALSE(manager_->unlock(Guid::null(), status));
    EXPECT_STATUS(status, 0);

    // Still locked, the transaction still open with its change.
    Guid owner;
    EXPECT_TRUE(manager_->queryLock(owner, status));
    EXPECT_TRUE(owner == token);
    // Used as a probe: 0xfffb3363 can only come back while the earlier transaction is still open.
    EXPECT_FALSE(manager_->beginTransaction(token, status));
    EXPECT_STATUS(status, 0xfffb3363);
    status.clear();
    // The commit making /kept visible shows that the refused unlocks also left the pending change
    // in place.
    EXPECT_TRUE(manager_->commit(token, status));
    EXPECT_STATUS(status, 0);
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/kept"), status));
    EXPECT_TRUE(manager_->unlock(token, status));
}

TEST_F(BucketManagerLockingTest, UnlockedWithTransaction) {
    StatusChain status;
    const Guid none = Guid::null();
    // An unlocked manager has the null owner, so the null token passes the ownership check and can
    // open a transaction without any lock.
    ASSERT_TRUE(manager_->beginTransaction(none, status));
    // Puts need a real token, so the transaction collects nothing.
    EXPECT_FALSE(put(*manager_, none, L"/nobody", 1, status));
    EXPECT_STATUS(status, 0xfffb3368);
    status.clear();
    EXPECT_TRUE(manager_->commit(none, status));
    EXPECT_STATUS(status, 0);

    // unlock(null) leaves it; a lock taken meanwhile finds it open.
    ASSERT_TRUE(manager_->beginTransaction(none, status));
    EXPECT_TRUE(manager_->unlock(none, status));
    // unlock(null) returned true and ended the transaction although there was no lock to release,
    // so commit now finds none open and gives 0xfffb3362.
    EXPECT_FALSE(manager_->commit(none, status));
    EXPECT_STATUS(status, 0xfffb3362);
    status.clear();

    // Begins before the lock is taken. The transaction belongs to the manager and not to a token,
    // so it carries over to whoever locks next.
    ASSERT_TRUE(manager_->beginTransaction(none, status));
    Guid token;
    ASSERT_TRUE(manager_->tryLock(token, status));
    EXPECT_FALSE(manager_->beginTransaction(token, status));
    EXPECT_STATUS(status, 0xfffb3363);
    status.clear();
    // The same kind of put that failed under the null token works now, in the transaction opened
    // before the lock, because `token` is a real owner.
    EXPECT_TRUE(put(*manager_, token, L"/late", 1, status));
    EXPECT_TRUE(manager_->commit(token, status));
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/late"), status));
    EXPECT_TRUE(manager_->unlock(token, status));
}

TEST_F(BucketManagerLockingTest, FailedStatusDoesNothing) {
    StatusChain failed(static_cast<int32_t>(0x80004005u));
    Guid token;
    const Guid before = token;
    EXPECT_FALSE(manager_->tryLock(token, failed));
    EXPECT_FALSE(manager_->lock(token, failed));
    EXPECT_FALSE(manager_->beginTransaction(Guid::null(), failed));
    EXPECT_TRUE(token == before);
    // The incoming code must come out unchanged, so the first failure in a chain of calls is the
    // one the caller sees.
    EXPECT_STATUS(failed, 0x80004005);
    // A separate status without an error, so that the false from queryLock speaks for the lock
    // state and not for the failure passed in above.
    StatusChain status;
    Guid owner;
    EXPECT_FALSE(manager_->queryLock(owner, status));
}

// The README's sequence, in which one call fails and the others share its
// status, still gives the lock back at its unlock: unlock is a release, which
// acts whatever the status holds and keeps the first failure. Another
// process can take the lock afterwards.
TEST_F(BucketManagerLockingTest, UnlockWithAFailedStatusReleasesTheLock) {
    StatusChain status;
    Guid owner;
    ASSERT_TRUE(manager_->lock(owner, status));
    manager_->beginTransaction(owner, status);
    BucketPtr bucket = manager_->createBucket(WStr(L"/example/settings"), true, status, true);
    ASSERT_TRUE(bucket);
    bucket->storeValueAtKey(WStr(), int32_t(1450), status, true);  // an empty key fails
    ASSERT_STATUS(status, 0xfffb3369);
    manager_->putBucket(bucket, IBucket::kMergeOverwrite, owner, status);
    manager_->commit(owner, status);
    EXPECT_TRUE(manager_->unlock(owner, status));
    EXPECT_STATUS(status, 0xfffb3369);

    StatusChain fresh;
    Guid after;
    EXPECT_FALSE(manager_->queryLock(after, fresh));
    EXPECT_TRUE(after.isNull());
    EXPECT_STATUS(fresh, 0);
    EXPECT_TRUE(tryLockInAnotherProcess());
    EXPECT_TRUE(tryLockOnAnotherThread(*manager_));
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/example/settings"), fresh));
}

TEST_F(BucketManagerLockingTest, TwoManagersExcludeEachOther) {
    // Two managers from two initialize calls of the library object.
    StatusChain status;
    SmartPtr<ICorvane> library(zemlo::corvane::publicInterface::GetInterface(1, status));
    // Both managers get the same location and so share one store and one registry lock, while each
    // keeps its own owner token and transaction.
    SmartPtr<IBucketManager> holder = library->initialize(WStr(), status);
    SmartPtr<IBucketManager> other = library->initialize(WStr(), status);
    ASSERT_STATUS(status, 0);
    Guid token;
    ASSERT_TRUE(holder->lock(token, status));

    // The two atomics are polled while the contender runs. The plain bools rely on order:
    // `tryResult` is written before `tried` is set and read only after that is seen, and
    // `committed` is read only after the join.
    std::atomic<bool> tried{false};
    std::atomic<bool> acquired{false};
    bool tryResult = true;
    bool committed = false;
    std::thread contender([&] {
        StatusChain threadStatus;
        Guid theirs;
        // tryLock has to come back refused while `holder` has the lock; the lock() after it then
        // waits for the same lock. Trying both shows the two behaviours against one owner.
        tryResult = other->tryLock(theirs, threadStatus);
        tried = true;
        if (!other->lock(theirs, threadStatus)) return;
        acquired = true;
        if (!other->beginTransaction(theirs, threadStatus)) return;
        BucketPtr bucket = other->createBucket(WStr(L"/second"), false, threadStatus, true);
        committed = other->putBucket(bucket, IBucket::kReplaceAll, theirs, threadStatus) &&
                    other->commit(theirs, threadStatus) && threadStatus.isNotFatal();
        // Has to run on this thread, which took the lock. The result was already stored in
        // `committed`, so the unlock does not affect it.
        other->unlock(theirs, threadStatus);
    });
    while (!tried) std::this_thread::yield();
    EXPECT_FALSE(tryResult);
    // The contender is now in lock(), waiting for the named mutex.
    BucketManager& waiter = static_cast<BucketManager&>(*other);
    while (!BucketManagerTestAccess::waiting(waiter) && !acquired) std::this_thread::yield();
    // The waiting manager stays usable for the holder meanwhile.
    Guid seen;
    // Another manager has the registry lock, yet this one reports false and the null owner, since
    // its own lock() has not succeeded. The call also returns at once although another thread is
    // waiting inside this manager.
    EXPECT_FALSE(other->queryLock(seen, status));
    EXPECT_TRUE(seen.isNull());
    ASSERT_TRUE(holder->beginTransaction(token, status));
    ASSERT_TRUE(put(*holder, token, L"/first", 1, status));
    ASSERT_TRUE(holder->commit(token, status));
    // A whole transaction has gone by and the contender is still waiting: commit does not give up
    // the registry lock, only unlock does.
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(holder->unlock(token, status));
    // The join must follow the unlock above, or it would wait for a thread that is itself waiting
    // for this one.
    contender.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(committed);
}

TEST_F(BucketManagerLockingTest, ReadersSeeWholeCommittedBuckets) {
    // Every commit writes one generation number to all 16 keys. A reader that finds another key
    // count or two different numbers in one bucket has seen a half-made state.
    constexpr int32_t kKeys = 16;
    constexpr int32_t kCommits = 60;
    StatusChain status;
    Guid token;
    // Held by this thread for the whole test. The readers pass no token and take no lock, so they
    // run beside the commits.
    ASSERT_TRUE(manager_->lock(token, status));

    auto commitGeneration = [&](int32_t generation, StatusChain& s) {
        if (!manager_->beginTransaction(token, s)) return false;
        BucketPtr bucket = manager_->createBucket(WStr(L"/shared"), true, s, true);
        if (!bucket) return false;
        for (int32_t k = 0; k < kKeys; ++k) {
            WStr key(L"k");
            // Makes the keys "ka" for k = 0 up to "kp" for k = 15.
            key += static_cast<wchar_t>(L'a' + k);
            bucket->storeValueAtKey(key, generation, s, true);
        }
        return manager_->putBucket(bucket, IBucket::kReplaceAll, token, s) && manager_->commit(token, s);
    };
    // Generation 0 must be in place before the readers start, because a missing bucket counts as
    // torn.
    ASSERT_TRUE(commitGeneration(0, status));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // Lower than generation 0, so the first successful read cannot count as going
            // backwards.
            int32_t last = -1;
            while (!done) {
                StatusChain s;
                BucketPtr seen = manager_->getBucket(WStr(L"/shared"), s);
                // The null check comes first, as getNumKeys needs a bucket. The `continue` leaves
                // `last` as it was, so a bad read does not disturb the order check of the next
                // one.
                if (!seen || seen->getNumKeys() != static_cast<uint32_t>(kKeys)) {
                    ++torn;
                    continue;
                }
                WStr key;
                SmartPtr<zemlo::corvane::IBucketValue> value;
                int32_t handle = seen->allocateIteratorHandle();
                // -2 stands for "no value read yet" and lies outside the generations 0 to 60. If
                // the walk yielded nothing, `first` would stay -2, fall below `last` and be
                // counted as backwards.
                int32_t first = -2;
                bool more = seen->getFirst(key, value, handle, s);
                while (more) {
                    const int32_t v = value->getInt32Value(s);
                    if (first == -2) first = v;
                    // Compares with the first value of this walk: 7, 7, 8 adds one to `torn`.
                    if (v != first) ++torn;
                    more = seen->getNext(key, value, handle, s);
                }
                seen->freeIteratorHandle(handle);
                // Equal is fine, since a reader may see one generation several times between
                // commits. Reading 4 after 4 passes, 3 after 4 counts.
                if (first < last) ++backwards;
                last = first;
            }
        });
    }
    bool allCommitted = true;
    for (int32_t g = 1; g <= kCommits && allCommitted; ++g) allCommitted = commitGeneration(g, status);
    // Set even when a commit failed and ended the loop early; without it the readers would never
    // leave their loops and the joins would hang.
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(allCommitted);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_TRUE(status.isNotFatal()) << corvane_test::hexCode(status.getCode());
    EXPECT_TRUE(manager_->unlock(token, status));
}

TEST_F(BucketManagerLockingTest, ReleasingALockedManagerReleasesTheRegistryLock) {
    StatusChain status;
    ManagerPtr holder(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    Guid token;
    ASSERT_TRUE(holder->lock(token, status));
    ASSERT_TRUE(holder->beginTransaction(token, status));
    ASSERT_TRUE(put(*holder, token, L"/dropped", 1, status));
    // Nothing calls unlock here. Dropping the manager has to discard the open transaction and free
    // the registry lock by itself.
    holder.reset();  // the last reference, on the locking thread

    // Asks through the fixture's manager on another thread, and within a bound, so a lock left
    // behind fails the test instead of blocking it.
    EXPECT_TRUE(lockOnAnotherThreadWithin(manager_));
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/dropped"), status));  // discarded, not committed
    EXPECT_STATUS(status, 0);
}

// Only the locking thread can release the registry lock: a manager released
// elsewhere leaves it to that thread's next use of the lock.
TEST_F(BucketManagerLockingTest, ReleasedOnAnotherThreadTheLockingThreadReleasesIt) {
    StatusChain status;
    ManagerPtr holder(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    // Both steps must run on one thread, since the registry lock belongs to the thread that took
    // it. The checks between them rely on run() having finished its step.
    corvane_test::StepThread locker;
    bool locked = false;
    locker.run([&] {
        StatusChain s;
        Guid token;
        locked = holder->lock(token, s);
    });
    ASSERT_TRUE(locked);
    holder.reset();  // the last reference, not on the locking thread
    // The manager is gone, but its lock is still held by the locker thread, so a fresh thread is
    // refused.
    EXPECT_FALSE(tryLockOnAnotherThread(*manager_));

    bool again = false;
    locker.run([&] {
        StatusChain s;
        Guid token;
        // Goes through a different manager, on the thread that still has the lock. This use clears
        // the leftover hold and then takes and releases the lock normally.
        again = manager_->lock(token, s) && manager_->unlock(token, s);
    });
    EXPECT_TRUE(again);
    // A hold left over from the first manager would keep the lock taken after the unlock above,
    // and this would run into the bound.
    EXPECT_TRUE(lockOnAnotherThreadWithin(manager_));
}

// ... or to its end.
TEST_F(BucketManagerLockingTest, ReleasedOnAnotherThreadTheLockIsFreeWhenTheLockerEnds) {
    StatusChain status;
    ManagerPtr holder(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    bool locked = false;
    {
        corvane_test::StepThread locker;
        locker.run([&] {
            StatusChain s;
            Guid token;
            locked = holder->lock(token, s);
        });
        ASSERT_TRUE(locked);
        // The thread is still alive when the manager goes, so the release really happens on the
        // wrong thread. The lock becomes free only when `locker` ends at the closing brace.
        holder.reset();
    }
    EXPECT_TRUE(lockOnAnotherThreadWithin(manager_));
}

TEST_F(BucketManagerLockingTest, UnlockFromAnotherThreadChangesNothing) {
    StatusChain status;
    // A second manager on the same store is needed to test the registry lock itself, because
    // `manager_` refuses any second lock from its own state.
    ManagerPtr other(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    Guid token;
    ASSERT_TRUE(manager_->lock(token, status));
    ASSERT_TRUE(manager_->beginTransaction(token, status));
    ASSERT_TRUE(put(*manager_, token, L"/kept", 7, status));

    bool unlocked = true;
    StatusChain threadStatus;
    // The token is the right one, so only the calling thread can be the reason for the refusal.
    // `unlocked` starts as true so that the refusal has to be written.
    std::thread([&] { unlocked = manager_->unlock(token, threadStatus); }).join();
    EXPECT_FALSE(unlocked);
    EXPECT_STATUS(threadStatus, 0);

    // Still locked, in both levels, the transaction still open with its change.
    Guid owner;
    EXPECT_TRUE(manager_->queryLock(owner, status));
    EXPECT_TRUE(owner == token);
    // Covers the registry level, after queryLock has covered the manager's own owner. Both must
    // survive, or another manager could write while this transaction is open.
    EXPECT_FALSE(tryLockOnAnotherThread(*other));
    EXPECT_FALSE(manager_->beginTransaction(token, status));
    EXPECT_STATUS(status, 0xfffb3363);
    status.clear();
    EXPECT_TRUE(manager_->commit(token, status));
    EXPECT_STATUS(status, 0);
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/kept"), status));

    // The same token works on the thread that took the lock, so the refused attempt did not use it
    // up.
    EXPECT_TRUE(manager_->unlock(token, status));
    EXPECT_TRUE(lockOnAnotherThreadWithin(other));
}

}  // namespace

namespace {

// A manager locked on a thread that has ended, holding the lock, with the
// transaction it opened and "/left" pending.
ManagerPtr lockedByAnEndedThread(Guid& token) {
    StatusChain status;
    ManagerPtr holder(new BucketManager(WStr(), status));
    EXPECT_STATUS(status, 0);
    std::thread([&] {
        StatusChain s;
        ASSERT_TRUE(holder->tryLock(token, s));  // free: nothing to wait for
        EXPECT_TRUE(holder->beginTransaction(token, s));
        BucketPtr bucket = holder->createBucket(WStr(L"/left"), true, s, true);
        bucket->storeValueAtKey(WStr(L"value"), int32_t(1), s, true);
        EXPECT_TRUE(holder->putBucket(bucket, IBucket::kMergeOverwrite, token, s));
        EXPECT_STATUS(s, 0);
    }).join();
    return holder;
}

}  // namespace

// A locking thread that ends without unlocking leaves the lock to be taken
// over, not waited for: unlock with its token works on any thread, lock and
// tryLock take it with a remark, and releasing the manager frees it. What it
// left uncommitted is dropped, and other threads and processes can lock.
TEST_F(BucketManagerLockingTest, ALockLeftByAnEndedThreadIsTakenOver) {
    if (!zemlo::dovel::osdep::MutexImpl::endedHoldersDetected())
        GTEST_SKIP() << "the system does not report ended holders here";
    struct Case {
        const char* name;
        std::function<void(ManagerPtr&, const Guid&)> act;
    };
    // The lock and tryLock of the ended holder's manager, which then commits.
    const auto takeOver = [this](bool wait) {
        return [this, wait](ManagerPtr& holder, const Guid& old) {
            StatusChain s;
            Guid token;
            EXPECT_TRUE(wait ? holder->lock(token, s) : holder->tryLock(token, s));
            EXPECT_STATUS(s, 0x0004cc8c);
            EXPECT_FALSE(token == old);
            s.clear();
            EXPECT_FALSE(holder->commit(old, s));
            EXPECT_STATUS(s, 0xfffb3368);
            s.clear();
            EXPECT_TRUE(holder->beginTransaction(token, s));  // the old one was closed
            EXPECT_TRUE(put(*holder, token, L"/new", wait ? 3 : 2, s));
            EXPECT_TRUE(holder->commit(token, s));
            EXPECT_TRUE(holder->unlock(token, s));
            EXPECT_TRUE(s.isNotFatal()) << corvane_test::hexCode(s.getCode());
        };
    };
    const Case cases[] = {
        {"unlock with the token",
         [](ManagerPtr& holder, const Guid& token) {
             StatusChain s;
             EXPECT_TRUE(holder->unlock(token, s));
             EXPECT_STATUS(s, 0);
             Guid owner;
             EXPECT_FALSE(holder->queryLock(owner, s));
         }},
        {"tryLock", takeOver(false)},
        {"lock", takeOver(true)},
        {"release of the manager", [](ManagerPtr& holder, const Guid&) { holder.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guid token;
        ManagerPtr holder = lockedByAnEndedThread(token);
        c.act(holder, token);
        EXPECT_TRUE(lockOnAnotherThreadWithin(manager_));
        EXPECT_TRUE(tryLockInAnotherProcess());
        StatusChain status;
        EXPECT_FALSE(manager_->bucketExists(WStr(L"/left"), status));
        EXPECT_STATUS(status, 0);
    }
    StatusChain status;
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/new"), status));
}

// Taken over through another manager, the ended holder's manager is unlocked
// at its next call: its token holds nothing, its changes are dropped and it
// gives its hold of the folder lock back.
TEST_F(BucketManagerLockingTest, ALockTakenOverByAnotherManagerEndsTheHoldersLock) {
    if (!zemlo::dovel::osdep::MutexImpl::endedHoldersDetected())
        GTEST_SKIP() << "the system does not report ended holders here";
    Guid old;
    ManagerPtr holder = lockedByAnEndedThread(old);
    StatusChain status;
    Guid token;
    ASSERT_TRUE(manager_->tryLock(token, status));
    EXPECT_STATUS(status, 0x0004cc8c);
    status.clear();
    ASSERT_TRUE(manager_->beginTransaction(token, status));
    ASSERT_TRUE(put(*manager_, token, L"/new", 2, status));
    ASSERT_TRUE(manager_->commit(token, status));
    ASSERT_TRUE(manager_->unlock(token, status));

    Guid owner;
    EXPECT_FALSE(holder->queryLock(owner, status));
    EXPECT_TRUE(owner.isNull());
    EXPECT_FALSE(holder->commit(old, status));
    EXPECT_STATUS(status, 0xfffb3368);
    status.clear();
    EXPECT_FALSE(holder->unlock(old, status));
    EXPECT_TRUE(tryLockInAnotherProcess());
    EXPECT_TRUE(tryLockOnAnotherThread(*holder));
    EXPECT_FALSE(holder->bucketExists(WStr(L"/left"), status));
    EXPECT_TRUE(holder->bucketExists(WStr(L"/new"), status));
    EXPECT_STATUS(status, 0);
}

// A child forked while a thread of the parent holds the lock can lock in its
// turn: it is not ended by the system and waits only for the parent process.
TEST_F(BucketManagerLockingTest, AForkedChildLocksAfterTheParentUnlocks) {
    for (const bool forkingThreadHolds : {true, false}) {
        SCOPED_TRACE(forkingThreadHolds ? "held by the forking thread" : "held by another thread");
        corvane_test::StepThread holder;
        Guid token;
        bool locked = false;
        const auto lockIt = [&] {
            StatusChain s;
            locked = manager_->lock(token, s);
        };
        const auto unlockIt = [&] {
            StatusChain s;
            EXPECT_TRUE(manager_->unlock(token, s));
        };
        if (forkingThreadHolds) lockIt(); else holder.run(lockIt);
        ASSERT_TRUE(locked);
        const wchar_t* const name = forkingThreadHolds ? L"/child1" : L"/child2";
        const pid_t child = corvane_test::spawn([this, forkingThreadHolds, name] {
            StatusChain s;
            ManagerPtr other(new BucketManager(WStr(), s));
            Guid mine;
            if (!other->lock(mine, s)) return 1;
            // The holder is not in the child: a thread of the parent that is
            // not the forking one counts as ended.
            if (s.getCode() != (forkingThreadHolds ? 0 : 0x0004cc8c)) return 2;
            s.clear();
            if (!other->beginTransaction(mine, s) || !put(*other, mine, name, 3, s)) return 3;
            if (!other->commit(mine, s) || s.isFatal()) return 4;
            return other->unlock(mine, s) && s.isNotFatal() ? 0 : 5;
        });
        if (forkingThreadHolds) unlockIt(); else holder.run(unlockIt);
        EXPECT_EQ(corvane_test::waitFor(child), 0);
        StatusChain status;
        EXPECT_TRUE(manager_->bucketExists(WStr(name), status));
        EXPECT_STATUS(status, 0);
        EXPECT_TRUE(lockOnAnotherThreadWithin(manager_));
    }
}

// The writer lock of a store whose folder was removed fails and says why:
// the lock file's name and errno, in the link after kOSError.
TEST_F(BucketManagerLockingTest, ALockOnARemovedFolderNamesTheLockFileAndItsErrno) {
    const std::string folder = tmp_.path() + "removed/";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    StatusChain status;
    ManagerPtr manager(new BucketManager(WStr(folder.c_str()), status));
    ASSERT_STATUS(status, 0);
    Guid token;
    ASSERT_TRUE(manager->lock(token, status));
    manager->unlock(token, status);
    ASSERT_STATUS(status, 0);
    std::filesystem::remove_all(folder);

    EXPECT_FALSE(manager->lock(token, status));
    EXPECT_STATUS(status, zemlo::corvane::kOSError);
    const auto* chain = status.getChain();
    ASSERT_TRUE(chain != nullptr && chain->size() > 0 && (*chain)[0].detail != nullptr);
    EXPECT_EQ((*chain)[0].code, ENOENT);
    EXPECT_EQ(std::string(zemlo::dovel::AStr(*(*chain)[0].detail).c_str()), "registryLock: No such file or directory");

    // Made again, the folder takes the lock.
    status.clear();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_TRUE(manager->lock(token, status));
    EXPECT_STATUS(status, 0);
    manager->unlock(token, status);
}
