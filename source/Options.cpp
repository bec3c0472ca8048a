/*
 * Loads the settings of a store folder into one process-wide table and turns the size settings
 * into byte limits. Constructing an Options checks the two folders and the settings file, then
 * fills the table either from the file or from the built-in defaults; both routes store through
 * setEntryText. The table is static, so a later construction replaces the values that earlier
 * objects report. The limit methods compute from the table at each call and keep no result of
 * their own.
 */
#include "Options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini/Ini.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/StringToInteger.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::WStr;

// The accessors index this table by position, so the order of the rows must agree with the
// position constants such as kMemoryCacheSizeLimitKB. The defaults in the last column are text and
// take effect only once setEntryText has parsed them; until then a row's integer is 0.
ConfigEntry Options::configEntries_[Options::kEntryCount] = {
    {WStr(), 0, true, kConfigInteger, "MemoryCacheSizeLimitKB", "4096"},
    {WStr(), 0, true, kConfigInteger, "MemoryCacheUpdatePct", "10"},
    {WStr(), 0, true, kConfigInteger, "DebugCompareRegAtStartMode", "0"},
    {WStr(), 0, true, kConfigText, "DebugCompareRegAtStartFile", "comparator.txt"},
    {WStr(), 0, true, kConfigBoolean, "DebugSimulateCommitCrash", "false"},
    {WStr(), 0, true, kConfigBoolean, "DebugSimulateCompactionCrash", "false"},
    {WStr(), 0, true, kConfigBoolean, "DebugSimulateMiscCrash", "false"},
    {WStr(), 0, true, kConfigInteger, "MemoryIndicesSizeLimitKB", "4096"},
    {WStr(), 0, true, kConfigInteger, "DiskMaxRegistryFileSizeKB", "10240"},
    {WStr(), 0, true, kConfigText, "CallbackDLLName", ""},
};

namespace {

const char k_SectionName[] = "Corvane";

// The file layer's rule for files that name code or settings in a shared
// temporary folder: owned by the effective user or root, and writable by
// nobody else.
bool ownedAndProtected(const struct stat& info) {
    // Either write bit is enough to fail: mode 0644 passes, 0664 and 0646 do not.
    return (info.st_uid == geteuid() || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether `path` itself (a symbolic link is not followed) is a regular file,
// or a folder when `folder` is set, that passes ownedAndProtected.
bool entryIsTrusted(AStr path, bool folder) {
    // A trailing "/" would make the system follow a link in the last step.
    while (path.length() > 1 && path[path.length() - 1] == '/') path.resize(path.length() - 1);
    dovel::osdep::FileSystemOps& ops = dovel::osdep::fileSystemOps();
    // O_NOFOLLOW makes the open fail on a link in the last step, and O_NONBLOCK keeps it from
    // hanging when the path names a FIFO.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    const int fd = ops.open(path.c_str(), flags, 0);
    if (fd < 0) return false;
    struct stat info;
    // Examines the opened descriptor, not the path, so type, owner and mode all belong to one and
    // the same object.
    const bool ok = ops.fstat(fd, &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) &&
                    ownedAndProtected(info);
    ops.close(fd);
    return ok;
}

}  // namespace

// A fatal incoming status leaves the table as it was. A file that is absent, rejected or
// unreadable is no error: `status` stays untouched and the defaults apply.
Options::Options(const wchar_t* storeFolderName, dovel::StatusChain& status) {
    if (status.isFatal()) return;
    const WStr storeFolder = dovel::osdep::combinePath(dovel::osdep::temporaryFolder(), WStr(storeFolderName));
    const WStr configFolder = dovel::osdep::combinePath(storeFolder, WStr(L"config"));
    const AStr path = configFilePath(storeFolderName);
    // Evaluated left to right, so the file is parsed only after both folders and the file itself
    // have passed.
    if (!entryIsTrusted(AStr(storeFolder), true) || !entryIsTrusted(AStr(configFolder), true) ||
        !entryIsTrusted(path, false) || !readFile(path))
        applyDefaults();
}

Options::~Options() = default;

AStr Options::configFilePath(const wchar_t* storeFolderName) {
    WStr path = dovel::osdep::combinePath(dovel::osdep::temporaryFolder(), WStr(storeFolderName));
    path = dovel::osdep::combinePath(path, WStr(L"config"));
    path = dovel::osdep::combinePath(path, WStr(L"Corvane.ini"));
    return AStr(path);
}

void Options::applyDefaults() {
    for (ConfigEntry& entry : configEntries_) setEntryText(entry, WStr(entry.defaultText));
}

void Options::setEntryText(ConfigEntry& entry, const WStr& text) {
    entry.text = text;
    // Only the member matching the row's type is parsed; the text is kept for every type.
    switch (entry.valueType) {
        case kConfigInteger:
            entry.intValue = dovel::osdep::StringToInteger<int32_t>(text.c_str(), text.length(), 10);
            break;
        case kConfigBoolean:
            // Only "true", in any case, counts as true; "1" or "yes" gives false.
            entry.boolValue = text.compareNoCase(WStr(L"true")) == 0;
            break;
        case kConfigText:
            break;
    }
}

bool Options::readFile(const AStr& path) {
    dovel::IniHandle* ini = dovel::IniNew(0);
    if (ini == nullptr) return false;
    // Frees the handle also when a conversion throws UnableToConvert.
    struct HandleOwner {
        dovel::IniHandle* handle;
        ~HandleOwner() { dovel::IniFree(handle); }
    } owner{ini};
    // Both failures return before any row is changed, and the constructor then applies the
    // defaults.
    if (dovel::IniReadFile(ini, path.c_str()) < 0 || !dovel::IniSectionExists(ini, k_SectionName)) return false;
    for (ConfigEntry& entry : configEntries_) {
        const char* text = nullptr;
        // A key missing from the section falls back to its own default without affecting the other
        // rows.
        const bool present = dovel::IniGetString(ini, k_SectionName, entry.key, text) == 1 && text != nullptr;
        setEntryText(entry, WStr(present ? text : entry.defaultText));
    }
    return true;
}

// For example 10240 gives 10485760, while 2097152 wraps to -2147483648.
int32_t Options::kilobytesToBytes(int32_t kb) {
    // Unsigned shift, then back to signed: the two's-complement wrap of the
    // target's 32-bit multiplication.
    return static_cast<int32_t>(static_cast<uint32_t>(kb) << 10);
}

dovel::osdep::CriticalSection& Options::tableLock() {
    static dovel::osdep::CriticalSection section;
    return section;
}

WStr Options::entryText(uint32_t position) {
    dovel::osdep::CriticalSection::Guard guard(tableLock());
    // The returned copy is made before the guard releases the lock.
    return configEntries_[position].text;
}

int32_t Options::entryInt(uint32_t position) {
    dovel::osdep::CriticalSection::Guard guard(tableLock());
    return configEntries_[position].intValue;
}

uint32_t Options::readCacheLimitBytes() {
    return static_cast<uint32_t>(entryInt(kMemoryCacheSizeLimitKB)) << 10;
}

// With the defaults, 4096 KB at 10 percent is 419430.4, cut to 419430 bytes. A zero or negative
// product gives 0.
uint32_t Options::updateCacheLimitBytes() {
    const double bytes = static_cast<double>(entryInt(kMemoryCacheSizeLimitKB)) *
                         (static_cast<double>(entryInt(kMemoryCacheUpdatePct)) / 100.0) * 1024.0;
    // Converting a double outside the target range is undefined, so clamp.
    if (!(bytes > 0.0)) return 0;
    // 4294967296 is 2 to the 32nd, the first value that no longer fits the result.
    if (bytes >= 4294967296.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(bytes);
}

int64_t Options::memoryIndicesSizeLimitBytes() {
    return kilobytesToBytes(entryInt(kMemoryIndicesSizeLimitKB));
}

int64_t Options::diskMaxRegistryFileSizeBytes() {
    return kilobytesToBytes(entryInt(kDiskMaxRegistryFileSizeKB));
}

}  // namespace corvane
}  // namespace zemlo
