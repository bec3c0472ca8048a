#include "zemlo/dovel/osdep/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

const mode_t k_FileMode = 0666;

// A byte count or position as the 32-bit result of the interface; one that
// does not fit is reported as a failure rather than wrapped.
int32_t toResult(int64_t value) {
    if (value > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    // Every negative value becomes -1, so callers test for one value; errno stays as the system
    // call left it.
    return static_cast<int32_t>(value < 0 ? -1 : value);
}

}  // namespace

BinaryFile::~BinaryFile() { close(); }

void BinaryFile::open(const WStr& path, uint32_t mode) {
    AStr narrow(path);
    std::string name(narrow.c_str(), narrow.length());
    if (fd_ != -1) throwPosixError("open " + name + " (a file is already open)", EBUSY);

    int flags = 0;
    if (mode & Read) flags |= O_RDONLY;
    if (mode & Write) flags |= O_WRONLY;
    if (mode & ReadWrite) flags |= O_RDWR;
    if (mode & Truncate) flags |= O_TRUNC;
    if (mode & Create) flags |= O_CREAT;
    // A file of the store is never reached through a symbolic link, and an
    // open never waits (a FIFO in its place would block it).
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

    FileSystemOps& ops = fileSystemOps();
    int fd = ops.open(name.c_str(), flags, k_FileMode);
    int writeDenied = 0;
    if (fd == -1 && (mode & ReadOnlyWhenDenied) && (flags & O_ACCMODE) == O_RDWR && (errno == EACCES || errno == EROFS)) {
        writeDenied = errno;
        fd = ops.open(name.c_str(), (flags & ~O_ACCMODE & ~O_CREAT & ~O_TRUNC) | O_RDONLY, k_FileMode);
    }
    if (fd == -1) throwOpenError("open " + name, errno);
    struct stat info;
    if (ops.fstat(fd, &info) != 0) {
        const int err = errno;
        ops.close(fd);
        throwPosixError("stat " + name, err);
    }
    if (!S_ISREG(info.st_mode)) {
        ops.close(fd);
        throwNotARegularFile("open " + name);
    }
    fd_ = fd;
    writeDenied_ = writeDenied;
    path_ = std::move(name);
}

void BinaryFile::close() noexcept {
    if (fd_ == -1) return;
    fileSystemOps().close(fd_);
    fd_ = -1;
    writeDenied_ = 0;
}

int32_t BinaryFile::read(void* buffer, int32_t count) {
    // The sign test must come before the cast to size_t, which would turn -1 into a huge length.
    if (fd_ == -1 || count < 0) return -1;
    return toResult(fileSystemOps().read(fd_, buffer, static_cast<size_t>(count)));
}

int32_t BinaryFile::write(const void* buffer, int32_t count) {
    if (fd_ == -1 || count < 0) return -1;
    return toResult(fileSystemOps().write(fd_, buffer, static_cast<size_t>(count)));
}

int32_t BinaryFile::readAt(void* buffer, int32_t count, int32_t offset) {
    if (fd_ == -1 || count < 0) return -1;
    return toResult(fileSystemOps().pread(fd_, buffer, static_cast<size_t>(count), offset));
}

int32_t BinaryFile::writeAt(const void* buffer, int32_t count, int32_t offset) {
    if (fd_ == -1 || count < 0) return -1;
    return toResult(fileSystemOps().pwrite(fd_, buffer, static_cast<size_t>(count), offset));
}

int32_t BinaryFile::seek(int32_t offset, int32_t origin) {
    if (fd_ == -1) return -1;
    // The system's whence values are not negative, so -1 can mark an unknown origin.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence == -1) {
        errno = EINVAL;
        return -1;
    }
    return toResult(fileSystemOps().lseek(fd_, offset, whence));
}

void BinaryFile::sync() {
    if (fd_ == -1) return;
    if (fileSystemOps().fsync(fd_) < 0) fail("fsync", errno);
}

void BinaryFile::syncData() {
    if (fd_ == -1) return;
    if (fileSystemOps().fdatasync(fd_) < 0) fail("fdatasync", errno);
}

bool BinaryFile::identity(uint64_t& device, uint64_t& inode) const noexcept {
    struct stat info;
    if (fd_ == -1 || fileSystemOps().fstat(fd_, &info) != 0) return false;
    device = static_cast<uint64_t>(info.st_dev);
    inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

void BinaryFile::setSize(int32_t size) {
    if (fd_ == -1) return;
    FileSystemOps& ops = fileSystemOps();
    // The position must be read first, because finding the length moves it to the end.
    off_t position = ops.lseek(fd_, 0, SEEK_CUR);
    off_t length = ops.lseek(fd_, 0, SEEK_END);

    // Growing writes the last byte, so the system fills the gap with zeros;
    // shrinking (and growing when the length is unknown) truncates.
    int64_t result;
    const char* operation;
    // Growing from 10 to 16 bytes seeks to 15 and writes one zero there; bytes 10 to 14 become the
    // gap.
    if (length >= 0 && size > length) {
        operation = "extend";
        result = ops.lseek(fd_, static_cast<off_t>(size) - 1, SEEK_SET);
        if (result == static_cast<int64_t>(size) - 1) {
            const uint8_t zero = 0;
            result = ops.write(fd_, &zero, 1);
        }
    } else {
        operation = "ftruncate";
        result = ops.ftruncate(fd_, size);
    }
    // Saved now because the seek that restores the position may overwrite errno.
    int err = errno;
    ops.lseek(fd_, position, SEEK_SET);
    if (result < 0) fail(operation, err);
}

void BinaryFile::fail(const char* operation, int err) const {
    throwPosixError(std::string(operation) + " " + path_, err);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
