// Names, reads, puts and deletes of the bucket manager.
#include "BucketManager.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "BucketCache.h"
#include "Bucket.h"
#include "BucketCase.h"
#include "BucketUpdateCache.h"
#include "StatusCodes.h"
#include "Options.h"
#include "StoreTestSupport.h"
#include "support/BucketManagerTestAccess.h"
#include "support/TestSupport.h"
#include "support/ValueBuckets.h"

namespace {

using zemlo::corvane::BucketCase;
using zemlo::corvane::BucketManager;
using zemlo::corvane::BucketManagerTestAccess;
using zemlo::corvane::IBucket;
using zemlo::corvane::IBucketCase;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::Vector;
using zemlo::dovel::WStr;

using ManagerPtr = SmartPtr<BucketManager>;
using BucketPtr = SmartPtr<IBucket>;
using CasePtr = SmartPtr<IBucketCase>;

std::string text(const WStr& w) { return zemlo::dovel::AStr(w).c_str(); }

// Returns -1 when the key has no value, so the tests read -1 as "absent". A stored -1 looks just
// the same.
int32_t intAt(const BucketPtr& bucket, const wchar_t* key) {
    StatusChain status;
    SmartPtr<zemlo::corvane::IBucketValue> value = bucket->getBucketValue(WStr(key), status);
    return value ? value->getInt32Value(status) : -1;
}

// A bucket named `name` holding `key` = int32 `value`, as a store that let a
// value stand under a key named like a child would have written it: built
// under a stand-in name of the same length and read back from its bytes.
BucketPtr readBackWith(const std::string& name, const wchar_t* key, int32_t value) {
    std::string standIn = name;
    standIn.back() = standIn.back() == 'x' ? 'y' : 'x';
    BucketPtr built(new zemlo::corvane::Bucket(WStr(standIn.c_str()), true));
    StatusChain status;
    built->storeValueAtKey(WStr(key), value, status, true);
    std::vector<uint8_t> bytes(built->serializationSize());
    uint8_t* out = bytes.data();
    built->serialize(out, bytes.data() + bytes.size());
    // The name follows the format version, the version and its length.
    std::copy(name.begin(), name.end(), bytes.begin() + 12);
    BucketPtr bucket(new zemlo::corvane::Bucket());
    const uint8_t* in = bytes.data();
    bucket->deserialize(in, bytes.data() + bytes.size());
    return bucket;
}

// Fixture that holds one manager, locked and inside an open transaction, so a test can put and
// delete at once. A test typically builds a bucket with make(), hands it over with put(), looks at
// the uncommitted state through pendingBucket(), then calls commit() and reads back through
// manager_. restart() swaps in a new manager on the same store, which separates what was stored
// from what was only cached.
class BucketManagerBucketsTest : public corvane_test::TmpdirTest {
protected:
    // The base class goes first, so that the temporary directory is in place before the manager is
    // built. TearDown runs in the opposite order and closes the manager before the base class
    // cleans up.
    void SetUp() override {
        TmpdirTest::SetUp();
        start();
    }
    void TearDown() override {
        stop();
        TmpdirTest::TearDown();
    }

    // Construction, lock and transaction must come in this order, because lock() fills token_ and
    // beginTransaction() needs it. The ASSERT macros leave only this helper when they fail; the
    // calling test goes on.
    void start() {
        StatusChain status;
        manager_ = ManagerPtr(new BucketManager(WStr(), status));
        ASSERT_STATUS(status, 0);
        ASSERT_TRUE(manager_->lock(token_, status));
        ASSERT_TRUE(manager_->beginTransaction(token_, status));
    }
    // Does not commit, so a test that wants its puts to outlive a restart calls commit() first.
    // The null check lets TearDown run this after a test has already stopped the manager.
    void stop() {
        StatusChain status;
        if (manager_) manager_->unlock(token_, status);
        manager_.reset();
    }
    void restart() {
        stop();
        start();
    }
    // Opens the next transaction straight away, so puts may follow without further setup. A test
    // that needs the state with no transaction open calls manager_->commit() itself. The status
    // only has to be not fatal; lesser codes pass.
    void commit() {
        StatusChain status;
        ASSERT_TRUE(manager_->commit(token_, status));
        ASSERT_TRUE(status.isNotFatal()) << corvane_test::hexCode(status.getCode());
        ASSERT_TRUE(manager_->beginTransaction(token_, status));
    }

    // Builds a bucket without putting it. createBucket() with false gives an empty pointer when
    // the name is already taken; the fallback then makes an unrelated Bucket of that name, at
    // version 0 and without the committed values. That is how tests prepare a change to an
    // existing bucket.
    BucketPtr make(const wchar_t* name, std::initializer_list<std::pair<const wchar_t*, int32_t>> pairs,
                   bool persistent = true) {
        StatusChain status;
        BucketPtr bucket = manager_->createBucket(WStr(name), false, status, persistent);
        if (!bucket) bucket = BucketPtr(new zemlo::corvane::Bucket(WStr(name), persistent));
        for (const auto& pair : pairs) bucket->storeValueAtKey(WStr(pair.first), pair.second, status, true);
        return bucket;
    }
    // A false return is not always an error: a put that changes nothing also gives false, with
    // status 0. Tests therefore check the status along with the result.
    bool put(BucketPtr& bucket, StatusChain& status, IBucket::BucketPutMode mode = IBucket::kReplaceAll) {
        return manager_->putBucket(bucket, mode, token_, status);
    }
    // Gives the update cache's own object, not a copy, or an empty pointer when nothing is pending
    // under the name. After a commit it finds only what the new transaction has put.
    BucketPtr pendingBucket(const wchar_t* name) {
        return BucketManagerTestAccess::pending(*manager_)->getBucket(WStr(name));
    }

    ManagerPtr manager_;
    // Written by lock() and passed to each put, delete, commit and unlock. A restart locks again
    // and so fills it anew.
    Guid token_;
};

TEST_F(BucketManagerBucketsTest, Names) {
    // Repeated and trailing slashes are dropped and a missing leading slash is added: "a//b/" is
    // treated as /a/b, giving parent /a and short name b. The root is its own parent and has an
    // empty short name.
    static const struct {
        const wchar_t* name;
        const wchar_t* parent;
        const wchar_t* shortName;
    } cases[] = {
        {L"/a/b/c", L"/a/b", L"c"}, {L"/a", L"/", L"a"},       {L"/", L"/", L""},
        {L"a//b/", L"/a", L"b"},    {L"", L"/", L""},          {L"//x//y//", L"/x", L"y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(manager_->calculateParentName(WStr(c.name))), text(WStr(c.parent))) << text(WStr(c.name));
        EXPECT_EQ(text(manager_->calculateShortName(WStr(c.name))), text(WStr(c.shortName))) << text(WStr(c.name));
    }
}

TEST_F(BucketManagerBucketsTest, NewBucketUnderTheRoot) {
    StatusChain status;
    BucketPtr x = make(L"/x", {{L"v", 1}});
    ASSERT_TRUE(put(x, status));
    EXPECT_STATUS(status, 0);
    // The put writes back into the caller's bucket: its version goes from 0 to 1 and its modified
    // flag is cleared, even before the commit.
    EXPECT_EQ(x->getVersion(), 1u);
    EXPECT_FALSE(x->getModified());

    BucketPtr pendingX = pendingBucket(L"/x");
    ASSERT_TRUE(pendingX);
    // The pending bucket is a separate object, so later changes to x do not reach the transaction
    // unless x is put again.
    EXPECT_NE(pendingX.get(), x.get());
    EXPECT_EQ(pendingX->getVersion(), 1u);
    BucketPtr pendingRoot = pendingBucket(L"/");
    ASSERT_TRUE(pendingRoot);
    // Putting a child also puts its parent, with a key that is the child's full name. Both become
    // visible in the same commit.
    EXPECT_TRUE(pendingRoot->keyExists(WStr(L"/x")));

    // Reads see only what is committed.
    EXPECT_FALSE(manager_->getBucket(WStr(L"/x"), status));
    EXPECT_STATUS(status, 0x0004cc85);
    // The status keeps the code of the failed read, so it is cleared before the next call is
    // judged by it.
    status.clear();
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/x"), status));
    BucketPtr root = manager_->getBucket(WStr(L"/"), status);
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->keyExists(WStr(L"/x")));
    // The read cache must keep the committed root. Adding the link to the cached object instead of
    // a copy would show /x to readers too early.
    EXPECT_FALSE(BucketManagerTestAccess::readCache(*manager_)->getBucket(WStr(L"/"))->keyExists(WStr(L"/x")));

    commit();
    BucketPtr read = manager_->getBucket(WStr(L"/x"), status);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getVersion(), 1u);
    EXPECT_EQ(intAt(read, L"v"), 1);
    EXPECT_TRUE(manager_->getBucket(WStr(L"/"), status)->keyExists(WStr(L"/x")));
}

TEST_F(BucketManagerBucketsTest, PutModesMergeIntoTheCommittedBucket) {
    // The committed bucket is a=1, b=2 and the change is b=3, c=4. Replacing drops a; overwriting
    // keeps a=1 and takes b=3; keeping existing values leaves b=2 and only adds c=4.
    static const struct {
        IBucket::BucketPutMode mode;
        int32_t a, b, c;  // -1: absent
    } cases[] = {
        {IBucket::kReplaceAll, -1, 3, 4},
        {IBucket::kMergeOverwrite, 1, 3, 4},
        {IBucket::kMergeKeepExisting, 1, 2, 4},
    };
    // The committed version merged into is cached, or (after a restart)
    // read from the store for the put.
    for (const bool fromStore : {false, true}) {
        for (const auto& c : cases) {
            restart();
            StatusChain status;
            // Clears what the previous case left, so that each case starts with a new /m at
            // version 1. The result is not checked: in the first case there is no /m yet, and
            // after a restart a delete returns false even for a stored bucket.
            manager_->deleteBucket(WStr(L"/m"), token_, status);
            commit();
            BucketPtr first = make(L"/m", {{L"a", 1}, {L"b", 2}});
            ASSERT_TRUE(put(first, status));
            commit();
            if (fromStore) restart();

            // /m exists by now, so make() falls back to a plain bucket at version 0. The put
            // raises that to 1, which is why the version read below is 1 and not 2.
            BucketPtr change = make(L"/m", {{L"b", 3}, {L"c", 4}});
            ASSERT_TRUE(put(change, status, c.mode)) << c.mode << fromStore;
            // Until the commit, readers see the committed version unchanged.
            BucketPtr before = manager_->getBucket(WStr(L"/m"), status);
            ASSERT_TRUE(before) << c.mode << fromStore;
            EXPECT_EQ(intAt(before, L"b"), 2) << c.mode << fromStore;
            EXPECT_EQ(intAt(before, L"c"), -1) << c.mode << fromStore;
            commit();
            BucketPtr read = manager_->getBucket(WStr(L"/m"), status);
            ASSERT_TRUE(read) << c.mode << fromStore;
            EXPECT_EQ(intAt(read, L"a"), c.a) << c.mode << fromStore;
            EXPECT_EQ(intAt(read, L"b"), c.b) << c.mode << fromStore;
            EXPECT_EQ(intAt(read, L"c"), c.c) << c.mode << fromStore;
            // The merged bucket takes the version of the caller's bucket plus one.
            EXPECT_EQ(read->getVersion(), 1u) << c.mode << fromStore;
            EXPECT_EQ(change->getVersion(), read->getVersion()) << c.mode << fromStore;
        }
    }
}

TEST_F(BucketManagerBucketsTest, VersionsRiseWithEachChangingPut) {
    StatusChain status;
    // The same object is put again and again, and each put leaves the new version in it. The first
    // put gives 1, then n=1 gives 2, n=2 gives 3 and n=3 gives 4.
    BucketPtr bucket = make(L"/v", {{L"n", 0}});
    ASSERT_TRUE(put(bucket, status));
    commit();
    for (int32_t n = 1; n <= 3; ++n) {
        bucket->storeValueAtKey(WStr(L"n"), n, status, true);
        ASSERT_TRUE(put(bucket, status));
        commit();
        EXPECT_EQ(bucket->getVersion(), static_cast<uint32_t>(n + 1));
        EXPECT_EQ(manager_->getBucket(WStr(L"/v"), status)->getVersion(), static_cast<uint32_t>(n + 1));
    }
    // Equal to the committed one: nothing to do.
    status.clear();
    EXPECT_FALSE(put(bucket, status));
    EXPECT_STATUS(status, 0);
    EXPECT_FALSE(pendingBucket(L"/v"));
}

// Putting /a/b/c into an empty store also makes /a and /a/b, and links each bucket into the one
// above it, up to the root.
TEST_F(BucketManagerBucketsTest, MissingParentsAreCreatedAndLinked) {
    StatusChain status;
    BucketPtr deep = make(L"/a/b/c", {{L"v", 1}});
    ASSERT_TRUE(put(deep, status));
    BucketPtr a = pendingBucket(L"/a");
    BucketPtr ab = pendingBucket(L"/a/b");
    ASSERT_TRUE(a);
    ASSERT_TRUE(ab);
    // Parents made on the way start at version 0, unlike the bucket that was put, which gets 1.
    EXPECT_EQ(a->getVersion(), 0u);
    EXPECT_EQ(ab->getVersion(), 0u);
    EXPECT_TRUE(a->getPersistentFlag());
    EXPECT_TRUE(a->keyExists(WStr(L"/a/b")));
    EXPECT_TRUE(ab->keyExists(WStr(L"/a/b/c")));
    ASSERT_TRUE(pendingBucket(L"/"));
    EXPECT_TRUE(pendingBucket(L"/")->keyExists(WStr(L"/a")));
    commit();

    // A branch below an existing bucket hangs from that bucket.
    BucketPtr side = make(L"/a/x/y", {});
    ASSERT_TRUE(put(side, status));
    ASSERT_TRUE(pendingBucket(L"/a"));
    EXPECT_TRUE(pendingBucket(L"/a")->keyExists(WStr(L"/a/x")));
    // The new link sits only in the pending copy of /a; readers keep the committed one until the
    // commit.
    EXPECT_FALSE(manager_->getBucket(WStr(L"/a"), status)->keyExists(WStr(L"/a/x")));
    commit();
    CasePtr tree(new BucketCase());
    ASSERT_TRUE(manager_->getBucketHierarchy(WStr(L"/"), tree, status));
    std::set<std::string> names;
    int32_t handle = tree->allocateIteratorHandle();
    // The walk ends at the first empty pointer, and the handle is given back afterwards.
    // Collecting the names in a set keeps the check independent of the order in which the case
    // returns them.
    for (BucketPtr b = tree->getFirstBucket(handle); b; b = tree->getNextBucket(handle, status))
        names.insert(text(b->getFullName()));
    tree->freeIteratorHandle(handle);
    EXPECT_EQ(names, (std::set<std::string>{"/", "/a", "/a/b", "/a/b/c", "/a/x", "/a/x/y"}));
}

TEST_F(BucketManagerBucketsTest, HierarchyOfAMissingBucket) {
    StatusChain status;
    CasePtr tree(new BucketCase());
    EXPECT_FALSE(manager_->getBucketHierarchy(WStr(L"/nothing"), tree, status));
    EXPECT_STATUS(status, 0x0004cc85);
    EXPECT_EQ(tree->getNumBuckets(), 0u);
}

TEST_F(BucketManagerBucketsTest, HierarchySurvivesAReferenceCycle) {
    StatusChain status;
    BucketPtr loop = make(L"/loop", {});
    // A digest stored under a bucket name is what links a child, so this entry makes the root a
    // child of /loop while /loop is a child of the root.
    loop->storeValueAtKey(WStr(L"/"), zemlo::corvane::Digest(WStr(L"/")), status, true);
    ASSERT_TRUE(put(loop, status));
    commit();
    CasePtr tree(new BucketCase());
    ASSERT_TRUE(manager_->getBucketHierarchy(WStr(L"/"), tree, status));
    // The root and /loop are each collected once. A walk that did not notice buckets it had
    // already visited would never finish here.
    EXPECT_EQ(tree->getNumBuckets(), 2u);
}

// A damaged store whose entry for /b points at the block of the root: reads of
// /b fail instead of handing out the root, and the walk of the tree ends
// instead of descending into the root again and again.
TEST_F(BucketManagerBucketsTest, AStoreEntryPointingAtAnotherBucketIsAnError) {
    StatusChain status;
    BucketPtr a = make(L"/a", {{L"v", 1}});
    BucketPtr b = make(L"/b", {{L"v", 2}});
    ASSERT_TRUE(put(a, status));
    ASSERT_TRUE(put(b, status));
    commit();
    restart();  // the open compacts the records into one
    // The manager is closed before the file is edited, and start() builds one with nothing cached,
    // so the reads below have to use the changed bytes.
    stop();
    const std::string file = std::string(getenv("TMPDIR")) + "/Corvane/registry.bin";
    store_test::Bytes bytes = store_test::readFile(file);
    store_test::pointEntryAt(bytes, "/b", "/");
    store_test::writeFile(file, bytes);
    start();

    EXPECT_FALSE(manager_->getBucket(WStr(L"/b"), status));
    EXPECT_STATUS(status, zemlo::corvane::kStoreDeserializationError);
    status.clear();
    CasePtr tree(new BucketCase());
    // Only the status is checked here, since it is what tells the caller that the tree could not
    // be read in full.
    manager_->getBucketHierarchy(WStr(L"/"), tree, status);
    EXPECT_STATUS(status, zemlo::corvane::kStoreDeserializationError);
    status.clear();
    // The damage is limited to one entry: its sibling /a can still be read.
    EXPECT_EQ(intAt(manager_->getBucket(WStr(L"/a"), status), L"v"), 1);
}

TEST_F(BucketManagerBucketsTest, NoValueUnderAChildsNameBlocksTheChildInKeepExistingMode) {
    StatusChain status;
    BucketPtr root = manager_->getBucket(WStr(L"/"), status);
    // The key that links the child "/y" holds nothing else, so a value there
    // cannot keep the child from being made.
    EXPECT_FALSE(root->storeValueAtKey(WStr(L"/y"), int32_t(5), status, true));
    EXPECT_STATUS(status, zemlo::corvane::kChildReferenceKey);
    status.clear();
    BucketPtr readRoot = readBackWith("/", L"/y", 5);
    EXPECT_FALSE(put(readRoot, status, IBucket::kMergeOverwrite));
    EXPECT_STATUS(status, zemlo::corvane::kChildReferenceKey);
    status.clear();
    commit();
    EXPECT_FALSE(manager_->getBucket(WStr(L"/"), status)->keyExists(WStr(L"/y")));
    BucketPtr y = make(L"/y", {{L"v", 1}});
    EXPECT_TRUE(put(y, status, IBucket::kMergeKeepExisting));
    EXPECT_STATUS(status, 0);
    commit();
    EXPECT_EQ(intAt(manager_->getBucket(WStr(L"/y"), status), L"v"), 1);
}

// A put cannot cut a child out of its parent: one that would change the
// parent's child reference is refused with nothing pending, and a put of all
// pairs that lacks the reference keeps it.
TEST_F(BucketManagerBucketsTest, PutsKeepTheReferencesToChildren) {
    StatusChain status;
    BucketPtr child = make(L"/a/b", {{L"v", 1}});
    ASSERT_TRUE(put(child, status));
    commit();
    for (IBucket::BucketPutMode mode : {IBucket::kReplaceAll, IBucket::kMergeOverwrite}) {
        status.clear();
        BucketPtr parent(new zemlo::corvane::Bucket(WStr(L"/a"), true));
        EXPECT_FALSE(parent->storeValueAtKey(WStr(L"/a/b"), int32_t(5), status, true));
        EXPECT_STATUS(status, zemlo::corvane::kChildReferenceKey);
        status.clear();
        // So from the bytes of a store that let it stand.
        BucketPtr read = readBackWith("/a", L"/a/b", 5);
        EXPECT_FALSE(put(read, status, mode)) << mode;
        EXPECT_STATUS(status, zemlo::corvane::kChildReferenceKey);
        EXPECT_FALSE(pendingBucket(L"/a")) << mode;
    }
    status.clear();
    BucketPtr fresh(new zemlo::corvane::Bucket(WStr(L"/a"), true));
    fresh->storeValueAtKey(WStr(L"n"), int32_t(2), status, true);
    EXPECT_TRUE(put(fresh, status, IBucket::kReplaceAll));
    commit();
    SmartPtr<IBucketCase> tree = manager_->createCase(status);
    ASSERT_TRUE(manager_->getBucketHierarchy(WStr(L"/a"), tree, status));
    EXPECT_EQ(tree->getNumBuckets(), 2u);
    EXPECT_EQ(intAt(manager_->getBucket(WStr(L"/a"), status), L"n"), 2);
    // Deleting the child still takes its reference.
    manager_->deleteBucket(WStr(L"/a/b"), token_, status);
    EXPECT_STATUS(status, 0);
    commit();
    EXPECT_FALSE(manager_->getBucket(WStr(L"/a"), status)->keyExists(WStr(L"/a/b")));
}

TEST_F(BucketManagerBucketsTest, PersistentChildOfATransientBucketIsRefused) {
    StatusChain status;
    BucketPtr transient = make(L"/t", {}, false);
    ASSERT_TRUE(put(transient, status));
    commit();
    // /t/u does not exist, so the refusal comes from /t, two levels up. The missing parent must
    // not stay behind in the transaction when the put fails.
    BucketPtr child = make(L"/t/u/child", {});
    EXPECT_FALSE(put(child, status));
    EXPECT_STATUS(status, 0xfffb336c);
    EXPECT_FALSE(pendingBucket(L"/t/u"));
    status.clear();
    // A transient bucket may still have children, as long as they are transient too.
    BucketPtr transientChild = make(L"/t/w", {}, false);
    EXPECT_TRUE(put(transientChild, status));
}

TEST_F(BucketManagerBucketsTest, BucketAlreadyHeld) {
    StatusChain status;
    BucketPtr x = make(L"/x", {});
    ASSERT_TRUE(put(x, status));
    // This is the very object the update cache holds. Putting it back would make the caller's
    // bucket and the pending one the same, so the manager refuses it.
    BucketPtr held = pendingBucket(L"/x");
    EXPECT_FALSE(put(held, status));
    EXPECT_STATUS(status, 0xfffb336b);
}

TEST_F(BucketManagerBucketsTest, WritesNeedTheOwnerAndATransaction) {
    StatusChain status;
    BucketPtr x = make(L"/x", {});
    // A write has to show the token that lock() handed out. Puts and deletes give the same code
    // for another one.
    EXPECT_FALSE(manager_->putBucket(x, IBucket::kReplaceAll, Guid(), status));
    EXPECT_STATUS(status, 0xfffb3368);
    status.clear();
    EXPECT_FALSE(manager_->deleteBucket(WStr(L"/x"), Guid::null(), status));
    EXPECT_STATUS(status, 0xfffb3368);
    status.clear();
    commit();
    // The commit() helper has just opened a new transaction; this direct call closes it and opens
    // none. The lock is still held and token_ is still right, so the different code below comes
    // from the missing transaction alone.
    ASSERT_TRUE(manager_->commit(token_, status));
    EXPECT_FALSE(put(x, status));
    EXPECT_STATUS(status, 0xfffb3362);
    status.clear();
    EXPECT_FALSE(manager_->deleteBucket(WStr(L"/x"), token_, status));
    EXPECT_STATUS(status, 0xfffb3362);
    status.clear();
    ASSERT_TRUE(manager_->beginTransaction(token_, status));
}

// Only names in normal form make buckets: any other spelling would be stored
// where no walk from the root finds it by its name.
TEST_F(BucketManagerBucketsTest, NamesNotInNormalFormAreRefused) {
    static const struct {
        const wchar_t* name;
        bool normal;
    } cases[] = {
        {L"/odd/t/", false},    {L"/odd//d", false},    {L"odd/r", false}, {L"", false},           {L"///", false},
        {L"/odd/./dot", false}, {L"/odd/../up", false}, {L"/.", false},    {L"/..", false},        {L"//", false},
        {L"/", true},           {L"/odd", true},        {L"/odd/t", true}, {L"/a.b/.c/d..", true}, {L"/.../x", true},
    };
    for (const auto& c : cases) {
        const std::string shown = "\"" + text(WStr(c.name)) + "\"";
        StatusChain created;
        BucketPtr bucket = manager_->createBucket(WStr(c.name), true, created, true);
        EXPECT_EQ(static_cast<bool>(bucket), c.normal) << shown;
        EXPECT_STATUS(created, c.normal ? 0 : 0xfffb336e) << shown;

        BucketPtr direct(new zemlo::corvane::Bucket(WStr(c.name), true));
        StatusChain status;
        direct->storeValueAtKey(WStr(L"k"), 1, status, true);
        EXPECT_EQ(put(direct, status, IBucket::kMergeOverwrite), c.normal) << shown;
        EXPECT_STATUS(status, c.normal ? 0 : 0xfffb336e) << shown;
        CasePtr collection(new BucketCase());
        StatusChain inCase;
        collection->putBucket(direct, true, inCase);
        if (!c.normal) {
            EXPECT_FALSE(manager_->putCase(collection, IBucket::kMergeOverwrite, token_, inCase)) << shown;
            EXPECT_STATUS(inCase, 0xfffb336e) << shown;
        }
    }
    commit();
    restart();
    StatusChain status;
    for (const auto& c : cases) {
        if (c.name[0] == L'\0') continue;
        EXPECT_EQ(manager_->bucketExists(WStr(c.name), status), c.normal) << text(WStr(c.name));
    }
}

// A refused put always says why, also for nothing to put.
TEST_F(BucketManagerBucketsTest, APutOfNothingIsRefusedWithACode) {
    StatusChain status;
    BucketPtr none;
    EXPECT_FALSE(put(none, status));
    EXPECT_STATUS(status, 0xfffb3365);
    status.clear();
    CasePtr noCase;
    EXPECT_FALSE(manager_->putCase(noCase, IBucket::kReplaceAll, token_, status));
    EXPECT_STATUS(status, 0xfffb3365);
}

// A put never refuses without a code: under a root that another store on the
// folder removed, it makes the root anew, as the first open of a store does.
TEST_F(BucketManagerBucketsTest, APutBelowARemovedRootMakesTheRootAnew) {
    {
        zemlo::corvane::SingleFileBucketStore other(WStr((tmp_.path() + "Corvane/").c_str()), nullptr);
        StatusChain status;
        other.open(0, status);
        store_test::commit(other, {}, {"/"}, status);
        ASSERT_STATUS(status, 0);
    }
    StatusChain status;
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/"), status));
    BucketPtr x = make(L"/x", {{L"k", 1}});
    EXPECT_TRUE(put(x, status));
    EXPECT_STATUS(status, 0);
    commit();
    BucketPtr root = manager_->getBucket(WStr(L"/"), status);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->keyExists(WStr(L"/x")));
}

using corvane_test::bucketOfValues;

std::string detailOf(const StatusChain& status) {
    return status.getDetail() == nullptr ? std::string() : text(*status.getDetail());
}

// Buckets that each fit the store file's limit fill it: once the compacted
// file is over the limit, every put is refused with the file's size and the
// limit named, until a delete brings it back below.
TEST_F(BucketManagerBucketsTest, PutsForbiddenWhenTheStoreIsTooLarge) {
    using zemlo::corvane::Options;
    store_test::OptionLimits limits(2);  // 2048 bytes
    StatusChain status;
    for (const wchar_t* name : {L"/one", L"/two"}) {
        BucketPtr bucket = bucketOfValues(name, 45);  // 957 bytes each: two are over the limit
        ASSERT_TRUE(put(bucket, status)) << text(WStr(name)) << " " << detailOf(status);
        commit();
    }
    BucketPtr more = make(L"/more", {});
    EXPECT_FALSE(put(more, status));
    EXPECT_STATUS(status, 0xfffb335f);
    EXPECT_EQ(detailOf(status).rfind("the store file is ", 0), 0u) << detailOf(status);
    EXPECT_NE(detailOf(status).find("KiB, over DiskMaxRegistryFileSizeKB=2"), std::string::npos) << detailOf(status);
    status.clear();
    CasePtr collection(new BucketCase());
    collection->putBucket(more, true, status);
    EXPECT_FALSE(manager_->putCase(collection, IBucket::kReplaceAll, token_, status));
    EXPECT_STATUS(status, 0xfffb335f);
    status.clear();
    manager_->deleteBucket(WStr(L"/two"), token_, status);
    commit();
    EXPECT_TRUE(put(more, status));
    EXPECT_STATUS(status, 0);
}

// A bucket that alone needs more of the store file than its limit is
// refused when it is put, in every mode, before anything is taken: it would
// otherwise be committed and leave a store that refuses every later put.
TEST_F(BucketManagerBucketsTest, ABucketTooLargeForTheStoreFileIsRefusedWhenItIsPut) {
    store_test::OptionLimits limits(1);  // 1024 bytes
    StatusChain status;
    BucketPtr small = bucketOfValues(L"/grow", 5);
    ASSERT_TRUE(put(small, status));
    commit();
    for (const IBucket::BucketPutMode mode :
         {IBucket::kReplaceAll, IBucket::kMergeOverwrite, IBucket::kMergeKeepExisting}) {
        for (const wchar_t* name : {L"/grow", L"/new"}) {
            BucketPtr big = bucketOfValues(name, 100);  // about 2 KB
            StatusChain refused;
            EXPECT_FALSE(put(big, refused, mode)) << text(WStr(name)) << " " << mode;
            EXPECT_STATUS(refused, 0xfffb335f);
            EXPECT_EQ(detailOf(refused).rfind("bucket \"" + text(WStr(name)) + "\" needs ", 0), 0u)
                << detailOf(refused);
            EXPECT_NE(detailOf(refused).find(" KiB of the store file, over DiskMaxRegistryFileSizeKB=1"),
                      std::string::npos)
                << detailOf(refused);
            EXPECT_FALSE(pendingBucket(name)) << text(WStr(name)) << " was taken";
        }
    }
    commit();
    // The store goes on taking puts that fit.
    BucketPtr fits = make(L"/fits", {{L"k", 1}});
    EXPECT_TRUE(put(fits, status));
    EXPECT_STATUS(status, 0);
    commit();
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/fits"), status));
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/new"), status));
}

// Buckets that each fit the store file's limit but together do not are
// refused at the commit, before the store writes anything; the transaction
// stays open, and the store takes what fits.
TEST_F(BucketManagerBucketsTest, ATransactionTooLargeForTheStoreFileIsRefusedAtTheCommit) {
    store_test::OptionLimits limits(2);  // 2048 bytes
    StatusChain status;
    for (const wchar_t* name : {L"/one", L"/two", L"/three"}) {
        BucketPtr bucket = bucketOfValues(name, 35);  // each 767 bytes: three are over the limit
        ASSERT_TRUE(put(bucket, status)) << text(WStr(name)) << " " << detailOf(status);
    }
    EXPECT_FALSE(manager_->commit(token_, status));
    EXPECT_STATUS(status, 0xfffb335f);
    EXPECT_EQ(detailOf(status).rfind("the transaction needs ", 0), 0u) << detailOf(status);
    EXPECT_NE(detailOf(status).find(" KiB of the store file, over DiskMaxRegistryFileSizeKB=2"), std::string::npos)
        << detailOf(status);
    status.clear();
    EXPECT_TRUE(pendingBucket(L"/three")) << "the transaction lost its changes";
    for (const wchar_t* name : {L"/one", L"/two", L"/three"})
        EXPECT_FALSE(manager_->bucketExists(WStr(name), status)) << text(WStr(name));
    manager_->deleteBucket(WStr(L"/three"), token_, status);
    commit();
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/two"), status));
    BucketPtr more(new zemlo::corvane::Bucket(WStr(L"/more"), true));
    EXPECT_TRUE(put(more, status)) << detailOf(status);
}

// Every manager enforces the limit, also one that did not compact: the
// refusal follows the store file as the folder holds it, both ways (the
// manager that compacted takes puts again once the other deleted enough).
TEST_F(BucketManagerBucketsTest, EveryManagerOnTheFolderEnforcesTheFileLimit) {
    StatusChain status;
    ManagerPtr other(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    // Set after the constructions, which read the option table afresh.
    store_test::OptionLimits limits(2);
    Guid otherToken;
    // The other manager opened first and has seen none of the puts below.
    for (const wchar_t* name : {L"/one", L"/two"}) {
        BucketPtr bucket = bucketOfValues(name, 45);
        ASSERT_TRUE(put(bucket, status));
        commit();
    }
    ASSERT_TRUE(manager_->unlock(token_, status));
    ASSERT_TRUE(other->lock(otherToken, status));
    ASSERT_TRUE(other->beginTransaction(otherToken, status));
    BucketPtr more(new zemlo::corvane::Bucket(WStr(L"/more"), true));
    EXPECT_FALSE(other->putBucket(more, IBucket::kReplaceAll, otherToken, status));
    EXPECT_STATUS(status, 0xfffb335f);
    EXPECT_NE(detailOf(status).find("over DiskMaxRegistryFileSizeKB=2"), std::string::npos) << detailOf(status);
    status.clear();
    // A delete is taken, and brings the file back below the limit for both.
    other->deleteBucket(WStr(L"/two"), otherToken, status);
    ASSERT_TRUE(other->commit(otherToken, status));
    ASSERT_STATUS(status, 0);
    ASSERT_TRUE(other->unlock(otherToken, status));
    ASSERT_TRUE(manager_->lock(token_, status));
    ASSERT_TRUE(manager_->beginTransaction(token_, status));
    BucketPtr again(new zemlo::corvane::Bucket(WStr(L"/again"), true));
    EXPECT_TRUE(put(again, status)) << detailOf(status);
    EXPECT_STATUS(status, 0);
}

// Transactions of more buckets than the read cache holds: a put of a bucket
// put before merges with the committed version it was last put as, without
// reading the store, while the store still holds that version; a bucket
// another manager committed meanwhile is read again, and what that commit
// added stays. (The first put of a bucket just read finds most committed
// versions only in the store.)
TEST_F(BucketManagerBucketsTest, PutsMergeWithTheVersionTheBucketWasLastPutAs) {
    // A read cache of 16 KB, from the configuration file of the default store.
    const std::string store = tmp_.path() + "Corvane/";
    ::mkdir(store.c_str(), 0700);
    ::mkdir((store + "config").c_str(), 0700);
    store_test::writeText(store + "config/Corvane.ini", "[Corvane]\nMemoryCacheSizeLimitKB=16\n");
    ASSERT_EQ(::chmod((store + "config/Corvane.ini").c_str(), 0600), 0);
    // The manager from SetUp was built before the file existed; only a new one picks up the limit,
    // 16 * 1024 = 16384 bytes.
    restart();
    ASSERT_EQ(BucketManagerTestAccess::readCache(*manager_)->getLimit(), 16384u);
    constexpr int kBuckets = 200;
    auto nameOf = [](int i) { return WStr((L"/many/b" + std::to_wstring(i)).c_str()); };
    StatusChain status;
    for (int i = 0; i < kBuckets; ++i) {
        BucketPtr bucket = manager_->createBucket(nameOf(i), false, status, true);
        ASSERT_TRUE(bucket);
        // Starts at -1 so that round 0, which stores 0, is a real change. A put equal to the
        // committed bucket would return false and fail the ASSERT.
        bucket->storeValueAtKey(WStr(L"n"), -1, status, true);
        ASSERT_TRUE(put(bucket, status));
    }
    commit();
    // Opened while the file is one record, so that its open compacts nothing.
    ManagerPtr other(new BucketManager(WStr(), status));
    // These copies are read once and used in all rounds. They never see the value the other
    // manager adds to b7, so only the merge can preserve it.
    std::vector<BucketPtr> handles;
    for (int i = 0; i < kBuckets; ++i) handles.push_back(manager_->getBucket(nameOf(i), status));

    for (int32_t round = 0; round < 3; ++round) {
        if (round == 2) {
            // Another manager adds a value to one bucket.
            manager_->unlock(token_, status);
            Guid token;
            ASSERT_TRUE(other->lock(token, status));
            ASSERT_TRUE(other->beginTransaction(token, status));
            BucketPtr changed = other->getBucket(nameOf(7), status);
            changed->storeValueAtKey(WStr(L"other"), 70, status, true);
            // Takes b7 past the version that manager_ last put, which is what forces the one read
            // expected in round 2.
            ASSERT_TRUE(other->putBucket(changed, IBucket::kMergeOverwrite, token, status));
            ASSERT_TRUE(other->commit(token, status));
            other->unlock(token, status);
            ASSERT_TRUE(manager_->lock(token_, status));
            ASSERT_TRUE(manager_->beginTransaction(token_, status));
        }
        // Created anew in each round, after the other manager has finished and before the puts, so
        // that only the reads made by the 200 puts are counted. The commit comes after the check.
        store_test::CountingOps counted;
        for (BucketPtr& handle : handles) {
            handle->storeValueAtKey(WStr(L"n"), round, status, true);
            ASSERT_TRUE(put(handle, status, IBucket::kMergeOverwrite));
        }
        if (round == 0)
            EXPECT_GT(counted.reads, kBuckets / 2);
        else  // none, or one: the bucket the other manager changed
            EXPECT_EQ(counted.reads, round == 2 ? 1 : 0) << round;
        commit();
    }
    // A new manager has nothing cached, so the final values are checked against the store itself.
    restart();
    for (int i = 0; i < kBuckets; ++i) {
        const BucketPtr stored = manager_->getBucket(nameOf(i), status);
        ASSERT_TRUE(stored);
        EXPECT_EQ(intAt(stored, L"n"), 2) << i;
        EXPECT_EQ(intAt(stored, L"other"), i == 7 ? 70 : -1) << i;
    }
}

TEST_F(BucketManagerBucketsTest, PutCaseRefusesAStaleCollection) {
    StatusChain status;
    BucketPtr v = make(L"/v", {{L"n", 1}});
    ASSERT_TRUE(put(v, status));
    BucketPtr w = make(L"/w", {{L"n", 1}});
    ASSERT_TRUE(put(w, status));
    commit();

    CasePtr collection(new BucketCase());
    ASSERT_TRUE(manager_->getBucket(WStr(L"/v"), collection, status));
    ASSERT_TRUE(manager_->getBucket(WStr(L"/w"), collection, status));
    // Another writer commits a newer /v.
    BucketPtr newer = manager_->getBucket(WStr(L"/v"), status);
    newer->storeValueAtKey(WStr(L"n"), int32_t(2), status, true);
    ASSERT_TRUE(put(newer, status));
    commit();

    // getBucket() on a case returns the bucket it holds, so this changes the collection itself.
    // Only /w is changed, yet the stale /v, which nobody touched, is enough to refuse the whole
    // collection.
    collection->getBucket(WStr(L"/w"))->storeValueAtKey(WStr(L"n"), int32_t(9), status, true);
    status.clear();
    EXPECT_FALSE(manager_->putCase(collection, IBucket::kReplaceAll, token_, status));
    EXPECT_STATUS(status, 0xfffb336d);
    // The refusal is all or nothing: /w is current, but it must not become pending either.
    EXPECT_EQ(BucketManagerTestAccess::pending(*manager_)->getNumBuckets(), 0u);

    // A fresh collection goes through.
    status.clear();
    CasePtr fresh(new BucketCase());
    ASSERT_TRUE(manager_->getBucket(WStr(L"/w"), fresh, status));
    fresh->getBucket(WStr(L"/w"))->storeValueAtKey(WStr(L"n"), int32_t(9), status, true);
    EXPECT_TRUE(manager_->putCase(fresh, IBucket::kReplaceAll, token_, status));
    commit();
    EXPECT_EQ(intAt(manager_->getBucket(WStr(L"/w"), status), L"n"), 9);
}

TEST_F(BucketManagerBucketsTest, Deletes) {
    StatusChain status;
    BucketPtr a = make(L"/a", {});
    BucketPtr b = make(L"/b", {});
    ASSERT_TRUE(put(a, status));
    ASSERT_TRUE(put(b, status));
    commit();

    EXPECT_FALSE(manager_->deleteBucket(WStr(L"/"), token_, status));
    EXPECT_STATUS(status, 0xfffb3367);
    status.clear();
    // The root stands between two names that could be deleted. The list is refused as a whole, so
    // /a, which comes before it, must not be left marked for deletion.
    Vector<WStr> names{WStr(L"/a"), WStr(L"/"), WStr(L"/b")};
    EXPECT_FALSE(manager_->deleteBuckets(names, token_, status));
    EXPECT_STATUS(status, 0xfffb3367);
    status.clear();
    EXPECT_TRUE(BucketManagerTestAccess::pending(*manager_)->getPendingDeletes().empty());

    // The read cache holds /a since its commit.
    EXPECT_TRUE(manager_->deleteBucket(WStr(L"/a"), token_, status));
    EXPECT_TRUE(manager_->bucketExists(WStr(L"/a"), status));
    EXPECT_TRUE(manager_->getBucket(WStr(L"/"), status)->keyExists(WStr(L"/a")));
    commit();
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/a"), status));
    // The commit also removes the link from the parent, so the tree does not point at a bucket
    // that is gone.
    EXPECT_FALSE(manager_->getBucket(WStr(L"/"), status)->keyExists(WStr(L"/a")));

    // Stored but never read: false, yet deleted at commit.
    restart();
    EXPECT_FALSE(manager_->deleteBucket(WStr(L"/b"), token_, status));
    EXPECT_STATUS(status, 0);
    commit();
    EXPECT_FALSE(manager_->bucketExists(WStr(L"/b"), status));
    EXPECT_FALSE(manager_->getBucket(WStr(L"/"), status)->keyExists(WStr(L"/b")));
}

TEST_F(BucketManagerBucketsTest, PutAfterDeleteInOneTransactionMakesANewBucket) {
    StatusChain status;
    BucketPtr old = make(L"/p", {{L"old", 1}});
    ASSERT_TRUE(put(old, status));
    commit();
    EXPECT_TRUE(manager_->deleteBucket(WStr(L"/p"), token_, status));
    BucketPtr fresh = make(L"/p", {{L"new", 2}});
    // Overwrite mode would normally keep the committed key "old". The pending delete means there
    // is nothing to merge with, so only "new" remains.
    ASSERT_TRUE(put(fresh, status, IBucket::kMergeOverwrite));
    commit();
    BucketPtr read = manager_->getBucket(WStr(L"/p"), status);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->keyExists(WStr(L"old")));
    EXPECT_EQ(intAt(read, L"new"), 2);
    // The earlier delete must not take the link away at commit, or the new /p would exist without
    // being reachable from the root.
    EXPECT_TRUE(manager_->getBucket(WStr(L"/"), status)->keyExists(WStr(L"/p")));
}

TEST_F(BucketManagerBucketsTest, ReadsReturnPrivateCopies) {
    StatusChain status;
    BucketPtr x = make(L"/x", {{L"v", 1}});
    ASSERT_TRUE(put(x, status));
    commit();
    BucketPtr one = manager_->getBucket(WStr(L"/x"), status);
    BucketPtr two = manager_->getBucket(WStr(L"/x"), status);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_NE(one.get(), two.get());
    EXPECT_NE(one.get(), BucketManagerTestAccess::readCache(*manager_)->getBucket(WStr(L"/x")).get());
    // Three separate objects are in play: one, two and the cached bucket. A change that is not put
    // stays in one, so both two and a later read still give 1.
    one->storeValueAtKey(WStr(L"v"), int32_t(2), status, true);
    EXPECT_EQ(intAt(two, L"v"), 1);
    EXPECT_EQ(intAt(manager_->getBucket(WStr(L"/x"), status), L"v"), 1);

    // Reads by digest and into a collection give copies too.
    BucketPtr byDigest = manager_->getBucket(zemlo::corvane::Digest(WStr(L"/x")), status);
    ASSERT_TRUE(byDigest);
    EXPECT_EQ(text(byDigest->getFullName()), "/x");
    CasePtr into(new BucketCase());
    EXPECT_TRUE(manager_->getBucket(WStr(L"/x"), into, status));
    EXPECT_EQ(into->getNumBuckets(), 1u);
    EXPECT_FALSE(manager_->getBucket(WStr(L"/none"), into, status));
    EXPECT_STATUS(status, 0x0004cc85);
}

TEST_F(BucketManagerBucketsTest, CreateBucketOverloads) {
    StatusChain status;
    BucketPtr x = make(L"/x", {{L"v", 1}});
    ASSERT_TRUE(put(x, status));
    commit();
    status.clear();
    // An existing name with false gives an empty pointer but no error, the case make() relies on
    // for its fallback. With true the committed bucket is opened with its values.
    EXPECT_FALSE(manager_->createBucket(WStr(L"/x"), false, status, true));
    EXPECT_STATUS(status, 0);
    BucketPtr opened = manager_->createBucket(WStr(L"/x"), true, status, true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(intAt(opened, L"v"), 1);
    // With no bucket of that name, true creates one just as false would, and the persistence asked
    // for is honoured.
    BucketPtr created = manager_->createBucket(WStr(L"/new"), true, status, false);
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->getPersistentFlag());
    EXPECT_EQ(created->getVersion(), 0u);
    BucketPtr copy = manager_->createBucket(opened, status);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), opened.get());
    BucketPtr none;
    // Copying from an empty pointer gives an empty pointer back instead of a new bucket.
    EXPECT_FALSE(manager_->createBucket(none, status));
    EXPECT_TRUE(manager_->createBucket(status));
}

}  // namespace
