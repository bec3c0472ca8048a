// FileSystemOps: the one seam between the file layer and the operating system.
//
// Every system call by which the file layer opens, reads, changes, syncs,
// lists or removes files and folders goes through the process-wide object
// returned by fileSystemOps(). The base class forwards each operation to the
// POSIX call of the same name and reports failure the same way (-1 or null,
// with errno set). Tests derive from it, override the calls they want to
// count or fail, and install the object with setFileSystemOps().
//
// The default object is stateless and thread-safe. setFileSystemOps() may be
// called from any thread; an installed object must stay alive, and must be
// thread-safe if several threads use files, until it is replaced.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace zemlo {
namespace dovel {
namespace osdep {

// Every descriptor opened through open() is close-on-exec (O_CLOEXEC is
// added to the flags), so that no program started by the process holds a
// file of the library open.
class FileSystemOps {
public:
    // An open folder listing: whatever openDir() of the same object returned.
    using DirHandle = void*;

    FileSystemOps() = default;
    virtual ~FileSystemOps() = default;
    FileSystemOps(const FileSystemOps&) = delete;
    FileSystemOps& operator=(const FileSystemOps&) = delete;

    virtual int open(const char* path, int flags, mode_t mode);
    virtual int close(int fd);
    virtual ssize_t read(int fd, void* buffer, size_t count);
    virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
    virtual ssize_t write(int fd, const void* buffer, size_t count);
    virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
    virtual off_t lseek(int fd, off_t offset, int whence);
    // Flushes data and metadata of the file (or folder) to the medium.
    virtual int fsync(int fd);
    // Flushes the data and the metadata needed to read it back; fsync() where
    // the system has no separate call.
    virtual int fdatasync(int fd);
    virtual int ftruncate(int fd, off_t length);
    virtual int fstat(int fd, struct stat* info);
    virtual int stat(const char* path, struct stat* info);
    // stat() of the folder entry itself: a symbolic link is not followed.
    virtual int lstat(const char* path, struct stat* info);
    virtual int chmod(const char* path, mode_t mode);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int mkdir(const char* path, mode_t mode);
    virtual int rmdir(const char* path);

    // Record locks on open file descriptions: fcntl(fd, command, lock) with
    // command F_OFD_SETLK, F_OFD_SETLKW or F_OFD_GETLK.
    virtual int lockFile(int fd, int command, struct flock* lock);
    // A mapping of `length` bytes of `fd` from its start, shared with every
    // process that maps the file (mmap with MAP_SHARED), read-write or, unless
    // `writable`, read-only; null on failure. With `replacing` (the address
    // of an earlier mapping of `length` bytes) the new mapping takes its
    // place in one step (MAP_FIXED), so that pointers into it stay valid.
    // unmap() releases it.
    virtual void* mapShared(int fd, size_t length, bool writable = true, void* replacing = nullptr);
    // A mapping of `length` bytes of zeros, private to this process; with
    // `replacing`, in place of the mapping there in one step. Null on failure.
    virtual void* mapZeros(void* replacing, size_t length);
    virtual int unmap(void* address, size_t length);
    // A new non-blocking descriptor that becomes readable each time the file
    // at `path` is read from or written to, by any process (inotify; the
    // events are read from it with read()); -1 on failure. close() ends it.
    virtual int watchFile(const char* path);

    // Folder listing: openDir() returns null on failure, with errno set;
    // readDir() returns the next entry name (valid until the next call on the
    // handle), or null: at the end with errno 0, on a failure with errno set;
    // closeDir() releases the handle.
    virtual DirHandle openDir(const char* path);
    virtual const char* readDir(DirHandle dir);
    virtual int closeDir(DirHandle dir);
};

// The object the file layer uses now: the one installed last, or the POSIX
// default.
FileSystemOps& fileSystemOps() noexcept;

// Installs `ops` for every later file operation; null restores the POSIX
// default. Returns the object installed before (null for the default).
FileSystemOps* setFileSystemOps(FileSystemOps* ops) noexcept;

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
