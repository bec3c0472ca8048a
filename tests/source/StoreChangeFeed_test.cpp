// The change feed reports only what the store itself reads: a shared page
// that is stale (it names the feed's file with a committed length below what
// the feed has read) changes nothing, and a put counts only when its block
// holds the bucket that its digest names.
#include "StoreChangeFeed.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "StoreLockFile.h"
#include "StoreTestSupport.h"

namespace {

using namespace store_test;
using zemlo::corvane::Digest;
using zemlo::corvane::getU64;
using zemlo::corvane::StoreChangeFeed;
using zemlo::corvane::StoreLockFile;

// One commit as the tests write it: (name, deleted) per bucket, then
// whether it was a resync.
using Changes = std::vector<std::pair<std::string, bool>>;
struct Reported {
    Changes changes;
    bool resync;
    bool operator==(const Reported& other) const { return changes == other.changes && resync == other.resync; }
};

std::ostream& operator<<(std::ostream& out, const Reported& commit) {
    out << (commit.resync ? "resync{" : "{");
    for (const auto& change : commit.changes) out << (change.second ? " -" : " +") << change.first;
    return out << " }";
}

class StoreChangeFeedTest : public StoreTest {
protected:
    // What one poll of `feed` reports; a failed poll adds a failure.
    static std::vector<Reported> poll(StoreChangeFeed& feed) {
        std::deque<StoreChangeFeed::Commit> commits;
        EXPECT_STATUS(StatusChain(feed.poll(commits)), 0);
        std::vector<Reported> reported;
        for (const auto& commit : commits) {
            Reported one{{}, commit.resync};
            for (const auto& bucket : commit.buckets) one.changes.emplace_back(narrow(bucket.name), bucket.deleted);
            reported.push_back(one);
        }
        return reported;
    }
    std::string lockFilePath() const { return folder_ + StoreLockFile::kFileName; }
    // Publishes `state` on the folder's page, as a writer does.
    void publish(const StoreLockFile::State& state) {
        StoreLockFile page(lockFilePath());
        ASSERT_TRUE(page.acquire(true));
        page.publish(state);
        page.release();
    }
    StoreLockFile::State published() {
        StoreLockFile page(lockFilePath());
        StoreLockFile::State state;
        EXPECT_TRUE(page.read(state));
        return state;
    }
};

// A page that names the feed's file with a shorter committed length than
// the feed has read (a stale page, published late, or one torn by a crash:
// the file only grows until a compaction replaces it) is no news: no resync
// that deletes or reverts buckets that still exist, and once the page is
// right again, no commit reported twice.
TEST_F(StoreChangeFeedTest, AStalePageOfTheSameFileChangesNothing) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/a", 1)}, {}, status);
    const StoreLockFile::State afterFirst = published();
    StoreChangeFeed feed(folder(), WStr(L"/"), true);
    ASSERT_EQ(feed.start(), 0);
    commit(*store, {makeBucket("/b", 2)}, {}, status);
    commit(*store, {makeBucket("/a", 3)}, {}, status);
    ASSERT_STATUS(status, 0);
    const StoreLockFile::State current = published();
    ASSERT_GT(current.committedLength, afterFirst.committedLength);
    EXPECT_EQ(poll(feed), (std::vector<Reported>{{{{"/b", false}}, false}, {{{"/a", false}}, false}}));

    for (const StoreLockFile::State& stale : {afterFirst, current}) {
        StoreLockFile::State shorter = stale;
        shorter.committedLength = afterFirst.committedLength;
        publish(shorter);
        EXPECT_TRUE(poll(feed).empty()) << "a stale page of generation " << stale.generation;
    }
    // The page is right again: nothing new.
    publish(current);
    EXPECT_TRUE(poll(feed).empty());
    // The next commit is reported once, alone.
    commit(*store, {makeBucket("/c", 4)}, {}, status);
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(poll(feed), (std::vector<Reported>{{{{"/c", false}}, false}}));
    EXPECT_TRUE(poll(feed).empty());
}

// A commit whose put entry names "/other" but whose block holds the bucket
// "/app/x" (whole and re-signed, as a faulty writer could leave it): every
// read shows "/app/x" unchanged, so the feed reports no change of it.
TEST_F(StoreChangeFeedTest, APutCountsOnlyWhenItsBlockHoldsTheBucketOfItsDigest) {
    auto store = openStore();
    StatusChain status;
    commit(*store, {makeBucket("/app/x", 1), makeBucket("/other", 1)}, {}, status);
    const std::size_t firstEnd = static_cast<std::size_t>(store->committedLength());
    // Another store on the folder, which catches up on the next commit.
    auto reader = openStore();
    EXPECT_EQ(storedValue(*reader, "/app/x"), 1);
    StoreChangeFeed app(folder(), WStr(L"/app"), true);
    StoreChangeFeed everything(folder(), WStr(L"/"), true);
    StoreChangeFeed other(folder(), WStr(L"/other"), false);
    for (StoreChangeFeed* feed : {&app, &everything, &other}) ASSERT_EQ(feed->start(), 0);
    commit(*store, {makeBucket("/app/x", 2)}, {}, status);
    ASSERT_STATUS(status, 0);

    // The record's one put entry: its digest at G + 16 now names "/other".
    Bytes file = readFile(path("registry.bin"));
    const std::size_t directory = static_cast<std::size_t>(getU64(file.data() + firstEnd + 8));
    const uint8_t* named = file.data() + directory + 16;
    const uint8_t* const namedEnd = named + 32;
    ASSERT_TRUE(Digest(named, namedEnd) == Digest(WStr(L"/app/x")));
    uint8_t* entry = file.data() + directory + 16;
    Digest(WStr(L"/other")).serialize(entry, entry + 32);
    resealRecord(file, file.size());
    const int fd = ::open(path("registry.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, file.data() + firstEnd, file.size() - firstEnd, static_cast<off_t>(firstEnd)),
              static_cast<ssize_t>(file.size() - firstEnd));
    ::close(fd);

    // What the other store reads now: "/app/x" as it was, and no bucket
    // under the name "/other" (its block holds another bucket).
    EXPECT_EQ(storedValue(*reader, "/app/x"), 1);
    EXPECT_EQ(storedValue(*reader, "/other"), -2);
    for (StoreChangeFeed* feed : {&app, &everything, &other}) EXPECT_TRUE(poll(*feed).empty());

    // A put that holds its own bucket still counts.
    commit(*store, {makeBucket("/app/x", 3)}, {}, status);
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(poll(app), (std::vector<Reported>{{{{"/app/x", false}}, false}}));
    EXPECT_EQ(poll(everything), (std::vector<Reported>{{{{"/app/x", false}}, false}}));
    EXPECT_TRUE(poll(other).empty());
}

}  // namespace
