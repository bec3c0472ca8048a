/*
 * Narrows the wide path, asks stat for the file's record through fileSystemOps() and returns its
 * st_size; a nonzero result from stat is thrown as a PosixError built from errno.
 */
#include "zemlo/dovel/osdep/GetFileSize.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

int64_t GetFileSize(const WStr& path) {
    AStr narrow(path);
    struct stat info;
    if (fileSystemOps().stat(narrow.c_str(), &info) != 0)
        throwPosixError("stat " + std::string(narrow.c_str(), narrow.length()), errno);
    return static_cast<int64_t>(info.st_size);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
