/*
 * Stands between the code under test and the operating system, counting file calls and failing a
 * chosen one. Each overridden call first asks failsNow, which counts it and decides; the chosen
 * call ends in fail, which records it and sets errno, and the others go on to the FileSystemOps
 * base class. They do not go to the operations installed before, which are kept just to be put
 * back, so of two nested objects only the inner one counts. Nested objects must be destroyed in
 * the reverse order of their making, or a destroyed one would be installed again.
 */
#include "support/FaultOps.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

namespace corvane_test {

namespace osdep = zemlo::dovel::osdep;

namespace {

// The path a descriptor has open, for the description of a failed call.
std::string pathOf(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating null, so the string is built from the returned length; a
    // target longer than 4095 bytes is cut there.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // Without a readable link, as for a descriptor that is not open, the number still describes
    // the call.
    if (length < 0) return "descriptor " + std::to_string(fd);
    return std::string(target, static_cast<size_t>(length));
}

std::string pathOf(osdep::FileSystemOps::DirHandle dir) { return pathOf(::dirfd(static_cast<DIR*>(dir))); }

}  // namespace

const char* FaultOps::name(Kind kind) {
    // Indexed by Kind, so the order must follow the enum; a kind added there without a name here
    // would yield a null pointer.
    static const char* const names[kKinds] = {"open",      "close", "read",    "write",   "lseek",   "sync",
                                              "ftruncate", "fstat", "stat",    "lstat",   "rename",  "unlink",
                                              "mkdir",     "rmdir", "openDir", "readDir", "closeDir"};
    return names[kind];
}

int FaultOps::defaultError(Kind kind) { return kind == kOpenDir ? EMFILE : EIO; }

// A count is at least 1 once a call is counted, so call number 0 matches none, and neither does
// kind -1.
FaultOps::FaultOps() : kind_(-1), callNumber_(0), error_(0) { previous_ = osdep::setFileSystemOps(this); }

FaultOps::FaultOps(Kind kind, int callNumber, int error) : kind_(kind), callNumber_(callNumber), error_(error) {
    // Done in the body, when the members that the calls read are already set.
    previous_ = osdep::setFileSystemOps(this);
}

FaultOps::~FaultOps() { osdep::setFileSystemOps(previous_); }

int FaultOps::totalCalls() const {
    int total = 0;
    for (const auto& count : counts_) total += count.load();
    return total;
}

std::string FaultOps::failedCall() const { return fired() ? failedCall_ : std::string(); }

// The increment stands left of the && so that calls of other kinds are counted too. With kWrite
// and 3, writes 1 and 2 pass, 3 fails and 4 passes. The increment is atomic, so just one thread
// sees the chosen number.
bool FaultOps::failsNow(Kind kind) { return ++counts_[kind] == callNumber_ && kind == kind_; }

int FaultOps::fail(const char* what, const std::string& target) {
    failedCall_ = std::string(what) + " " + target;
    // Stored after the text is complete: failedCall checks fired_ before it reads the text from
    // what may be another thread.
    fired_.store(true);
    // Set last, since the steps before it may change errno.
    errno = error_;
    return -1;
}

int FaultOps::open(const char* path, int flags, mode_t mode) {
    if (failsNow(kOpen)) return fail("open", path);
    return FileSystemOps::open(path, flags, mode);
}

int FaultOps::close(int fd) {
    if (failsNow(kClose)) {
        // Looked up before the close, which removes the descriptor's link.
        const std::string path = pathOf(fd);
        FileSystemOps::close(fd);
        return fail("close", path);
    }
    return FileSystemOps::close(fd);
}

ssize_t FaultOps::read(int fd, void* buffer, size_t count) {
    if (failsNow(kRead)) return fail("read", pathOf(fd));
    return FileSystemOps::read(fd, buffer, count);
}

ssize_t FaultOps::pread(int fd, void* buffer, size_t count, off_t offset) {
    // One count serves read and pread: with call number 2, a read followed by a pread fails here.
    if (failsNow(kRead)) return fail("pread", pathOf(fd));
    return FileSystemOps::pread(fd, buffer, count, offset);
}

ssize_t FaultOps::write(int fd, const void* buffer, size_t count) {
    if (failsNow(kWrite)) return fail("write", pathOf(fd));
    return FileSystemOps::write(fd, buffer, count);
}

ssize_t FaultOps::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (failsNow(kWrite)) return fail("pwrite", pathOf(fd));
    return FileSystemOps::pwrite(fd, buffer, count, offset);
}

off_t FaultOps::lseek(int fd, off_t offset, int whence) {
    if (failsNow(kSeek)) return fail("lseek", pathOf(fd));
    return FileSystemOps::lseek(fd, offset, whence);
}

int FaultOps::fsync(int fd) {
    if (failsNow(kSync)) return fail("fsync", pathOf(fd));
    return FileSystemOps::fsync(fd);
}

int FaultOps::fdatasync(int fd) {
    if (failsNow(kSync)) return fail("fdatasync", pathOf(fd));
    return FileSystemOps::fdatasync(fd);
}

int FaultOps::ftruncate(int fd, off_t length) {
    if (failsNow(kTruncate)) return fail("ftruncate", pathOf(fd));
    return FileSystemOps::ftruncate(fd, length);
}

int FaultOps::fstat(int fd, struct stat* info) {
    if (failsNow(kFstat)) return fail("fstat", pathOf(fd));
    return FileSystemOps::fstat(fd, info);
}

int FaultOps::stat(const char* path, struct stat* info) {
    if (failsNow(kStat)) return fail("stat", path);
    return FileSystemOps::stat(path, info);
}

int FaultOps::lstat(const char* path, struct stat* info) {
    if (failsNow(kLstat)) return fail("lstat", path);
    return FileSystemOps::lstat(path, info);
}

int FaultOps::rename(const char* from, const char* to) {
    if (failsNow(kRename)) return fail("rename", std::string(from) + " " + to);
    return FileSystemOps::rename(from, to);
}

int FaultOps::unlink(const char* path) {
    if (failsNow(kUnlink)) return fail("unlink", path);
    return FileSystemOps::unlink(path);
}

int FaultOps::mkdir(const char* path, mode_t mode) {
    if (failsNow(kMkdir)) return fail("mkdir", path);
    return FileSystemOps::mkdir(path, mode);
}

int FaultOps::rmdir(const char* path) {
    if (failsNow(kRmdir)) return fail("rmdir", path);
    return FileSystemOps::rmdir(path);
}

FaultOps::DirHandle FaultOps::openDir(const char* path) {
    if (failsNow(kOpenDir)) {
        fail("openDir", path);
        return nullptr;
    }
    return FileSystemOps::openDir(path);
}

const char* FaultOps::readDir(DirHandle dir) {
    if (failsNow(kReadDir)) {
        fail("readDir", pathOf(dir));
        return nullptr;
    }
    return FileSystemOps::readDir(dir);
}

int FaultOps::closeDir(DirHandle dir) {
    if (failsNow(kCloseDir)) {
        const std::string path = pathOf(dir);
        FileSystemOps::closeDir(dir);
        return fail("closeDir", path);
    }
    return FileSystemOps::closeDir(dir);
}

}  // namespace corvane_test
