#include "zemlo/dovel/osdep/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/ChildProcess.h"
#include "support/StepThread.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/MutexGlobalStatics.h"

using corvane_test::StepThread;
using zemlo::dovel::WStr;
using namespace zemlo::dovel::osdep;

namespace {

MutexGlobalStatics::Entry entryOf(const wchar_t* name) {
    MutexGlobalStatics::Entry entry;
    // A missing entry is recorded as a failure without stopping the test; the caller then gets the
    // entry as lookup left it. The result is a snapshot, so counts have to be fetched again after
    // each step.
    EXPECT_TRUE(MutexGlobalStatics::instance()->lookup(WStr(name), entry)) << "no entry";
    return entry;
}

// Absence is a plain answer here, not a test failure as in entryOf.
bool hasEntry(const wchar_t* name) {
    MutexGlobalStatics::Entry entry;
    return MutexGlobalStatics::instance()->lookup(WStr(name), entry);
}

// tryLock from a fresh thread: true when no other thread holds the lock.
bool tryFromOtherThread(Mutex& mutex) {
    bool taken = false;
    // The lock is recursive, so a try on the holder's own thread would succeed and prove nothing.
    // The unlock has to happen inside the same thread, as another one could not release the hold.
    // The join makes `taken` readable afterwards.
    std::thread other([&] {
        taken = mutex.tryLock();
        if (taken) mutex.unlock();
    });
    other.join();
    return taken;
}

TEST(NamedMutexThreads, HandlesOfOneNameExcludeEachOther) {
    Mutex first(L"Lock");
    Mutex second(L"LOCK");  // the same lock: names compare ignoring case
    std::atomic<int> stage{0};
    std::atomic<bool> secondHolds{false};

    // Taken before the other thread starts, so that thread's tryLock is certain to meet a held
    // lock. The stage flag then keeps this thread from unlocking before the try has been made.
    first.lock();
    std::thread other([&] {
        EXPECT_FALSE(second.tryLock());  // fails at once while held
        stage = 1;
        second.lock();  // waits for the holder
        secondHolds = true;
        second.unlock();
    });
    while (stage.load() != 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the other thread reach lock()
    // A slow thread cannot make this fail; the pause merely gives a lock that lets two holders in
    // the time to show itself.
    EXPECT_FALSE(secondHolds.load());
    first.unlock();
    other.join();
    EXPECT_TRUE(secondHolds.load());
    EXPECT_TRUE(tryFromOtherThread(first));
    EXPECT_EQ(entryOf(L"lock").lockCount, 0u);
}

TEST(NamedMutexThreads, OwnerMayLockAgainThroughAnyHandle) {
    Mutex first(L"Recursive");
    Mutex second(L"recursive");
    first.lock();
    first.lock();
    EXPECT_TRUE(second.tryLock());
    // Two holds through first and one through second add up to 3, since the count belongs to the
    // name.
    EXPECT_EQ(entryOf(L"RECURSIVE").lockCount, 3u);
    EXPECT_FALSE(tryFromOtherThread(second));
    // Each hold goes back through the handle that took it: one through second, two through first.
    second.unlock();
    first.unlock();
    EXPECT_FALSE(tryFromOtherThread(second));  // still held once
    first.unlock();
    EXPECT_TRUE(tryFromOtherThread(second));
    EXPECT_EQ(entryOf(L"RECURSIVE").lockCount, 0u);
}

TEST(NamedMutexThreads, DifferentNamesDoNotExclude) {
    Mutex first(L"Alpha");
    Mutex second(L"Beta");
    first.lock();
    EXPECT_TRUE(tryFromOtherThread(second));
    // Shows that Alpha really is held, so the success for Beta does not come from a lock that
    // excludes nobody.
    EXPECT_FALSE(tryFromOtherThread(first));
    first.unlock();
}

TEST(NamedMutexThreads, EntryLivesFromFirstToLastHandle) {
    EXPECT_FALSE(hasEntry(L"Entry"));
    // Held by pointer so that each handle can be destroyed at a chosen point of the test.
    auto first = std::make_unique<Mutex>(L"Entry");
    EXPECT_EQ(entryOf(L"entry").handleCount, 1u);
    MutexImpl* impl = entryOf(L"entry").impl;
    ASSERT_NE(impl, nullptr);

    auto second = std::make_unique<Mutex>(L"ENTRY");
    EXPECT_EQ(entryOf(L"entry").handleCount, 2u);
    EXPECT_EQ(entryOf(L"entry").impl, impl);

    first.reset();  // the other handle keeps working
    EXPECT_EQ(entryOf(L"entry").handleCount, 1u);
    second->lock();
    EXPECT_FALSE(tryFromOtherThread(*second));
    second->unlock();
    EXPECT_TRUE(tryFromOtherThread(*second));

    second.reset();
    EXPECT_FALSE(hasEntry(L"Entry"));

    Mutex fresh(L"entry");
    // The new impl may land at the address of the old one, so the test looks at its state instead
    // of comparing pointers.
    const MutexGlobalStatics::Entry entry = entryOf(L"Entry");
    EXPECT_EQ(entry.handleCount, 1u);
    EXPECT_EQ(entry.lockCount, 0u);
    ASSERT_NE(entry.impl, nullptr);
    EXPECT_EQ(entry.impl->depth(), 0u);
    EXPECT_TRUE(tryFromOtherThread(fresh));
}

TEST(NamedMutexThreads, ManyThreadsCountUnderOneName) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 500;
    // Keeps the entry alive when the threads' own handles are gone; without it the lookups at the
    // end would find nothing.
    Mutex shared(L"Counter");
    int counter = 0;  // guarded only by the named lock
    std::thread threads[kThreads];
    for (std::thread& thread : threads) {
        thread = std::thread([&] {
            // A handle per thread makes creation and destruction of handles run alongside the
            // locking.
            Mutex mine(L"COUNTER");
            for (int i = 0; i < kRounds; ++i) {
                mine.lock();
                ++counter;
                mine.unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 6 threads of 500 rounds make 3000; an update lost to a second holder would leave less. After
    // the joins the counter can be read without the lock.
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(entryOf(L"counter").handleCount, 1u);
    EXPECT_EQ(entryOf(L"counter").lockCount, 0u);
}

TEST(NamedMutexThreads, UnlockFromAnotherThreadChangesNothing) {
    Mutex mutex(L"Foreign");
    mutex.lock();
    // Starts as true, so the false checked below can come only from unlock's result.
    bool released = true;
    std::thread([&] { released = mutex.unlock(); }).join();
    EXPECT_FALSE(released);
    // The registry's count and the lock's own depth must both keep the one hold.
    EXPECT_EQ(entryOf(L"foreign").lockCount, 1u);
    EXPECT_EQ(entryOf(L"foreign").impl->depth(), 1u);
    EXPECT_FALSE(tryFromOtherThread(mutex));  // still held by this thread
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(tryFromOtherThread(mutex));
    EXPECT_EQ(entryOf(L"foreign").lockCount, 0u);
}

TEST(NamedMutexThreads, UnlockReleasesOnlyHoldsTakenThroughTheHandle) {
    Mutex first(L"Unheld");
    Mutex second(L"UNHELD");
    EXPECT_FALSE(first.unlock());  // nobody holds it
    first.lock();
    // This thread does own the lock, but owning it is not enough: second took no hold itself.
    EXPECT_FALSE(second.unlock());  // the hold is first's
    EXPECT_EQ(entryOf(L"unheld").lockCount, 1u);
    EXPECT_TRUE(first.unlock());
    EXPECT_FALSE(first.unlock());  // no hold left
    EXPECT_EQ(entryOf(L"unheld").lockCount, 0u);
    EXPECT_TRUE(tryFromOtherThread(second));
}

TEST(NamedMutexThreads, HandleDestroyedWhileHeldReleasesItsHolds) {
    Mutex survivor(L"Dropped");
    auto dropped = std::make_unique<Mutex>(L"DROPPED");
    dropped->lock();
    dropped->lock();
    // Destroyed on the thread that holds the lock, so both holds go at once and lockCount falls
    // from 2 to 0.
    dropped.reset();
    EXPECT_TRUE(tryFromOtherThread(survivor));
    EXPECT_EQ(entryOf(L"dropped").handleCount, 1u);
    EXPECT_EQ(entryOf(L"dropped").lockCount, 0u);
}

TEST(NamedMutexThreads, LastHandleDestroyedWhileHeldRemovesTheEntry) {
    auto only = std::make_unique<Mutex>(L"Lonely");
    only->lock();
    // Releasing the hold and removing the entry have to come together here, since no other handle
    // keeps the name alive.
    only.reset();
    EXPECT_FALSE(hasEntry(L"Lonely"));
    Mutex fresh(L"lonely");
    EXPECT_TRUE(tryFromOtherThread(fresh));
}

// Only the holder's thread can release a lock. A handle destroyed elsewhere
// hands its holds to that thread, which releases them at its next use of a
// named lock.
TEST(NamedMutexThreads, HandleDestroyedOnAnotherThreadIsReleasedByTheHolder) {
    Mutex survivor(L"HandedOver");
    Mutex unrelated(L"Unrelated");
    auto handed = std::make_unique<Mutex>(L"HANDEDOVER");
    // The test needs both steps to run on one and the same thread, each finished before the next
    // statement here.
    StepThread holder;
    holder.run([&] { handed->lock(); });
    handed.reset();  // here, not on the holder's thread
    EXPECT_FALSE(tryFromOtherThread(survivor));
    EXPECT_EQ(entryOf(L"handedover").handleCount, 2u);  // kept until released
    EXPECT_EQ(entryOf(L"handedover").lockCount, 1u);

    // The holder touches a different name on purpose: that is enough to settle what was handed to
    // it for "HandedOver".
    holder.run([&] {
        unrelated.lock();
        unrelated.unlock();
    });
    EXPECT_TRUE(tryFromOtherThread(survivor));
    EXPECT_EQ(entryOf(L"handedover").handleCount, 1u);
    EXPECT_EQ(entryOf(L"handedover").lockCount, 0u);
}

// ... or when it ends.
TEST(NamedMutexThreads, HandedHoldsAreReleasedWhenTheHolderEnds) {
    Mutex survivor(L"Ending");
    auto handed = std::make_unique<Mutex>(L"ENDING");
    {
        // This scope ends the holder after the handle has been destroyed, so no later lock call of
        // that thread can do the release.
        StepThread holder;
        holder.run([&] {
            handed->lock();
            handed->lock();
        });
        handed.reset();
    }
    EXPECT_TRUE(tryFromOtherThread(survivor));
    EXPECT_EQ(entryOf(L"ending").handleCount, 1u);
    EXPECT_EQ(entryOf(L"ending").lockCount, 0u);

    // The last handle of a name handed over: the entry goes with the holder.
    auto last = std::make_unique<Mutex>(L"EndingAlone");
    {
        StepThread holder;
        holder.run([&] { last->lock(); });
        last.reset();
        // No handle object is left, yet the entry must stay while the holder still owes the
        // release.
        EXPECT_TRUE(hasEntry(L"endingalone"));
    }
    EXPECT_FALSE(hasEntry(L"endingalone"));
}

}  // namespace

// A thread that ends holding the lock leaves it to be taken over: the next
// lock or tryLock through any handle takes it and says so, the ended
// thread's holds are gone, and everything works on from there.
TEST(NamedMutexEndedHolder, TheNextTakerTakesItOverAndSaysSo) {
    if (!MutexImpl::endedHoldersDetected()) GTEST_SKIP() << "the system does not report ended holders here";
    Mutex left(L"Ended");
    Mutex taker(L"ENDED");
    std::thread([&] {
        left.lock();
        left.lock();
    }).join();
    EXPECT_FALSE(left.holdsTakenAway());

    Mutex::Takeover how = Mutex::Takeover::kNone;
    ASSERT_TRUE(taker.tryLock(&how));
    EXPECT_EQ(how, Mutex::Takeover::kFromEndedHolder);
    EXPECT_TRUE(left.holdsTakenAway());
    EXPECT_EQ(entryOf(L"ended").lockCount, 1u);
    EXPECT_EQ(entryOf(L"ended").impl->depth(), 1u);
    EXPECT_FALSE(tryFromOtherThread(taker));
    EXPECT_EQ(taker.lock(), Mutex::Takeover::kNone);  // recursive, as always
    EXPECT_TRUE(taker.unlock());
    EXPECT_FALSE(left.unlock());  // its holds went with its thread
    EXPECT_TRUE(taker.unlock());
    EXPECT_FALSE(taker.unlock());
    EXPECT_EQ(entryOf(L"ended").lockCount, 0u);
    EXPECT_TRUE(tryFromOtherThread(left));

    // The waiting lock() takes it over too.
    std::thread([&] { left.lock(); }).join();
    EXPECT_EQ(taker.lock(), Mutex::Takeover::kFromEndedHolder);
    EXPECT_TRUE(taker.unlock());
    EXPECT_TRUE(tryFromOtherThread(taker));
}

// The handle the ended thread locked through can release the lock, on any
// thread, or take it over for the caller.
TEST(NamedMutexEndedHolder, ItsHandleUnlocksOrReclaimsIt) {
    if (!MutexImpl::endedHoldersDetected()) GTEST_SKIP() << "the system does not report ended holders here";
    Mutex handle(L"Reclaimed");
    std::thread([&] { handle.lock(); }).join();
    EXPECT_TRUE(handle.unlock());
    EXPECT_FALSE(handle.unlock());
    EXPECT_FALSE(handle.holdsTakenAway());
    EXPECT_EQ(entryOf(L"reclaimed").lockCount, 0u);
    EXPECT_TRUE(tryFromOtherThread(handle));

    std::thread([&] { handle.lock(); }).join();
    EXPECT_TRUE(handle.reclaim());
    EXPECT_FALSE(handle.holdsTakenAway());
    EXPECT_FALSE(tryFromOtherThread(handle));  // this thread's now
    EXPECT_EQ(entryOf(L"reclaimed").lockCount, 1u);
    EXPECT_FALSE(handle.reclaim());  // the caller's own hold
    EXPECT_TRUE(handle.unlock());
    EXPECT_TRUE(tryFromOtherThread(handle));

    // A live holder keeps it.
    StepThread holder;
    holder.run([&] { handle.lock(); });
    EXPECT_FALSE(handle.reclaim());
    EXPECT_FALSE(handle.unlock());
    EXPECT_FALSE(tryFromOtherThread(handle));
    holder.run([&] { handle.unlock(); });
    EXPECT_TRUE(tryFromOtherThread(handle));
}

TEST(NamedMutexEndedHolder, DestroyingItsHandleFreesTheLockAndTheEntry) {
    if (!MutexImpl::endedHoldersDetected()) GTEST_SKIP() << "the system does not report ended holders here";
    auto handle = std::make_unique<Mutex>(L"EndedAlone");
    std::thread([&] {
        handle->lock();
        handle->lock();
    }).join();
    handle.reset();
    EXPECT_FALSE(hasEntry(L"endedalone"));
    Mutex fresh(L"endedalone");
    EXPECT_TRUE(tryFromOtherThread(fresh));

    // With another handle left, which then finds the lock free.
    Mutex survivor(L"EndedShared");
    auto dropped = std::make_unique<Mutex>(L"ENDEDSHARED");
    std::thread([&] { dropped->lock(); }).join();
    dropped.reset();
    EXPECT_EQ(entryOf(L"endedshared").handleCount, 1u);
    EXPECT_EQ(entryOf(L"endedshared").lockCount, 0u);
    Mutex::Takeover how = Mutex::Takeover::kFromEndedHolder;
    EXPECT_TRUE(survivor.tryLock(&how));
    EXPECT_EQ(how, Mutex::Takeover::kNone);
    EXPECT_TRUE(survivor.unlock());
}

// A forked child has only the forking thread: it keeps that thread's holds,
// and finds a lock that another thread held as left by an ended holder.
// Neither waits nor is ended by the system.
TEST(NamedMutexFork, TheChildKeepsTheForkingThreadsHolds) {
    Mutex mutex(L"ForkedHeld");
    mutex.lock();
    mutex.lock();
    // The child starts no thread (not every tool follows threads started
    // after a fork): the lock's record shows who holds it.
    const pid_t child = corvane_test::spawn([&] {
        MutexImpl* const impl = entryOf(L"forkedheld").impl;
        if (mutex.lock() != Mutex::Takeover::kNone) return 1;  // recursive
        if (!impl->heldByCaller() || impl->depth() != 3 || entryOf(L"forkedheld").lockCount != 3) return 2;
        for (int i = 0; i < 3; ++i)
            if (!mutex.unlock()) return 3;
        if (mutex.unlock()) return 4;
        if (impl->owner() != 0 || entryOf(L"forkedheld").lockCount != 0) return 5;
        Mutex::Takeover how = Mutex::Takeover::kFromEndedHolder;
        if (!mutex.tryLock(&how) || how != Mutex::Takeover::kNone) return 6;
        return mutex.unlock() ? 0 : 7;
    });
    EXPECT_EQ(corvane_test::waitFor(child), 0);
    EXPECT_FALSE(tryFromOtherThread(mutex));  // the parent's holds are its own
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(tryFromOtherThread(mutex));
}

TEST(NamedMutexFork, AChildFindsAnotherThreadsLockLeftAsByAnEndedHolder) {
    Mutex held(L"ForkedOther");
    Mutex taker(L"FORKEDOTHER");
    StepThread holder;
    holder.run([&] { held.lock(); });
    for (const bool waiting : {true, false}) {
        const pid_t child = corvane_test::spawn([&] {
            if (!held.holdsTakenAway()) return 1;  // the holder is not in the child
            Mutex::Takeover how = Mutex::Takeover::kNone;
            if (waiting) {
                how = taker.lock();
            } else if (!taker.tryLock(&how)) {
                return 2;
            }
            if (how != Mutex::Takeover::kFromEndedHolder) return 3;
            MutexImpl* const impl = entryOf(L"forkedother").impl;
            if (entryOf(L"forkedother").lockCount != 1u || !impl->heldByCaller() || impl->depth() != 1) return 4;
            if (held.unlock() || !taker.unlock()) return 5;
            return impl->owner() == 0 && entryOf(L"forkedother").lockCount == 0 ? 0 : 6;
        });
        EXPECT_EQ(corvane_test::waitFor(child), 0) << (waiting ? "lock" : "tryLock");
    }
    EXPECT_FALSE(held.holdsTakenAway());
    EXPECT_FALSE(tryFromOtherThread(taker));  // the parent's holder still holds it
    holder.run([&] { held.unlock(); });
    EXPECT_TRUE(tryFromOtherThread(taker));
}
