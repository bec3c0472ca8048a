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

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The count after one more reference, which is given back at once.
int32_t referencesTo(IBucketManager* manager) {
    const int32_t count = manager->addRef();
    manager->release();
    return count - 1;
}

TEST(GetInterfaceTest, OtherVersionsAreRefusedWhateverTheStatusHeld) {
    for (uint32_t version : {0u, 2u, 0xFFFFFFFFu}) {
        StatusChain status(codes::kOutOfMemory);
        EXPECT_EQ(GetInterface(version, status), nullptr) << version;
        EXPECT_STATUS(status, codes::kWrongInterfaceVersion);
    }
}

class EntryTest : public corvane_test::TmpdirTest {
protected:
    std::string store() const { return tmp_.path() + "Corvane/"; }
};

TEST_F(EntryTest, OneLibraryObjectWhileItIsHeld) {
    StatusChain status(codes::kNotLockOwner);  // not consulted
    SmartPtr<ICorvane> first(GetInterface(1, status));
    EXPECT_STATUS(status, 0);
    ASSERT_FALSE(first.isNull());
    SmartPtr<ICorvane> second(GetInterface(1, status));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(CorvaneImpl::theLibrary, first.get());

    first.reset();
    EXPECT_EQ(CorvaneImpl::theLibrary, second.get());
    second.reset();
    EXPECT_EQ(CorvaneImpl::theLibrary, nullptr);

    SmartPtr<ICorvane> fresh(GetInterface(1, status));
    EXPECT_STATUS(status, 0);
    EXPECT_FALSE(fresh.isNull());
    EXPECT_EQ(CorvaneImpl::theLibrary, fresh.get());
}

TEST_F(EntryTest, InitializeWithAFailedStatusCreatesNothing) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    status.setCode(codes::kNotLockOwner);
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
    ASSERT_FALSE(manager.isNull());
    EXPECT_FALSE(exists(missing));
    StatusChain later;
    Guid token;
    EXPECT_FALSE(manager->tryLock(token, later));
    EXPECT_FALSE(manager->bucketExists(WStr(L"/"), later));
}

TEST_F(EntryTest, LibraryHoldsTheManagerOfTheLastInitialize) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    SmartPtr<IBucketManager> first = library->initialize(WStr(), status);
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(referencesTo(first.get()), 2);  // the caller and the library

    SmartPtr<IBucketManager> second = library->initialize(WStr(), status);
    ASSERT_STATUS(status, 0);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(referencesTo(first.get()), 1);
    EXPECT_EQ(referencesTo(second.get()), 2);

    // The earlier manager keeps working, and both outlive the library.
    library.reset();
    EXPECT_EQ(referencesTo(second.get()), 1);
    StatusChain s;
    EXPECT_FALSE(first->getBucket(WStr(L"/"), s).isNull());
    EXPECT_FALSE(second->getBucket(WStr(L"/"), s).isNull());
    Guid token;
    EXPECT_TRUE(first->tryLock(token, s));
    // One named registry lock for both (it is recursive for its holder, so
    // the second manager tries from another thread).
    bool secondLocked = true;
    std::thread([&second, &secondLocked] {
        StatusChain t;
        Guid other;
        secondLocked = second->tryLock(other, t);
    }).join();
    EXPECT_FALSE(secondLocked);
    EXPECT_TRUE(first->unlock(token, s));
    EXPECT_STATUS(s, 0);
}

TEST_F(EntryTest, ConcurrentInitializeCalls) {
    StatusChain status;
    SmartPtr<ICorvane> library(GetInterface(1, status));
    {
        SmartPtr<IBucketManager> seed = library->initialize(WStr(), status);  // creates the store
        ASSERT_STATUS(status, 0);
    }
    std::vector<std::thread> threads;
    std::vector<int32_t> codesSeen(4, 1);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&library, &codesSeen, t] {
            for (int i = 0; i < 3; ++i) {
                StatusChain s;
                SmartPtr<IBucketManager> manager = library->initialize(WStr(), s);
                codesSeen[t] = manager.isNull() ? -1 : s.getCode();
                if (codesSeen[t] != 0) return;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(codesSeen[t], 0) << "thread " << t;
}

TEST(VersionStringsTest, NineKeysInOrderThenNull) {
    using Accessor = const char* const* (*)();
    Accessor accessor = reinterpret_cast<Accessor>(dlsym(RTLD_DEFAULT, "nZemloVersion_ZEMLOCORVANE_getVersionStringArray"));
    ASSERT_NE(accessor, nullptr) << "exported under its plain name";
    EXPECT_EQ(accessor, &nZemloVersion_ZEMLOCORVANE_getVersionStringArray);
    const char* const* strings = accessor();
    const char* keys[] = {"CompanyName", "LegalCopyright", "ProductName", "OriginalFilename", "FileDescription",
                          "ProductVersion", "FileVersion", "InternalName", "Comments"};
    for (int i = 0; i < 9; ++i) {
        ASSERT_NE(strings[i], nullptr) << i;
        const std::string entry = strings[i];
        const std::string prefix = std::string("nZemloVersion_") + keys[i] + "=";
        EXPECT_EQ(entry.compare(0, prefix.size(), prefix), 0) << entry;
        EXPECT_GT(entry.size(), prefix.size()) << entry;
    }
    EXPECT_EQ(strings[9], nullptr);
    EXPECT_STREQ(strings[5], "nZemloVersion_ProductVersion=" CORVANE_PROJECT_VERSION);
    EXPECT_STREQ(strings[6], "nZemloVersion_FileVersion=" CORVANE_PROJECT_VERSION);
    EXPECT_STREQ(zemlo::corvane::kCorvaneVersion, CORVANE_PROJECT_VERSION);
}

}  // namespace
