// The change feed: subscribers in this process see what writers in other
// (real, forked) processes commit, bucket by bucket and in commit order,
// across compactions, and a subscriber's death disturbs no writer.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BucketManager.h"
#include "StoreTestSupport.h"
#include "support/ChildProcess.h"
#include "support/ManagerCommit.h"

namespace {

using zemlo::corvane::BucketManager;
using zemlo::corvane::IBucketSubscription;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

using corvane_test::commitValues;
using corvane_test::spawn;
using corvane_test::waitFor;
using store_test::narrow;
using store_test::wide;

using ManagerPtr = SmartPtr<BucketManager>;
using SubscriptionPtr = SmartPtr<IBucketSubscription>;
// One commit as the tests write it: (name, deleted) per bucket.
using Changes = std::vector<std::pair<std::string, bool>>;

ManagerPtr openManager() {
    StatusChain status;
    ManagerPtr manager(new BucketManager(WStr(), status));
    EXPECT_STATUS(status, 0);
    return manager;
}

// A child process with a manager of its own that runs `commits` commits,
// storing `first`, `first` + 1... (a commit that changes nothing is none).
pid_t commitInChild(const std::vector<std::vector<std::string>>& commits, const std::vector<std::string>& deletes = {},
                    int32_t first = 100) {
    return spawn([commits, deletes, first] {
        ManagerPtr manager = openManager();
        int32_t value = first - 1;
        for (const auto& names : commits)
            if (!commitValues(*manager, names, ++value)) return 1;
        if (!deletes.empty() && !commitValues(*manager, {}, 0, deletes)) return 1;
        return 0;
    });
}

SubscriptionPtr subscribe(BucketManager& manager, const std::string& name, bool subtree) {
    StatusChain status;
    SubscriptionPtr subscription = manager.subscribe(wide(name), subtree, status);
    EXPECT_STATUS(status, 0);
    return subscription;
}

Changes changesOf(const IBucketSubscription::Commit& commit) {
    Changes changes;
    for (const auto& bucket : commit.buckets) changes.emplace_back(narrow(bucket.name), bucket.deleted);
    return changes;
}

// Every commit waiting now.
std::vector<IBucketSubscription::Commit> drain(IBucketSubscription& subscription) {
    std::vector<IBucketSubscription::Commit> commits;
    StatusChain status;
    IBucketSubscription::Commit commit;
    while (subscription.next(commit, status)) commits.push_back(commit);
    EXPECT_STATUS(status, 0);
    return commits;
}

// Waits on the descriptor, as a caller's event loop would, until `count`
// commits arrived (or a generous time passed).
std::vector<IBucketSubscription::Commit> collect(IBucketSubscription& subscription, std::size_t count) {
    std::vector<IBucketSubscription::Commit> commits;
    for (int rounds = 0; commits.size() < count && rounds < 200; ++rounds) {
        struct pollfd ready = {subscription.descriptor(), POLLIN, 0};
        ::poll(&ready, 1, 50);
        for (auto& commit : drain(subscription)) commits.push_back(std::move(commit));
    }
    return commits;
}

class BucketSubscriptionTest : public corvane_test::TmpdirTest {
protected:
    void SetUp() override {
        TmpdirTest::SetUp();
        manager_ = openManager();
        // Every bucket exists before the subscriptions start, so that a
        // commit changes exactly the buckets it names (no parent gains a
        // child reference).
        ASSERT_TRUE(commitValues(*manager_, {"/app/a/x", "/app/a/y", "/app/b", "/other/x"}, 1));
    }
    ManagerPtr manager_;
};

TEST_F(BucketSubscriptionTest, AnotherProcessesCommitsArriveBucketByBucketInCommitOrder) {
    SubscriptionPtr app = subscribe(*manager_, "/app", true);
    SubscriptionPtr one = subscribe(*manager_, "/app/a/x", false);
    SubscriptionPtr other = subscribe(*manager_, "/OTHER/", true);  // names compare without case
    ASSERT_TRUE(app && one && other);
    EXPECT_TRUE(drain(*app).empty());  // nothing from before the subscription

    ASSERT_EQ(waitFor(commitInChild({{"/app/a/x"}, {"/other/x"}, {"/app/a/y", "/app/b"}}, {"/app/a/y"})), 0);

    const auto commits = collect(*app, 3);
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(changesOf(commits[0]), (Changes{{"/app/a/x", false}}));
    EXPECT_EQ(changesOf(commits[1]), (Changes{{"/app/a/y", false}, {"/app/b", false}}));
    // The delete changed the parent's child reference, and deleted the child.
    EXPECT_EQ(changesOf(commits[2]), (Changes{{"/app/a", false}, {"/app/a/y", true}}));
    EXPECT_EQ(commits[0].generation + 2, commits[1].generation);  // "/other/x" came between
    EXPECT_EQ(commits[1].generation + 1, commits[2].generation);
    for (const auto& commit : commits) EXPECT_FALSE(commit.resync);

    const auto mine = collect(*one, 1);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(changesOf(mine[0]), (Changes{{"/app/a/x", false}}));
    const auto others = collect(*other, 1);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(changesOf(others[0]), (Changes{{"/other/x", false}}));
    EXPECT_TRUE(drain(*one).empty());
}

// A subtree is a name and the names below it, never a prefix of the text:
// "/apple" and "/app-x" are not below "/app", "/APP/y" is (names compare
// without case).
TEST_F(BucketSubscriptionTest, ASubtreeSubscriptionIsNotANamePrefix) {
    SubscriptionPtr app = subscribe(*manager_, "/app", true);
    ASSERT_TRUE(app);
    ASSERT_EQ(waitFor(commitInChild({{"/app/x", "/apple"}, {"/apple"}, {"/app-x", "/apple/x"}, {"/APP/y"}})), 0);

    const auto commits = collect(*app, 2);
    ASSERT_EQ(commits.size(), 2u);
    // New buckets: "/app" gains the child references.
    EXPECT_EQ(changesOf(commits[0]), (Changes{{"/app", false}, {"/app/x", false}}));
    EXPECT_EQ(changesOf(commits[1]), (Changes{{"/app", false}, {"/APP/y", false}}));
    EXPECT_TRUE(drain(*app).empty());
}

TEST_F(BucketSubscriptionTest, ASubtreeDeleteIsReportedPerBucket) {
    SubscriptionPtr app = subscribe(*manager_, "/app", true);
    ASSERT_TRUE(commitValues(*manager_, {}, 0, {"/app/a", "/app/a/x", "/app/a/y"}));
    const auto commits = collect(*app, 1);
    ASSERT_EQ(commits.size(), 1u);
    const Changes changes = changesOf(commits[0]);
    const std::set<std::pair<std::string, bool>> reported(changes.begin(), changes.end());
    EXPECT_EQ(reported, (std::set<std::pair<std::string, bool>>{
                            {"/app", false}, {"/app/a", true}, {"/app/a/x", true}, {"/app/a/y", true}}));
}

TEST_F(BucketSubscriptionTest, ASubscriberThatSleptThroughAThousandCommitsMissesNone) {
    SubscriptionPtr app = subscribe(*manager_, "/app", true);
    std::vector<std::vector<std::string>> commits;
    for (int i = 0; i < 1000; ++i) commits.push_back({i % 2 == 0 ? "/app/a/x" : "/app/b"});
    ASSERT_EQ(waitFor(commitInChild(commits)), 0);

    const auto reported = drain(*app);
    ASSERT_EQ(reported.size(), 1000u);
    for (std::size_t i = 0; i < reported.size(); ++i) {
        EXPECT_EQ(changesOf(reported[i]), (Changes{{i % 2 == 0 ? "/app/a/x" : "/app/b", false}})) << i;
        if (i > 0) {
            EXPECT_EQ(reported[i].generation, reported[i - 1].generation + 1) << i;
        }
    }
}

TEST_F(BucketSubscriptionTest, CompactionsAreFollowedAndASubscriberLeftBehindResyncs) {
    store_test::OptionLimits compactOften(1);  // a compaction every few commits
    SubscriptionPtr current = subscribe(*manager_, "/app", true);
    SubscriptionPtr behind = subscribe(*manager_, "/app", true);

    // Looked at after every commit: every switch is followed commit by commit.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(waitFor(commitInChild({{"/app/b"}}, {}, 1000 + i)), 0);
        const auto commits = collect(*current, 1);
        ASSERT_EQ(commits.size(), 1u) << i;
        EXPECT_FALSE(commits[0].resync) << i;
        EXPECT_EQ(changesOf(commits[0]), (Changes{{"/app/b", false}})) << i;
    }

    // Asleep through all of it, deletes included: what differs, once.
    ASSERT_EQ(waitFor(commitInChild({{"/app/a/x"}}, {"/app/a/y"})), 0);
    std::vector<IBucketSubscription::Commit> reported = drain(*behind);
    std::set<std::pair<std::string, bool>> last;
    for (const auto& commit : reported)
        for (const auto& change : changesOf(commit)) {
            last.erase({change.first, !change.second});
            last.insert(change);
        }
    EXPECT_EQ(last, (std::set<std::pair<std::string, bool>>{
                        {"/app/a", false}, {"/app/a/x", false}, {"/app/a/y", true}, {"/app/b", false}}));
    bool resynced = false;
    for (const auto& commit : reported) resynced = resynced || commit.resync;
    EXPECT_TRUE(resynced);
}

TEST_F(BucketSubscriptionTest, ASubscribersDeathDisturbsNoWriter) {
    const pid_t subscriber = spawn([] {
        ManagerPtr manager = openManager();
        SubscriptionPtr subscription = subscribe(*manager, "/", true);
        StatusChain status;
        subscription->wait(-1, status);
        for (;;) ::pause();
        return 0;
    });
    ASSERT_TRUE(commitValues(*manager_, {"/app/b"}, 2));
    ::kill(subscriber, SIGKILL);
    waitFor(subscriber);
    SubscriptionPtr app = subscribe(*manager_, "/app", true);
    ASSERT_TRUE(commitValues(*manager_, {"/app/b"}, 3));
    EXPECT_EQ(collect(*app, 1).size(), 1u);
}

}  // namespace
