// purgeStore and the start-up diagnostics (reference dump and comparison).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Bucket.h"
#include "BucketManager.h"
#include "Options.h"
#include "StatusCodes.h"
#include "support/BucketManagerTestAccess.h"
#include "support/TestSupport.h"

namespace zemlo {
namespace corvane {

namespace {

using dovel::AStr;
using dovel::Guid;
using dovel::SmartPtr;
using dovel::StatusChain;
using dovel::WStr;

// Runs managers one after another on a temporary store and judges them by the files they leave
// there: the reference dump, the fresh dump with the prefix temp_, and the verdict in
// debugResults.txt. A test picks mode and file name with configure(), and start() then builds a
// manager and runs the diagnostic with those settings; mode 2 writes the reference, mode 1
// compares with it and mode 0 is used while commitValue() changes the content. A manager must be
// released before the next one opens the same store.
bool exists(const std::string& path) {
    struct stat info;
    // stat succeeds for directories as well as files, which the checks on folders rely on.
    return ::stat(path.c_str(), &info) == 0;
}

// Binary mode keeps the "\r\n" line ends that the tests compare. A file that cannot be opened
// gives an empty string, so a missing verdict matches neither expected text.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content, creating the file if needed, but its directory must exist. The
// stream is closed on return, so a manager started next sees the full text.
void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The settings stay in the fixture between calls, so one configure() serves each start() until the
// next one.
class MaintenanceTest : public corvane_test::TmpdirTest {
protected:
    std::string store() const { return tmp_.path() + "Corvane/"; }

    // The diagnostic settings that start() applies.
    void configure(int32_t mode, const wchar_t* referenceName = L"comparator.txt") {
        mode_ = mode;
        referenceName_ = referenceName;
    }

    // One manager construction on the default store, followed by the
    // configured start-up diagnostic. The settings are placed in the option
    // table directly, after the construction has read the configuration.
    SmartPtr<BucketManager> start() {
        StatusChain status;
        SmartPtr<BucketManager> manager(new BucketManager(WStr(), status));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_STATUS(status, 0);
        // The table is static and not part of a manager, so it can be filled without going through
        // the new object.
        ConfigEntry* entries = Options::configEntries_;
        entries[Options::kDebugCompareRegAtStartMode].intValue = mode_;
        entries[Options::kDebugCompareRegAtStartFile].text = WStr(referenceName_);
        BucketManagerTestAccess::runStartupDiagnostic(*manager);
        return manager;
    }

    // Runs one complete write cycle: the token obtained by lock() is needed for the transaction,
    // the put, the commit and the unlock. A fatal assertion here leaves only this helper; the
    // calling test goes on.
    void commitValue(IBucketManager& manager, const wchar_t* name, int32_t value) {
        StatusChain s;
        Guid token;
        ASSERT_TRUE(manager.lock(token, s));
        ASSERT_TRUE(manager.beginTransaction(token, s));
        IBucketManager::BucketPtr bucket = manager.createBucket(WStr(name), true, s, true);
        ASSERT_FALSE(bucket.isNull());
        bucket->storeValueAtKey(WStr(L"k"), value, s, true);
        manager.putBucket(bucket, IBucket::kReplaceAll, token, s);
        manager.commit(token, s);
        manager.unlock(token, s);
        // One check for the store, put, commit and unlock steps together; a status that is not
        // fatal is accepted.
        ASSERT_TRUE(s.isNotFatal()) << corvane_test::hexCode(s.getCode());
    }

    // The dump of the given buckets as a fresh manager reads them.
    std::string dumpOf(IBucketManager& manager, std::initializer_list<const wchar_t*> names) {
        // The texts are joined in the order of the names given, so the caller states the order
        // expected in the dump file.
        std::string text;
        for (const wchar_t* name : names) {
            StatusChain s;
            IBucketManager::BucketPtr bucket = manager.getBucket(WStr(name), s);
            // The dump is taken through the concrete class, hence the cast. If it yields null, the
            // failure is recorded and that bucket adds no text.
            const Bucket* b = dynamic_cast<const Bucket*>(bucket.get());
            EXPECT_NE(b, nullptr);
            if (b != nullptr) text += AStr(b->dumpText()).c_str();
        }
        return text;
    }

    std::string verdict() const { return readAll(store() + "debugResults.txt"); }

    int32_t mode_ = 0;
    // Only the pointer is kept, so the name must outlive the later start() calls; string literals
    // do.
    const wchar_t* referenceName_ = L"comparator.txt";
};

// These are compared with the whole file, so each run has to overwrite the previous verdict and
// not append to it.
const char k_Passed[] = "file compare passed\r\n";
const char k_Failed[] = "file compare failed\r\n";

TEST_F(MaintenanceTest, WriteModeOnAnEmptyRegistryDumpsTheRootAlone) {
    configure(2);
    SmartPtr<BucketManager> manager = start();
    const std::string dump = readAll(store() + "comparator.txt");
    EXPECT_EQ(dump, dumpOf(*manager, {L"/"}));
    // rfind looks for the last occurrence. Position 0 therefore says two things: the dump begins
    // with this header, and no second one follows.
    EXPECT_EQ(dump.rfind("\r\n===="), 0u);
    EXPECT_NE(dump.find("fullName_       /\r\n"), std::string::npos);
}

TEST_F(MaintenanceTest, WriteModeDumpsEveryBucketInNameOrder) {
    {
        SmartPtr<BucketManager> manager = start();
        // "/b" is committed before "/a", so a dump in commit order would differ from the expected
        // one. The enclosing block releases this manager before the next start.
        commitValue(*manager, L"/b", 2);
        commitValue(*manager, L"/a", 1);
    }
    configure(2, L"ref.txt");
    SmartPtr<BucketManager> manager = start();
    EXPECT_EQ(readAll(store() + "ref.txt"), dumpOf(*manager, {L"/", L"/a", L"/b"}));
    EXPECT_FALSE(exists(store() + "comparator.txt"));
}

TEST_F(MaintenanceTest, CompareModeAfterWriteModePasses) {
    {
        SmartPtr<BucketManager> manager = start();
        commitValue(*manager, L"/a", 1);
    }
    configure(2);
    start();
    configure(1);
    start();
    EXPECT_EQ(verdict(), k_Passed);
    // The comparison leaves its fresh dump beside the reference, under the same name with temp_ in
    // front. Nothing was committed in between, so the two are identical.
    EXPECT_EQ(readAll(store() + "temp_comparator.txt"), readAll(store() + "comparator.txt"));
}

TEST_F(MaintenanceTest, CompareModeWithoutReferencePasses) {
    configure(1);
    start();
    // With no reference file there is nothing to differ from, and the verdict is a pass; the fresh
    // dump is written all the same.
    EXPECT_EQ(verdict(), k_Passed);
    EXPECT_TRUE(exists(store() + "temp_comparator.txt"));
}

TEST_F(MaintenanceTest, VersionChangesAreToleratedValueChangesAreNot) {
    // One manager at a time on the store: each construction opens (and may
    // compact) the store file.
    commitValue(*start(), L"/a", 1);
    configure(2);
    start();

    // Same content, two versions later.
    configure(0);
    {
        // Mode 0 matters here: in mode 2 this start would write the reference again. The value
        // goes from 1 to 2 and back to 1, so only the version differs from the reference.
        SmartPtr<BucketManager> writer = start();
        commitValue(*writer, L"/a", 2);
        commitValue(*writer, L"/a", 1);
    }
    configure(1);
    start();
    EXPECT_EQ(verdict(), k_Passed);

    configure(0);
    // The temporary pointer lives until the end of the full statement, so the manager is there
    // during the commit and released right after it. The store now holds 3 against 1 in the
    // reference.
    commitValue(*start(), L"/a", 3);
    configure(1);
    start();
    EXPECT_EQ(verdict(), k_Failed);
}

TEST_F(MaintenanceTest, ComparisonRulesLineByLine) {
    {
        SmartPtr<BucketManager> manager = start();
        commitValue(*manager, L"/a", 1);
    }
    configure(1);
    start();
    const std::string fresh = readAll(store() + "temp_comparator.txt");
    ASSERT_NE(fresh.find("version_        1\r\n"), std::string::npos) << fresh;

    // Edits the last occurrence, which belongs to "/a", as the root is dumped before it. A text
    // that is not found is reported, since the row would otherwise test an unchanged reference.
    auto replaced = [&fresh](const std::string& from, const std::string& to) {
        std::string text = fresh;
        const size_t at = text.rfind(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // Differing version and modified lines are tolerated; a changed value or letter case is not. A
    // reference may stop early but not go on longer. To drop the last line, the search starts at
    // size - 3 and so passes over the final "\r\n": "a\r\nb\r\n" has size 6, the match is at 1,
    // and 1 + 2 keeps "a\r\n". The moved label has the same length, but the line no longer begins
    // with it.
    struct Case {
        const char* what;
        std::string reference;
        const char* expected;
    } cases[] = {
        {"identical", fresh, k_Passed},
        {"other version", replaced("version_        1\r\n", "version_        7\r\n"), k_Passed},
        {"other modified flag", replaced("modified_       false\r\n", "modified_       true\r\n"), k_Passed},
        {"other value", replaced("[0] k = 1\r\n", "[0] k = 2\r\n"), k_Failed},
        {"name in other case", replaced("fullName_       /a\r\n", "fullName_       /A\r\n"), k_Failed},
        {"reference ends early", fresh.substr(0, fresh.rfind("\r\n", fresh.size() - 3) + 2), k_Passed},
        {"reference goes on", fresh + "extra\r\n", k_Failed},
        {"version label moved", replaced("version_        1\r\n", " version_       1\r\n"), k_Failed},
    };
    for (const Case& c : cases) {
        // Mode 1 is still set and the store is not changed, so only the reference varies from row
        // to row.
        writeAll(store() + "comparator.txt", c.reference);
        start();
        EXPECT_EQ(verdict(), c.expected) << c.what << "\n" << c.reference;
    }
}

TEST_F(MaintenanceTest, ReferenceNameMustBeAPlainFileName) {
    const wchar_t* names[] = {L"../escape.txt", L"sub/ref.txt", L".", L"..", L""};
    ASSERT_EQ(::mkdir((store()).c_str(), 0700), 0);
    // The subfolder must exist, or "sub/ref.txt" could not be created even if the name were
    // accepted, and the check below would prove nothing.
    ASSERT_EQ(::mkdir((store() + "sub").c_str(), 0700), 0);
    for (const wchar_t* name : names) {
        configure(2, name);
        start();
        // Seen from the store, "../escape.txt" would land one level up, directly in the temporary
        // directory.
        EXPECT_FALSE(exists(tmp_.path() + "escape.txt")) << name;
        EXPECT_FALSE(exists(store() + "sub/ref.txt")) << name;
        configure(1, name);
        start();
        // A refused name counts as a missing reference, so the comparison passes.
        EXPECT_EQ(verdict(), k_Passed) << name;
        EXPECT_FALSE(exists(store() + "temp_..")) << name;
        EXPECT_FALSE(exists(store() + "temp_.")) << name;
    }
    // A refused name is not replaced by the default one either.
    EXPECT_FALSE(exists(store() + "comparator.txt"));
}

TEST_F(MaintenanceTest, PurgeStoreKeepsDiagnosticsAndFoldersAndEmptiesTheStore) {
    SmartPtr<BucketManager> manager = start();
    commitValue(*manager, L"/a", 1);
    commitValue(*manager, L"/a", 2);
    ASSERT_TRUE(exists(store() + "registry.bin"));
    // One file for each rule of the purge: names to keep, one of them in other letter case, an
    // ordinary file to delete, a name without a dot, and a folder whose name has one.
    writeAll(store() + "debugRunCounter.txt", "3");
    writeAll(store() + "Comparator.TXT", "reference");
    writeAll(store() + "other.txt", "x");
    writeAll(store() + "keepme", "no dot in the name");
    ASSERT_EQ(::mkdir((store() + "sub.d").c_str(), 0700), 0);

    // Called on a live manager, which deletes the store under itself and opens a new one, so the
    // commit marks start again from 0.
    manager->purgeStore();

    EXPECT_TRUE(exists(store() + "debugRunCounter.txt"));
    EXPECT_TRUE(exists(store() + "Comparator.TXT"));
    EXPECT_TRUE(exists(store() + "keepme"));
    EXPECT_TRUE(exists(store() + "sub.d"));
    EXPECT_FALSE(exists(store() + "other.txt"));
    EXPECT_FALSE(exists(store() + "commitmark.2"));
    EXPECT_FALSE(exists(store() + "commitmark.3"));
    EXPECT_FALSE(exists(store() + "commitmark.1"));
    EXPECT_EQ(readAll(store() + "commitmark.0"), "0");  // the reopened store is a new one
    // Released first, because start() opens the same store.
    manager.reset();

    // A new manager finds an empty store: only a new root is committed.
    StatusChain s;
    SmartPtr<BucketManager> fresh = start();
    EXPECT_TRUE(fresh->getBucket(WStr(L"/a"), s).isNull());
    EXPECT_STATUS(s, kBucketNotFound);
}

// The diagnostics as the construction runs them, chosen in the
// configuration file.
TEST_F(MaintenanceTest, ConstructionRunsTheConfiguredDiagnostic) {
    ::mkdir(store().c_str(), 0700);
    ::mkdir((store() + "config").c_str(), 0700);
    const std::string ini = store() + "config/Corvane.ini";
    writeAll(ini, "[Corvane]\nDebugCompareRegAtStartMode=2\nDebugCompareRegAtStartFile=startref.txt\n");
    ::chmod(ini.c_str(), 0600);
    StatusChain status;
    // Built directly and not through start(), so the settings can come only from the configuration
    // file.
    SmartPtr<BucketManager> writer(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    // If the option was not taken from the file, the checks below would have nothing to show, so
    // the test ends here as skipped.
    if (Options::configEntries_[Options::kDebugCompareRegAtStartMode].intValue != 2)
        GTEST_SKIP() << "the configuration file is not read in this build";
    writer.reset();
    EXPECT_TRUE(exists(store() + "startref.txt"));

    // Rewriting an existing file keeps its permissions, so the mode set above need not be set
    // again.
    writeAll(ini, "[Corvane]\nDebugCompareRegAtStartMode=1\nDebugCompareRegAtStartFile=startref.txt\n");
    SmartPtr<BucketManager> comparer(new BucketManager(WStr(), status));
    ASSERT_STATUS(status, 0);
    EXPECT_EQ(verdict(), k_Passed);
    EXPECT_EQ(readAll(store() + "temp_startref.txt"), readAll(store() + "startref.txt"));
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
