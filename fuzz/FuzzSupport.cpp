#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Options.h"
#include "StoreLockFile.h"

namespace corvane_fuzz {

namespace fs = std::filesystem;

namespace {

// Never destroyed: the exit handler that removes the folders runs after the
// static destructors.
std::vector<std::string>& scratchFolders() {
    static auto* const folders = new std::vector<std::string>();
    return *folders;
}

void removeScratchFolders() {
    std::error_code ignored;
    for (const std::string& folder : scratchFolders()) fs::remove_all(folder, ignored);
}

}  // namespace

void fail(const char* what) {
    std::fprintf(stderr, "corvane fuzz: %s\n", what);
    std::fflush(stderr);
    // The input reproduces the folder; abort() runs no exit handler.
    removeScratchFolders();
    std::abort();
}

std::string scratchFolder(const char* purpose) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
    if (base.back() != '/') base += '/';
    std::string pattern = base + "corvane-fuzz-" + purpose + "-XXXXXX";
    require(::mkdtemp(&pattern[0]) != nullptr, "cannot create a temporary folder");
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(removeScratchFolders); });
    scratchFolders().push_back(pattern);
    return pattern + "/";
}

void emptyFolder(const std::string& folder) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
    require(!error, "cannot empty a temporary folder");
}

void writeFile(const std::string& path, const uint8_t* bytes, std::size_t count) {
    // A new file rather than a truncated one: some file systems write a file
    // that was truncated and rewritten through to the disk when it is closed.
    std::remove(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    out.close();
    require(static_cast<bool>(out), "cannot write a temporary file");
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> snapshot(const std::string& folder) {
    std::map<std::string, Bytes> entries;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The lock file, which any open creates, holds no part of the registry.
        if (name == zemlo::corvane::StoreLockFile::kFileName) continue;
        if (entry.is_directory(error))
            entries[name + "/"] = Bytes();
        else
            entries[name] = readFile(entry.path().string());
    }
    require(!error, "cannot list a temporary folder");
    return entries;
}

void applyOptionDefaults() {
    using zemlo::corvane::Options;
    zemlo::dovel::osdep::CriticalSection::Guard guard(Options::tableLock());
    for (zemlo::corvane::ConfigEntry& entry : Options::configEntries_)
        if (entry.valueType == zemlo::corvane::kConfigInteger) entry.intValue = std::atoi(entry.defaultText);
}

}  // namespace corvane_fuzz
