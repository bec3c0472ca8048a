#include "zemlo/dovel/osdep/FileSystemOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zemlo {
namespace dovel {
namespace osdep {

int FileSystemOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int FileSystemOps::close(int fd) { return ::close(fd); }
ssize_t FileSystemOps::read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t FileSystemOps::pread(int fd, void* buffer, size_t count, off_t offset) {
    return ::pread(fd, buffer, count, offset);
}
ssize_t FileSystemOps::write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
ssize_t FileSystemOps::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return ::pwrite(fd, buffer, count, offset);
}
off_t FileSystemOps::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileSystemOps::fsync(int fd) { return ::fsync(fd); }

int FileSystemOps::fdatasync(int fd) {
#ifdef CORVANE_HAVE_FDATASYNC
    return ::fdatasync(fd);
#else
    // fsync() flushes at least as much as fdatasync(), so the promise to callers still holds.
    return ::fsync(fd);
#endif
}

int FileSystemOps::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystemOps::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int FileSystemOps::stat(const char* path, struct stat* info) { return ::stat(path, info); }
int FileSystemOps::lstat(const char* path, struct stat* info) { return ::lstat(path, info); }
int FileSystemOps::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
int FileSystemOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystemOps::unlink(const char* path) { return ::unlink(path); }
int FileSystemOps::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileSystemOps::lockFile(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

void* FileSystemOps::mapShared(int fd, size_t length, bool writable, void* replacing) {
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    const int flags = MAP_SHARED | (replacing != nullptr ? MAP_FIXED : 0);
    void* address = ::mmap(replacing, length, protection, flags, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void* FileSystemOps::mapZeros(void* replacing, size_t length) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (replacing != nullptr ? MAP_FIXED : 0);
    void* address = ::mmap(replacing, length, PROT_READ | PROT_WRITE, flags, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

int FileSystemOps::unmap(void* address, size_t length) { return ::munmap(address, length); }

int FileSystemOps::watchFile(const char* path) {
    // Non-blocking, so a read with no event pending fails with EAGAIN instead of waiting;
    // close-on-exec keeps the descriptor out of programs started later.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    if (::inotify_add_watch(fd, path, IN_ACCESS | IN_MODIFY) < 0) {
        // close() may change errno, so the reason the watch failed is kept across it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
int FileSystemOps::rmdir(const char* path) { return ::rmdir(path); }

FileSystemOps::DirHandle FileSystemOps::openDir(const char* path) { return ::opendir(path); }

const char* FileSystemOps::readDir(DirHandle dir) {
    // readdir() leaves errno alone at the end of the listing.
    errno = 0;
    struct dirent* entry = ::readdir(static_cast<DIR*>(dir));
    // The name points into storage of the listing, so a caller that needs it longer must copy it.
    return entry ? entry->d_name : nullptr;
}

int FileSystemOps::closeDir(DirHandle dir) { return ::closedir(static_cast<DIR*>(dir)); }

namespace {

// Never destroyed, so files closed during static destruction still find it.
FileSystemOps& posixOps() {
    static FileSystemOps* const g_Posix = new FileSystemOps;
    return *g_Posix;
}

std::atomic<FileSystemOps*> g_Installed{nullptr};

}  // namespace

FileSystemOps& fileSystemOps() noexcept {
    // Acquire pairs with the release in setFileSystemOps(): a thread that sees the new pointer
    // also sees the object's contents as they were before installation.
    FileSystemOps* ops = g_Installed.load(std::memory_order_acquire);
    return ops ? *ops : posixOps();
}

FileSystemOps* setFileSystemOps(FileSystemOps* ops) noexcept {
    // Exchanging in one step gives each caller exactly the object it replaced, which it can later
    // install again.
    return g_Installed.exchange(ops, std::memory_order_acq_rel);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
