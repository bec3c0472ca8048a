#include "BucketCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Bucket.h"
#include "BucketUpdateCache.h"
#include "IBucketStore.h"
#include "StatusCodes.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/AbsTime.h"

namespace zemlo {
namespace corvane {
namespace {

using dovel::StatusChain;
using dovel::WStr;
using BucketPtr = IBucketCase::BucketPtr;
using CachePtr = dovel::SmartPtr<BucketCache>;
using UpdateCachePtr = dovel::SmartPtr<BucketUpdateCache>;

double secondsOf(const dovel::AbsTime& time) {
    return static_cast<double>(dovel::wholeSeconds(time)) + dovel::fractionalSeconds(time);
}

// A bucket named `name` holding one blob of `payload` bytes. Returns only
// once the clock has passed the bucket's last access time, so buckets made
// one after another have strictly increasing times.
BucketPtr makeBucket(const WStr& name, uint32_t payload = 8, uint8_t fill = 0) {
    BucketPtr bucket(new Bucket(name, true));
    std::vector<uint8_t> bytes(payload, fill);
    StatusChain status;
    EXPECT_TRUE(bucket->storeValueAtKey(WStr(L"v"), bytes.data(), payload, false, status, true));
    const double stamp = secondsOf(bucket->getLastAccessTime());
    // Spins until the clock is strictly later than the stamp. If two buckets shared a time, the
    // name would decide which goes first, and tests that expect the oldest to go would depend on
    // the clock's resolution.
    while (secondsOf(dovel::CurrentSystemTime()) <= stamp) {
    }
    return bucket;
}

// Pads to two digits so that name order equals number order from 0 to 99: "/b02" sorts before
// "/b10", where "/b2" would not. Equal name lengths also keep the buckets equal in size.
WStr nameOf(int i) {
    wchar_t text[16];
    std::swprintf(text, 16, L"/b%02d", i);
    return WStr(text);
}

uint32_t sizeOf(const BucketPtr& bucket) { return BucketCase::measure(bucket); }

// Each call brings its own status, so an earlier failure cannot turn the put into a no-op. Unfit
// for puts that are meant to be refused, since it requires status 0.
void put(IBucketCase& cache, const BucketPtr& bucket, bool replace = true) {
    StatusChain status;
    cache.putBucket(bucket, replace, status);
    EXPECT_STATUS(status, 0);
}

TEST(BucketCacheTest, EvictionAmountIsAQuarterInUnsigned32BitArithmetic) {
    EXPECT_EQ(CachePtr(new BucketCache(1000))->getEvictionAmount(), 250u);
    // 3 × 25 = 75, and 75 / 100 truncates to 0. A cache with limit 3 still drops one bucket per
    // eviction, which several later tests rely on.
    EXPECT_EQ(CachePtr(new BucketCache(3))->getEvictionAmount(), 0u);
    EXPECT_EQ(CachePtr(new BucketCache(4194304))->getEvictionAmount(), 1048576u);
    // 0xFFFFFFFF × 25 wraps to 0xFFFFFFE7 before the division.
    EXPECT_EQ(CachePtr(new BucketCache(0xFFFFFFFFu))->getEvictionAmount(), 0xFFFFFFE7u / 100u);
}

TEST(BucketCacheTest, EvictionOrderIsAscendingTimeWithLaterNameFirstAmongEqualTimes) {
    struct Case {
        std::vector<double> seconds;
        // Indices into `seconds`, first to be evicted first. For 5, 3, 5, 3, 1 that is 4 (time 1),
        // then 3 and 1 (time 3, later index first), then 2 and 0 (time 5).
        std::vector<size_t> order;
    } cases[] = {
        {{}, {}},
        {{7.0}, {0}},
        {{1.0, 2.0, 3.0}, {0, 1, 2}},
        {{3.0, 2.0, 1.0}, {2, 1, 0}},
        {{5.0, 3.0, 5.0, 3.0, 1.0}, {4, 3, 1, 2, 0}},
        {{2.0, 2.0, 2.0}, {2, 1, 0}},
        {{3.5e9, 3.5e9 + 0.25, 3.5e9}, {2, 0, 1}},
    };
    // The case near 3.5e9 needs double precision: a float's steps there are 256 seconds, so the
    // extra 0.25 would vanish and the order would become 2, 1, 0.
    for (const Case& c : cases) {
        std::string input;
        for (double s : c.seconds) input += std::to_string(s) + " ";
        EXPECT_EQ(BucketCache::evictionOrder(c.seconds), c.order) << "times: " << input;
    }
}

// The eviction figures scaled to real bucket sizes: limit = 10 bucket sizes, 20
// buckets cached.
TEST(BucketCacheTest, TwentyBucketsOverTheLimitStayAndTheTwentyFirstEvictsTheOldest) {
    const uint32_t s = sizeOf(makeBucket(nameOf(0)));
    ASSERT_GT(s, 0u);
    CachePtr cache(new BucketCache(10 * s));
    // Twenty buckets use 20 s, twice the limit, yet none goes, because eviction also needs more
    // than 20 cached buckets.
    for (int i = 0; i < 20; ++i) {
        BucketPtr bucket = makeBucket(nameOf(i));
        ASSERT_EQ(sizeOf(bucket), s);
        put(*cache, bucket);
    }
    EXPECT_EQ(cache->getNumBuckets(), 20u);
    EXPECT_EQ(cache->getUsage(), 20 * s);

    // The 21st put passes the count threshold. Two evictions free only 2 s, short of 2.5 s, so a
    // third follows and 21 - 3 = 18 stay.
    put(*cache, makeBucket(nameOf(20)));
    // A quarter of 10 s is 2.5 s: three buckets go, the three oldest.
    EXPECT_EQ(cache->getNumBuckets(), 18u);
    EXPECT_EQ(cache->getUsage(), 18 * s);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache->bucketExists(nameOf(i))) << i;
    for (int i = 3; i <= 20; ++i) EXPECT_TRUE(cache->bucketExists(nameOf(i))) << i;
}

TEST(BucketCacheTest, EvictionGoesByLastAccessTimeNotByName) {
    const uint32_t s = sizeOf(makeBucket(nameOf(0)));
    CachePtr cache(new BucketCache(10 * s));
    std::vector<BucketPtr> buckets;
    for (int i = 0; i < 20; ++i) {
        buckets.push_back(makeBucket(nameOf(i)));
        put(*cache, buckets.back());
    }
    // Changing /b00 makes it the most recently accessed bucket.
    StatusChain status;
    buckets[0]->storeValueAtKey(WStr(L"w"), int32_t(1), status, true);
    // The eviction in this put goes by the current access times, not those at the puts. /b00 is no
    // longer the oldest, so /b01 to /b03 are.
    put(*cache, makeBucket(nameOf(20)));
    EXPECT_TRUE(cache->bucketExists(nameOf(0)));
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(cache->bucketExists(nameOf(i))) << i;
    // The recorded size is the one measured at the put.
    EXPECT_EQ(cache->getUsage(), 18 * s);
}

// With a limit of 3 every put beyond 20 buckets evicts exactly one: the
// first of evictionOrder over the cached buckets' current times in name
// order, also among equal times and for buckets changed after they were put.
// Puts make(0), make(1), ... for `count` steps; every fifth step changes the
// first cached bucket, which makes it the newest.
void expectEachEvictionTakesTheFirstOfTheOrder(int count, const std::function<BucketPtr(int)>& make) {
    CachePtr cache(new BucketCache(3));
    // Model of the cache's contents. evictionOrder breaks ties by index, so the indices must
    // follow the cache's own name order, or equal times would give another victim.
    std::map<WStr, BucketPtr> cached;  // in the cache's name order
    for (int step = 0; step < count; ++step) {
        BucketPtr bucket = make(step);
        cached[bucket->getFullName()] = bucket;
        std::vector<WStr> names;
        std::vector<double> seconds;
        // The times are taken before the put, with the new bucket already included, because the
        // put itself evicts and a new bucket without values can be the victim.
        for (const auto& entry : cached) {
            names.push_back(entry.first);
            seconds.push_back(secondsOf(entry.second->getLastAccessTime()));
        }
        put(*cache, bucket);
        if (cached.size() > BucketCache::kMinBucketsBeforeEviction) {
            const WStr victim = names[BucketCache::evictionOrder(seconds).front()];
            EXPECT_FALSE(cache->bucketExists(victim)) << "step " << step;
            cached.erase(victim);
        }
        EXPECT_EQ(cache->getNumBuckets(), cached.size()) << "step " << step;
        // Comes after the checks, so the new time first counts at the next put. A cache that
        // remembered the times from the puts would then pick the wrong victim.
        if (step % 5 == 4) {
            StatusChain status;
            cached.begin()->second->storeValueAtKey(WStr(L"w"), int32_t(step), status, true);
        }
    }
}

TEST(BucketCacheTest, EachEvictionTakesTheFirstOfTheEvictionOrder) {
    expectEachEvictionTakesTheFirstOfTheOrder(40, [](int step) {
        // 17 and 40 share no factor, so the steps visit each number from 0 to 39 once in mixed
        // order: 0, 17, 34, 11 and so on.
        const int i = (step * 17) % 40;
        // Every third bucket has no values and so the time of a new bucket:
        // many equal times.
        return i % 3 == 0 ? BucketPtr(new Bucket(nameOf(i), true)) : makeBucket(nameOf(i));
    });
}

// Equal times among names that share long prefixes, differ in case only
// after them, end where others go on, hold units beyond a byte, and, late,
// differ from the rest at their second unit.
TEST(BucketCacheTest, EvictionAmongEqualTimesFollowsTheNamesWhateverTheyHold) {
    // Longer than a comparison key reaches, and unlike itself shifted.
    const std::wstring cycle = L"zyxwvutsrqponmlkjihgfedcba9876543210";
    // 1 + 36 + 36 + 1 = 74 characters shared by all these names, so only the tails tell them
    // apart.
    const std::wstring shared = L"/" + cycle + cycle + L"/";
    const std::vector<std::wstring> tails = {L"",   L"a",    L"B",     L"ab",   L"Ac",       L"b0",  L"b1",
                                             L"B2", L"x\u00e9", L"x\u00ff", L"x\u4e2d", L"x\u4e2d1", L"xz",
                                             L"y",  L"yyyyyyyyyyyyyyyyyyyy1", L"yyyyyyyyyyyyyyyyyyyy2",
                                             L"YYYYYYYYYYYYYYYYYYY3"};
    // Puts `names` in the order given.
    const auto run = [](const std::vector<std::wstring>& names) {
        // The buckets get no values and so share one time, which leaves the name to decide, except
        // for those the helper changes every fifth step.
        expectEachEvictionTakesTheFirstOfTheOrder(static_cast<int>(names.size()), [&names](int step) {
            return BucketPtr(new Bucket(WStr(names[static_cast<size_t>(step)].c_str()), true));
        });
    };
    // A scrambled order of `names`.
    const auto scrambled = [](const std::vector<std::wstring>& names) {
        std::vector<std::wstring> order;
        // Steps of 7 visit each index once as long as the count is no multiple of 7; the lists
        // here hold 17 and 19 names. For 17 the order begins 0, 7, 14, 4.
        for (size_t i = 0; i < names.size(); ++i) order.push_back(names[(i * 7) % names.size()]);
        return order;
    };
    std::vector<std::wstring> sharing;
    for (const std::wstring& tail : tails) sharing.push_back(shared + tail);
    std::vector<std::wstring> names = scrambled(sharing);
    // Each of these extends a name from the first half by one letter, so the order must also hold
    // between a name and its own prefix. With 34 names, 14 puts evict.
    for (const std::wstring& tail : tails) names.push_back(shared + tail + L"Z");
    run(names);
    // The same, then names that part from them early.
    names = scrambled(sharing);
    std::vector<std::wstring> parting;
    for (const std::wstring& tail : tails) parting.push_back(L"/r/" + tail + L"s");
    parting.push_back(L"/A");
    parting.push_back(L"/\u4e2d");
    for (const std::wstring& name : scrambled(parting)) names.push_back(name);
    run(names);
}

// Deletes take buckets out of the eviction order too: with a limit of 3
// every put beyond 20 buckets evicts exactly one, and after puts in a
// scattered name order, each third one followed by the delete of the most
// recently used bucket, every eviction still takes the oldest bucket cached.
TEST(BucketCacheTest, EvictionAfterDeletesTakesTheOldestCachedBucket) {
    constexpr int kBuckets = 60;
    CachePtr cache(new BucketCache(3));
    std::map<WStr, BucketPtr> cached;
    const auto oldest = [&cached] {
        auto found = cached.begin();
        for (auto it = cached.begin(); it != cached.end(); ++it) {
            if (secondsOf(it->second->getLastAccessTime()) < secondsOf(found->second->getLastAccessTime())) found = it;
        }
        return found->first;
    };
    const auto newest = [&cached] {
        auto found = cached.begin();
        for (auto it = cached.begin(); it != cached.end(); ++it) {
            if (secondsOf(it->second->getLastAccessTime()) > secondsOf(found->second->getLastAccessTime())) found = it;
        }
        return found->first;
    };
    int evictions = 0;
    for (int step = 0; step < kBuckets; ++step) {
        BucketPtr bucket = makeBucket(nameOf((step * 23) % kBuckets));  // strictly newer than all before
        cached[bucket->getFullName()] = bucket;
        const WStr victim = oldest();
        put(*cache, bucket);
        if (cached.size() > BucketCache::kMinBucketsBeforeEviction) {
            EXPECT_FALSE(cache->bucketExists(victim)) << "step " << step;
            cached.erase(victim);
            ++evictions;
        }
        for (const auto& entry : cached) EXPECT_TRUE(cache->bucketExists(entry.first)) << "step " << step;
        EXPECT_EQ(cache->getNumBuckets(), cached.size()) << "step " << step;
        if (step % 3 == 2) {
            const WStr used = newest();
            EXPECT_TRUE(cache->deleteBucket(used)) << "step " << step;
            cached.erase(used);
        }
    }
    EXPECT_GT(evictions, 20);
    uint32_t sum = 0;
    for (const auto& entry : cached) sum += sizeOf(entry.second);
    EXPECT_EQ(cache->getUsage(), sum);
}

TEST(BucketCacheTest, LimitThreeEvictsOneBucketAtATimeAndNeverTheRoot) {
    CachePtr cache(new BucketCache(3));
    // Put first, the root is the oldest bucket, so going by age alone would evict it before /b00.
    put(*cache, makeBucket(WStr(L"/")));
    for (int i = 0; i < 20; ++i) put(*cache, makeBucket(nameOf(i)));
    // The 21st bucket (the root counts) triggered the first eviction.
    EXPECT_EQ(cache->getNumBuckets(), 20u);
    EXPECT_FALSE(cache->bucketExists(nameOf(0)));
    put(*cache, makeBucket(nameOf(20)));
    EXPECT_EQ(cache->getNumBuckets(), 20u);
    EXPECT_FALSE(cache->bucketExists(nameOf(1)));
    EXPECT_TRUE(cache->bucketExists(WStr(L"/")));
    uint32_t sum = 0;
    for (int i = 2; i <= 20; ++i) sum += sizeOf(cache->getBucket(nameOf(i)));
    EXPECT_EQ(cache->getUsage(), sum + sizeOf(cache->getBucket(WStr(L"/"))));
}

TEST(BucketCacheTest, TheRootStaysWhenEverythingElseGoes) {
    // A large root and a limit of its size: the quarter to free exceeds
    // everything else cached, so all but the root go.
    BucketPtr root = makeBucket(WStr(L"/"), 48000);
    const uint32_t s = sizeOf(makeBucket(nameOf(0)));
    // Guards the setup: if the twenty small buckets together reached the quarter, eviction could
    // stop early and leave some of them.
    ASSERT_GT(sizeOf(root) / 4, 20 * s);
    CachePtr cache(new BucketCache(sizeOf(root)));
    put(*cache, root);
    // The root and 19 buckets make 20, so nothing goes until /b19 arrives. That put then evicts
    // all twenty small buckets, including the one it just added.
    for (int i = 0; i < 20; ++i) put(*cache, makeBucket(nameOf(i)));
    EXPECT_EQ(cache->getNumBuckets(), 1u);
    EXPECT_EQ(cache->getBucket(WStr(L"/")).get(), root.get());
    EXPECT_EQ(cache->getUsage(), sizeOf(root));
}

TEST(BucketCacheTest, PutWithoutReplaceRefusesAndReplaceAccountsTheDifference) {
    CachePtr cache(new BucketCache(1u << 20));
    BucketPtr small = makeBucket(WStr(L"/a"), 8);
    // Names are compared without regard to case, so /a and /A are one entry and the later replace
    // must swap this bucket in for `small`.
    BucketPtr large = makeBucket(WStr(L"/A"), 500);
    ASSERT_GT(sizeOf(large), sizeOf(small));
    put(*cache, small);
    put(*cache, makeBucket(WStr(L"/other")));
    const uint32_t before = cache->getUsage();

    StatusChain status;
    cache->putBucket(large, false, status);
    EXPECT_STATUS(status, kBucketExists);
    EXPECT_EQ(cache->getBucket(WStr(L"/a")).get(), small.get());
    EXPECT_EQ(cache->getUsage(), before);

    put(*cache, large, true);
    EXPECT_EQ(cache->getNumBuckets(), 2u);
    EXPECT_EQ(cache->getBucket(WStr(L"/a")).get(), large.get());
    // The lookup by digest must lead to the new object too, not just the lookup by name.
    EXPECT_EQ(cache->getBucket(large->getDigest()).get(), large.get());
    EXPECT_EQ(cache->getUsage(), before - sizeOf(small) + sizeOf(large));
}

TEST(BucketCacheTest, PutDoesNothingOnAFailedStatusOrANullBucket) {
    CachePtr cache(new BucketCache(1000));
    StatusChain status(kOSError);
    cache->putBucket(makeBucket(WStr(L"/a")), true, status);
    EXPECT_STATUS(status, kOSError);
    StatusChain ok;
    cache->putBucket(BucketPtr(), true, ok);
    EXPECT_STATUS(ok, 0);
    EXPECT_EQ(cache->getNumBuckets(), 0u);
    EXPECT_EQ(cache->getUsage(), 0u);
}

TEST(BucketCacheTest, DeleteAndClearKeepTheUsage) {
    CachePtr cache(new BucketCache(1u << 20));
    BucketPtr a = makeBucket(WStr(L"/a"), 8);
    BucketPtr b = makeBucket(WStr(L"/b"), 100);
    put(*cache, a);
    put(*cache, b);
    EXPECT_EQ(cache->getUsage(), sizeOf(a) + sizeOf(b));
    EXPECT_TRUE(cache->deleteBucket(WStr(L"/A")));
    EXPECT_FALSE(cache->deleteBucket(WStr(L"/a")));
    EXPECT_EQ(cache->getUsage(), sizeOf(b));
    // A delete has to clear the digest lookup along with the name lookup.
    EXPECT_EQ(cache->getBucket(a->getDigest()).get(), nullptr);
    cache->clear();
    EXPECT_EQ(cache->getUsage(), 0u);
    EXPECT_EQ(cache->getNumBuckets(), 0u);
}

// Lets the collection state its size first, because serialize writes into a fixed range that ends
// at the given pointer.
std::vector<uint8_t> serialized(IBucketCase& collection) {
    std::vector<uint8_t> bytes(collection.serializationSize());
    uint8_t* cursor = bytes.data();
    collection.serialize(cursor, bytes.data() + bytes.size());
    return bytes;
}

TEST(BucketCacheTest, DeserializeRecomputesTheUsageAndEvicts) {
    dovel::SmartPtr<BucketCase> source(new BucketCase());
    for (int i = 0; i < 22; ++i) put(*source, makeBucket(nameOf(i)));
    const std::vector<uint8_t> bytes = serialized(*source);

    CachePtr roomy(new BucketCache(1u << 24));
    const uint8_t* cursor = bytes.data();
    roomy->deserialize(cursor, bytes.data() + bytes.size());
    EXPECT_EQ(roomy->getNumBuckets(), 22u);
    uint32_t sum = 0;
    for (int i = 0; i < 22; ++i) sum += sizeOf(roomy->getBucket(nameOf(i)));
    EXPECT_EQ(roomy->getUsage(), sum);

    CachePtr tight(new BucketCache(3));
    cursor = bytes.data();
    tight->deserialize(cursor, bytes.data() + bytes.size());
    // Reading evicts once, after the whole record: 22 - 1 = 21. Putting the same buckets one at a
    // time would have left 20.
    EXPECT_EQ(tight->getNumBuckets(), 21u);

    // A cut record throws and leaves the usage of what was read.
    CachePtr cut(new BucketCache(1u << 24));
    cursor = bytes.data();
    EXPECT_THROW(cut->deserialize(cursor, bytes.data() + bytes.size() / 2), dovel::exception::DeserializationError);
    uint32_t partial = 0;
    // How many buckets were read before the cut is left open. The sum takes whichever are there
    // and must equal the usage.
    for (int i = 0; i < 22; ++i)
        if (cut->bucketExists(nameOf(i))) partial += sizeOf(cut->getBucket(nameOf(i)));
    EXPECT_EQ(cut->getUsage(), partial);
}

TEST(BucketUpdateCacheTest, DeleteThenPutLeavesThePut) {
    UpdateCachePtr updates(new BucketUpdateCache(100));
    // False because no bucket was held here, yet the delete is still recorded, since a commit has
    // to pass it on to the store.
    EXPECT_FALSE(updates->deleteBucket(WStr(L"/x")));
    EXPECT_TRUE(updates->isPendingDelete(WStr(L"/X")));
    BucketPtr x = makeBucket(WStr(L"/X"));
    // Putting /X cancels the pending delete of /x, so a commit would send the put alone.
    put(*updates, x);
    EXPECT_FALSE(updates->isPendingDelete(WStr(L"/x")));
    EXPECT_TRUE(updates->getPendingDeletes().empty());
    EXPECT_EQ(updates->getBucket(WStr(L"/x")).get(), x.get());
    EXPECT_EQ(updates->getUsage(), sizeOf(x));
}

TEST(BucketUpdateCacheTest, PutThenDeleteLeavesTheDelete) {
    UpdateCachePtr updates(new BucketUpdateCache(100));
    put(*updates, makeBucket(WStr(L"/y")));
    // True because an uncommitted bucket was dropped. The delete is noted all the same, as the
    // store may hold an earlier version.
    EXPECT_TRUE(updates->deleteBucket(WStr(L"/y")));
    EXPECT_FALSE(updates->bucketExists(WStr(L"/y")));
    EXPECT_TRUE(updates->isPendingDelete(WStr(L"/y")));
    EXPECT_EQ(updates->getUsage(), 0u);
    // A second delete keeps the one entry.
    EXPECT_FALSE(updates->deleteBucket(WStr(L"/Y")));
    EXPECT_EQ(updates->getPendingDeletes().size(), 1u);
}

TEST(BucketUpdateCacheTest, ARefusedPutKeepsEverything) {
    UpdateCachePtr updates(new BucketUpdateCache(100));
    BucketPtr first = makeBucket(WStr(L"/z"));
    put(*updates, first);
    StatusChain status;
    updates->putBucket(makeBucket(WStr(L"/z")), false, status);
    EXPECT_STATUS(status, kBucketExists);
    EXPECT_EQ(updates->getBucket(WStr(L"/z")).get(), first.get());
}

TEST(BucketUpdateCacheTest, NeverEvicts) {
    UpdateCachePtr updates(new BucketUpdateCache(3));
    // Thirty buckets pass both the limit and the count above which a BucketCache evicts. Here a
    // dropped bucket would be an update lost before its commit.
    for (int i = 0; i < 30; ++i) put(*updates, makeBucket(nameOf(i)));
    EXPECT_EQ(updates->getNumBuckets(), 30u);
    EXPECT_EQ(updates->getUsage(), 30 * sizeOf(updates->getBucket(nameOf(0))));
}

TEST(BucketUpdateCacheTest, ClearAndDeserializeEmptyThePendingDeletes) {
    UpdateCachePtr updates(new BucketUpdateCache(3));
    updates->deleteBucket(WStr(L"/gone"));
    put(*updates, makeBucket(WStr(L"/kept")));
    updates->clear();
    EXPECT_TRUE(updates->getPendingDeletes().empty());
    EXPECT_EQ(updates->getUsage(), 0u);

    dovel::SmartPtr<BucketCase> source(new BucketCase());
    for (int i = 0; i < 25; ++i) put(*source, makeBucket(nameOf(i)));
    const std::vector<uint8_t> bytes = serialized(*source);
    // Recorded again because clear() emptied the list; otherwise the check after deserialize would
    // pass without testing anything.
    updates->deleteBucket(WStr(L"/gone"));
    const uint8_t* cursor = bytes.data();
    updates->deserialize(cursor, bytes.data() + bytes.size());
    EXPECT_TRUE(updates->getPendingDeletes().empty());
    EXPECT_EQ(updates->getNumBuckets(), 25u);
    EXPECT_EQ(updates->getUsage(), 25 * sizeOf(updates->getBucket(nameOf(0))));
}

// A store that records what it was asked to commit and can refuse. While the
// commit runs it lets the test look at the read cache.
class FakeStore : public IBucketStore {
public:
    void open(uint32_t, StatusChain&) override {}
    void close(StatusChain&) override {}
    BucketPtr readBucket(const WStr& name, StatusChain&) override { return read(name); }
    BucketPtr readBucket(const Digest&, StatusChain&) override { return BucketPtr(); }
    bool bucketExists(const BucketPtr& bucket, StatusChain&) override {
        return read(bucket->getFullName()).get() != nullptr;
    }
    bool bucketExists(const WStr& name, StatusChain&) override { return read(name).get() != nullptr; }
    bool failedLastRun() override { return false; }
    bool putsForbidden() override { return false; }

    // Holds the lock for the whole commit, so a concurrent read sees the state before or after it,
    // not a half-applied one. The name lists are cleared first and describe the latest call, while
    // `commits` counts refused calls as well.
    void commit(const PutMap& puts, const DeleteMap& deletes, StatusChain& status) override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++commits;
        putNames.clear();
        deleteNames.clear();
        for (const auto& entry : puts) putNames.push_back(entry.first);
        for (const auto& entry : deletes) deleteNames.push_back(entry.first);
        // Runs with `mutex_` held, so the callback must not call read(): one thread cannot lock a
        // std::mutex twice.
        if (duringCommit) duringCommit();
        // A refusal returns before `stored_` is touched, so a failed commit leaves the stored
        // buckets as they were.
        if (failWith != 0) {
            status.setCode(failWith);
            return;
        }
        for (const auto& entry : deletes) stored_.erase(entry.first);
        // Puts follow deletes, so a name in both maps would end up stored. The bucket is the first
        // half of the mapped pair.
        for (const auto& entry : puts) stored_[entry.first] = entry.second.first;
    }

    // What a read of the store returns.
    BucketPtr read(const WStr& name) {
        // Needed because reader threads call this while another thread commits. The pointer is
        // returned by value, so it outlives a later replacement of the entry.
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = stored_.find(name);
        return found == stored_.end() ? BucketPtr() : found->second;
    }

    int commits = 0;
    int32_t failWith = 0;
    std::vector<WStr> putNames;
    std::vector<WStr> deleteNames;
    std::function<void()> duringCommit;

private:
    std::mutex mutex_;
    std::map<WStr, BucketPtr> stored_;
};

TEST(CommitUpdatesTest, ASuccessfulCommitReachesTheReadCacheOnlyAfterTheStore) {
    CachePtr cache(new BucketCache(1u << 20));
    UpdateCachePtr updates(new BucketUpdateCache(1u << 20));
    BucketPtr oldA = makeBucket(WStr(L"/a"), 8);
    put(*cache, oldA);
    put(*cache, makeBucket(WStr(L"/b")));
    put(*cache, makeBucket(WStr(L"/d")));
    BucketPtr newA = makeBucket(WStr(L"/a"), 300);
    BucketPtr newC = makeBucket(WStr(L"/c"));
    put(*updates, newA);
    put(*updates, newC);
    updates->deleteBucket(WStr(L"/b"));

    FakeStore store;
    // Starts false, so the check also fails if the callback never runs.
    bool sawOldState = false;
    store.duringCommit = [&] {
        sawOldState = cache->getBucket(WStr(L"/a")).get() == oldA.get() && cache->bucketExists(WStr(L"/b")) &&
                      !cache->bucketExists(WStr(L"/c"));
    };
    StatusChain status;
    updates->commitUpdates(*cache, store, status);
    EXPECT_STATUS(status, 0);
    EXPECT_TRUE(sawOldState);
    EXPECT_EQ(store.putNames, (std::vector<WStr>{WStr(L"/a"), WStr(L"/c")}));
    EXPECT_EQ(store.deleteNames, (std::vector<WStr>{WStr(L"/b")}));

    EXPECT_EQ(cache->getBucket(WStr(L"/a")).get(), newA.get());
    EXPECT_EQ(cache->getBucket(WStr(L"/c")).get(), newC.get());
    EXPECT_FALSE(cache->bucketExists(WStr(L"/b")));
    EXPECT_TRUE(cache->bucketExists(WStr(L"/d")));
    EXPECT_EQ(cache->getUsage(), sizeOf(newA) + sizeOf(newC) + sizeOf(cache->getBucket(WStr(L"/d"))));

    EXPECT_EQ(updates->getNumBuckets(), 0u);
    EXPECT_EQ(updates->getUsage(), 0u);
    EXPECT_TRUE(updates->getPendingDeletes().empty());
}

TEST(CommitUpdatesTest, AFailedCommitDropsItsNamesFromTheReadCache) {
    CachePtr cache(new BucketCache(1u << 20));
    UpdateCachePtr updates(new BucketUpdateCache(1u << 20));
    put(*cache, makeBucket(WStr(L"/a")));
    put(*cache, makeBucket(WStr(L"/b")));
    BucketPtr d = makeBucket(WStr(L"/d"));
    put(*cache, d);
    put(*updates, makeBucket(WStr(L"/a"), 300));
    put(*updates, makeBucket(WStr(L"/c")));
    updates->deleteBucket(WStr(L"/b"));

    FakeStore store;
    store.failWith = kOSError;
    StatusChain status;
    updates->commitUpdates(*cache, store, status);
    EXPECT_STATUS(status, kOSError);
    EXPECT_EQ(store.commits, 1);
    // After a refusal the cached versions can no longer be relied on to match the store, so put
    // and deleted names alike are dropped and the next lookup has to read again. /d was not part
    // of the commit and stays.
    EXPECT_FALSE(cache->bucketExists(WStr(L"/a")));
    EXPECT_FALSE(cache->bucketExists(WStr(L"/b")));
    EXPECT_FALSE(cache->bucketExists(WStr(L"/c")));
    EXPECT_EQ(cache->getBucket(WStr(L"/d")).get(), d.get());
    EXPECT_EQ(cache->getUsage(), sizeOf(d));
    // The updates are discarded even though the store refused them, so a later commit does not
    // send them again.
    EXPECT_EQ(updates->getNumBuckets(), 0u);
    EXPECT_TRUE(updates->getPendingDeletes().empty());
}

TEST(CommitUpdatesTest, AFailedStatusCommitsNothing) {
    CachePtr cache(new BucketCache(1000));
    UpdateCachePtr updates(new BucketUpdateCache(1000));
    put(*updates, makeBucket(WStr(L"/a")));
    FakeStore store;
    StatusChain status(kOutOfMemory);
    // A status that has failed on entry stops the commit before the store is called and leaves the
    // update in place, unlike a refusal by the store, which discards it.
    updates->commitUpdates(*cache, store, status);
    EXPECT_STATUS(status, kOutOfMemory);
    EXPECT_EQ(store.commits, 0);
    EXPECT_EQ(updates->getNumBuckets(), 1u);
}

TEST(FillTest, AFillOnlyFillsAMissOfTheSameGeneration) {
    CachePtr cache(new BucketCache(1u << 20));
    StatusChain status;
    BucketPtr a = makeBucket(WStr(L"/a"));
    EXPECT_TRUE(cache->fillBucket(a, cache->fillTicket(), status));
    EXPECT_EQ(cache->getUsage(), sizeOf(a));
    // A name cached meanwhile stays.
    EXPECT_FALSE(cache->fillBucket(makeBucket(WStr(L"/a")), cache->fillTicket(), status));
    EXPECT_EQ(cache->getBucket(WStr(L"/a")).get(), a.get());
    // A clear starts a new generation.
    const uint64_t ticket = cache->fillTicket();
    cache->clear();
    EXPECT_FALSE(cache->fillBucket(a, ticket, status));
    EXPECT_EQ(cache->getNumBuckets(), 0u);
    // A refused fill is no error and leaves the status alone.
    EXPECT_STATUS(status, 0);
}

// A reader takes its ticket and reads the store, a commit runs, and only then
// does the reader offer what it read.
TEST(FillTest, AReadBeforeACommitCannotOverwriteTheCommittedBucket) {
    CachePtr cache(new BucketCache(1u << 20));
    UpdateCachePtr updates(new BucketUpdateCache(1u << 20));
    FakeStore store;
    BucketPtr first = makeBucket(WStr(L"/a"), 8, 1);
    put(*updates, first);
    StatusChain status;
    updates->commitUpdates(*cache, store, status);
    ASSERT_STATUS(status, 0);
    // The commit also put /a into the read cache. Emptying it gives the reader a real miss, while
    // the store keeps its bucket.
    cache->clear();

    std::mutex mutex;
    std::condition_variable changed;
    bool readDone = false;
    bool commitDone = false;
    // Starts true, so only a refused fill can make the final check pass.
    bool filled = true;
    std::thread reader([&] {
        // The ticket has to come before the read. Drawn afterwards, it could already count a
        // commit that the read missed, and the old bucket would be accepted.
        const uint64_t ticket = cache->fillTicket();
        BucketPtr read = store.read(WStr(L"/a"));
        std::unique_lock<std::mutex> hold(mutex);
        readDone = true;
        changed.notify_all();
        // Waiting releases the mutex, which lets the main thread see `readDone`. The predicates on
        // both sides cover a notification sent before the wait begins.
        changed.wait(hold, [&] { return commitDone; });
        StatusChain local;
        filled = cache->fillBucket(read, ticket, local);
    });
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return readDone; });
    }
    BucketPtr second = makeBucket(WStr(L"/a"), 8, 2);
    put(*updates, second);
    updates->commitUpdates(*cache, store, status);
    ASSERT_STATUS(status, 0);
    {
        // The scope releases the mutex before join(). The reader needs it to return from its wait,
        // so holding it would block both threads for good.
        std::lock_guard<std::mutex> hold(mutex);
        commitDone = true;
        changed.notify_all();
    }
    reader.join();
    EXPECT_FALSE(filled);
    EXPECT_EQ(cache->getBucket(WStr(L"/a")).get(), second.get());
}

TEST(FillTest, AReadBeforeAFailedCommitCannotResurrectADroppedName) {
    CachePtr cache(new BucketCache(1u << 20));
    UpdateCachePtr updates(new BucketUpdateCache(1u << 20));
    FakeStore store;
    BucketPtr stale = makeBucket(WStr(L"/a"));
    const uint64_t ticket = cache->fillTicket();
    put(*updates, makeBucket(WStr(L"/a")));
    updates->deleteBucket(WStr(L"/b"));
    store.failWith = kOSError;
    StatusChain status;
    updates->commitUpdates(*cache, store, status);
    StatusChain local;
    // The failed commit leaves /a uncached, so the rule that a cached name stays does not apply;
    // the ticket alone must refuse the bucket.
    EXPECT_FALSE(cache->fillBucket(stale, ticket, local));
    EXPECT_FALSE(cache->bucketExists(WStr(L"/a")));
}

// Readers fill while a writer commits new versions: whatever the
// interleaving, the cache ends with the last committed version.
TEST(FillTest, ConcurrentReadersNeverLeaveAnOlderVersionCached) {
    CachePtr cache(new BucketCache(1u << 24));
    UpdateCachePtr updates(new BucketUpdateCache(1u << 24));
    FakeStore store;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Deleting what is found creates fresh misses, so the readers keep racing the
                // commits instead of finding /a cached.
                if (cache->getBucket(WStr(L"/a")).get() != nullptr) {
                    cache->deleteBucket(WStr(L"/a"));  // as an eviction would
                    continue;
                }
                const uint64_t ticket = cache->fillTicket();
                BucketPtr read = store.read(WStr(L"/a"));
                StatusChain local;
                if (read.get() != nullptr) cache->fillBucket(read, ticket, local);
            }
        });
    }
    BucketPtr last;
    for (int version = 0; version < 200; ++version) {
        last = BucketPtr(new Bucket(WStr(L"/a"), true));
        StatusChain status;
        last->storeValueAtKey(WStr(L"version"), int32_t(version), status, true);
        put(*updates, last);
        updates->commitUpdates(*cache, store, status);
        ASSERT_STATUS(status, 0);
    }
    stop.store(true);
    for (std::thread& reader : readers) reader.join();
    // With the readers joined, /a may be missing because one of them deleted it last. One
    // undisturbed fill from the store then brings back the latest version.
    BucketPtr cached = cache->getBucket(WStr(L"/a"));
    if (cached.get() == nullptr) {
        StatusChain local;
        ASSERT_TRUE(cache->fillBucket(store.read(WStr(L"/a")), cache->fillTicket(), local));
        cached = cache->getBucket(WStr(L"/a"));
    }
    EXPECT_EQ(cached.get(), last.get());
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
