// The public entry: GetInterface, the library object's lifetime, initialize
// and the version strings. Only the client header is needed for the public
// part; CorvaneImpl.h is included to watch the library object.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Corvane.h"
#include "CorvaneImpl.h"
#include "support/TestSupport.h"

namespace {

using zemlo::corvane::IBucketManager;
using zemlo::corvane::ICorvane;
using zemlo::corvane::publicInterface::CorvaneImpl;
using zemlo::corvane::publicInterface::GetInterface;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
namespace codes = zemlo::corvane;

// Works for files and directories alike; a stat that fails for any reason counts as absent.
bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The count after one more reference, which is given back at once.
int32_t referencesTo(IBucketManager* manager) {
    // The caller must already hold a reference, or the release would drop the last one. With two
    // holders addRef returns 3 and the result is 2.
    const int32_t count = manager->addRef();
    manager->release();
    return count - 1;
}

TEST(GetInterfaceTest, OtherVersionsAreRefusedWhateverTheStatusHeld) {
    for (uint32_t version : {0u, 2u, 0xFFFFFFFFu}) {
        // The status starts with an unrelated failure, so the check also shows that GetInterface
        // replaces the code it is given instead of returning early on it.
        StatusChain status(codes::kOutOfMemory);
        EXPECT_EQ(GetInterface(version, status), nullptr) << version;
        EXPECT_STATUS(status, codes::kWrongInterfaceVersion);
    }
}

// Gives each test a temporary folder of its own. store() is where initialize puts the store when
// it gets an empty location; the name is appended directly, so path() has to end in a slash.
class EntryTest : public corvane_test::TmpdirTest {
protected:
    std::string store() const { return tmp_.path() + "Corvane/"; }
};

TEST_F(EntryTest, OneLibraryObjectWhileItIsHeld) {
    StatusChain status(codes::kNotLockOwner);  // not consulted
    // The incoming failure neither stops the call nor survives it: the code is 0 afterwards.
    SmartPtr<ICorvane> first(GetInterface(1, status));
    EXPECT_STATUS(status, 0);
    ASSERT_FALSE(first.isNull());
    SmartPtr<ICorvane> second(GetInterface(1, status));
    EXPECT_EQ(first.get(), second.get());
    // theLibrary does not keep the object alive by itself: it stays set while either pointer holds
    // the object and turns null once both are dropped.
    EXPECT_EQ(CorvaneImpl::theLibrary, first.get());

    first.reset();
    EXPECT_EQ(CorvaneImpl::theLibrary, second.get());
    second.reset();
    EXPECT_EQ(CorvaneImpl::theLibrary, nullptr);

    // A call after the last release builds a new object. Its address is not compared with the old
    // one, because the allocator may hand out the same memory again.
    SmartPtr<ICorvane> fresh(GetInterface(1, status));
    EXPECT_STATUS(status, 0);
    EXPECT_FALSE(fresh.isNull());
    EXPECT_EQ(CorvaneImpl::theLibrary, fresh.get());
}

TEST_F(EntryTest, InitializeWithAFailedStatusCreatesNothing) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    status.setCode(codes::kNotLockOwner);
    // Unlike GetInterface, initialize respects a status that has already failed: it returns null,
    // keeps the code and touches nothing on disk.
    EXPECT_TRUE(library->initialize(WStr(), status).isNull());
    EXPECT_STATUS(status, codes::kNotLockOwner);
    EXPECT_FALSE(exists(store()));
}

TEST_F(EntryTest, InitializeOpensTheDefaultStore) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    SmartPtr<IBucketManager> manager = library->initialize(WStr(), status);
    ASSERT_STATUS(status, 0);
    ASSERT_FALSE(manager.isNull());
    // The empty location selects the default store, and the root bucket and the registry file are
    // there as soon as the call returns.
    EXPECT_TRUE(manager->getStoreLocation() == WStr(store().c_str()));
    EXPECT_TRUE(manager->bucketExists(WStr(L"/"), status));
    EXPECT_TRUE(exists(store() + "registry.bin"));
    EXPECT_STATUS(status, 0);
}

TEST_F(EntryTest, InitializeOnAMissingFolderReturnsAFailedManager) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    const std::string missing = tmp_.path() + "missing/";
    SmartPtr<IBucketManager> manager = library->initialize(WStr(missing.c_str()), status);
    EXPECT_STATUS(status, codes::kStoreLocationMissing);
    // A failure while opening still returns an object, in contrast to the null returned for a
    // status that had failed beforehand. Callers therefore have to look at the status and not just
    // at the pointer.
    ASSERT_FALSE(manager.isNull());
    EXPECT_FALSE(exists(missing));
    // A clean status is passed here, so the refusals below come from the manager's own failed
    // state and not from a code left by initialize.
    StatusChain later;
    Guid token;
    EXPECT_FALSE(manager->tryLock(token, later));
    EXPECT_FALSE(manager->bucketExists(WStr(L"/"), later));
}

TEST_F(EntryTest, LibraryHoldsTheLastManagerAndBothShareTheLock) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    SmartPtr<IBucketManager> first = library->initialize(WStr(), status);
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(referencesTo(first.get()), 2);  // the caller and the library

    // The library keeps only the most recent manager. This call moves its reference to the new
    // one, so the first drops from 2 holders to 1, the caller alone.
    SmartPtr<IBucketManager> second = library->initialize(WStr(), status);
    ASSERT_STATUS(status, 0);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(referencesTo(first.get()), 1);
    EXPECT_EQ(referencesTo(second.get()), 2);

    // The earlier manager keeps working, and both outlive the library.
    library.reset();
    // Destroying the library gives back its reference, and the caller's pointer is then the only
    // one keeping the second manager alive.
    EXPECT_EQ(referencesTo(second.get()), 1);
    StatusChain s;
    EXPECT_FALSE(first->getBucket(WStr(L"/"), s).isNull());
    EXPECT_FALSE(second->getBucket(WStr(L"/"), s).isNull());
    // tryLock fills in the token, and the unlock at the end has to present the same one.
    Guid token;
    EXPECT_TRUE(first->tryLock(token, s));
    // One named registry lock for both (it is recursive for its holder, so
    // the second manager tries from another thread).
    bool secondLocked = true;
    // The flag starts as true, so the expectation holds only if the thread really ran and was
    // refused. Joining before the flag is read makes its write visible here.
    std::thread([&second, &secondLocked] {
        StatusChain t;
        Guid other;
        secondLocked = second->tryLock(other, t);
    }).join();
    EXPECT_FALSE(secondLocked);
    // The unlock runs on the thread that took the lock and goes through the same manager.
    EXPECT_TRUE(first->unlock(token, s));
    EXPECT_STATUS(s, 0);
}

TEST_F(EntryTest, ConcurrentInitializeCalls) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    {
        // With the store already made, the threads below compete in opening it rather than in
        // creating it. The inner scope drops the caller's reference before they start.
        SmartPtr<IBucketManager> seed = library->initialize(WStr(), status);  // creates the store
        ASSERT_STATUS(status, 0);
    }
    std::vector<std::thread> threads;
    // The initial 1 is no success code, so a thread that never stored a result fails the final
    // check. Each thread writes only its own element and the vector is not resized, so no lock is
    // needed.
    std::vector<int32_t> codesSeen(4, 1);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&library, &codesSeen, t] {
            for (int i = 0; i < 3; ++i) {
                StatusChain s;
                // The pointer lives for one round, so managers are released on one thread while
                // others are being opened, 12 calls in all.
                SmartPtr<IBucketManager> manager = library->initialize(WStr(), s);
                codesSeen[t] = manager.isNull() ? -1 : s.getCode();
                // Stopping at the first failure keeps a later success from overwriting its code.
                if (codesSeen[t] != 0) return;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(codesSeen[t], 0) << "thread " << t;
}

// One value of every storable type (all but kNOTSET), made by the factories,
// committed, and read back by a new library object after the first one and
// its manager are gone.
TEST_F(EntryTest, EveryValueTypeSurvivesACommitAndARestart) {
    using zemlo::corvane::Digest;
    using zemlo::corvane::IBucket;
    using zemlo::corvane::IBucketValue;
    using zemlo::dovel::AStr;
    using ValuePtr = SmartPtr<IBucketValue>;
    // The zero byte in front shows that the length comes from the count passed and not from a
    // terminator.
    const uint8_t blob[] = {0x00, 0xFF, 0x10};
    const AStr narrow[] = {AStr("one"), AStr("")};
    const WStr wide[] = {WStr(L"\u00e9t\u00e9"), WStr(L"x")};
    const bool bools[] = {true, false, true};
    // The integer arrays hold the smallest and largest value of their type, where a wrong width or
    // sign would show at once.
    const int8_t i8[] = {-128, 127};
    const uint8_t u8[] = {0, 255};
    const int16_t i16[] = {-32768, 32767};
    const uint16_t u16[] = {0, 65535};
    const int32_t i32[] = {INT32_MIN, INT32_MAX};
    const uint32_t u32[] = {0, UINT32_MAX};
    const int64_t i64[] = {INT64_MIN, INT64_MAX};
    const uint64_t u64[] = {0, UINT64_MAX};
    const float f32[] = {-1.5f, 3.25f};
    const double f64[] = {-2.5, 1e300};

    // Declared outside the scope below, so the original values outlive the first library and can
    // be compared with what is read back.
    std::vector<ValuePtr> made;
    {
        StatusChain status;
        SmartPtr<ICorvane> library(GetInterface(1, status));
        SmartPtr<IBucketManager> m = library->initialize(WStr(), status);
        ASSERT_STATUS(status, 0);
        // A value's index here has to equal its type number, because the loops below use the index
        // as the type. Slot 0 stays empty for kNOTSET, which leaves 28 values at 1 to 28.
        made = {ValuePtr(),
                m->createBucketValue(Digest(WStr(L"/some/name")), status),
                m->createBucketValue(AStr("narrow"), status),
                m->createBucketValue(WStr(L"wide \u20ac"), status),
                m->createBucketValue(blob, 3, false, status),
                m->createBucketValue(true, status),
                m->createBucketValue(int8_t(-5), status),
                m->createBucketValue(uint8_t(200), status),
                m->createBucketValue(int16_t(-30000), status),
                m->createBucketValue(uint16_t(60000), status),
                m->createBucketValue(int32_t(-2000000000), status),
                m->createBucketValue(uint32_t(4000000000u), status),
                m->createBucketValue(int64_t(-9000000000000000000), status),
                m->createBucketValue(uint64_t(18000000000000000000u), status),
                m->createBucketValue(0.5f, status),
                m->createBucketValue(-0.125, status),
                m->createBucketValue(narrow, 2, status),
                m->createBucketValue(wide, 2, status),
                m->createBucketValue(bools, 3, status),
                m->createBucketValue(i8, 2, status),
                m->createBucketValue(u8, 2, status),
                m->createBucketValue(i16, 2, status),
                m->createBucketValue(u16, 2, status),
                m->createBucketValue(i32, 2, status),
                m->createBucketValue(u32, 2, status),
                m->createBucketValue(i64, 2, status),
                m->createBucketValue(u64, 2, status),
                m->createBucketValue(f32, 2, status),
                m->createBucketValue(f64, 2, status)};
        ASSERT_STATUS(status, 0);
        Guid token;
        // The token from lock is needed by every later step: begin the transaction, put the
        // bucket, commit, then unlock. The bucket is filled in memory first and reaches the store
        // only through putBucket and commit.
        ASSERT_TRUE(m->lock(token, status));
        ASSERT_TRUE(m->beginTransaction(token, status));
        SmartPtr<IBucket> bucket = m->createBucket(WStr(L"/types"), false, status, true);
        ASSERT_FALSE(bucket.isNull());
        for (size_t type = 1; type < made.size(); ++type) {
            ASSERT_FALSE(made[type].isNull()) << type;
            ASSERT_EQ(static_cast<size_t>(made[type]->getValueType()), type);
            WStr key(L"key");
            key += static_cast<wchar_t>(L'A' + type);
            EXPECT_TRUE(bucket->storeValueAtKey(key, made[type], status, true)) << type;
        }
        ASSERT_TRUE(m->putBucket(bucket, IBucket::kReplaceAll, token, status));
        ASSERT_TRUE(m->commit(token, status));
        ASSERT_TRUE(m->unlock(token, status));
        ASSERT_STATUS(status, 0);
    }
    // Proves that the first library is really gone, so what follows is read from the store and not
    // from an object still in memory.
    ASSERT_EQ(CorvaneImpl::theLibrary, nullptr);

    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    SmartPtr<IBucketManager> m = library->initialize(WStr(), status);
    ASSERT_STATUS(status, 0);
    SmartPtr<IBucket> back = m->getBucket(WStr(L"/types"), status);
    ASSERT_FALSE(back.isNull());
    // Slot 0 was never stored, so 28 keys are expected for 29 slots.
    EXPECT_EQ(back->getNumKeys(), made.size() - 1);
    for (size_t type = 1; type < made.size(); ++type) {
        WStr key(L"key");
        key += static_cast<wchar_t>(L'A' + type);
        ValuePtr value = back->getBucketValue(key, status);
        ASSERT_FALSE(value.isNull()) << type;
        EXPECT_EQ(static_cast<size_t>(value->getValueType()), type);
        EXPECT_TRUE(value->equals(value, made[type])) << type << ": " << AStr(value->asString()).c_str();
    }
    EXPECT_STATUS(status, 0);
}

TEST(VersionStringsTest, NineKeysInOrderThenNull) {
    using Accessor = const char* const* (*)();
    // Looking the function up by its unmangled name fails if it loses its C linkage or is not
    // exported. The cast is needed because dlsym returns a plain void pointer.
    Accessor accessor = reinterpret_cast<Accessor>(dlsym(RTLD_DEFAULT, "nZemloVersion_ZEMLOCORVANE_getVersionStringArray"));
    ASSERT_NE(accessor, nullptr) << "exported under its plain name";
    EXPECT_EQ(accessor, &nZemloVersion_ZEMLOCORVANE_getVersionStringArray);
    const char* const* strings = accessor();
    const char* keys[] = {"CompanyName", "LegalCopyright", "ProductName", "OriginalFilename", "FileDescription",
                          "ProductVersion", "FileVersion", "InternalName", "Comments"};
    for (int i = 0; i < 9; ++i) {
        // A null entry would make the string construction below undefined, so the test stops here
        // first.
        ASSERT_NE(strings[i], nullptr) << i;
        const std::string entry = strings[i];
        const std::string prefix = std::string("nZemloVersion_") + keys[i] + "=";
        EXPECT_EQ(entry.compare(0, prefix.size(), prefix), 0) << entry;
        // Longer than the prefix means that some text follows the equals sign.
        EXPECT_GT(entry.size(), prefix.size()) << entry;
    }
    // The null entry is how a reader of the array finds its end, so it has to come directly after
    // the ninth string.
    EXPECT_EQ(strings[9], nullptr);
    // Entries 5 and 6 are the product and file versions in the key order above. The macro has to
    // be a string literal, as it is joined to the text before it.
    EXPECT_STREQ(strings[5], "nZemloVersion_ProductVersion=" CORVANE_PROJECT_VERSION);
    EXPECT_STREQ(strings[6], "nZemloVersion_FileVersion=" CORVANE_PROJECT_VERSION);
    EXPECT_STREQ(zemlo::corvane::kCorvaneVersion, CORVANE_PROJECT_VERSION);
}

}  // namespace
