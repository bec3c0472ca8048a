// Images of a store folder for the crash and fault tests: the folder's files
// with their bytes (to put a folder back exactly as it was), the logical
// state a fresh open of it shows (to compare it with the state before or
// after an operation), and the folders those tests start from.
//
// Header-only; the helpers touch only the folder they are given, through the
// system calls themselves, never through the installed file-system seam.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "StoreLockFile.h"
#include "StoreTestSupport.h"

namespace store_test {

using Folder = std::map<std::string, Bytes>;  // file name -> contents

// The registry's files; the lock file holds no part of the registry.
inline Folder snapshot(const std::string& folder) {
    Folder files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return files;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == zemlo::corvane::StoreLockFile::kFileName) continue;
        struct stat info;
        if (::stat((folder + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) files[name] = readFile(folder + name);
    }
    ::closedir(dir);
    return files;
}

inline void restore(const std::string& folder, const Folder& files) {
    for (const auto& entry : snapshot(folder)) ::unlink((folder + entry.first).c_str());
    for (const auto& entry : files) writeFile(folder + entry.first, entry.second);
}

// How `after` differs from `before`: "+name" added, "-name" removed,
// "~name" changed.
inline std::string folderChanges(const Folder& before, const Folder& after) {
    std::string text;
    for (const auto& entry : after) {
        auto old = before.find(entry.first);
        if (old == before.end())
            text += " +" + entry.first;
        else if (old->second != entry.second)
            text += " ~" + entry.first;
    }
    for (const auto& entry : before)
        if (after.count(entry.first) == 0) text += " -" + entry.first;
    return text;
}

using State = std::map<std::string, int32_t>;  // name -> value, -1 when absent
const char* const kNames[] = {"/a", "/b", "/c", "/d", "/e"};

// Opens the folder afresh; false when the open fails.
inline bool readState(const std::string& folder, State& state) {
    SingleFileBucketStore store(wide(folder), nullptr);
    StatusChain status;
    store.open(0, status);
    if (status.isFatal()) return false;
    state.clear();
    for (const char* name : kNames) state[name] = storedValue(store, name);
    return true;
}

inline std::string describe(const State& state) {
    std::string text;
    for (const auto& entry : state) text += entry.first + "=" + std::to_string(entry.second) + " ";
    return text;
}

// The state of the store the tests start from, and after the commit they
// crash or fault (a=10, c=3, b deleted).
const State kTwoRecordState{{"/a", 1}, {"/b", 2}, {"/c", -1}, {"/d", 4}, {"/e", -1}};
const State kCommittedState{{"/a", 10}, {"/b", -1}, {"/c", 3}, {"/d", 4}, {"/e", -1}};

// Makes `folder` a store of kTwoRecordState in two records: a and b, then d.
inline void makeTwoRecordStore(const std::string& folder) {
    SingleFileBucketStore store(wide(folder), nullptr);
    StatusChain status;
    store.open(0, status);
    commit(store, {makeBucket("/a", 1), makeBucket("/b", 2)}, {}, status);
    commit(store, {makeBucket("/d", 4)}, {}, status);
    EXPECT_STATUS(status, 0);
}

// The folder a compaction of the two-record store leaves after its first two
// switch steps: the old file and marker moved aside, the compacted ones not
// yet moved in. Made in `folder`, which is left compacted.
inline Folder interruptedSwitch(const std::string& folder) {
    makeTwoRecordStore(folder);
    const Folder old = snapshot(folder);  // registry.bin, commitmark.2
    {
        SingleFileBucketStore store(wide(folder), nullptr);
        StatusChain status;
        store.open(0, status);  // compacts
        EXPECT_STATUS(status, 0);
    }
    const Folder compacted = snapshot(folder);  // registry.bin, commitmark.1
    return Folder{{"registry.bin.2", old.at("registry.bin")},
                  {"oldCommitmark", old.at("commitmark.2")},
                  {"registry.bin.1", compacted.at("registry.bin")},
                  {"newCommitmark", compacted.at("commitmark.1")}};
}

}  // namespace store_test
