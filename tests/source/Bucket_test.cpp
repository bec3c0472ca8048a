// Buckets: names, the store and overwrite rules, child references, deletes,
// iterator handles, updateBucket, copies, equality and memory use.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Bucket.h"
#include "BucketValue.h"
#include "StatusCodes.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/StringBase.h"

using namespace zemlo::corvane;
using zemlo::dovel::AStr;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

namespace {

using BucketPtr = SmartPtr<IBucket>;
using ValuePtr = SmartPtr<IBucketValue>;

// The AStr made here is a temporary; its characters are copied into the returned std::string
// before it is destroyed, so the result may be kept after the call.
std::string narrow(const WStr& text) { return AStr(text).c_str(); }

// Sets the persistent flag, and the new bucket starts with version 0 and its modified flag set.
// Tests that need the flag clear go through unmodifiedCopy, and tests that need a non-persistent
// bucket construct it themselves.
BucketPtr makeBucket(const char* name) { return BucketPtr(new Bucket(WStr(name), true)); }

// A bucket whose modified flag is false: read back from its own record.
BucketPtr unmodifiedCopy(const BucketPtr& source) {
    // The buffer gets exactly the size the bucket announces, and serialize is told where it ends.
    std::vector<uint8_t> bytes(source->serializationSize());
    // A separate cursor is needed because serialize moves the pointer it is given; the end is
    // computed from bytes.data() again, not from the moved cursor.
    uint8_t* out = bytes.data();
    source->serialize(out, bytes.data() + bytes.size());
    BucketPtr bucket(new Bucket());
    const uint8_t* in = bytes.data();
    bucket->deserialize(in, bytes.data() + bytes.size());
    return bucket;
}

// `source` as a store that let any value stand under a key named like a
// child would have written it: built under `stand-in`, a name of the same
// length, and read back from its bytes under `name`.
BucketPtr readBackAs(const BucketPtr& source, const std::string& name) {
    std::vector<uint8_t> bytes(source->serializationSize());
    uint8_t* out = bytes.data();
    source->serialize(out, bytes.data() + bytes.size());
    // The name is taken from the source itself, so a caller passes just the wanted name and the
    // lengths can be compared here.
    const std::string standIn = narrow(source->getFullName());
    // The name is patched in place and its stored length stays as it was, so a longer name would
    // run into the pairs behind it and a shorter one would leave old characters at the end.
    // "/device/modulez" and "/device/modules" both have 15 characters. EXPECT is used because
    // ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(standIn.size(), name.size());
    // The name follows the format version, the version and its length.
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 12 + standIn.size()), standIn);
    std::copy(name.begin(), name.end(), bytes.begin() + 12);
    BucketPtr bucket(new Bucket());
    const uint8_t* in = bytes.data();
    bucket->deserialize(in, bytes.data() + bytes.size());
    return bucket;
}

// Looks the key up regardless of its case. The result -999 marks a missing key; no test stores
// that number, so a lost pair cannot pass for an expected value. The status is local and dropped,
// so callers that care about codes must ask the bucket directly.
int32_t int32At(const BucketPtr& bucket, const char* key) {
    StatusChain status;
    ValuePtr value = bucket->getBucketValue(WStr(key), status);
    if (value.isNull()) return -999;
    return value->getInt32Value(status);
}

// The keys in iteration order, joined by ",".
std::string keysOf(const BucketPtr& bucket) {
    // An empty bucket gives an empty string. The order ignores ASCII case and "/" comes before the
    // letters, so child references of a bucket are listed ahead of ordinary keys: "/a/b/c,k". If
    // another thread changes the bucket during the walk, getNext returns false and the list is cut
    // short.
    std::string keys;
    int32_t handle = bucket->allocateIteratorHandle();
    WStr key;
    ValuePtr value;
    StatusChain status;
    for (bool more = bucket->getFirst(key, value, handle, status); more;
         more = bucket->getNext(key, value, handle, status)) {
        if (!keys.empty()) keys += ",";
        keys += narrow(key);
    }
    // The handle has to go back, since an open walk counts in the bucket's memory use and keeps
    // its number taken.
    bucket->freeIteratorHandle(handle);
    return keys;
}

}  // namespace

// The short name is the last non-empty part of the path and the parent is the rest, rebuilt with
// single slashes and a leading one. For "//a//b/c/" the empty parts drop out, leaving a, b, c:
// short name "c", parent "/a/b". The root has an empty short name and is its own parent, while
// getFullName still returns the text exactly as it was given.
TEST(Bucket, DerivesNamesFromFullName) {
    static const struct {
        const char* fullName;
        const char* shortName;
        const char* parentName;
    } cases[] = {
        {"/a/b/c", "c", "/a/b"}, {"a/b/c", "c", "/a/b"}, {"//a//b/c/", "c", "/a/b"}, {"/a/b/", "b", "/a"},
        {"/a", "a", "/"},        {"a", "a", "/"},        {"/", "", "/"},           {"", "", "/"},
    };
    for (const auto& c : cases) {
        BucketPtr bucket = makeBucket(c.fullName);
        EXPECT_EQ(narrow(bucket->getFullName()), c.fullName);
        EXPECT_EQ(narrow(bucket->getShortName()), c.shortName) << c.fullName;
        // The parent is kept as a digest, not as text, so the expected parent path is digested
        // before the comparison.
        EXPECT_TRUE(bucket->getParent() == Digest(WStr(c.parentName))) << c.fullName;
        EXPECT_TRUE(bucket->getDigest() == Digest(WStr(c.fullName))) << c.fullName;
        EXPECT_TRUE(bucket->getPersistentFlag());
        EXPECT_EQ(bucket->getVersion(), 0u);
        EXPECT_TRUE(bucket->getModified());
    }
}

// The expected hex text comes from Digest itself, so the test fixes how the file name is put
// together and leaves the digest's own value open.
TEST(Bucket, FileNameIsDigestHexWithSuffix) {
    WStr hex;
    Digest(WStr("/")).getString(hex);
    EXPECT_EQ(narrow(makeBucket("/")->getFileName()), narrow(hex) + ".bucket");
    EXPECT_EQ(narrow(makeBucket("")->getFileName()), ".bucket");
}

// One step of a sequence of stores into the same bucket.
TEST(Bucket, StoreRulesInSequence) {
    // The rows build on each other and cannot be reordered. Row 2 repeats row 1's value, row 4
    // meets the value 1 left by row 1 and is refused, and row 5 replaces it with 2 and changes the
    // spelling to "SPEED". The equal store in row 3 does not respell the key, even though
    // overwrite is set. "alpha" then sorts before "SPEED" because case is ignored.
    static const struct {
        const char* key;
        int32_t value;
        bool overwrite;
        bool result;
        int32_t code;
        const char* keysAfter;
    } steps[] = {
        {"Speed", 1, false, true, 0, "Speed"},
        {"Speed", 1, false, false, 0, "Speed"},       // same value: nothing, no status
        {"SPEED", 1, true, false, 0, "Speed"},        // same value ignoring key case
        {"SPEED", 2, false, false, kKeyExists, "Speed"},
        {"SPEED", 2, true, true, kValueReplaced, "SPEED"},  // the key takes the new form
        {"alpha", 3, false, true, 0, "alpha,SPEED"},
        {"", 4, true, false, kEmptyKey, "alpha,SPEED"},
    };
    BucketPtr bucket = makeBucket("/a");
    for (const auto& s : steps) {
        // Each step gets a new status, since a code left by an earlier step would block the next
        // store or be taken for its result.
        StatusChain status;
        EXPECT_EQ(bucket->storeValueAtKey(WStr(s.key), s.value, status, s.overwrite), s.result) << s.key << s.value;
        EXPECT_STATUS(status, s.code) << s.key << s.value;
        EXPECT_EQ(keysOf(bucket), s.keysAfter) << s.key << s.value;
    }
    // Found through a third spelling; the value is the one written by the replacing step, not the
    // refused one.
    EXPECT_EQ(int32At(bucket, "speed"), 2);
    EXPECT_EQ(bucket->getNumKeys(), 2u);
}

// Starts from a bucket read back from its record, because one made by name already has the
// modified flag set and could not show whether a store sets it.
TEST(Bucket, StoreOfSameValueLeavesModifiedAlone) {
    BucketPtr source = makeBucket("/a");
    StatusChain status;
    source->storeValueAtKey(WStr("k"), int32_t(5), status, false);
    BucketPtr bucket = unmodifiedCopy(source);
    // ASSERT stops here: if the flag were already set, the checks that follow would say nothing.
    ASSERT_FALSE(bucket->getModified());
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("K"), int32_t(5), status, true));
    EXPECT_STATUS(status, 0);
    EXPECT_FALSE(bucket->getModified());
    // Equality covers the type as well as the number, so the unsigned 5 replaces the signed 5 and
    // counts as a change.
    EXPECT_TRUE(bucket->storeValueAtKey(WStr("K"), uint32_t(5), status, true));  // another type differs
    EXPECT_STATUS(status, kValueReplaced);
    EXPECT_TRUE(bucket->getModified());
}

// Each refused store is followed by clear(), because a status that already holds an error makes
// the next store fail for that reason and hides the code under test.
TEST(Bucket, StoreRejectsBadInputAndKeepsEarlierError) {
    BucketPtr bucket = makeBucket("/a");
    StatusChain status;
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("k"), ValuePtr(), status, true));
    EXPECT_STATUS(status, kNullValue);
    status.clear();
    // A default BucketValue has had no typed value set, and it is refused with a different code
    // than a null pointer.
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("k"), ValuePtr(new BucketValue()), status, true));
    EXPECT_STATUS(status, kValueTypeMismatch);
    status.clear();
    // Elements announced without a pointer to them: refused, nothing read.
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("k"), static_cast<const WStr*>(nullptr), 3, status, true));
    EXPECT_STATUS(status, kNullValue);
    status.clear();
    // The extra bool after the count selects the blob overload, so this checks a null blob and not
    // a null array.
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("k"), nullptr, 3, true, status, true));
    EXPECT_STATUS(status, kNullValue);
    // An error set before the call must come out unchanged: both operations return false without
    // doing anything and without putting a code of their own in its place.
    status.setCode(kOutOfMemory);
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("k"), int32_t(1), status, true));
    EXPECT_FALSE(bucket->createChildBucketReference(WStr("x"), status, true));
    EXPECT_STATUS(status, kOutOfMemory);
    // Covers every attempt in this test at once: none of them may leave a key behind, not even one
    // without a value.
    EXPECT_EQ(bucket->getNumKeys(), 0u);
}

// Overload choice depends on the exact C++ type of the argument, so the arrays and casts below fix
// that type for each row. A row that resolved to a neighbouring overload would show up as a wrong
// value type.
TEST(Bucket, EveryOverloadStoresItsType) {
    const uint8_t bytes[] = {1, 2, 3};
    const AStr narrowArray[] = {AStr("x"), AStr("y")};
    const WStr wideArray[] = {WStr("x")};
    const bool bools[] = {true, false};
    const int8_t i8[] = {-1};
    const int16_t i16[] = {-1};
    const uint16_t u16[] = {1};
    const int32_t i32[] = {-1, 2};
    const uint32_t u32[] = {1};
    const int64_t i64[] = {-1};
    const uint64_t u64[] = {1};
    const float f32[] = {1.5f};
    const double f64[] = {2.5};
    // Goes in as a ready-made IBucketValue. It is changed after the loop to prove that the bucket
    // kept a value of its own.
    ValuePtr source(new BucketValue());
    StatusChain ignored;
    source->setInt16(7, ignored);
    using Store = std::function<bool(IBucket&, const WStr&, StatusChain&)>;
    const struct {
        const char* name;
        Store store;
        int32_t type;
    } cases[] = {
        {"blob", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, bytes, 3, true, s, false); }, kBLOB},
        {"value", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, source, s, false); }, kINT16},
        {"digest", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, Digest(), s, false); }, kDIGEST},
        {"narrow", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, AStr("t"), s, false); }, kANSISTRING},
        {"wide", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, WStr("t"), s, false); }, kSTRING},
        {"bool", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, true, s, false); }, kBOOL},
        {"int8", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, int8_t(-1), s, false); }, kINT8},
        {"uint8", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, uint8_t(1), s, false); }, kUINT8},
        {"int16", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, int16_t(-1), s, false); }, kINT16},
        {"uint16", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, uint16_t(1), s, false); }, kUINT16},
        {"int32", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, int32_t(-1), s, false); }, kINT32},
        {"uint32", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, uint32_t(1), s, false); }, kUINT32},
        {"int64", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, int64_t(-1), s, false); }, kINT64},
        {"uint64", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, uint64_t(1), s, false); }, kUINT64},
        {"float", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, 1.5f, s, false); }, kFLOAT32},
        {"double", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, 2.5, s, false); }, kFLOAT64},
        {"narrow[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, narrowArray, 2, s, false); }, kANSISTRINGARRAY},
        {"wide[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, wideArray, 1, s, false); }, kSTRINGARRAY},
        {"bool[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, bools, 2, s, false); }, kBOOLARRAY},
        {"int8[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, i8, 1, s, false); }, kINT8ARRAY},
        {"uint8[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, bytes, 3, s, false); }, kUINT8ARRAY},
        {"int16[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, i16, 1, s, false); }, kINT16ARRAY},
        {"uint16[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, u16, 1, s, false); }, kUINT16ARRAY},
        {"int32[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, i32, 2, s, false); }, kINT32ARRAY},
        {"uint32[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, u32, 1, s, false); }, kUINT32ARRAY},
        {"int64[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, i64, 1, s, false); }, kINT64ARRAY},
        {"uint64[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, u64, 1, s, false); }, kUINT64ARRAY},
        {"float[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, f32, 1, s, false); }, kFLOAT32ARRAY},
        {"double[]", [&](IBucket& b, const WStr& k, StatusChain& s) { return b.storeValueAtKey(k, f64, 1, s, false); }, kFLOAT64ARRAY},
    };
    BucketPtr bucket = makeBucket("/types");
    // Each row is stored, read back to check its type, then stored again. The second store must
    // report false with no code, which tests equality for each value type, arrays and blobs
    // included.
    for (const auto& c : cases) {
        StatusChain status;
        // The row's name doubles as the key, so names must be unique even when case is ignored; a
        // duplicate would turn the first store into a refused one.
        WStr key(c.name);
        EXPECT_TRUE(c.store(*bucket, key, status)) << c.name;
        EXPECT_STATUS(status, 0) << c.name;
        ValuePtr stored = bucket->getBucketValue(key, status);
        // The next line dereferences the value, so a missing one has to end the test here.
        ASSERT_FALSE(stored.isNull()) << c.name;
        EXPECT_EQ(stored->getValueType(), c.type) << c.name;
        EXPECT_FALSE(c.store(*bucket, key, status)) << c.name << ": the same value again";
        EXPECT_STATUS(status, 0) << c.name;
    }
    // One key for each of the 29 rows: 16 single values and 13 arrays. A new overload needs a row
    // above and a new number here.
    EXPECT_EQ(bucket->getNumKeys(), 29u);
    // The stored value is a copy: changing the caller's value changes nothing.
    source->setInt16(8, ignored);
    StatusChain status;
    // The caller's object now holds 8, but the bucket still answers 7.
    EXPECT_EQ(bucket->getBucketValue(WStr("value"), status)->getInt16Value(status), 7);
}

// The first half checks how the key of a child reference is formed and what it holds, the second
// how child references and data pairs are told apart when walking, emptying and deleting.
TEST(Bucket, ChildReferencesAndDataRemoval) {
    static const struct {
        const char* parent;
        const char* child;
        const char* key;
    } cases[] = {{"/", "x", "/x"}, {"/a", "x", "/a/x"}, {"/A/b", "c", "/A/b/c"}};
    for (const auto& c : cases) {
        BucketPtr bucket = makeBucket(c.parent);
        StatusChain status;
        // The key is the parent's name and the child's name joined by one slash: "/a" and "x" give
        // "/a/x", while the root gives "/x" and not "//x". The spelling of the parent is kept.
        EXPECT_TRUE(bucket->createChildBucketReference(WStr(c.child), status, false)) << c.parent;
        EXPECT_EQ(keysOf(bucket), c.key);
        ValuePtr value = bucket->getBucketValue(WStr(c.key), status);
        ASSERT_FALSE(value.isNull());
        // The pair's value is the digest of the child's full path, the same text as its key.
        EXPECT_TRUE(value->getDigestValue(status) == Digest(WStr(c.key))) << c.parent;
    }

    // Two child references and three data pairs of different types, so the removals below can be
    // seen to go by kind of pair and not by key order or by one value type.
    BucketPtr bucket = makeBucket("/p");
    StatusChain status;
    bucket->createChildBucketReference(WStr("c1"), status, false);
    bucket->createChildBucketReference(WStr("c2"), status, false);
    bucket->storeValueAtKey(WStr("a"), int32_t(1), status, false);
    bucket->storeValueAtKey(WStr("z"), WStr("text"), status, false);
    bucket->storeValueAtKey(WStr("m"), true, status, false);
    std::vector<Digest> digests;
    int32_t handle = bucket->allocateIteratorHandle();
    Digest digest;
    // The digest walk passes over the data pairs "a", "m" and "z" and stops only at child
    // references, in key order. Unlike getFirst, getFirstDigest takes no status.
    for (bool more = bucket->getFirstDigest(digest, handle); more; more = bucket->getNextDigest(digest, handle, status))
        digests.push_back(digest);
    // The count must hold before the two elements are indexed.
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_TRUE(digests[0] == Digest(WStr("/p/c1")));
    EXPECT_TRUE(digests[1] == Digest(WStr("/p/c2")));

    // Drops the data pairs and leaves the child references, while emptyKvpairs further down
    // removes both kinds.
    bucket->emptyDataKvpairs();
    EXPECT_EQ(keysOf(bucket), "/p/c1,/p/c2");
    EXPECT_STATUS(status, 0);
    // The key went with the data pairs, so there is nothing to delete: false, and no error that
    // would stop the next call.
    EXPECT_FALSE(bucket->deleteKeyValue(WStr("a"), status));
    // A child reference goes only with its child (deleteChildReference).
    EXPECT_FALSE(bucket->deleteKeyValue(WStr("/P/C1"), status));
    EXPECT_STATUS(status, kChildReferenceKey);
    status.clear();
    // Reached through the Bucket class, hence the cast. The key is matched without regard to case,
    // so "/P/C1" removes "/p/c1" and leaves its sibling alone.
    EXPECT_TRUE(static_cast<Bucket&>(*bucket).deleteChildReference(WStr("/P/C1"), status));
    EXPECT_FALSE(bucket->keyExists(WStr("/p/c1")));
    EXPECT_TRUE(bucket->keyExists(WStr("/p/C2")));
    // "/p/c2" is still present here, which makes the zero below show that this call removes child
    // references too.
    bucket->emptyKvpairs();
    EXPECT_EQ(bucket->getNumKeys(), 0u);
}

// A walk is known to its bucket by a handle number. The number may come from
// allocateIteratorHandle or be chosen by the caller, and getFirst registers it.
TEST(Bucket, IteratorHandles) {
    BucketPtr bucket = makeBucket("/a");
    StatusChain status;
    WStr key;
    ValuePtr value;
    int32_t zero = 0;
    int32_t unused = 3;
    // The first number handed out is 2.
    EXPECT_EQ(bucket->allocateIteratorHandle(), 2);
    EXPECT_FALSE(bucket->getFirst(key, value, unused, status));  // empty: table unchanged
    // The failed getFirst on the empty bucket did not register 3, so the handle is unknown here,
    // which is an error and not the end of a walk.
    EXPECT_FALSE(bucket->getNext(key, value, unused, status));
    EXPECT_STATUS(status, kInvalidIteratorHandle);
    status.clear();

    bucket->storeValueAtKey(WStr("b"), int32_t(2), status, false);
    bucket->storeValueAtKey(WStr("A"), int32_t(1), status, false);
    // Zero is refused even though the bucket now has pairs to walk.
    EXPECT_FALSE(bucket->getFirst(key, value, zero, status));
    EXPECT_TRUE(bucket->getFirst(key, value, unused, status));  // any non-zero number works
    EXPECT_EQ(bucket->allocateIteratorHandle(), 4);             // 3 is in use
    // Stored second but visited first, since "A" sorts before "b" with case ignored.
    EXPECT_EQ(narrow(key), "A");
    EXPECT_EQ(value->getInt32Value(status), 1);
    EXPECT_TRUE(bucket->getNext(key, value, unused, status));
    EXPECT_EQ(narrow(key), "b");
    EXPECT_FALSE(bucket->getNext(key, value, unused, status));
    // Asking again after the end gives the same answer, and the status stays clear: running out of
    // pairs is not an error.
    EXPECT_FALSE(bucket->getNext(key, value, unused, status));
    EXPECT_STATUS(status, 0);

    // A change invalidates the walk until it is restarted.
    static const struct {
        const char* what;
        std::function<void(IBucket&)> change;
    } changes[] = {
        {"store", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("c"), int32_t(3), s, false); }},
        {"replace", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("C"), int32_t(4), s, true); }},
        {"delete", [](IBucket& b) { StatusChain s; b.deleteKeyValue(WStr("c"), s); }},
        {"emptyData", [](IBucket& b) { b.emptyDataKvpairs(); }},
    };
    // The changes run in order on one bucket and each needs the previous one: "C" must find the
    // "c" just stored, and the deletion must find it too. A row that changed nothing would leave
    // the walk valid and fail the test.
    for (const auto& c : changes) {
        StatusChain s;
        // Calling getFirst with the same handle restarts the walk that the previous row
        // invalidated.
        ASSERT_TRUE(bucket->getFirst(key, value, unused, s)) << c.what;
        c.change(*bucket);
        EXPECT_FALSE(bucket->getNext(key, value, unused, s)) << c.what;
        EXPECT_STATUS(s, kIterationInvalidated) << c.what;
        // Cleared so that the next code must come from the second getNext and not be left over
        // from the first.
        s.clear();
        EXPECT_FALSE(bucket->getNext(key, value, unused, s)) << c.what << ": until restarted";
        EXPECT_STATUS(s, kIterationInvalidated) << c.what;
    }
    // A store that changes nothing leaves the walk valid.
    ASSERT_FALSE(bucket->getFirst(key, value, unused, status));  // emptyData removed everything
    bucket->storeValueAtKey(WStr("a"), int32_t(1), status, false);
    ASSERT_TRUE(bucket->getFirst(key, value, unused, status));
    bucket->storeValueAtKey(WStr("a"), int32_t(1), status, true);
    // With a single pair the walk ends here, so false alone proves little. The clear status
    // checked next is what separates a normal end from an invalidated walk.
    EXPECT_FALSE(bucket->getNext(key, value, unused, status));
    EXPECT_STATUS(status, 0);

    status.setCode(kOutOfMemory);
    EXPECT_FALSE(bucket->getNext(key, value, unused, status));
    // Freeing works once. The caller's variable keeps its number, so the second call with the same
    // 3 finds nothing and returns false.
    EXPECT_TRUE(bucket->freeIteratorHandle(unused));
    EXPECT_EQ(unused, 3);
    EXPECT_FALSE(bucket->freeIteratorHandle(unused));
}

// Every case starts with target a=1, b=2 and source B=20, c=30. Replacing leaves the source's
// pairs, overwriting takes b from the source and keeps a, and keeping existing pairs adds only c.
// A source of another name is turned down without a code, while an unknown mode sets one; "/A"
// counts as the same name as "/a".
TEST(Bucket, UpdateBucketModes) {
    static const struct {
        const char* what;
        const char* sourceName;
        int32_t mode;
        bool result;
        int32_t code;
        const char* keys;  // key=value after the update
    } cases[] = {
        {"replace all", "/a", IBucket::kReplaceAll, true, 0, "b=20,c=30"},
        {"merge overwrite", "/A", IBucket::kMergeOverwrite, true, 0, "a=1,b=20,c=30"},
        {"merge keep", "/a", IBucket::kMergeKeepExisting, true, 0, "a=1,b=2,c=30"},
        {"other name", "/b", IBucket::kMergeOverwrite, false, 0, "a=1,b=2"},
        {"bad mode", "/a", 4, false, kInvalidPutMode, "a=1,b=2"},
    };
    for (const auto& c : cases) {
        BucketPtr target = makeBucket("/a");
        BucketPtr source = makeBucket(c.sourceName);
        StatusChain status;
        target->storeValueAtKey(WStr("a"), int32_t(1), status, false);
        target->storeValueAtKey(WStr("b"), int32_t(2), status, false);
        source->storeValueAtKey(WStr("B"), int32_t(20), status, false);
        source->storeValueAtKey(WStr("c"), int32_t(30), status, false);
        // A walk opened before the update and standing on "a" later shows whether the update
        // touched the target.
        int32_t handle = target->allocateIteratorHandle();
        WStr key;
        ValuePtr value;
        target->getFirst(key, value, handle, status);
        // The cast lets the table pass 4, a number that is no mode.
        EXPECT_EQ(target->updateBucket(source, static_cast<IBucket::BucketPutMode>(c.mode), status), c.result)
            << c.what;
        EXPECT_STATUS(status, c.code) << c.what;
        std::string pairs;
        // Lookups ignore case, so the source's "B" is reported as b, and the text does not depend
        // on which spelling the update kept.
        for (const char* k : {"a", "b", "c"}) {
            if (!target->keyExists(WStr(k))) continue;
            if (!pairs.empty()) pairs += ",";
            pairs += std::string(k) + "=" + std::to_string(int32At(target, k));
        }
        EXPECT_EQ(pairs, c.keys) << c.what;
        // A code left by the update would make getNext fail whatever the state of the walk.
        status.clear();
        // A true update must invalidate the walk; a refused one must leave it valid, so that it
        // moves on from "a" to "b".
        EXPECT_EQ(target->getNext(key, value, handle, status), !c.result) << c.what;
        EXPECT_STATUS(status, c.result ? kIterationInvalidated : 0) << c.what;
    }
    // Nothing new to store: false, no status.
    BucketPtr target = makeBucket("/a");
    StatusChain status;
    target->storeValueAtKey(WStr("a"), int32_t(1), status, false);
    BucketPtr same = makeBucket("/a");
    same->storeValueAtKey(WStr("a"), int32_t(1), status, false);
    EXPECT_FALSE(target->updateBucket(same, IBucket::kMergeOverwrite, status));
    // A null source is accepted as nothing to do and leaves the status clear.
    EXPECT_FALSE(target->updateBucket(BucketPtr(), IBucket::kMergeOverwrite, status));
    EXPECT_STATUS(status, 0);

    // Replacing every pair by none is a change: the put that removes a
    // bucket's last key must not be taken for "nothing to do".
    BucketPtr empty = makeBucket("/a");
    EXPECT_TRUE(target->updateBucket(empty, IBucket::kReplaceAll, status));
    EXPECT_EQ(target->getNumKeys(), 0u);
    // The target is already empty now, so the same call changes nothing and returns false.
    EXPECT_FALSE(target->updateBucket(empty, IBucket::kReplaceAll, status));
    EXPECT_STATUS(status, 0);
}

// updateBucket must give what storing the source's pairs one by one gives.
TEST(Bucket, UpdateBucketMatchesPairByPairStores) {
    // Eight keys are enough for the rounds to mix keys that are absent, on one side, or on both.
    static const char* const keys[] = {"a", "B", "c", "D", "e", "F", "g", "h"};
    // A fixed seed makes every run produce the same rounds, so a reported round number can be
    // reproduced.
    uint32_t seed = 12345;
    // The unsigned arithmetic wraps by definition. The shift drops the low bits, which repeat with
    // short periods in a generator of this kind and would make the small remainders below too
    // regular.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 200; ++round) {
        // Gives 1, 2 or 3, the numbers of the three put modes.
        const int32_t mode = 1 + static_cast<int32_t>(next() % 3);
        BucketPtr target = makeBucket("/m");
        // Starts equal to the target and is then changed store by store, which makes it the model
        // the update is measured against.
        BucketPtr expected = makeBucket("/m");
        BucketPtr source = makeBucket("/M");
        StatusChain status;
        for (const char* key : keys) {
            // The target gets the lower case spelling and the source the upper case one, so the
            // spelling left after an update shows which side's pair was kept.
            std::string lower(key), upper(key);
            lower[0] = static_cast<char>(std::tolower(lower[0]));
            upper[0] = static_cast<char>(std::toupper(upper[0]));
            const uint32_t pick = next() % 4;  // absent, in target, in source, in both
            // Only 0 or 1, so a key present on both sides often has equal values, the case in
            // which an overwriting store must change nothing.
            const int32_t value = static_cast<int32_t>(next() % 2);
            if (pick == 1 || pick == 3) {
                target->storeValueAtKey(WStr(lower.c_str()), value, status, false);
                expected->storeValueAtKey(WStr(lower.c_str()), value, status, false);
            }
            if (pick == 2 || pick == 3) source->storeValueAtKey(WStr(upper.c_str()), int32_t(next() % 2), status, false);
        }
        // Replacing counts as a change when there was something to remove.
        bool anyStored = mode == IBucket::kReplaceAll && expected->getNumKeys() != 0;
        if (mode == IBucket::kReplaceAll) expected->emptyKvpairs();
        int32_t handle = source->allocateIteratorHandle();
        WStr key;
        ValuePtr value;
        for (bool more = source->getFirst(key, value, handle, status); more;
             more = source->getNext(key, value, handle, status)) {
            // A status of its own for each store: a refused or replacing store sets a code, which
            // must not reach the stores after it.
            StatusChain one;
            // The store runs on every pass, since |= evaluates its right side even when the flag
            // is already true; || would skip the remaining stores.
            anyStored |= expected->storeValueAtKey(key, value, one, mode != IBucket::kMergeKeepExisting);
        }
        EXPECT_EQ(target->updateBucket(source, static_cast<IBucket::BucketPutMode>(mode), status), anyStored)
            << "round " << round;
        EXPECT_STATUS(status, 0);
        EXPECT_EQ(keysOf(target), keysOf(expected)) << "round " << round;  // the key spellings too
        // Needed besides the key comparison: equals compares values but ignores case, while the
        // key lists show the spelling but no values.
        EXPECT_TRUE(target->equals(target, expected)) << "round " << round;
    }
}

TEST(Bucket, UpdateBucketTakesSourceVersion) {
    BucketPtr source = makeBucket("/v");
    StatusChain status;
    source->storeValueAtKey(WStr("k"), int32_t(1), status, false);
    // Give the source version 9 through its record.
    std::vector<uint8_t> bytes(source->serializationSize());
    uint8_t* out = bytes.data();
    source->serialize(out, bytes.data() + bytes.size());
    // The version field starts at byte 4 with its lowest byte first. The bucket is new and its
    // version 0, so setting this one byte makes it 9.
    bytes[4] = 9;
    const uint8_t* in = bytes.data();
    // Reads the record back into the same bucket, so its present state is replaced by the
    // record's.
    source->deserialize(in, bytes.data() + bytes.size());
    BucketPtr target = makeBucket("/v");
    EXPECT_TRUE(target->updateBucket(source, IBucket::kMergeOverwrite, status));
    // The target started at version 0, so the 9 can only have come with the source's pairs.
    EXPECT_EQ(target->getVersion(), 9u);
}

TEST(Bucket, CopyConstructorCopiesStateAndIsIndependent) {
    // Not persistent, unlike the buckets of makeBucket, so a copy that simply set the flag to true
    // would be noticed.
    BucketPtr source(new Bucket(WStr("/a/b"), false));
    StatusChain status;
    source->storeValueAtKey(WStr("k"), int32_t(1), status, false);
    source->createChildBucketReference(WStr("c"), status, false);
    BucketPtr unmodified = unmodifiedCopy(source);
    // One source has the modified flag set and the other has it clear, so the copy is seen to take
    // the flag over and not to set or clear it by itself.
    for (const BucketPtr& from : {source, unmodified}) {
        BucketPtr copy(new Bucket(from));
        EXPECT_EQ(narrow(copy->getFullName()), "/a/b");
        EXPECT_EQ(narrow(copy->getShortName()), "b");
        EXPECT_TRUE(copy->getParent() == from->getParent());
        EXPECT_EQ(copy->getPersistentFlag(), from->getPersistentFlag());
        EXPECT_EQ(copy->getModified(), from->getModified());
        EXPECT_EQ(keysOf(copy), "/a/b/c,k");
        EXPECT_TRUE(copy->equals(copy, from));
        copy->storeValueAtKey(WStr("k"), int32_t(2), status, true);
        // Both values are checked: the change has to arrive in the copy and must not show through
        // in the bucket it was made from.
        EXPECT_EQ(int32At(from, "k"), 1);
        EXPECT_EQ(int32At(copy, "k"), 2);
    }
    // A null source is allowed and gives a bucket without pairs.
    BucketPtr empty(new Bucket(BucketPtr()));
    EXPECT_EQ(empty->getNumKeys(), 0u);
}

// Names and keys compare without case, values exactly. Each row that expects false differs in a
// single respect, so it points to the part that was not compared.
TEST(Bucket, Equality) {
    static const struct {
        const char* what;
        const char* otherName;
        const char* otherKey;
        int32_t otherValue;
        bool equal;
    } cases[] = {
        {"same", "/a", "k", 1, true},
        {"name and key case", "/A", "K", 1, true},
        {"other name", "/b", "k", 1, false},
        {"other value", "/a", "k", 2, false},
        {"other key", "/a", "j", 1, false},
    };
    for (const auto& c : cases) {
        BucketPtr mine = makeBucket("/a");
        // Its persistent flag differs from that of `mine`, and the rows that expect equality show
        // that the flag plays no part.
        BucketPtr other(new Bucket(WStr(c.otherName), false));
        StatusChain status;
        mine->storeValueAtKey(WStr("k"), int32_t(1), status, false);
        other->storeValueAtKey(WStr(c.otherKey), c.otherValue, status, false);
        EXPECT_EQ(mine->equals(mine, other), c.equal) << c.what;
        // The operator is called with the sides swapped, so the two checks also show that the
        // answer does not depend on the order.
        EXPECT_EQ(*static_cast<Bucket*>(other.get()) == *static_cast<Bucket*>(mine.get()), c.equal) << c.what;
    }
}

// Each thread compares the same two buckets in the opposite order. If a comparison held the lock
// of its first bucket while waiting for that of its second, the threads could block each other and
// the test would hang. The names differ only in case, so every comparison has to go on to the
// pairs and return true.
TEST(Bucket, OppositeComparisonsFromTwoThreads) {
    BucketPtr a = makeBucket("/same");
    BucketPtr b = makeBucket("/SAME");
    StatusChain status;
    a->storeValueAtKey(WStr("k"), int32_t(1), status, false);
    b->storeValueAtKey(WStr("k"), int32_t(1), status, false);
    std::thread forward([&] {
        for (int i = 0; i < 2000; ++i) EXPECT_TRUE(a->equals(a, b));
    });
    std::thread backward([&] {
        for (int i = 0; i < 2000; ++i) EXPECT_TRUE(b->equals(b, a));
    });
    // Both threads use the local buckets by reference and must end before these go out of scope; a
    // std::thread destroyed unjoined would end the program.
    forward.join();
    backward.join();
}

// The memory use of `bucket` measured afresh: a bucket read back from its
// record holds the same pairs, each counted once as it is stored.
uint32_t freshMemUsage(IBucket& bucket) {
    std::vector<uint8_t> bytes(bucket.serializationSize());
    uint8_t* out = bytes.data();
    bucket.serialize(out, bytes.data() + bytes.size());
    // Two pointers to one bucket: `rebuilt` owns it, and `raw` is there because getMemUsage is
    // called on Bucket. `raw` is valid only while `rebuilt` lives, which covers the return
    // statement.
    Bucket* raw = new Bucket();
    BucketPtr rebuilt(raw);
    const uint8_t* in = bytes.data();
    rebuilt->deserialize(in, bytes.data() + bytes.size());
    return raw->getMemUsage();
}

// A walk's entry counts while its handle lives; the heap itself is measured
// in BucketMemory_test.
TEST(Bucket, MemoryUseCountsPairsAndWalks) {
    Bucket* raw = new Bucket(WStr("/ab"), true);
    BucketPtr bucket(raw);
    // The baseline of a bucket that has a name but no pairs; it is greater than zero by itself.
    const uint32_t empty = raw->getMemUsage();
    EXPECT_GT(empty, 0u);
    StatusChain status;
    bucket->storeValueAtKey(WStr("key"), int32_t(1), status, false);
    const uint32_t withPair = raw->getMemUsage();
    EXPECT_GT(withPair, empty);
    int32_t handle = 7;
    WStr key;
    ValuePtr value;
    // The handle 7 is chosen by the caller, and getFirst registers it, which is what adds to the
    // memory use.
    bucket->getFirst(key, value, handle, status);
    EXPECT_GT(raw->getMemUsage(), withPair);
    bucket->freeIteratorHandle(handle);
    // Exactly equal, not merely smaller: freeing the handle must take back all that its entry
    // added.
    EXPECT_EQ(raw->getMemUsage(), withPair);
    bucket->deleteKeyValue(WStr("KEY"), status);
    EXPECT_EQ(raw->getMemUsage(), freshMemUsage(*bucket));
}

// The measure a bucket keeps as its pairs change is the one a walk over its
// pairs gives, on the bucket changed and on the copies that shared its pairs.
TEST(Bucket, MemoryUseFollowsEveryChange) {
    // The steps run in order on one bucket and rely on it: the deletion needs the array stored
    // before it, and the step with the equal value needs the longer text already in place.
    static const struct {
        const char* what;
        std::function<void(IBucket&)> change;
    } steps[] = {
        {"store", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("text"), WStr("short"), s, false); }},
        {"replace by a longer value",
         [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("TEXT"), WStr("a much longer text"), s, true); }},
        {"store an equal value",
         [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("text"), WStr("a much longer text"), s, true); }},
        {"store an array",
         [](IBucket& b) {
             StatusChain s;
             // Lives only during this lambda, which is enough because the bucket keeps a value of
             // its own.
             const int64_t v[] = {1, 2, 3};
             b.storeValueAtKey(WStr("array"), v, 3, s, false);
         }},
        {"child reference", [](IBucket& b) { StatusChain s; b.createChildBucketReference(WStr("child"), s, true); }},
        {"delete", [](IBucket& b) { StatusChain s; b.deleteKeyValue(WStr("array"), s); }},
        {"merge from another bucket",
         [](IBucket& b) {
             StatusChain s;
             BucketPtr other = makeBucket("/mem");
             other->storeValueAtKey(WStr("text"), WStr("x"), s, false);
             other->storeValueAtKey(WStr("more"), uint8_t(1), s, false);
             b.updateBucket(other, IBucket::kMergeOverwrite, s);
         }},
        {"empty the data pairs", [](IBucket& b) { b.emptyDataKvpairs(); }},
        {"replace all from another bucket",
         [](IBucket& b) {
             StatusChain s;
             BucketPtr other = makeBucket("/MEM");
             other->storeValueAtKey(WStr("only"), AStr("narrow"), s, false);
             // "/MEM" and "/mem" are the same name to an update. The link to "child" made in an
             // earlier step outlasts this replacement, so the step after it still has a reference
             // to remove.
             b.updateBucket(other, IBucket::kReplaceAll, s);
         }},
        {"empty every pair", [](IBucket& b) { b.emptyKvpairs(); }},
        {"store again", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("again"), 1.5, s, false); }},
    };
    Bucket* raw = new Bucket(WStr("/mem"), true);
    BucketPtr bucket(raw);
    for (const auto& step : steps) {
        // A new copy for every step, so each change is made while the pairs are shared.
        Bucket* rawCopy = new Bucket(bucket);  // shares the pairs until the change
        BucketPtr copy(rawCopy);
        const uint32_t copyBefore = rawCopy->getMemUsage();
        // The same change is applied twice: first to the bucket while the copy must keep its old
        // measure, then to the copy, after which both must measure the same.
        step.change(*bucket);
        EXPECT_EQ(raw->getMemUsage(), freshMemUsage(*bucket)) << step.what;
        // Compared with the number taken before the change, and on the next line with a rebuilt
        // bucket, so neither a stale nor a wrongly adjusted measure gets through.
        EXPECT_EQ(rawCopy->getMemUsage(), copyBefore) << step.what;
        EXPECT_EQ(rawCopy->getMemUsage(), freshMemUsage(*copy)) << step.what;
        step.change(*copy);
        EXPECT_EQ(rawCopy->getMemUsage(), raw->getMemUsage()) << step.what;
    }
}

TEST(Bucket, ChangesSetLastAccessTime) {
    BucketPtr bucket = makeBucket("/t");
    StatusChain status;
    // Read before the first change. The strict comparison below needs this value to lie well
    // before the present, since both reads would otherwise fall into the same whole second.
    const double before = zemlo::dovel::wholeSeconds(bucket->getLastAccessTime());
    bucket->storeValueAtKey(WStr("k"), int32_t(1), status, false);
    const double after = zemlo::dovel::wholeSeconds(bucket->getLastAccessTime());
    EXPECT_GT(after, before);
    EXPECT_GT(after, 3.0e9);  // after 1999 in seconds since 1904
}

// Stores into one bucket from four threads, each of which also walks it. No key may be lost, and
// no store may be mistaken for a repeat.
TEST(Bucket, ConcurrentStoresAndWalks) {
    BucketPtr bucket = makeBucket("/threads");
    constexpr int kThreads = 4;
    constexpr int kKeys = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // thread runs.
        threads.emplace_back([&bucket, t] {
            for (int i = 0; i < kKeys; ++i) {
                StatusChain status;
                // The thread number in the key, as in "t2_17", keeps the threads from sharing
                // keys, so every store is new and must return true.
                std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(bucket->storeValueAtKey(WStr(key.c_str()), int32_t(i), status, false));
                // The result is ignored: a store by another thread may cut the walk short. The
                // call is here to have walks running among the stores.
                keysOf(bucket);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads with 200 keys each make 800.
    EXPECT_EQ(bucket->getNumKeys(), static_cast<uint32_t>(kThreads * kKeys));
}

// Copies share their pairs until one side changes them; every change on
// either side must stay invisible to the other, whichever side changes first.
TEST(Bucket, CopiesAreIndependentWhicheverSideChanges) {
    // Each row is run alone on a new pair of source and copy holding "k" and a child reference,
    // and names the keys expected on the changed side.
    static const struct {
        const char* what;
        std::function<void(IBucket&)> change;
        const char* keysAfter;
    } changes[] = {
        {"store", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("n"), int32_t(3), s, false); },
         "/p/c,k,n"},
        {"replace", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("K"), int32_t(4), s, true); }, "/p/c,K"},
        {"delete", [](IBucket& b) { StatusChain s; b.deleteKeyValue(WStr("k"), s); }, "/p/c"},
        {"empty", [](IBucket& b) { b.emptyKvpairs(); }, ""},
        {"emptyData", [](IBucket& b) { b.emptyDataKvpairs(); }, "/p/c"},
        {"child", [](IBucket& b) { StatusChain s; b.createChildBucketReference(WStr("d"), s, false); },
         "/p/c,/p/d,k"},
        {"update", [](IBucket& b) {
             BucketPtr other = makeBucket("/p");
             StatusChain s;
             other->storeValueAtKey(WStr("u"), int32_t(5), s, false);
             b.updateBucket(other, IBucket::kMergeOverwrite, s);
         }, "/p/c,k,u"},
        {"read", [](IBucket& b) {
             BucketPtr other = makeBucket("/p");
             StatusChain s;
             other->storeValueAtKey(WStr("r"), int32_t(6), s, false);
             std::vector<uint8_t> bytes(other->serializationSize());
             uint8_t* out = bytes.data();
             other->serialize(out, bytes.data() + bytes.size());
             const uint8_t* in = bytes.data();
             // Reading a record replaces all that the bucket held, the child reference included,
             // so "r" is the only key left.
             b.deserialize(in, bytes.data() + bytes.size());
         }, "r"},
    };
    for (const auto& c : changes) {
        // Each change is tried on both sides, since a bucket and its copy must be equally able to
        // leave the shared pairs.
        for (bool changeCopy : {true, false}) {
            BucketPtr source = makeBucket("/p");
            StatusChain status;
            source->storeValueAtKey(WStr("k"), int32_t(1), status, false);
            source->createChildBucketReference(WStr("c"), status, false);
            BucketPtr copy(new Bucket(source));
            // Taken before the change, to compare with the kept side afterwards.
            const uint32_t size = source->serializationSize();
            // These are further references to the same two buckets, not copies of them.
            BucketPtr changed = changeCopy ? copy : source;
            BucketPtr kept = changeCopy ? source : copy;
            c.change(*changed);
            const std::string what = std::string(c.what) + (changeCopy ? " on the copy" : " on the source");
            EXPECT_EQ(keysOf(changed), c.keysAfter) << what;
            EXPECT_EQ(keysOf(kept), "/p/c,k") << what;
            // The keys alone would not reveal a value that leaked across, as "replace" writes 4
            // under a key that exists on both sides.
            EXPECT_EQ(int32At(kept, "k"), 1) << what;
            EXPECT_EQ(kept->serializationSize(), size) << what;
            EXPECT_FALSE(changed->equals(changed, kept)) << what;
        }
    }
}

// A walk holds a position in its own bucket's pairs: a change on the other
// side of a copy neither moves nor invalidates it, and a change on its own
// side invalidates it as in any bucket.
TEST(Bucket, WalksOfCopiesAreIndependent) {
    BucketPtr source = makeBucket("/w");
    StatusChain status;
    for (const char* key : {"a", "b", "c"}) source->storeValueAtKey(WStr(key), int32_t(1), status, false);
    BucketPtr copy(new Bucket(source));
    WStr key;
    ValuePtr value;
    // The numbers differ only for the reader; each bucket keeps its own handles.
    int32_t sourceWalk = 5;
    int32_t copyWalk = 6;
    // Leaves the source's walk on "a", while the copy's walk goes one further, to "b", so the two
    // stand at different places.
    ASSERT_TRUE(source->getFirst(key, value, sourceWalk, status));
    ASSERT_TRUE(copy->getFirst(key, value, copyWalk, status));
    ASSERT_TRUE(copy->getNext(key, value, copyWalk, status));
    // The copy moves to a map of its own; its walk was at "b".
    copy->storeValueAtKey(WStr("a"), int32_t(1), status, false);  // unchanged: the walk stays valid
    ASSERT_TRUE(source->storeValueAtKey(WStr("b"), int32_t(2), status, true));  // the source moves instead
    // The replacing store left kValueReplaced in the status.
    status.clear();
    EXPECT_TRUE(copy->getNext(key, value, copyWalk, status));
    EXPECT_EQ(narrow(key), "c");
    EXPECT_EQ(value->getInt32Value(status), 1);
    // The source made the change, so its own walk is the one that ends, while the copy goes on to
    // "c".
    EXPECT_FALSE(source->getNext(key, value, sourceWalk, status));
    EXPECT_STATUS(status, kIterationInvalidated);
    status.clear();

    // A copy's change while the source walks.
    BucketPtr second(new Bucket(source));
    int32_t walk = 7;
    ASSERT_TRUE(source->getFirst(key, value, walk, status));
    // Removes the very pair that the source's walk will visit next, then all the others, and the
    // walk must still find "b" and "c".
    second->deleteKeyValue(WStr("b"), status);
    second->emptyKvpairs();
    EXPECT_TRUE(source->getNext(key, value, walk, status));
    EXPECT_EQ(narrow(key), "b");
    // 2 is the value written to the source earlier, so the walk reads the source's current pairs.
    EXPECT_EQ(value->getInt32Value(status), 2);
    EXPECT_TRUE(source->getNext(key, value, walk, status));
    EXPECT_EQ(narrow(key), "c");
    EXPECT_FALSE(source->getNext(key, value, walk, status));
    EXPECT_STATUS(status, 0);

    // The walk's own bucket moves to a private map on its change.
    BucketPtr third(new Bucket(source));
    Digest digest;
    // The handle 7 was last used on the source; here it belongs to the new bucket and says nothing
    // about the source's walk.
    EXPECT_FALSE(third->getFirstDigest(digest, walk));  // no child references
    ASSERT_TRUE(third->getFirst(key, value, walk, status));
    // The walk stands on "a", so even removing a pair further on invalidates it.
    third->deleteKeyValue(WStr("c"), status);
    EXPECT_FALSE(third->getNext(key, value, walk, status));
    EXPECT_STATUS(status, kIterationInvalidated);
    status.clear();
    ASSERT_TRUE(third->getFirst(key, value, walk, status));
    // After the restart the walk sees the pairs as they are now: "a", "b", then the end.
    EXPECT_TRUE(third->getNext(key, value, walk, status));
    EXPECT_EQ(narrow(key), "b");
    EXPECT_FALSE(third->getNext(key, value, walk, status));
    EXPECT_EQ(keysOf(source), "a,b,c");
}

// What a copy reports: handle numbers, access time, modified flag, memory use.
TEST(Bucket, CopyObservables) {
    Bucket* raw = new Bucket(WStr("/m"), true);
    BucketPtr source(raw);
    StatusChain status;
    source->storeValueAtKey(WStr("key"), int32_t(1), status, false);
    Bucket* rawCopy = new Bucket(source);
    BucketPtr copy(rawCopy);
    // Making a copy takes a handle number from the source, so the source goes on at 3, while the
    // copy counts from 2 like any new bucket. A change in how copies are made would show here.
    EXPECT_EQ(source->allocateIteratorHandle(), 3);  // the copy used up 2
    EXPECT_EQ(copy->allocateIteratorHandle(), 2);
    EXPECT_GT(zemlo::dovel::wholeSeconds(copy->getLastAccessTime()), 3.0e9);
    EXPECT_TRUE(copy->getModified());
    EXPECT_EQ(rawCopy->getMemUsage(), raw->getMemUsage());
    // A bucket that has not been changed has an access time of 0, and copying it does not set one.
    BucketPtr emptyCopy(new Bucket(BucketPtr(new Bucket(WStr("/e"), true))));
    EXPECT_EQ(zemlo::dovel::wholeSeconds(emptyCopy->getLastAccessTime()), 0.0);
    BucketPtr unmodified(new Bucket(unmodifiedCopy(source)));
    EXPECT_FALSE(unmodified->getModified());
    // A replacing update into an empty bucket shares too, and stays apart.
    BucketPtr target = makeBucket("/M");
    // The names match apart from case. The empty target takes over the source's pairs, and the
    // stores below check that it can still be changed alone.
    EXPECT_TRUE(target->updateBucket(source, IBucket::kReplaceAll, status));
    // The copy holds the same key with the same value, so nothing is stored.
    EXPECT_FALSE(target->updateBucket(copy, IBucket::kMergeOverwrite, status));  // nothing new
    // If the target wrote into the shared pairs, this 9 would appear in the source and in the copy
    // as well.
    target->storeValueAtKey(WStr("key"), int32_t(9), status, true);
    EXPECT_EQ(int32At(source, "key"), 1);
    EXPECT_EQ(int32At(copy, "key"), 1);
    EXPECT_EQ(int32At(target, "key"), 9);
}

// The manager's merge of a changed copy into the committed bucket: the
// merged bucket ends with the changed copy's pairs, records the change and
// measures as a bucket built with those pairs does.
TEST(Bucket, UpdateFromAChangedCopy) {
    // An overwriting merge adds and replaces but does not remove, so the "delete" row changes
    // nothing: "a" is missing from the copy and stays in the merged bucket. "same value" changes
    // nothing because storing an equal value does not respell the key either, whereas "respell"
    // brings a new value and so carries its "B" across.
    static const struct {
        const char* what;
        std::function<void(IBucket&)> change;
        bool result;
        const char* keysAfter;
    } cases[] = {
        {"replace", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("b"), int32_t(7), s, true); }, true,
         "a,b"},
        {"respell", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("B"), int32_t(7), s, true); }, true,
         "a,B"},
        {"add", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("c"), int32_t(3), s, true); }, true,
         "a,b,c"},
        {"same value", [](IBucket& b) { StatusChain s; b.storeValueAtKey(WStr("B"), int32_t(2), s, true); }, false,
         "a,b"},
        {"delete", [](IBucket& b) { StatusChain s; b.deleteKeyValue(WStr("a"), s); }, false, "a,b"},
    };
    for (const auto& c : cases) {
        BucketPtr committed = makeBucket("/q");
        StatusChain status;
        committed->storeValueAtKey(WStr("a"), int32_t(1), status, false);
        committed->storeValueAtKey(WStr("b"), int32_t(2), status, false);
        // Copied before the change, so changed copy and committed bucket start from the same
        // shared pairs.
        BucketPtr changed(new Bucket(committed));
        c.change(*changed);
        // The copy the manager merges into, already measured.
        Bucket* raw = new Bucket(committed);
        BucketPtr merged(raw);
        const uint32_t sizeBefore = merged->serializationSize();
        int32_t handle = merged->allocateIteratorHandle();
        WStr key;
        ValuePtr value;
        // Puts a walk on "a" ahead of the merge, so that the getNext below can tell a merge that
        // changed something from one that did not.
        merged->getFirst(key, value, handle, status);
        EXPECT_EQ(merged->updateBucket(changed, IBucket::kMergeOverwrite, status), c.result) << c.what;
        EXPECT_STATUS(status, 0) << c.what;
        EXPECT_EQ(keysOf(merged), c.keysAfter) << c.what;
        EXPECT_EQ(merged->getNext(key, value, handle, status), !c.result) << c.what;
        EXPECT_STATUS(status, c.result ? kIterationInvalidated : 0) << c.what;
        status.clear();
        // An open walk counts in the memory use, and the rebuilt bucket compared below has none.
        merged->freeIteratorHandle(handle);
        // Measured afresh: the pairs read back from the merged bucket's record.
        Bucket* rebuiltRaw = new Bucket();
        BucketPtr rebuilt(rebuiltRaw);
        std::vector<uint8_t> bytes(merged->serializationSize());
        uint8_t* out = bytes.data();
        merged->serialize(out, bytes.data() + bytes.size());
        // The cursor must end exactly at the end of the buffer: the announced size is neither too
        // small nor too large for the merged pairs.
        EXPECT_EQ(out, bytes.data() + bytes.size()) << c.what;
        const uint8_t* in = bytes.data();
        rebuilt->deserialize(in, bytes.data() + bytes.size());
        EXPECT_EQ(rebuilt->serializationSize(), merged->serializationSize()) << c.what;
        EXPECT_EQ(rebuiltRaw->getMemUsage(), raw->getMemUsage()) << c.what;
        if (c.result) {
            EXPECT_TRUE(merged->getModified()) << c.what;
        } else {
            EXPECT_EQ(merged->serializationSize(), sizeBefore) << c.what;
        }
        // Either side changing afterwards leaves the other alone.
        changed->storeValueAtKey(WStr("a"), int32_t(50), status, true);
        EXPECT_EQ(int32At(merged, "a"), 1) << c.what;
        merged->storeValueAtKey(WStr("b"), int32_t(60), status, true);
        // What the changed copy holds under "b" depends on the row, 7 or 2, so the check is only
        // that the merged bucket's 60 did not reach it.
        EXPECT_NE(int32At(changed, "b"), 60) << c.what;
        EXPECT_EQ(int32At(committed, "b"), 2) << c.what;
    }
}

// Copies made and changed on several threads while the source is walked.
TEST(Bucket, ConcurrentCopiesOfOneBucket) {
    BucketPtr source = makeBucket("/shared");
    StatusChain status;
    for (int i = 0; i < 20; ++i) source->storeValueAtKey(WStr(std::to_string(i).c_str()), int32_t(i), status, false);
    // Taken before the threads start and only read by them. It stays right for the whole test,
    // because the writer replaces a value under an existing key and adds or removes none.
    const std::string keys = keysOf(source);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&source, &keys, t] {
            for (int i = 0; i < 200; ++i) {
                BucketPtr copy(new Bucket(source));
                // Shares its pairs with the first copy and so with the source, then stays
                // unchanged while both of the others are written.
                BucketPtr copyOfCopy(new Bucket(copy));
                StatusChain s;
                // Which change is made depends on the round and the thread, so storing and
                // emptying copies overlap between threads.
                if ((i + t) % 2 == 0) {
                    copy->storeValueAtKey(WStr("x"), int32_t(t), s, false);
                } else {
                    copy->emptyDataKvpairs();
                }
                keysOf(source);  // cut short when the writer below changes it meanwhile
                // The writer replaces only the value of "0", so the number of keys is 20 at every
                // moment.
                EXPECT_EQ(source->getNumKeys(), 20u);
                // Last, so that only the holder count orders these reads
                // before the writer's next change in place.
                EXPECT_EQ(keysOf(copyOfCopy), keys);
            }
        });
    }
    // The source changes too: in its own map while no copy holds it, in a
    // private copy while one does.
    threads.emplace_back([&source] {
        for (int i = 0; i < 800; ++i) {
            StatusChain s;
            // Every value differs from the one before it, first 0 to 1000 and then one higher each
            // time, so each store must report a change.
            EXPECT_TRUE(source->storeValueAtKey(WStr("0"), int32_t(1000 + i), s, true));
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(keysOf(source), keys);
    // The last of the 800 stores wrote 1000 + 799.
    EXPECT_EQ(int32At(source, "0"), 1799);
}

// A copy read on one thread and dropped while the source changes on another:
// the source changes its map in place only after the copy's reads are done.
TEST(Bucket, SourceChangesWhileCopiesComeAndGo) {
    BucketPtr source = makeBucket("/inplace");
    StatusChain status;
    for (int i = 0; i < 10; ++i) source->storeValueAtKey(WStr(std::to_string(i).c_str()), int32_t(i), status, false);
    std::thread reader([&source] {
        for (int i = 0; i < 2000; ++i) {
            // The copy dies at the end of each pass, so the source finds itself sometimes the sole
            // holder of its pairs and sometimes not.
            BucketPtr copy(new Bucket(source));
            EXPECT_EQ(copy->getNumKeys(), 10u);
            keysOf(copy);
        }
    });
    // The writer is the test's own thread, running alongside the reader.
    for (int i = 0; i < 2000; ++i) {
        StatusChain s;
        EXPECT_TRUE(source->storeValueAtKey(WStr("5"), int32_t(100 + i), s, true));
    }
    reader.join();
    // The last store wrote 100 + 1999. The reader is joined first because it still uses the local
    // bucket.
    EXPECT_EQ(int32At(source, "5"), 2099);
}

// Stores, overwrites, deletes and lookups in a scattered order on buckets
// far larger than a short shift of their pairs: every answer, the walk, the
// record and a merge into another such bucket match a map in the same key
// order (ASCII case ignored, the key as last written).
TEST(Bucket, ScatteredStoresMatchAnOrderedMap) {
    // The order the bucket is expected to follow: character by character in upper case, and the
    // shorter key first when one begins the other, so "k1" comes before "K10" and "K1" equals
    // "k1". The cast matters because std::toupper is undefined for negative char values.
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const {
            for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
                const int x = std::toupper(static_cast<unsigned char>(a[i]));
                const int y = std::toupper(static_cast<unsigned char>(b[i]));
                if (x != y) return x < y;
            }
            return a.size() < b.size();
        }
    };
    using Model = std::map<std::string, std::pair<std::string, int32_t>, NoCaseLess>;
    std::mt19937 random(19);
    // Spreads neighbouring numbers across the key range: 1 gives k1912, 2 gives k3824, 3 gives
    // k5736 and 4 wraps round to k1641. 6007 is prime, so different numbers below it give
    // different keys. About one key in four starts with "K", which exercises respelling.
    const auto keyOf = [&](int number) {
        std::string key = "k" + std::to_string(number * 7919 % 6007);
        if (random() % 4 == 0) key[0] = 'K';
        return key;
    };
    // An ASSERT in here leaves only this lambda, so after a failure the test itself goes on.
    const auto expectMatches = [](const BucketPtr& bucket, const Model& model) {
        ASSERT_EQ(bucket->getNumKeys(), model.size());
        std::string expected;
        // The model is already in key order, so joining its spellings gives the text that keysOf
        // should return.
        for (const auto& entry : model) expected += (expected.empty() ? "" : ",") + entry.second.first;
        EXPECT_EQ(keysOf(bucket), expected);
        for (const auto& entry : model)
            ASSERT_EQ(int32At(bucket, entry.first.c_str()), entry.second.second) << entry.first;
    };

    BucketPtr bucket = makeBucket("/many");
    Model model;
    for (int step = 0; step < 20000; ++step) {
        const std::string key = keyOf(static_cast<int>(random() % 6007));
        // Only five values, so many stores meet an equal value and must change nothing.
        const int32_t value = static_cast<int32_t>(random() % 5);
        StatusChain status;
        // About one step in six deletes, and the key may well be absent. The result has to match
        // whether the model held it.
        if (random() % 6 == 0) {
            const bool present = model.erase(key) != 0;
            ASSERT_EQ(bucket->deleteKeyValue(WStr(key.c_str()), status), present) << key;
            continue;
        }
        const bool overwrite = random() % 3 != 0;
        const auto found = model.find(key);
        // The store rule in one expression: a new key is stored whatever the overwrite flag says,
        // and an existing one changes only if the value differs and overwriting is allowed.
        const bool changes = found == model.end() || (found->second.second != value && overwrite);
        // ASSERT stops at the first disagreement, since bucket and model would differ from then on
        // and each later step would fail too.
        ASSERT_EQ(bucket->storeValueAtKey(WStr(key.c_str()), value, status, overwrite), changes) << key;
        if (found == model.end())
            model.emplace(key, std::make_pair(key, value));
        else if (changes)
            found->second = std::make_pair(key, value);
        // What remains here is an existing key with another value and no overwrite, the one
        // outcome of these stores that must report a code.
        if (!changes && found != model.end() && found->second.second != value) {
            EXPECT_STATUS(status, kKeyExists);
        }
        const std::string probe = keyOf(static_cast<int>(random() % 6007));
        ASSERT_EQ(bucket->keyExists(WStr(probe.c_str())), model.count(probe) != 0) << probe;
        // A full comparison looks up every pair, so it runs after every 5000 steps and not after
        // each one.
        if (step % 5000 == 4999) expectMatches(bucket, model);
    }
    expectMatches(bucket, model);

    // The record is the one of the same pairs stored in key order.
    BucketPtr inOrder = makeBucket("/many");
    StatusChain status;
    for (const auto& entry : model)
        inOrder->storeValueAtKey(WStr(entry.second.first.c_str()), entry.second.second, status, true);
    std::vector<uint8_t> scatteredBytes(bucket->serializationSize());
    std::vector<uint8_t> orderedBytes(inOrder->serializationSize());
    uint8_t* out = scatteredBytes.data();
    bucket->serialize(out, scatteredBytes.data() + scatteredBytes.size());
    // The cursor was moved to the end of the first buffer and is set to the second one.
    out = orderedBytes.data();
    inOrder->serialize(out, orderedBytes.data() + orderedBytes.size());
    // The record depends on the pairs and their spelling and not on the order of the stores and
    // deletes that led to them. Both buckets have the same name, so their whole records can be
    // compared.
    EXPECT_EQ(scatteredBytes, orderedBytes);

    // A merge of another scattered bucket whose keys fall between these.
    BucketPtr other = makeBucket("/many");
    for (int i = 0; i < 3000; ++i) {
        const int number = static_cast<int>(random() % 6007);
        // The trailing "x" gives keys the bucket does not have yet and that sort between its own:
        // "k123x" comes after "k1239" and before "k124".
        const std::string key = "k" + std::to_string(number) + "x";
        other->storeValueAtKey(WStr(key.c_str()), int32_t(7), status, true);
        // The same number may be drawn twice; the value is 7 each time, so bucket and model both
        // stay as they are.
        model[key] = std::make_pair(key, 7);
    }
    ASSERT_TRUE(bucket->updateBucket(other, IBucket::kMergeOverwrite, status));
    expectMatches(bucket, model);
    BucketPtr copy(new Bucket(bucket));
    EXPECT_TRUE(copy->equals(copy, bucket));
}

// A pair that links a child bucket changes only through the bucket
// operations: stores of another value, removals and merges that would change
// it are refused and change nothing; data pairs that merely hold a digest,
// and keys that name no direct child, stay ordinary values.
TEST(Bucket, ChildReferencesChangeOnlyThroughBucketOperations) {
    // "/device/modules/other" holds a foreign digest, as only an older store
    // could have written it.
    const auto modules = [] {
        BucketPtr bucket = makeBucket("/device/modulez");
        StatusChain status;
        bucket->storeValueAtKey(WStr("/device/modules/pump"), Digest(WStr("/device/modules/pump")), status, false);
        bucket->storeValueAtKey(WStr("a"), int32_t(1), status, false);
        bucket->storeValueAtKey(WStr("note"), Digest(WStr("/device/modules/pump")), status, false);
        bucket->storeValueAtKey(WStr("/device/modules/pump/deep"), Digest(WStr("/device/modules/pump/deep")), status,
                                false);
        bucket->storeValueAtKey(WStr("/device/modules/other"), Digest(WStr("/elsewhere")), status, false);
        EXPECT_STATUS(status, 0);
        BucketPtr read = readBackAs(bucket, "/device/modules");
        ValuePtr link = read->getBucketValue(WStr("/device/modules/pump"), status);
        // Confirms that the renamed bucket sees "pump" as a real link, without which the refusals
        // below would prove nothing.
        EXPECT_TRUE(!link.isNull() &&
                    Bucket::isChildReference(WStr("/device/modules"), WStr("/device/modules/pump"), *link));
        return read;
    };
    const std::string original = keysOf(modules());
    EXPECT_EQ(original, "/device/modules/other,/device/modules/pump,/device/modules/pump/deep,a,note");
    const Digest pump(WStr("/device/modules/pump"));

    // A key named like a child holds only the link to it: no value is
    // stored there, and only a link refuses its removal.
    static const struct {
        const char* key;
        int32_t storeCode;  // of a store of int32 5
        bool removed;
        int32_t removeCode;
    } keys[] = {{"/device/modules/pump", kChildReferenceKey, false, kChildReferenceKey},
                {"/DEVICE/Modules/PUMP", kChildReferenceKey, false, kChildReferenceKey},
                {"note", kValueReplaced, true, 0},
                {"/device/modules/pump/deep", kValueReplaced, true, 0},
                {"/device/modules/other", kChildReferenceKey, true, 0},
                {"/device/modules/new", kChildReferenceKey, false, 0}};
    for (const auto& c : keys) {
        // A new bucket for every key, since some rows remove a pair.
        BucketPtr bucket = modules();
        StatusChain status;
        EXPECT_EQ(bucket->storeValueAtKey(WStr(c.key), int32_t(5), status, true), c.storeCode != kChildReferenceKey)
            << c.key;
        EXPECT_STATUS(status, c.storeCode) << c.key;
        if (c.storeCode == kChildReferenceKey) {
            EXPECT_EQ(keysOf(bucket), original) << c.key;
        }
        // After a refused or replacing store the status holds a code, which must not influence the
        // deletion.
        status.clear();
        // For "note" and the deeper path the int32 5 has replaced the digest by now, and the pair
        // can still be deleted.
        EXPECT_EQ(bucket->deleteKeyValue(WStr(c.key), status), c.removed) << c.key;
        EXPECT_STATUS(status, c.removeCode) << c.key;
    }

    BucketPtr bucket = modules();
    StatusChain status;
    // The same reference again changes nothing; without overwrite the rule
    // for an existing key is kChildReferenceKey as well.
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("/device/modules/pump"), pump, status, true));
    EXPECT_STATUS(status, 0);
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("/device/modules/pump"), int32_t(5), status, false));
    EXPECT_STATUS(status, kChildReferenceKey);
    // The link to a child not yet made may be written (as making it does);
    // another digest may not, nor any value under the root's child names.
    status.clear();
    EXPECT_TRUE(bucket->storeValueAtKey(WStr("/device/modules/valve"), Digest(WStr("/device/modules/valve")), status,
                                        true));
    EXPECT_STATUS(status, 0);
    // The digest belongs to another path than the key, so the pair would not be a link to "tank".
    EXPECT_FALSE(bucket->storeValueAtKey(WStr("/device/modules/tank"), Digest(WStr("/elsewhere")), status, true));
    EXPECT_STATUS(status, kChildReferenceKey);
    // At the root a child's name is one slash followed by one part. "x" lacks the slash, "//x" has
    // one too many and "/x/y" lies a level deeper, so those three are ordinary keys.
    BucketPtr root = makeBucket("/");
    static const struct {
        const char* key;
        bool refused;
    } rootKeys[] = {{"/x", true}, {"x", false}, {"//x", false}, {"/x/y", false}};
    for (const auto& c : rootKeys) {
        status.clear();
        EXPECT_EQ(root->storeValueAtKey(WStr(c.key), int32_t(1), status, true), !c.refused) << c.key;
        EXPECT_STATUS(status, c.refused ? kChildReferenceKey : 0) << c.key;
    }
    EXPECT_EQ(keysOf(root), "//x,/x/y,x");

    // Merges that would change the reference, or store a value under a key
    // named like a child that this bucket does not hold so, are refused
    // whole in every mode that would store it. Such sources come from the
    // bytes of an older store.
    bucket = modules();
    const auto source = [](std::initializer_list<std::pair<const char*, int32_t>> pairs) {
        BucketPtr built = makeBucket("/device/modulez");
        StatusChain status;
        for (const auto& pair : pairs) built->storeValueAtKey(WStr(pair.first), pair.second, status, true);
        EXPECT_STATUS(status, 0);
        return readBackAs(built, "/device/modules");
    };
    // Each of the three sources also carries a=2. The target has a=1, so if a refused merge were
    // applied in part, the changed value of "a" would show it.
    const BucketPtr changing = source({{"a", 2}, {"/device/modules/pump", 5}});
    const BucketPtr storingUnderAChildsName = source({{"a", 2}, {"/device/modules/gone", 7}});
    const BucketPtr replacingTheForeignDigest = source({{"a", 2}, {"/device/modules/other", 7}});
    // With existing pairs kept, only keys the target lacks would be stored. "pump", "other" and
    // "a" are all present, so those two merges do nothing and report no code, while "gone" is
    // missing, would have to be stored and is refused.
    static const struct {
        const char* what;
        int which;  // 0 changing, 1 storingUnderAChildsName, 2 replacingTheForeignDigest
        IBucket::BucketPutMode mode;
        bool refused;
    } merges[] = {
        {"a changed link, all replaced", 0, IBucket::kReplaceAll, true},
        {"a changed link, merged over", 0, IBucket::kMergeOverwrite, true},
        // A merge keeping existing pairs skips it (and here every pair).
        {"a changed link, merged keeping", 0, IBucket::kMergeKeepExisting, false},
        {"a value under a child's name, all replaced", 1, IBucket::kReplaceAll, true},
        {"a value under a child's name, merged over", 1, IBucket::kMergeOverwrite, true},
        {"a value under a child's name, merged keeping", 1, IBucket::kMergeKeepExisting, true},
        {"another value over a foreign digest, all replaced", 2, IBucket::kReplaceAll, true},
        {"another value over a foreign digest, merged over", 2, IBucket::kMergeOverwrite, true},
        {"another value over a foreign digest, merged keeping", 2, IBucket::kMergeKeepExisting, false},
    };
    const BucketPtr sources[] = {changing, storingUnderAChildsName, replacingTheForeignDigest};
    // All rows use the same bucket, which works because none of them may change it; a failure in
    // one row can therefore carry over to the next.
    for (const auto& c : merges) {
        status.clear();
        // False for every row, whether refused or with nothing to do; the code on the next line
        // tells the two apart.
        EXPECT_FALSE(bucket->updateBucket(sources[c.which], c.mode, status)) << c.what;
        EXPECT_STATUS(status, c.refused ? kChildReferenceKey : 0) << c.what;
        EXPECT_EQ(keysOf(bucket), original) << c.what;
        EXPECT_EQ(int32At(bucket, "a"), 1) << c.what;
    }
    // A put back of the bucket as read, one value changed, keeps what the
    // older store left under a child's name.
    for (IBucket::BucketPutMode mode : {IBucket::kReplaceAll, IBucket::kMergeOverwrite}) {
        BucketPtr target = modules();
        // Carries the foreign digest under "/device/modules/other" along unchanged. An unchanged
        // pair must not cause a refusal, or a bucket with such a pair could no longer be updated
        // at all.
        BucketPtr edited(new Bucket(target));
        status.clear();
        ASSERT_TRUE(edited->storeValueAtKey(WStr("a"), int32_t(3), status, true));
        status.clear();
        EXPECT_TRUE(target->updateBucket(edited, mode, status)) << mode;
        EXPECT_STATUS(status, 0) << mode;
        EXPECT_EQ(keysOf(target), original) << mode;
        EXPECT_EQ(int32At(target, "a"), 3) << mode;
        BucketPtr asRead = modules();
        status.clear();
        // All the keys are there already, so a merge that keeps existing pairs has nothing to add,
        // in spite of the different value of "a".
        EXPECT_FALSE(target->updateBucket(unmodifiedCopy(asRead), IBucket::kMergeKeepExisting, status)) << mode;
        EXPECT_STATUS(status, 0) << mode;
    }
    // A replacement of all pairs by a bucket without the link keeps it.
    BucketPtr dataOnly = makeBucket("/device/modules");
    dataOnly->storeValueAtKey(WStr("b"), int32_t(3), status, true);
    status.clear();
    EXPECT_TRUE(bucket->updateBucket(dataOnly, IBucket::kReplaceAll, status));
    // "a", "note", the deeper path and the foreign digest are gone, since none of them is a link,
    // and the one true link stays beside the new "b".
    EXPECT_EQ(keysOf(bucket), "/device/modules/pump,b");

    ValuePtr link = bucket->getBucketValue(WStr("/device/modules/pump"), status);
    ASSERT_FALSE(link.isNull());
    EXPECT_TRUE(Bucket::isChildReference(WStr("/device/modules"), WStr("/device/modules/pump"), *link));
    // "/device" is two levels above "pump", and a link counts only for the direct parent.
    EXPECT_FALSE(Bucket::isChildReference(WStr("/device"), WStr("/device/modules/pump"), *link));
    ValuePtr rootLink(new BucketValue(Digest(WStr("/x")), status));
    EXPECT_TRUE(Bucket::isChildReference(WStr("/"), WStr("/x"), *rootLink));
    // The value is the same digest as on the line before; the doubled slash in the key is enough
    // to make it no reference.
    EXPECT_FALSE(Bucket::isChildReference(WStr("/"), WStr("//x"), *rootLink));
}
