/*
 * Each test writes an ini file below a temporary folder, constructs an Options object, and then
 * looks at what that construction left behind. The results do not live in the object: they go into
 * a static table and are read back through entry() and the static limit functions. Because the
 * table outlives each object and each test, a test must read the options again before it checks
 * anything, and a stale value counts as a failure. Beyond value parsing and limit arithmetic, the
 * tests cover when the file must be ignored because of modes, links or owners; the table then
 * holds the defaults.
 */
#include "Options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace corvane {
namespace {

using dovel::StatusChain;
using dovel::WStr;

// Gives a reference into the static table, so it shows the latest reading even after the Options
// object that made it is gone.
ConfigEntry& entry(Options::Entry position) { return Options::configEntries_[position]; }

std::string narrow(const WStr& text) { return std::string(dovel::AStr(text).c_str()); }

class OptionsTest : public corvane_test::TmpdirTest {
protected:
    // The name is appended without a separator, so tmp_.path() has to end in a slash.
    std::string storeFolder() const { return tmp_.path() + "Corvane"; }
    std::string configFolder() const { return storeFolder() + "/config"; }
    std::string configFile() const { return configFolder() + "/Corvane.ini"; }

    // Writes the configuration file with the modes the reader trusts, then
    // applies `mode` to the file.
    void writeIni(const std::string& text, mode_t mode = 0600) {
        ::mkdir(storeFolder().c_str(), 0700);
        ::mkdir(configFolder().c_str(), 0700);
        // The mkdir results are ignored because a second call in one test finds the folders
        // already there. mkdir does not touch the mode of an existing folder, so chmod sets it
        // here for both cases.
        ASSERT_EQ(::chmod(storeFolder().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(configFolder().c_str(), 0700), 0);
        // Opening with "wb" empties an existing file, so a second call replaces the earlier
        // settings and does not add to them.
        FILE* file = std::fopen(configFile().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        // fopen gives a new file a mode that depends on the umask and keeps the mode of an old
        // one. Only this call makes the mode exactly the one under test.
        ASSERT_EQ(::chmod(configFile().c_str(), mode), 0);
    }

    void writeCorvane(const std::string& lines) { writeIni("[Corvane]\n" + lines); }

    // The object is destroyed on return; callers look at the table it filled. The status starts
    // without a failure, since a failed one would keep the constructor from reading.
    static void readOptions() {
        StatusChain status;
        Options options(L"Corvane/", status);
        EXPECT_STATUS(status, 0);
    }

    // Every entry as a fresh reading without a file leaves it.
    static void expectDefaults() {
        EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 4096);
        EXPECT_EQ(entry(Options::kMemoryCacheUpdatePct).intValue, 10);
        EXPECT_EQ(entry(Options::kDebugCompareRegAtStartMode).intValue, 0);
        EXPECT_EQ(narrow(entry(Options::kDebugCompareRegAtStartFile).text), "comparator.txt");
        EXPECT_FALSE(entry(Options::kDebugSimulateCommitCrash).boolValue);
        EXPECT_FALSE(entry(Options::kDebugSimulateCompactionCrash).boolValue);
        EXPECT_FALSE(entry(Options::kDebugSimulateMiscCrash).boolValue);
        EXPECT_EQ(entry(Options::kMemoryIndicesSizeLimitKB).intValue, 4096);
        EXPECT_EQ(entry(Options::kDiskMaxRegistryFileSizeKB).intValue, 10240);
        EXPECT_TRUE(entry(Options::kCallbackDLLName).text.empty());
        // 4096 KB * 1024 = 4194304 bytes. The update limit is 10 percent of that, 419430.4, cut to
        // 419430.
        EXPECT_EQ(Options::readCacheLimitBytes(), 4194304u);
        EXPECT_EQ(Options::updateCacheLimitBytes(), 419430u);
        EXPECT_EQ(Options::memoryIndicesSizeLimitBytes(), 4194304);
        EXPECT_EQ(Options::diskMaxRegistryFileSizeBytes(), 10485760);
    }
};

TEST(OptionsTableTest, TheTableHoldsTheTenKeysInOrder) {
    const struct {
        const char* key;
        const char* defaultText;
        ConfigValueType type;
    } expected[] = {
        {"MemoryCacheSizeLimitKB", "4096", kConfigInteger},
        {"MemoryCacheUpdatePct", "10", kConfigInteger},
        {"DebugCompareRegAtStartMode", "0", kConfigInteger},
        {"DebugCompareRegAtStartFile", "comparator.txt", kConfigText},
        {"DebugSimulateCommitCrash", "false", kConfigBoolean},
        {"DebugSimulateCompactionCrash", "false", kConfigBoolean},
        {"DebugSimulateMiscCrash", "false", kConfigBoolean},
        {"MemoryIndicesSizeLimitKB", "4096", kConfigInteger},
        {"DiskMaxRegistryFileSizeKB", "10240", kConfigInteger},
        {"CallbackDLLName", "", kConfigText},
    };
    // Ties the list above to the entry count, so that adding an entry without extending the list
    // fails to compile instead of letting the loop run past its end.
    static_assert(sizeof(expected) / sizeof(expected[0]) == Options::kEntryCount, "ten entries");
    for (uint32_t i = 0; i < Options::kEntryCount; ++i) {
        // The enumerators of Options::Entry are used as indexes into this table, so a row in the
        // wrong place would give one setting the value of another.
        EXPECT_STREQ(Options::configEntries_[i].key, expected[i].key) << i;
        EXPECT_STREQ(Options::configEntries_[i].defaultText, expected[i].defaultText) << i;
        EXPECT_EQ(Options::configEntries_[i].valueType, expected[i].type) << i;
    }
}

TEST_F(OptionsTest, TheFileLiesInTheConfigFolderOfTheDefaultStore) {
    // The store name carries a trailing slash here, while storeFolder() has none; both must lead
    // to the same file.
    EXPECT_EQ(std::string(Options::configFilePath(L"Corvane/").c_str()), configFile());
}

// An earlier test in the same process may have left other values in the table, so this also needs
// a reading without a file to write the defaults back.
TEST_F(OptionsTest, WithoutAFileEveryEntryTakesItsDefault) {
    readOptions();
    expectDefaults();
}

TEST_F(OptionsTest, ValuesComeFromTheCorvaneSection) {
    // Two of the crash switches and nothing else are left out, so one reading mixes values from
    // the file with defaults.
    writeCorvane(
        "MemoryCacheSizeLimitKB = 100\n"
        "MemoryCacheUpdatePct = 50\n"
        "DebugCompareRegAtStartMode = 2\n"
        "DebugCompareRegAtStartFile = ref.txt\n"
        "DebugSimulateCommitCrash = true\n"
        "MemoryIndicesSizeLimitKB = 8\n"
        "DiskMaxRegistryFileSizeKB = 16\n"
        "CallbackDLLName = \"libcallback.so\"\n");
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 100);
    // 100 KB * 1024 = 102400 bytes, and 50 percent of that is 51200.
    EXPECT_EQ(Options::readCacheLimitBytes(), 102400u);
    EXPECT_EQ(Options::updateCacheLimitBytes(), 51200u);
    EXPECT_EQ(entry(Options::kDebugCompareRegAtStartMode).intValue, 2);
    EXPECT_EQ(narrow(entry(Options::kDebugCompareRegAtStartFile).text), "ref.txt");
    EXPECT_TRUE(entry(Options::kDebugSimulateCommitCrash).boolValue);
    EXPECT_FALSE(entry(Options::kDebugSimulateCompactionCrash).boolValue);
    EXPECT_EQ(Options::memoryIndicesSizeLimitBytes(), 8192);
    EXPECT_EQ(Options::diskMaxRegistryFileSizeBytes(), 16384);
    // The quotes around the value in the file are not part of the text.
    EXPECT_EQ(narrow(entry(Options::kCallbackDLLName).text), "libcallback.so");
}

TEST_F(OptionsTest, KeysInAnotherSectionAreNotRead) {
    // The keys are valid and their values differ from the defaults, so reading them in spite of
    // the section name would show up in expectDefaults().
    writeIni("[Other]\nMemoryCacheSizeLimitKB = 100\nCallbackDLLName = lib.so\n");
    readOptions();
    expectDefaults();
}

TEST_F(OptionsTest, AKeyMissingFromTheFileTakesItsDefaultAgain) {
    writeCorvane("MemoryCacheSizeLimitKB = 100\n");
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 100);
    // This replaces the whole file, so the size key is gone. The next reading must bring back 4096
    // and not keep the 100 of the first one.
    writeCorvane("MemoryCacheUpdatePct = 20\n");
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 4096);
    EXPECT_EQ(entry(Options::kMemoryCacheUpdatePct).intValue, 20);
}

TEST_F(OptionsTest, BooleansAreTrueOnlyForTrueInAnyCase) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {
        {"true", true}, {"TRUE", true}, {"True", true},  {"tRuE", true},   {"false", false},
        {"1", false},   {"yes", false}, {"\"\"", false}, {"true1", false},
    };
    // The whole value is compared, so "true1" is false, and so are other common ways to say yes.
    // The true cases run first, which means that "false" must also clear a flag set by the reading
    // before it.
    for (const auto& c : cases) {
        writeCorvane(std::string("DebugSimulateMiscCrash = ") + c.value + "\n");
        readOptions();
        EXPECT_EQ(entry(Options::kDebugSimulateMiscCrash).boolValue, c.expected) << "value: " << c.value;
    }
}

TEST_F(OptionsTest, IntegersAreParsedInBase10) {
    const struct {
        const char* value;
        int32_t expected;
    } cases[] = {
        {"2048", 2048},
        {"-5", -5},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"0x10", 0},
        {"\"\"", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    // Parsing stops at the first character that is no decimal digit: "12abc" gives 12, "0x10"
    // gives the 0 before the x, and "abc" gives 0 without an error. Both ends of the 32-bit range
    // are still accepted.
    for (const auto& c : cases) {
        writeCorvane(std::string("DebugCompareRegAtStartMode = ") + c.value + "\n");
        readOptions();
        EXPECT_EQ(entry(Options::kDebugCompareRegAtStartMode).intValue, c.expected) << "value: " << c.value;
    }
}

// A key that is present with an empty value is not the same as a missing key: the size becomes 0
// here, where a missing key would give 4096.
TEST_F(OptionsTest, AnEmptyValueGivesEmptyTextZeroAndFalse) {
    writeCorvane(
        "MemoryCacheSizeLimitKB = \"\"\n"
        "DebugSimulateCommitCrash = \"\"\n"
        "CallbackDLLName = \"\"\n");
    readOptions();
    EXPECT_TRUE(entry(Options::kMemoryCacheSizeLimitKB).text.empty());
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 0);
    EXPECT_EQ(Options::readCacheLimitBytes(), 0u);
    EXPECT_FALSE(entry(Options::kDebugSimulateCommitCrash).boolValue);
    EXPECT_TRUE(entry(Options::kCallbackDLLName).text.empty());
}

TEST_F(OptionsTest, UpdateBudgetIsComputedInDoublePrecision) {
    const struct {
        const char* sizeKB;
        const char* percent;
        uint32_t expected;
    } cases[] = {
        {"4096", "10", 419430u},  // 419430.4 truncated
        {"100", "50", 51200u},   {"4096", "0", 0u}, {"4096", "-10", 0u}, {"2147483647", "1000", 0xFFFFFFFFu},
        {"1", "33", 337u},  // 337.92
    };
    // The result is held to the unsigned 32-bit range: -10 percent would be negative and gives 0,
    // while 1000 percent of the largest size is far above the range and gives 0xFFFFFFFF.
    for (const auto& c : cases) {
        writeCorvane(std::string("MemoryCacheSizeLimitKB = ") + c.sizeKB + "\nMemoryCacheUpdatePct = " + c.percent +
                     "\n");
        readOptions();
        EXPECT_EQ(Options::updateCacheLimitBytes(), c.expected) << c.sizeKB << " KB, " << c.percent << " %";
    }
}

TEST_F(OptionsTest, KilobyteLimitsWrapAsThirtyTwoBitArithmetic) {
    writeCorvane(
        "MemoryCacheSizeLimitKB = 2147483647\n"
        "MemoryIndicesSizeLimitKB = 2097152\n"
        "DiskMaxRegistryFileSizeKB = -1\n");
    readOptions();
    // 2147483647 * 1024 is 2^41 - 1024, whose low 32 bits are 0xFFFFFC00.
    EXPECT_EQ(Options::readCacheLimitBytes(), 0xFFFFFC00u);
    // 2097152 * 1024 is exactly 2^31, one more than a signed 32-bit value can hold, so it comes
    // out as INT32_MIN.
    EXPECT_EQ(Options::memoryIndicesSizeLimitBytes(), INT32_MIN);
    EXPECT_EQ(Options::diskMaxRegistryFileSizeBytes(), -1024);
    // 2097151 is the largest count of kilobytes that does not wrap. INT32_MIN * 1024 is -2^41,
    // whose low 32 bits are all zero.
    EXPECT_EQ(Options::kilobytesToBytes(2097151), 2147482624);
    EXPECT_EQ(Options::kilobytesToBytes(INT32_MIN), 0);
}

TEST_F(OptionsTest, AnIntegerBeyond32BitsLeavesTheConstructor) {
    writeCorvane("MemoryCacheSizeLimitKB = 2147483648\n");
    StatusChain status;
    // The values lie one above INT32_MAX and, below, one under INT32_MIN. The error leaves as an
    // exception and is not recorded in the status, which is why the same status can serve both
    // constructions and still be 0 at the end.
    EXPECT_THROW(Options(L"Corvane/", status), dovel::exception::UnableToConvert);
    writeCorvane("DiskMaxRegistryFileSizeKB = -2147483649\n");
    EXPECT_THROW(Options(L"Corvane/", status), dovel::exception::UnableToConvert);
    EXPECT_STATUS(status, 0);
}

TEST_F(OptionsTest, AFailedStatusLeavesTheTableAlone) {
    writeCorvane("MemoryCacheSizeLimitKB = 100\n");
    readOptions();
    writeCorvane("MemoryCacheSizeLimitKB = 200\n");
    // The chain already carries a failure when the constructor gets it, so the 200 now in the file
    // must not reach the table, which keeps the 100 of the reading before.
    StatusChain status(static_cast<int32_t>(0xFFFB3373u));
    Options options(L"Corvane/", status);
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 100);
}

TEST_F(OptionsTest, UnreadableLinesAreSkipped) {
    // The lines are a comment, a line without an equals sign and a section header that is not
    // closed. The broken header must not end the Corvane section, or the key after it would be
    // lost.
    writeCorvane("; comment\nnovalue\n[broken\nMemoryCacheSizeLimitKB = 64\n");
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 64);
}

// Settings that someone else could have written are ignored.
TEST_F(OptionsTest, AFileOthersCanWriteIsIgnored) {
    const std::string content = "[Corvane]\nMemoryCacheSizeLimitKB = 100\n";
    const struct {
        const char* what;
        mode_t storeMode, configMode, fileMode;
        bool trusted;
    } cases[] = {
        {"private", 0700, 0700, 0600, true},
        {"read-only for all", 0755, 0755, 0444, true},
        {"file group-writable", 0700, 0700, 0620, false},
        {"file world-writable", 0700, 0700, 0606, false},
        {"config folder group-writable", 0700, 0770, 0600, false},
        {"config folder world-writable", 0700, 0707, 0600, false},
        {"store folder world-writable", 0777, 0700, 0600, false},
    };
    // Write permission for group or others makes the reading fall back to 4096, whether it is on
    // the file or on a folder above it; read and search permission does not. Each case changes the
    // modes of an otherwise identical setup.
    for (const auto& c : cases) {
        writeIni(content, c.fileMode);
        // writeIni() sets both folders to 0700, so the modes of the case can only be applied after
        // it.
        ASSERT_EQ(::chmod(configFolder().c_str(), c.configMode), 0);
        ASSERT_EQ(::chmod(storeFolder().c_str(), c.storeMode), 0);
        readOptions();
        EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, c.trusted ? 100 : 4096) << c.what;
        // No writeIni() follows the last case, so the folder modes are put back here.
        ASSERT_EQ(::chmod(storeFolder().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(configFolder().c_str(), 0700), 0);
    }
}

TEST_F(OptionsTest, ALinkOrAFolderInPlaceOfTheFileIsIgnored) {
    writeIni("[Corvane]\nMemoryCacheSizeLimitKB = 100\n");
    const std::string real = configFolder() + "/real.ini";
    ASSERT_EQ(::rename(configFile().c_str(), real.c_str()), 0);
    // The target is the very file that would be accepted under its own name, so the link is the
    // only reason to ignore it.
    ASSERT_EQ(::symlink(real.c_str(), configFile().c_str()), 0);
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 4096);

    // unlink removes the link and not its target, which frees the name for a folder.
    ASSERT_EQ(::unlink(configFile().c_str()), 0);
    ASSERT_EQ(::mkdir(configFile().c_str(), 0700), 0);
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 4096);
}

TEST_F(OptionsTest, ALinkInPlaceOfTheStoreFolderIsIgnored) {
    writeIni("[Corvane]\nMemoryCacheSizeLimitKB = 100\n");
    const std::string moved = tmp_.path() + "elsewhere";
    ASSERT_EQ(::rename(storeFolder().c_str(), moved.c_str()), 0);
    // Here the link stands for a folder in the middle of the path, and the file behind it is a
    // regular one with the right modes. Refusing to follow a link in the last path component alone
    // would not notice it.
    ASSERT_EQ(::symlink(moved.c_str(), storeFolder().c_str()), 0);
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 4096);
}

TEST_F(OptionsTest, AFileOwnedBySomeoneElseIsIgnored) {
    writeIni("[Corvane]\nMemoryCacheSizeLimitKB = 100\n");
    // This first reading shows that the file is accepted before its owner changes, so a later 4096
    // comes from the owner. It also runs without root.
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 100);
    // Another owner can only be given by root; root itself is trusted.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    const uid_t stranger = 54321;
    // chown takes a bare number, so no such account has to exist, and a group of -1 leaves the
    // group as it is.
    ASSERT_EQ(::chown(configFile().c_str(), stranger, static_cast<gid_t>(-1)), 0);
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 4096);
    // The file goes back to root before the folder is given away, so the last check depends on the
    // owner of the folder alone.
    ASSERT_EQ(::chown(configFile().c_str(), 0, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(configFolder().c_str(), stranger, static_cast<gid_t>(-1)), 0);
    readOptions();
    EXPECT_EQ(entry(Options::kMemoryCacheSizeLimitKB).intValue, 4096);
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
