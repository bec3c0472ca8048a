#include "StoreLockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace corvane {

namespace os = dovel::osdep;

namespace {

// The shared page, in 32-bit words (native byte order):
//   0 magic "CVLK"   1 layout version (1)   2 sequence (odd while written)
//   3 reserved       4-5 generation         6-7 committed length
//   8-9 marker number   10-11 device        12-13 inode
// 64-bit values are stored low word first.
constexpr uint32_t kMagic = 0x4B4C5643u;
constexpr uint32_t kVersion = 1;
constexpr std::size_t kPageBytes = 4096;
enum Word : std::size_t {
    kMagicWord = 0,
    kVersionWord = 1,
    kSequenceWord = 2,
    kGenerationWord = 4,
    kLengthWord = 6,
    kMarkerWord = 8,
    kDeviceWord = 10,
    kInodeWord = 12,
};

// A reader that sees a word's new value also sees the odd counter stored
// before it, so that it knows the state was being changed (a sequence lock
// built without fences).
uint32_t loadWord(const uint32_t* page, std::size_t word) noexcept {
    return __atomic_load_n(page + word, __ATOMIC_ACQUIRE);
}
void storeWord(uint32_t* page, std::size_t word, uint32_t value) noexcept {
    __atomic_store_n(page + word, value, __ATOMIC_RELEASE);
}
uint64_t loadPair(const uint32_t* page, std::size_t word) noexcept {
    return uint64_t{loadWord(page, word)} | (uint64_t{loadWord(page, word + 1)} << 32);
}
void storePair(uint32_t* page, std::size_t word, uint64_t value) noexcept {
    storeWord(page, word, static_cast<uint32_t>(value));
    storeWord(page, word + 1, static_cast<uint32_t>(value >> 32));
}

struct flock byteZero(short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

}  // namespace

StoreLockFile::StoreLockFile(const std::string& path) : path_(path), process_(::getpid()) {
    os::FileSystemOps& ops = os::fileSystemOps();
    fd_ = ops.open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) os::throwPosixError("open " + path, errno);
    struct stat info;
    if (ops.fstat(fd_, &info) != 0 ||
        (info.st_size < static_cast<off_t>(kPageBytes) && ops.ftruncate(fd_, kPageBytes) != 0)) {
        const int error = errno;
        ops.close(fd_);
        os::throwPosixError("size " + path, error);
    }
    page_ = static_cast<uint32_t*>(ops.mapShared(fd_, kPageBytes));
    if (page_ == nullptr) {
        const int error = errno;
        ops.close(fd_);
        os::throwPosixError("map " + path, error);
    }
}

StoreLockFile::~StoreLockFile() {
    os::FileSystemOps& ops = os::fileSystemOps();
    ops.unmap(page_, kPageBytes);
    // Closing the descriptor also gives back a lock still held.
    ops.close(fd_);
}

void StoreLockFile::ownDescriptor() {
    const pid_t self = ::getpid();
    if (self == process_) return;
    // A child of fork() shares its parent's open file description, and with
    // it the parent's lock: it needs a description, and a count, of its own.
    const int fd = os::fileSystemOps().open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) os::throwPosixError("open " + path_, errno);
    os::fileSystemOps().close(fd_);
    fd_ = fd;
    holds_ = 0;
    process_ = self;
}

bool StoreLockFile::acquire(bool wait) {
    std::unique_lock<std::mutex> guard(acquiring_, std::defer_lock);
    if (wait)
        guard.lock();
    else if (!guard.try_lock())
        return false;
    ownDescriptor();
    if (holds_ > 0) {
        ++holds_;
        return true;
    }
    for (;;) {
        struct flock lock = byteZero(F_WRLCK);
        if (os::fileSystemOps().lockFile(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) break;
        if (errno == EINTR) continue;
        if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
        os::throwPosixError(std::string("lock ") + kFileName, errno);
    }
    holds_ = 1;
    return true;
}

void StoreLockFile::release() noexcept {
    std::lock_guard<std::mutex> guard(acquiring_);
    if (holds_ == 0 || ::getpid() != process_) return;
    if (--holds_ == 0) unlockFile();
}

void StoreLockFile::unlockFile() noexcept {
    struct flock lock = byteZero(F_UNLCK);
    (void)os::fileSystemOps().lockFile(fd_, F_OFD_SETLK, &lock);
}

bool StoreLockFile::heldElsewhere() {
    {
        // A lock this process holds is never reported by F_OFD_GETLK on the
        // same open file description.
        std::lock_guard<std::mutex> guard(acquiring_);
        ownDescriptor();
        if (holds_ > 0) return false;
    }
    struct flock lock = byteZero(F_WRLCK);
    if (os::fileSystemOps().lockFile(fd_, F_OFD_GETLK, &lock) != 0)
        os::throwPosixError(std::string("query lock ") + kFileName, errno);
    return lock.l_type != F_UNLCK;
}

uint32_t StoreLockFile::sequence() const noexcept { return __atomic_load_n(page_ + kSequenceWord, __ATOMIC_ACQUIRE); }

bool StoreLockFile::read(State& state) const noexcept {
    const uint32_t before = sequence();
    if ((before & 1u) != 0) return false;
    State read;
    if (!readWords(read) || __atomic_load_n(page_ + kSequenceWord, __ATOMIC_RELAXED) != before) return false;
    state = read;
    return true;
}

bool StoreLockFile::readHeld(State& state) const noexcept { return readWords(state); }

bool StoreLockFile::readWords(State& state) const noexcept {
    if (loadWord(page_, kMagicWord) != kMagic || loadWord(page_, kVersionWord) != kVersion) return false;
    state.generation = loadPair(page_, kGenerationWord);
    state.committedLength = static_cast<int64_t>(loadPair(page_, kLengthWord));
    state.markerNumber = static_cast<int64_t>(loadPair(page_, kMarkerWord));
    state.device = loadPair(page_, kDeviceWord);
    state.inode = loadPair(page_, kInodeWord);
    return true;
}

void StoreLockFile::beginChange() noexcept {
    const uint32_t sequence = __atomic_load_n(page_ + kSequenceWord, __ATOMIC_RELAXED);
    if ((sequence & 1u) == 0) __atomic_store_n(page_ + kSequenceWord, sequence + 1, __ATOMIC_RELAXED);
}

void StoreLockFile::publish(const State& state) noexcept {
    beginChange();
    const uint32_t sequence = __atomic_load_n(page_ + kSequenceWord, __ATOMIC_RELAXED);
    storeWord(page_, kMagicWord, kMagic);
    storeWord(page_, kVersionWord, kVersion);
    storePair(page_, kGenerationWord, state.generation);
    storePair(page_, kLengthWord, static_cast<uint64_t>(state.committedLength));
    storePair(page_, kMarkerWord, static_cast<uint64_t>(state.markerNumber));
    storePair(page_, kDeviceWord, state.device);
    storePair(page_, kInodeWord, state.inode);
    __atomic_store_n(page_ + kSequenceWord, sequence + 1, __ATOMIC_RELEASE);
    // Change feeds sleep on read events of this file (stores on the page
    // itself make none). One byte read from the page cache wakes them all;
    // the writer neither knows nor waits for any of them.
    uint8_t byte;
    (void)os::fileSystemOps().pread(fd_, &byte, 1, 0);
}

}  // namespace corvane
}  // namespace zemlo
