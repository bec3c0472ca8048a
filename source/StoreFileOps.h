// File steps of the single-file store shared by commit, compaction and
// recovery: an atomic rename and a delete that tolerates absence.
//
// Stateless; callers hold the store's lock. Failures are thrown as
// dovel::osdep::OSException.
#pragma once

#include <cerrno>
#include <string>

#include "zemlo/dovel/StringBase.h"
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

// Deletes `path`; true when it existed. Throws when it exists and cannot be
// deleted.
inline bool deleteIfPresent(const dovel::WStr& path) {
    if (!dovel::osdep::fileExists(path)) return false;
    dovel::osdep::deleteFile(path);
    return true;
}

}  // namespace corvane
}  // namespace zemlo
