/*
 * Checks objects that carry their own reference count and destroy themselves when the last
 * reference is released. Two small classes implement one interface with different counting
 * policies, one atomic and one guarded by a critical section. Their destructors add to an int
 * owned by the test, which shows when and how often destruction happens without touching the dead
 * object. SmartPtr does the addRef and release calls in all but the first test.
 */
#include "zemlo/dovel/RefCounted.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zemlo/dovel/SmartPtr.h"

using namespace zemlo::dovel;

namespace {

class ICounter : public RefCountedInterface<ICounter> {
public:
    virtual int value() const = 0;
};

// The int behind destroyed_ belongs to the test and must outlive the object, as the destructor
// writes to it.
class Counter : public RefCountedImplementation<ICounter, RefCountedThreadSafePolicy> {
public:
    explicit Counter(int* destroyed) : destroyed_(destroyed) {}
    ~Counter() override { ++*destroyed_; }
    int value() const override { return 42; }

private:
    int* destroyed_;
};

// Lock for the counts of Guarded objects. They receive its address, so it has to outlive them; at
// namespace scope it does.
osdep::CriticalSection g_countSection;

class Guarded : public RefCountedImplementationEx<ICounter, RefCountedCriticalSectionPolicy> {
public:
    explicit Guarded(int* destroyed) : RefCountedImplementationEx(&g_countSection), destroyed_(destroyed) {}
    ~Guarded() override { ++*destroyed_; }
    int value() const override { return 7; }

private:
    int* destroyed_;
};

TEST(RefCounted, NewObjectStartsAtZeroAndTheLastReleaseDestroysIt) {
    int destroyed = 0;
    Counter* raw = new Counter(&destroyed);
    EXPECT_EQ(raw->addRef(), 1);
    EXPECT_EQ(raw->addRef(), 2);
    EXPECT_EQ(raw->release(), 1);
    EXPECT_EQ(destroyed, 0);
    // The release that returns 0 has already destroyed the object, so raw must not be used after
    // this line; only the counter is read.
    EXPECT_EQ(raw->release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCounted, SmartPtrHoldsOneReference) {
    int destroyed = 0;
    {
        SmartPtr<ICounter> a(new Counter(&destroyed));
        EXPECT_EQ(a->value(), 42);
        SmartPtr<ICounter> b(a);
        SmartPtr<ICounter> c;
        EXPECT_FALSE(c);
        c = b;
        SmartPtr<ICounter>& alias = c;
        c = alias;  // self-assignment keeps the object alive
        // Assigning from a raw pointer is fine because the count lives in the object: a takes
        // another reference to it, and remains the only holder once b and c let go below.
        a = c.get();
        EXPECT_EQ(destroyed, 0);
        b.reset();
        c = nullptr;
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(a->value(), 42);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCounted, AtomicCountSurvivesConcurrentCopies) {
    int destroyed = 0;
    SmartPtr<ICounter> shared(new Counter(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                // Each pass adds and drops one reference, 80000 pairs over four threads. A lost
                // update would destroy the object early or keep it alive after the final reset.
                SmartPtr<ICounter> copy(shared.get());
                ASSERT_EQ(copy->value(), 42);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed, 0);
    shared.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCounted, CriticalSectionPolicyCountsUnderTheSection) {
    int destroyed = 0;
    {
        SmartPtr<ICounter> a(new Guarded(&destroyed));
        SmartPtr<ICounter> b(a);
        EXPECT_EQ(b->value(), 7);
    }
    EXPECT_EQ(destroyed, 1);
    // The section is left after the destruction: another thread can take it.
    std::thread other([] {
        // Asked from a second thread, because the thread that used the section might be let in
        // again even if it had never left it.
        ASSERT_TRUE(g_countSection.tryEnter());
        g_countSection.leave();
    });
    other.join();
}

}  // namespace
