// Path and folder operations of the file layer.
//
// Paths are wide strings with "/" as the separator; they are converted to
// narrow strings only for the system call. A path is absolute when it begins
// with "/" or, when it contains a ":", the character after the first ":" is
// "/" (a device prefix such as "host:/dir"). The registry treats the file
// system as case-insensitive: folder listings match names ignoring the case of
// ASCII letters, and moving a file onto a name that differs only in case does
// nothing.
//
// The functions keep no state and may be called from any thread; what they
// see of the file system is whatever other threads have done to it. Every
// system call goes through fileSystemOps(). Failures throw: InvalidArgument
// for a relative path where an absolute one is required, PosixError (with
// the path in its message) for a refused system call, and the exceptions
// named at createDirectory().
#pragma once

#include <sys/types.h>

#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/Vector.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// Permissions of folders created by default (the umask applies).
const mode_t kDefaultFolderMode = 0777;

bool isAbsolutePath(const WStr& path);
bool isAbsolutePath(const AStr& path);

// `name` when it is absolute or `folder` is empty; otherwise `folder` and
// `name` joined by one "/" (none added when `folder` ends with "/").
WStr combinePath(const WStr& folder, const WStr& name);
AStr combinePath(const AStr& folder, const AStr& name);

// The text after the last "/": the whole path when it has none, empty when it
// ends with "/".
WStr getFileNamePart(const WStr& path);

// True when `path` names a regular file. Throws InvalidArgument when `path`
// is relative; any failure of the system's stat gives false.
bool fileExists(const WStr& path);
// True when `path` names a folder; false for a relative path or when the
// system's stat fails.
bool directoryExists(const WStr& path);

// Removes the file. Throws InvalidArgument for a relative path, PosixError
// when the system refuses.
void deleteFile(const WStr& path);

// Renames `from` to `to`, deleting an existing file `to` first. Nothing
// happens when the two paths are equal ignoring case. Throws InvalidArgument
// when either path is relative, PosixError when a step fails (after a failed
// rename an existing `to` may already be gone).
void moveFile(const WStr& from, const WStr& to);

// Creates one folder with permissions `mode` (less the umask). Throws
// ObjectAlreadyExists when it exists, AccessDenied ("Access denied: " and
// the path) when a folder above it is missing, ObjectAlreadyExists for any
// other refusal.
void createDirectory(const WStr& path, mode_t mode = kDefaultFolderMode);

// Creates every missing folder on the way to the last "/" of `path`; the text
// after that "/" names a file and is ignored. Existing folders are left
// alone, also when another thread or process creates one meanwhile. Throws
// InvalidArgument for a relative path, otherwise what createDirectory()
// throws; the folders made before the failure stay.
void createDirectories(const WStr& path, mode_t mode = kDefaultFolderMode);

// Lists the folder named by the text of `pattern` before its last "/" or "\"
// (the current folder when there is none) and returns folder + "/" + name for
// every entry, "." and ".." included, whose name matches the rest of the
// pattern (see fileNameMatches), in the order the system lists them. A pattern
// ending with a separator, or a folder that does not exist, gives an empty
// list; any other failure to list the folder throws PosixError (a listing
// that failed is never reported as an empty folder).
Vector<WStr> findFiles(const WStr& pattern);

// True when the whole of `name` matches the whole of `pattern`: "*" matches
// any run of characters (also none), "?" exactly one, any other character
// itself ignoring the case of ASCII letters.
bool fileNameMatches(const char* name, const char* pattern);

// The folder for temporary files, ending with "/": the value of TMPDIR when it
// is set and absolute, otherwise "/tmp/".
WStr temporaryFolder();

// Whether paths that differ only in case name different files, as far as the
// registry is concerned: never.
bool isFileSystemCaseSensitive();

// Flushes the folder's entries (files created, renamed or deleted in it) to
// the medium. Throws InvalidArgument for a relative path, PosixError when the
// folder cannot be opened or synced.
void syncDirectory(const WStr& path);

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
