// Options: the registry's tuning and diagnostic settings.
//
// The settings live in one process-wide table of ten entries,
// Options::configEntries_, built with their keys and defaults at library load.
// Constructing an Options object reads "Corvane.ini" from the "config" folder
// of the default store folder and sets every entry, from the file or from its
// default; the object itself holds nothing and destroying it leaves the table
// as it is. Readers take an entry's text or parsed value from the table, or
// use the byte-limit accessors below.
//
// Thread safety: the table is written only while an Options object is being
// constructed, which the bucket manager does under tableLock(); readers that
// may run beside a construction read through the accessors, which take the
// same lock. Direct reads of configEntries_ are safe only when no
// construction can run at the same time.
#pragma once

#include <cstdint>

#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

namespace zemlo {
namespace corvane {

// How an entry's text is parsed.
enum ConfigValueType : uint32_t {
    kConfigText = 0,     // not parsed; readers use the text
    kConfigInteger = 1,  // base-10 signed 32-bit integer into intValue
    kConfigBoolean = 2,  // boolValue = the text equals "true" ignoring case
};

struct ConfigEntry {
    dovel::WStr text;  // the current value; empty until the first reading
    int32_t intValue;  // integer entries only; 0 until the first reading
    bool boolValue;    // boolean entries only; true until the first reading
    ConfigValueType valueType;
    const char* key;          // the key in section "Corvane"
    const char* defaultText;  // used when the file, section or key is missing
};

class Options {
public:
    // Positions of the entries in configEntries_.
    enum Entry : uint32_t {
        kMemoryCacheSizeLimitKB = 0,
        kMemoryCacheUpdatePct = 1,
        kDebugCompareRegAtStartMode = 2,
        kDebugCompareRegAtStartFile = 3,
        kDebugSimulateCommitCrash = 4,
        kDebugSimulateCompactionCrash = 5,
        kDebugSimulateMiscCrash = 6,
        kMemoryIndicesSizeLimitKB = 7,
        kDiskMaxRegistryFileSizeKB = 8,
        kCallbackDLLName = 9,
        kEntryCount = 10,
    };

    // Reads the configuration file of the store folder named
    // `storeFolderName` (relative to the temporary folder, "Corvane/") and
    // sets all ten entries. Does nothing when `status` already holds a
    // failure. A missing or unreadable file, a missing section, or a file
    // that others could have written gives every entry its default; a
    // missing key gives that entry its default. The file is trusted only when
    // it is a regular file, and the config folder and the store folder are
    // folders, none of them a symbolic link, each owned by the effective user
    // or root and writable by neither group nor others. No reading failure
    // is reported and `status` is not changed. An integer text outside the
    // signed 32-bit range throws UnableToConvert, leaving the entries before
    // it set.
    Options(const wchar_t* storeFolderName, dovel::StatusChain& status);
    virtual ~Options();
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    // The path of the configuration file: temporaryFolder(), then
    // `storeFolderName`, "config" and "Corvane.ini".
    static dovel::AStr configFilePath(const wchar_t* storeFolderName);

    // Byte limits derived from the table. The "KB" values are scaled by 1024
    // in 32-bit arithmetic with the wrap-around of the target: a value whose
    // product does not fit comes out wrapped, never as undefined behaviour.

    // MemoryCacheSizeLimitKB << 10 as unsigned 32 bits.
    static uint32_t readCacheLimitBytes();
    // MemoryCacheSizeLimitKB × (MemoryCacheUpdatePct / 100.0) × 1024.0,
    // truncated toward zero; below 0 gives 0, beyond 32 bits 0xFFFFFFFF.
    static uint32_t updateCacheLimitBytes();
    // MemoryIndicesSizeLimitKB × 1024 as signed 32 bits, widened with its sign.
    static int64_t memoryIndicesSizeLimitBytes();
    // DiskMaxRegistryFileSizeKB × 1024 as signed 32 bits, widened with its sign.
    static int64_t diskMaxRegistryFileSizeBytes();

    // `kb` × 1024 in wrapped signed 32-bit arithmetic.
    static int32_t kilobytesToBytes(int32_t kb);

    // The table is shared by the whole process. It is written by each
    // Options construction, which the manager runs under this lock; readers
    // outside a construction read through the accessors, which take it too.
    static dovel::osdep::CriticalSection& tableLock();
    // A copy of the text of the entry at `position`.
    static dovel::WStr entryText(uint32_t position);
    // The parsed integer of the entry at `position`.
    static int32_t entryInt(uint32_t position);

    static ConfigEntry configEntries_[kEntryCount];

private:
    // Every entry from its default text.
    static void applyDefaults();
    // Stores `text` in `entry` and parses it by the entry's type. Throws
    // UnableToConvert for an integer outside the signed 32-bit range.
    static void setEntryText(ConfigEntry& entry, const dovel::WStr& text);
    // Reads the file at `path` into the table; false when it cannot be loaded.
    static bool readFile(const dovel::AStr& path);
};

}  // namespace corvane
}  // namespace zemlo
