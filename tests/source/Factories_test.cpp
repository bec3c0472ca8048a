// The manager's factories: values of every type, digests and collections.
#include <gtest/gtest.h>

#include <cstdint>

#include "BucketManager.h"
#include "StatusCodes.h"
#include "support/TestSupport.h"

namespace zemlo {
namespace corvane {
namespace {

using dovel::AStr;
using dovel::SmartPtr;
using dovel::StatusChain;
using dovel::WStr;
using ValuePtr = IBucketManager::ValuePtr;

// Asks a BucketManager, through the IBucketManager interface, for values, arrays, copies, digests
// and cases, then reads the results back from the returned pointers. The fixture builds a manager
// for each test on the temporary directory prepared by its base class, while the last test builds
// its own on a directory that does not exist. Errors are gathered in a StatusChain passed along a
// run of calls and checked at the end of it, so a returned pointer is tested for null before it is
// used.
class FactoriesTest : public corvane_test::TmpdirTest {
protected:
    void SetUp() override {
        // The base class goes first because the manager opens its store below the temporary
        // directory.
        TmpdirTest::SetUp();
        StatusChain status;
        manager_ = new BucketManager(WStr(), status);
        // A fatal failure here keeps googletest from running the test body, so the tests may
        // dereference manager_ without a check of their own.
        ASSERT_STATUS(status, 0);
    }
    void TearDown() override {
        // The manager is released before the base class tears down, the reverse of the order in
        // SetUp.
        manager_.reset();
        TmpdirTest::TearDown();
    }
    SmartPtr<IBucketManager> manager_;
};

TEST_F(FactoriesTest, ScalarFactoriesGiveTheirTypeAndValue) {
    StatusChain s;
    IBucketManager& m = *manager_;
    const uint8_t blob[] = {1, 2, 3};
    // The argument type alone picks the overload, hence the casts: a bare -8 would be an int and
    // give kINT32. The unsigned samples lie above the signed maximum of their width (200 > 127,
    // 60000 > 32767), and -6400000000 does not fit 32 bits, so a value stored with the wrong sign
    // or width reads back differently.
    struct Case {
        const char* what;
        ValuePtr value;
        BucketValueType type;
    } cases[] = {
        {"none", m.createBucketValue(s), kNOTSET},
        {"digest", m.createBucketValue(Digest(WStr(L"/a")), s), kDIGEST},
        {"narrow", m.createBucketValue(AStr("text"), s), kANSISTRING},
        {"wide", m.createBucketValue(WStr(L"text"), s), kSTRING},
        {"blob", m.createBucketValue(blob, 3, false, s), kBLOB},
        {"bool", m.createBucketValue(true, s), kBOOL},
        {"int8", m.createBucketValue(int8_t(-8), s), kINT8},
        {"uint8", m.createBucketValue(uint8_t(200), s), kUINT8},
        {"int16", m.createBucketValue(int16_t(-1600), s), kINT16},
        {"uint16", m.createBucketValue(uint16_t(60000), s), kUINT16},
        {"int32", m.createBucketValue(int32_t(-320000), s), kINT32},
        {"uint32", m.createBucketValue(uint32_t(4000000000u), s), kUINT32},
        {"int64", m.createBucketValue(int64_t(-6400000000LL), s), kINT64},
        {"uint64", m.createBucketValue(uint64_t(18000000000000000000ULL), s), kUINT64},
        {"float", m.createBucketValue(1.5f, s), kFLOAT32},
        {"double", m.createBucketValue(2.25, s), kFLOAT64},
    };
    // One check covers all the creations above, since they share the chain.
    ASSERT_STATUS(s, 0);
    for (const Case& c : cases) {
        ASSERT_FALSE(c.value.isNull()) << c.what;
        EXPECT_EQ(c.value->getValueType(), c.type) << c.what;
    }
    // The reads use a chain of their own, so a failure here cannot be mistaken for one in
    // creation. They address the table by position: a row inserted above shifts each index that
    // follows it.
    StatusChain r;
    // The value was made from "/a" and is compared with "/A": digests ignore the case of the name.
    EXPECT_EQ(cases[1].value->getDigestValue(r), Digest(WStr(L"/A")));
    EXPECT_TRUE(cases[2].value->getANSIStringValue(r).compare(AStr("text")) == 0);
    EXPECT_TRUE(cases[3].value->getStringValue(r).compare(WStr(L"text")) == 0);
    uint8_t out[3] = {};
    // The return value is the number of bytes copied, and the last byte shows that the copy
    // reached the end.
    EXPECT_EQ(cases[4].value->getBlobValue(out, 3, r), 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_TRUE(cases[5].value->getBoolValue(r));
    EXPECT_EQ(cases[6].value->getInt8Value(r), -8);
    EXPECT_EQ(cases[7].value->getUInt8Value(r), 200);
    EXPECT_EQ(cases[8].value->getInt16Value(r), -1600);
    EXPECT_EQ(cases[9].value->getUInt16Value(r), 60000);
    EXPECT_EQ(cases[10].value->getInt32Value(r), -320000);
    EXPECT_EQ(cases[11].value->getUInt32Value(r), 4000000000u);
    EXPECT_EQ(cases[12].value->getInt64Value(r), -6400000000LL);
    EXPECT_EQ(cases[13].value->getUInt64Value(r), 18000000000000000000ULL);
    EXPECT_EQ(cases[14].value->getFloat32Value(r), 1.5f);
    EXPECT_EQ(cases[15].value->getFloat64Value(r), 2.25);
    EXPECT_STATUS(r, 0);
}

TEST_F(FactoriesTest, ArrayFactoriesCopyTheirElementsAndAcceptNone) {
    StatusChain s;
    IBucketManager& m = *manager_;
    const AStr narrow[] = {AStr("a"), AStr("b")};
    const WStr wide[] = {WStr(L"a"), WStr(L"b")};
    const bool bools[] = {true, false};
    const int8_t i8[] = {-1, 2};
    const uint8_t u8[] = {1, 2};
    const int16_t i16[] = {-1, 2};
    const uint16_t u16[] = {1, 2};
    const int32_t i32[] = {-1, 2};
    const uint32_t u32[] = {1, 2};
    const int64_t i64[] = {-1, 2};
    const uint64_t u64[] = {1, 2};
    const float f32[] = {0.5f, 2};
    const double f64[] = {0.5, 2};
    // The second pass hands over the same valid pointers with a count of 0. This must give a typed
    // array of size 0, not a null pointer and not an unset value.
    for (uint32_t n : {2u, 0u}) {
        // Pointer and count select the array overloads. For uint8_t the flag after the count makes
        // the difference: (u8, n, s) gives kUINT8ARRAY, whereas (blob, 3, false, s) in the scalar
        // test gives kBLOB.
        struct Case {
            const char* what;
            ValuePtr value;
            BucketValueType type;
        } cases[] = {
            {"narrow", m.createBucketValue(narrow, n, s), kANSISTRINGARRAY},
            {"wide", m.createBucketValue(wide, n, s), kSTRINGARRAY},
            {"bool", m.createBucketValue(bools, n, s), kBOOLARRAY},
            {"int8", m.createBucketValue(i8, n, s), kINT8ARRAY},
            {"uint8", m.createBucketValue(u8, n, s), kUINT8ARRAY},
            {"int16", m.createBucketValue(i16, n, s), kINT16ARRAY},
            {"uint16", m.createBucketValue(u16, n, s), kUINT16ARRAY},
            {"int32", m.createBucketValue(i32, n, s), kINT32ARRAY},
            {"uint32", m.createBucketValue(u32, n, s), kUINT32ARRAY},
            {"int64", m.createBucketValue(i64, n, s), kINT64ARRAY},
            {"uint64", m.createBucketValue(u64, n, s), kUINT64ARRAY},
            {"float", m.createBucketValue(f32, n, s), kFLOAT32ARRAY},
            {"double", m.createBucketValue(f64, n, s), kFLOAT64ARRAY},
        };
        ASSERT_STATUS(s, 0);
        for (const Case& c : cases) {
            ASSERT_FALSE(c.value.isNull()) << c.what << " n=" << n;
            EXPECT_EQ(c.value->getValueType(), c.type) << c.what << " n=" << n;
            EXPECT_EQ(c.value->getArraySize(), n) << c.what << " n=" << n;
        }
        // Elements can be read only in the pass that has some. The samples take a last element
        // (index 1, "b") and two first ones (-1 and 0.5).
        if (n == 2) {
            StatusChain r;
            EXPECT_TRUE(cases[1].value->getStringArrayValueAtIndex(1, r).compare(WStr(L"b")) == 0);
            EXPECT_EQ(cases[9].value->getInt64ArrayValueAtIndex(0, r), -1);
            EXPECT_EQ(cases[12].value->getFloat64ArrayValueAtIndex(0, r), 0.5);
            EXPECT_STATUS(r, 0);
        }
    }
}

TEST_F(FactoriesTest, CopyIsIndependentOfItsSource) {
    StatusChain s;
    ValuePtr source = manager_->createBucketValue(int32_t(7), s);
    // Passing a ValuePtr selects the copying overload, which gives a second object and not another
    // reference to the first.
    ValuePtr copy = manager_->createBucketValue(source, s);
    ASSERT_FALSE(copy.isNull());
    EXPECT_NE(copy.get(), source.get());
    // This changes both type and content of the source. Had the two shared their state, the copy
    // would now report a string type instead of kINT32 with 7.
    source->setString(WStr(L"changed"), s);
    EXPECT_EQ(copy->getValueType(), kINT32);
    EXPECT_EQ(copy->getInt32Value(s), 7);

    // An unset value is still a value: its copy is a new unset object, not null.
    ValuePtr unset = manager_->createBucketValue(s);
    ValuePtr unsetCopy = manager_->createBucketValue(unset, s);
    ASSERT_FALSE(unsetCopy.isNull());
    EXPECT_NE(unsetCopy.get(), unset.get());
    EXPECT_EQ(unsetCopy->getValueType(), kNOTSET);
    EXPECT_STATUS(s, 0);
}

TEST_F(FactoriesTest, FailedStatusGivesNullAndStaysAsItWas) {
    // The chain already holds an error before the first call. Each factory must then return null,
    // whatever its arguments, and leave the code alone.
    StatusChain s(kNotLockOwner);
    const int32_t values[] = {1};
    EXPECT_TRUE(manager_->createBucketValue(s).isNull());
    EXPECT_TRUE(manager_->createBucketValue(3.0, s).isNull());
    EXPECT_TRUE(manager_->createBucketValue(values, 1, s).isNull());
    EXPECT_TRUE(manager_->createBucketValue(ValuePtr(), s).isNull());
    EXPECT_TRUE(manager_->createCase(s).isNull());
    EXPECT_TRUE(manager_->createDigest(WStr(L"/a"), s).isNull());
    // Any other code here would mean that a factory had replaced the caller's first error with its
    // own.
    EXPECT_STATUS(s, kNotLockOwner);
}

TEST_F(FactoriesTest, DigestsOfOneNameAreEqualAndDistinct) {
    StatusChain s;
    IBucketManager::DigestPtr first = manager_->createDigest(WStr(L"/Config/Net"), s);
    IBucketManager::DigestPtr second = manager_->createDigest(WStr(L"/config/net"), s);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    // Pointers are compared here and contents on the next line: each call gives an object of its
    // own, though the names, equal but for case, yield equal digests.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, Digest(WStr(L"/config/net")));
    EXPECT_STATUS(s, 0);
}

TEST_F(FactoriesTest, CreateCaseGivesAnEmptyCollection) {
    StatusChain s;
    IBucketManager::CasePtr first = manager_->createCase(s);
    IBucketManager::CasePtr second = manager_->createCase(s);
    ASSERT_FALSE(first.isNull());
    // The manager does not hand out one shared collection, so filling one case cannot affect
    // another.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->getNumBuckets(), 0u);
    EXPECT_STATUS(s, 0);
}

TEST(FactoriesWithoutStore, ValuesWorkButDigestsAndCasesNeedAStore) {
    corvane_test::TempDir dir;
    StatusChain status;
    // The constructor reports the missing directory through the status and still leaves an object
    // that can be called.
    SmartPtr<IBucketManager> manager(new BucketManager(WStr((dir.path() + "missing/").c_str()), status));
    EXPECT_STATUS(status, kStoreLocationMissing);
    StatusChain s;
    ValuePtr value = manager->createBucketValue(uint16_t(5), s);
    ASSERT_FALSE(value.isNull());
    EXPECT_EQ(value->getUInt16Value(s), 5);
    // Without a store these two return null yet add no error to the chain, as the final check of s
    // shows. A caller has to test the pointer; the status alone does not tell.
    EXPECT_TRUE(manager->createCase(s).isNull());
    EXPECT_TRUE(manager->createDigest(WStr(L"/a"), s).isNull());
    EXPECT_STATUS(s, 0);
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
