// File steps of the single-file store shared by commit, compaction and
// recovery: an atomic rename, a delete that tolerates absence, and the read
// of a marker's content.
//
// Stateless; callers hold the store's lock. Failures are thrown as
// dovel::osdep::OSException.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "StoreFormat.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/BinaryFile.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

// Renames `from` to `to`, replacing an existing `to` in one step. Throws a
// PosixError naming both paths on failure.
inline void renameEntry(const dovel::WStr& from, const dovel::WStr& to) {
    const dovel::AStr source(from);
    const dovel::AStr target(to);
    if (dovel::osdep::fileSystemOps().rename(source.c_str(), target.c_str()) != 0)
        dovel::osdep::throwPosixError(std::string("rename ") + source.c_str() + " to " + target.c_str(), errno);
}

// Whether the regular file `path` exists. A stat that fails for any reason
// but the file's absence throws PosixError: the store never takes a file it
// could not look at for a missing one (it would repair, cut or create the
// wrong thing).
inline bool regularFileExists(const dovel::WStr& path) {
    struct stat info;
    const dovel::AStr name(path);
    if (dovel::osdep::fileSystemOps().stat(name.c_str(), &info) == 0) return S_ISREG(info.st_mode);
    if (errno == ENOENT || errno == ENOTDIR) return false;
    dovel::osdep::throwPosixError(std::string("stat ") + name.c_str(), errno);
}

// Whether the folder entry `path` (a symbolic link is not followed) is the
// regular file of `device` and `inode`, the one a descriptor has open; its
// size in `size` when given. False when the entry is absent; throws
// PosixError when it cannot be looked at (an lstat that fails is no proof
// that the file went).
inline bool entryIsFile(const char* path, uint64_t device, uint64_t inode, int64_t* size = nullptr) {
    struct stat info;
    if (dovel::osdep::fileSystemOps().lstat(path, &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return false;
        dovel::osdep::throwPosixError(std::string("lstat ") + path, error);
    }
    if (size != nullptr) *size = static_cast<int64_t>(info.st_size);
    return S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_dev) == device &&
           static_cast<uint64_t>(info.st_ino) == inode;
}

// Deletes `path`; true when it existed. Throws when it exists and cannot be
// deleted, or cannot be looked at.
inline bool deleteIfPresent(const dovel::WStr& path) {
    if (!regularFileExists(path)) return false;
    dovel::osdep::deleteFile(path);
    return true;
}

// Reads the content of the marker at `path` into `length`. False when it is
// not one decimal number. Throws PosixError when the file cannot be read: a
// failed read says nothing about the marker, and taking it for a torn one
// would let an older marker win.
inline bool readMarkerFile(const dovel::WStr& path, int64_t& length) {
    dovel::osdep::BinaryFile file;
    file.open(path, dovel::osdep::BinaryFile::Read);
    char text[32];  // longer than any marker's text
    int32_t size = 0;
    for (;;) {
        const int32_t got = file.read(text + size, static_cast<int32_t>(sizeof text) - size);
        if (got < 0) dovel::osdep::throwPosixError("read " + file.path(), errno);
        if (got == 0) break;
        size += got;
        if (size == static_cast<int32_t>(sizeof text)) return false;
    }
    return parseMarkerText(dovel::AStr(text, static_cast<uint32_t>(size)), length);
}

}  // namespace corvane
}  // namespace zemlo
