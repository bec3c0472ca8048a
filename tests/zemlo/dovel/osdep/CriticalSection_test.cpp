/*
 * Checks a recursive lock and an atomic 32-bit integer. A thread that already holds the lock can
 * enter it again, so whether it is free or held has to be probed from a second thread. The first
 * test orders its two threads through a shared stage counter, while the others rely on join.
 */
#include "zemlo/dovel/osdep/CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "zemlo/dovel/osdep/AtomicInt.h"
#include "zemlo/dovel/osdep/OSException.h"

using namespace zemlo::dovel::osdep;

namespace {

TEST(CriticalSection, OwnerReentersAndMustLeaveAsOftenAsItEntered) {
    CriticalSection section;
    // The stages alternate between the threads: 1 means the other thread was refused while the
    // lock was held twice, 2 that one hold was released, and 3 that it was refused again and is
    // about to block.
    std::atomic<int> stage{0};
    std::atomic<bool> otherGotIt{false};

    section.enter();
    section.enter();  // recursion by the owner does not block
    std::thread other([&] {
        EXPECT_FALSE(section.tryEnter());  // held twice by the main thread
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        EXPECT_FALSE(section.tryEnter());  // still held once
        stage = 3;
        CriticalSection::Guard guard(section);  // blocks until the last leave
        otherGotIt = true;
    });
    while (stage.load() != 1) std::this_thread::yield();
    section.leave();
    stage = 2;
    while (stage.load() != 3) std::this_thread::yield();
    // The lock is still held once here, so the guard in the other thread cannot have been
    // constructed yet.
    EXPECT_FALSE(otherGotIt.load());
    section.leave();
    other.join();
    EXPECT_TRUE(otherGotIt.load());
}

TEST(CriticalSection, GuardLeavesOnException) {
    CriticalSection section;
    try {
        CriticalSection::Guard guard(section);
        throw 1;
    } catch (int) {
    }
    // The probe runs in another thread because tryEnter here would succeed even if the guard had
    // not released the lock.
    std::thread other([&] {
        EXPECT_TRUE(section.tryEnter());
        section.leave();
    });
    other.join();
}

TEST(CriticalSection, OnlyTheHolderCanLeave) {
    CriticalSection section;
    section.enter();
    bool threw = false;
    bool entered = true;
    std::thread other([&] {
        try {
            section.leave();  // refused: this thread does not hold it
        } catch (const PosixError& e) {
            threw = e.osCode == EPERM;
        }
        // The refused leave must not have lowered the hold count, or this would succeed.
        entered = section.tryEnter();
    });
    other.join();
    EXPECT_TRUE(threw);
    EXPECT_FALSE(entered);  // still held by this thread, once
    section.leave();
    EXPECT_THROW(section.leave(), PosixError);  // held by nobody
    std::thread([&] {
        entered = section.tryEnter();
        // The probing thread has to release what it took, because nobody else can do it.
        if (entered) section.leave();
    }).join();
    EXPECT_TRUE(entered);
}

TEST(AtomicInt, OperationsReturnTheValues) {
    AtomicInt value(5);
    EXPECT_TRUE(value.equals(5));
    EXPECT_EQ(value.increment(), 6);
    EXPECT_EQ(value.decrement(), 5);
    // The return value is the value found before the call, so a swap took place only if it equals
    // the expected one.
    EXPECT_EQ(value.compareExchange(4, 9), 5);  // no swap
    EXPECT_EQ(value.get(), 5);
    EXPECT_EQ(value.compareExchange(5, 9), 5);
    EXPECT_EQ(value.get(), 9);
    value.set(INT32_MAX);
    EXPECT_EQ(value.increment(), INT32_MIN);  // wraps like a 32-bit register
}

// Two threads add 50000 each; an increment made of a separate read and write could lose some and
// end below 100000.
TEST(AtomicInt, ConcurrentIncrementsAreNotLost) {
    AtomicInt value(0);
    std::thread a([&] {
        for (int i = 0; i < 50000; ++i) value.increment();
    });
    std::thread b([&] {
        for (int i = 0; i < 50000; ++i) value.increment();
    });
    a.join();
    b.join();
    EXPECT_EQ(value.get(), 100000);
}

}  // namespace
