/*
 * Tests, joins, creates, moves and deletes paths, and flushes folders to the medium. moveFile(),
 * deleteFile(), createDirectories() and syncDirectory() reject a relative path before any system
 * call and turn a refusal into an exception, while the existence tests read a failed stat as "not
 * there". createDirectories() is built from the single-folder functions and accepts a folder that
 * someone else creates at the same moment.
 */
#include "zemlo/dovel/osdep/path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

const char* const k_ThisFile = "zemlo/dovel/osdep/path";

// File type bits of st_mode, as the target defines them.
const unsigned k_TypeMask = 0xF000;
const unsigned k_RegularFile = 0x8000;
const unsigned k_Directory = 0x4000;

std::string narrowText(const WStr& path) {
    AStr narrow(path);
    return std::string(narrow.c_str(), narrow.length());
}

// In "host:/dir" the first ":" is at 4 and the "/" at 5, so the path is absolute. "host:" ends at
// its colon and is relative; the length test keeps the index inside the text.
template <typename String>
bool isAbsolute(const String& path) {
    if (path.empty()) return false;
    if (path[0] == '/') return true;
    uint32_t colon = path.find(':', 0);
    return colon != String::npos && colon + 1 < path.length() && path[colon + 1] == '/';
}

template <typename String>
String combine(const String& folder, const String& name) {
    if (isAbsolute(name) || folder.empty()) return name;
    String result(folder);
    // An empty folder has returned above, so length() - 1 cannot wrap.
    if (folder[folder.length() - 1] != '/') result.append('/');
    result.append(name);
    return result;
}

// The file type bits of `path`, or 0 when stat fails.
unsigned fileType(const WStr& path) {
    struct stat info;
    if (fileSystemOps().stat(narrowText(path).c_str(), &info) != 0) return 0;
    return static_cast<unsigned>(info.st_mode) & k_TypeMask;
}

// Callers pass their own __LINE__, so the exception names the place that required the path.
void requireAbsolute(const WStr& path, int32_t line) {
    if (!isAbsolute(path)) throw exception::InvalidArgument(line, k_ThisFile);
}

// Creates `folder` unless it is there, also when it appears between the test
// and the creation.
void ensureDirectory(const WStr& folder, mode_t mode) {
    if (directoryExists(folder)) return;
    try {
        createDirectory(folder, mode);
    } catch (const exception::ObjectAlreadyExists&) {
        // createDirectory() throws the same exception for other refusals, for example when a
        // regular file has that name, so it is swallowed only if the folder is there now.
        if (!directoryExists(folder)) throw;
    }
}

}  // namespace

bool isAbsolutePath(const WStr& path) { return isAbsolute(path); }
bool isAbsolutePath(const AStr& path) { return isAbsolute(path); }

WStr combinePath(const WStr& folder, const WStr& name) { return combine(folder, name); }
AStr combinePath(const AStr& folder, const AStr& name) { return combine(folder, name); }

WStr getFileNamePart(const WStr& path) {
    uint32_t slash = path.rfind(L'/', WStr::npos);
    if (slash == WStr::npos) return path;
    return path.substr(slash + 1, WStr::npos);
}

bool fileExists(const WStr& path) {
    requireAbsolute(path, __LINE__);
    return fileType(path) == k_RegularFile;
}

// The absolute test comes first, so a relative path gives false without a stat call.
bool directoryExists(const WStr& path) { return isAbsolute(path) && fileType(path) == k_Directory; }

void deleteFile(const WStr& path) {
    requireAbsolute(path, __LINE__);
    std::string name = narrowText(path);
    if (fileSystemOps().unlink(name.c_str()) != 0) throwPosixError("unlink " + name, errno);
}

void moveFile(const WStr& from, const WStr& to) {
    requireAbsolute(from, __LINE__);
    requireAbsolute(to, __LINE__);
    // Without this return the next step would delete the very file that is to be moved.
    if (from == to) return;
    // A folder at the target is not a regular file, so it is not deleted here and the outcome is
    // left to the rename.
    if (fileExists(to)) deleteFile(to);
    std::string source = narrowText(from);
    std::string target = narrowText(to);
    if (fileSystemOps().rename(source.c_str(), target.c_str()) != 0)
        throwPosixError("rename " + source + " to " + target, errno);
}

void createDirectory(const WStr& path, mode_t mode) {
    std::string name = narrowText(path);
    if (fileSystemOps().mkdir(name.c_str(), mode) == 0) return;
    if (errno == ENOENT) throw exception::AccessDenied(name, __LINE__, k_ThisFile);
    throw exception::ObjectAlreadyExists(__LINE__, k_ThisFile);
}

void createDirectories(const WStr& path, mode_t mode) {
    requireAbsolute(path, __LINE__);
    uint32_t slash = path.rfind(L'/', WStr::npos);
    if (slash == WStr::npos) throw exception::InvalidArgument(__LINE__, k_ThisFile);
    // Keeps the last "/": "/c/data/x.bin" gives "/c/data/", and "/x.bin" gives "/", for which the
    // loop below does nothing.
    WStr folders = path.substr(0, slash + 1);
    // Outermost first: "/c/data/store/" visits /c, /c/data, /c/data/store and
    // /c/data/store/.
    for (uint32_t i = 1; i < folders.length(); ++i) {
        // Starting at 1 passes over a leading "/", which would otherwise yield an empty folder
        // name.
        if (folders[i] == L'/') ensureDirectory(folders.substr(0, i), mode);
    }
    ensureDirectory(folders, mode);
}

WStr temporaryFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An unset, empty or relative value falls back to the default. Past this test the text has at
    // least one character, so the index of its last one is valid.
    if (tmpdir == nullptr || tmpdir[0] != '/') return WStr("/tmp/");
    WStr folder(tmpdir);
    if (folder[folder.length() - 1] != L'/') folder.append(L'/');
    return folder;
}

bool isFileSystemCaseSensitive() { return false; }

void syncDirectory(const WStr& path) {
    requireAbsolute(path, __LINE__);
    std::string name = narrowText(path);
    FileSystemOps& ops = fileSystemOps();
    int fd = ops.open(name.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd == -1) throwPosixError("open " + name, errno);
    if (ops.fsync(fd) != 0) {
        // Saved before close(), which may change errno.
        int err = errno;
        ops.close(fd);
        throwPosixError("fsync " + name, err);
    }
    ops.close(fd);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
