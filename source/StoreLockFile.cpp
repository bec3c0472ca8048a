#include "StoreLockFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "StoreFileOps.h"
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

// The pages that lock files of this process map, for the fault handler: a
// file cut short under its mapping makes every access to the page raise
// SIGBUS. The handler puts private zeros in the page's place (the access is
// then repeated on them) and notes the loss in the page's slot; a fault
// anywhere else goes to the handler that was installed before.
constexpr int kPageSlots = 64;
std::atomic<uint32_t*> g_pages[kPageSlots];
std::atomic<bool> g_lost[kPageSlots];
struct sigaction g_previousBusHandler;

void passOnBusError(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previousBusHandler;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: with this handler gone, the access faults again
    // on return and ends the process as it would have without us.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context) {
    // Only a fault of the memory system (not a signal sent by a process).
    if (info != nullptr && info->si_code > 0) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (int slot = 0; slot < kPageSlots; ++slot) {
            uint32_t* page = g_pages[slot].load(std::memory_order_acquire);
            const auto start = reinterpret_cast<uintptr_t>(page);
            if (page == nullptr || address < start || address - start >= kPageBytes) continue;
            const int savedErrno = errno;
            void* zeros = ::mmap(page, kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            errno = savedErrno;
            if (zeros == MAP_FAILED) break;
            g_lost[slot].store(true, std::memory_order_release);
            return;
        }
    }
    passOnBusError(signal, info, context);
}

// The lock files alive in the process, for the fork handler.
pthread_mutex_t g_listLock = PTHREAD_MUTEX_INITIALIZER;
StoreLockFile* g_first = nullptr;

void lockList() noexcept { pthread_mutex_lock(&g_listLock); }
void unlockList() noexcept { pthread_mutex_unlock(&g_listLock); }

pthread_once_t g_handlersOnce = PTHREAD_ONCE_INIT;
void (*g_detachAll)() noexcept = nullptr;

void childAfterFork() noexcept {
    unlockList();
    if (g_detachAll != nullptr) g_detachAll();
}

void installHandlers() noexcept {
    struct sigaction handler = {};
    handler.sa_sigaction = onBusError;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGBUS, &handler, &g_previousBusHandler);
    pthread_atfork(lockList, unlockList, childAfterFork);
}

std::string errnoContext(const char* operation, const std::string& path) { return std::string(operation) + " " + path; }

}  // namespace

StoreLockFile::StoreLockFile(const std::string& path) : path_(path), process_(::getpid()) {
    g_detachAll = &StoreLockFile::detachAllAfterFork;
    pthread_once(&g_handlersOnce, installHandlers);
    const OpenedFile file = openFile();
    bool whole = false;
    try {
        whole = mapPage(file);
    } catch (...) {
        os::fileSystemOps().close(file.fd);
        throw;
    }
    fd_ = file.fd;
    writable_ = file.writable;
    enlist();
    if (!whole && slot_ >= 0) g_lost[slot_].store(true, std::memory_order_release);
}

StoreLockFile::~StoreLockFile() {
    delist();
    os::FileSystemOps& ops = os::fileSystemOps();
    ops.unmap(page_, kPageBytes);
    // Closing the descriptor also gives back a lock still held.
    if (fd_ >= 0) ops.close(fd_);
}

StoreLockFile::OpenedFile StoreLockFile::openFile(bool create) const {
    os::FileSystemOps& ops = os::fileSystemOps();
    // Never through a symbolic link, and never waiting for a FIFO's writer.
    const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    OpenedFile file{ops.open(path_.c_str(), O_RDWR | (create ? O_CREAT : 0) | common, 0666), true};
    if (file.fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A reader without write access: it maps the page read-only.
        file = OpenedFile{ops.open(path_.c_str(), O_RDONLY | common, 0), false};
    }
    if (file.fd < 0) os::throwOpenError(errnoContext("open", path_), errno);
    struct stat info;
    if (ops.fstat(file.fd, &info) != 0) {
        const int error = errno;
        ops.close(file.fd);
        os::throwPosixError(errnoContext("stat", path_), error);
    }
    if (!S_ISREG(info.st_mode)) {
        ops.close(file.fd);
        os::throwNotARegularFile(errnoContext("open", path_));
    }
    return file;
}

bool StoreLockFile::mapPage(const OpenedFile& file) {
    os::FileSystemOps& ops = os::fileSystemOps();
    struct stat info;
    if (ops.fstat(file.fd, &info) != 0) os::throwPosixError(errnoContext("stat", path_), errno);
    bool whole = info.st_size >= static_cast<off_t>(kPageBytes);
    const bool lengthened = !whole && file.writable;
    if (lengthened) {
        if (ops.ftruncate(file.fd, kPageBytes) != 0) os::throwPosixError(errnoContext("size", path_), errno);
        whole = true;
    }
    // A page the file does not have (a reader may not lengthen it) is zeros,
    // which hold no state, until the file has its page again.
    void* mapped = whole ? ops.mapShared(file.fd, kPageBytes, file.writable, page_) : ops.mapZeros(page_, kPageBytes);
    if (mapped == nullptr) os::throwPosixError(errnoContext("map", path_), errno);
    page_ = static_cast<uint32_t*>(mapped);
    if (lengthened) seedSequence();
    if (slot_ >= 0) g_lost[slot_].store(!whole, std::memory_order_release);
    device_ = static_cast<uint64_t>(info.st_dev);
    inode_ = static_cast<uint64_t>(info.st_ino);
    return whole;
}

void StoreLockFile::adopt(const OpenedFile& file) {
    std::lock_guard<std::mutex> guard(remapping_);
    try {
        mapPage(file);
    } catch (...) {
        os::fileSystemOps().close(file.fd);
        throw;
    }
    if (fd_ >= 0) os::fileSystemOps().close(fd_);
    fd_ = file.fd;
    writable_ = file.writable;
}

void StoreLockFile::enlist() noexcept {
    for (int slot = 0; slot < kPageSlots; ++slot) {
        uint32_t* expected = nullptr;
        if (g_pages[slot].compare_exchange_strong(expected, page_)) {
            g_lost[slot].store(false);
            slot_ = slot;
            break;
        }
    }
    lockList();
    next_ = g_first;
    if (g_first != nullptr) g_first->previous_ = this;
    g_first = this;
    unlockList();
}

void StoreLockFile::delist() noexcept {
    lockList();
    if (previous_ != nullptr)
        previous_->next_ = next_;
    else
        g_first = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
    unlockList();
    if (slot_ >= 0) g_pages[slot_].store(nullptr, std::memory_order_release);
}

void StoreLockFile::detachAllAfterFork() noexcept {
    // Only the forking thread runs in the child: the list needs no lock.
    for (StoreLockFile* file = g_first; file != nullptr; file = file->next_) file->detachAfterFork();
}

void StoreLockFile::detachAfterFork() noexcept {
    // The parent's threads that held these are not in the child.
    new (&acquiring_) std::mutex();
    new (&remapping_) std::mutex();
    holds_ = 0;
    markedHere_ = false;
    process_ = ::getpid();
    // The open file description (and the mapping, which refers to it too)
    // is the parent's: a child that kept it would keep the parent's writer
    // lock alive after the parent's death. The child opens its own.
    try {
        // A child that never uses the store makes no file in its folder.
        adopt(openFile(false));
        return;
    } catch (...) {
    }
    os::FileSystemOps& ops = os::fileSystemOps();
    if (ops.mapZeros(page_, kPageBytes) != nullptr && slot_ >= 0) g_lost[slot_].store(true);
    if (fd_ >= 0) ops.close(fd_);
    // ownDescriptor() opens it at the next lock.
    fd_ = -1;
}

void StoreLockFile::ownDescriptor() {
    const pid_t self = ::getpid();
    if (self == process_ && fd_ >= 0) return;
    // A child of fork() shares its parent's open file description, and with
    // it the parent's lock: it needs a description, and a count, of its own.
    // (The fork handler gives it one at once; this is for a child whose
    // open failed there.)
    adopt(openFile());
    holds_ = 0;
    process_ = self;
}

bool StoreLockFile::lockDescriptor(bool wait) {
    for (;;) {
        struct flock lock = byteZero(F_WRLCK);
        if (os::fileSystemOps().lockFile(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
        os::throwPosixError(errnoContext("lock", path_), errno);
    }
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
        if (!writable()) {
            if (!wait) return false;
            os::throwPosixError(errnoContext("lock", path_) + " (no write access: only a writer takes the lock)", EACCES);
        }
        if (!lockDescriptor(wait)) return false;
        bool inFolder = false;
        try {
            inFolder = stillInFolder();
        } catch (...) {
            // Not held: a lock left on the descriptor would outlive the failure.
            unlockFile();
            throw;
        }
        if (inFolder) break;
        // The folder's "registryLock" was removed or replaced: a lock on this
        // file excludes no process that opens the folder now. The file the
        // folder has now is locked instead (closing this one gives back its
        // lock).
        try {
            adopt(openFile());
        } catch (...) {
            unlockFile();
            throw;
        }
        switchedFile_ = true;
    }
    restorePage();
    if (switchedFile_) {
        switchedFile_ = false;
        // What the stores of this process saw was another file's page: the
        // mark makes them all look again (it is not this holder's own, so it
        // is never taken back).
        beginChange();
        markedHere_ = false;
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

bool StoreLockFile::heldHere() noexcept {
    std::lock_guard<std::mutex> guard(acquiring_);
    return holds_ > 0 && ::getpid() == process_;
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
        os::throwPosixError(errnoContext("query lock", path_), errno);
    return lock.l_type != F_UNLCK;
}

bool StoreLockFile::stillInFolder() const { return entryIsFile(path_.c_str(), device_, inode_); }

bool StoreLockFile::pageLost() const noexcept {
    return slot_ >= 0 && g_lost[slot_].load(std::memory_order_acquire);
}

void StoreLockFile::restorePage() noexcept {
    os::FileSystemOps& ops = os::fileSystemOps();
    struct stat info;
    // The file was cut short: it gets its page back, zeros, which hold no
    // state (every process then checks the files, and the next open under
    // the lock publishes afresh).
    const bool cut = ops.fstat(fd_, &info) == 0 && info.st_size < static_cast<off_t>(kPageBytes);
    if (cut) (void)ops.ftruncate(fd_, kPageBytes);
    if (pageLost()) {
        std::lock_guard<std::mutex> guard(remapping_);
        if (ops.mapShared(fd_, kPageBytes, true, page_) != nullptr)
            g_lost[slot_].store(false, std::memory_order_release);
    }
    if (cut) seedSequence();
}

void StoreLockFile::seedSequence() noexcept {
    // A page given back starts with zeros, and the same commits made on it
    // again would give it the very counter and generation that a reader
    // last saw on the page cut away, which would then take stale data for
    // current. A counter started at a value of its own tells the pages apart.
    struct timespec now = {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mixed = static_cast<uint64_t>(now.tv_sec) * 1000000007u + static_cast<uint64_t>(now.tv_nsec);
    mixed ^= static_cast<uint64_t>(::getpid()) << 32;
    mixed *= 0x9E3779B97F4A7C15u;
    const uint32_t sequence = static_cast<uint32_t>(mixed >> 32) & ~1u;
    // Only a counter nobody moved yet: a writer that began a change on the
    // page keeps its own.
    uint32_t untouched = 0;
    __atomic_compare_exchange_n(page_ + kSequenceWord, &untouched, sequence, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_RELAXED);
}

void StoreLockFile::remapIfRestored() const noexcept {
    std::unique_lock<std::mutex> guard(remapping_, std::try_to_lock);
    if (!guard.owns_lock() || !pageLost() || fd_ < 0) return;
    os::FileSystemOps& ops = os::fileSystemOps();
    struct stat info;
    if (ops.fstat(fd_, &info) != 0 || info.st_size < static_cast<off_t>(kPageBytes)) return;
    if (ops.mapShared(fd_, kPageBytes, writable(), page_) != nullptr)
        g_lost[slot_].store(false, std::memory_order_release);
}

uint32_t StoreLockFile::sequence() const noexcept { return __atomic_load_n(page_ + kSequenceWord, __ATOMIC_ACQUIRE); }

uint64_t StoreLockFile::generationStamp() const noexcept {
    // The two words as one value: only compared, never interpreted.
    const uint32_t* words = page_ + kGenerationWord;
    if (__atomic_always_lock_free(sizeof(uint64_t), 0))
        return __atomic_load_n(reinterpret_cast<const uint64_t*>(words), __ATOMIC_RELAXED);
    return loadPair(page_, kGenerationWord);
}

uint64_t StoreLockFile::generation() const noexcept { return loadPair(page_, kGenerationWord); }

bool StoreLockFile::read(State& state) const noexcept {
    if (pageLost()) remapIfRestored();
    const uint32_t before = sequence();
    if ((before & 1u) != 0) return false;
    State read;
    if (!readWords(read) || __atomic_load_n(page_ + kSequenceWord, __ATOMIC_RELAXED) != before) return false;
    state = read;
    return true;
}

bool StoreLockFile::readHeld(State& state) const noexcept {
    if (pageLost()) remapIfRestored();
    return readWords(state);
}

bool StoreLockFile::readWords(State& state) const noexcept {
    if (loadWord(page_, kMagicWord) != kMagic || loadWord(page_, kVersionWord) != kVersion) return false;
    state.generation = loadPair(page_, kGenerationWord);
    state.committedLength = static_cast<int64_t>(loadPair(page_, kLengthWord));
    state.markerNumber = static_cast<int64_t>(loadPair(page_, kMarkerWord));
    state.device = loadPair(page_, kDeviceWord);
    state.inode = loadPair(page_, kInodeWord);
    return true;
}

bool StoreLockFile::holdsWords(const State& state) const noexcept {
    State held;
    return readWords(held) && held.generation == state.generation && held.committedLength == state.committedLength &&
           held.markerNumber == state.markerNumber && held.device == state.device && held.inode == state.inode;
}

void StoreLockFile::beginChange() noexcept {
    const uint32_t sequence = __atomic_load_n(page_ + kSequenceWord, __ATOMIC_RELAXED);
    if ((sequence & 1u) != 0) return;
    markedHere_ = true;
    markedFrom_ = sequence;
    __atomic_store_n(page_ + kSequenceWord, sequence + 1, __ATOMIC_RELAXED);
}

void StoreLockFile::publish(const State& state) noexcept {
    const uint32_t current = __atomic_load_n(page_ + kSequenceWord, __ATOMIC_RELAXED);
    const bool unchanged = markedHere_ && current == markedFrom_ + 1 && holdsWords(state) && !pageLost();
    if (unchanged) {
        // This holder's mark, and nothing changed: the counter goes back, so
        // that no other process looks again (an open that only read).
        markedHere_ = false;
        __atomic_store_n(page_ + kSequenceWord, markedFrom_, __ATOMIC_RELEASE);
    }
    for (int attempt = 0; attempt < 2 && !unchanged; ++attempt) {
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
        markedHere_ = false;
        // Cut short meanwhile: the state went to a page of zeros that only
        // this process sees. The file gets its page back and the state again.
        if (!pageLost()) break;
        restorePage();
    }
    // Change feeds sleep on read events of this file (stores on the page
    // itself make none). One byte read from the page cache wakes them all;
    // the writer neither knows nor waits for any of them. (Also when nothing
    // changed: a feed then finds the page as it was. Whether the state is
    // the one the page held may turn on an inode number the file system
    // reused, and the system calls of a publish do not.)
    uint8_t byte;
    (void)os::fileSystemOps().pread(fd_, &byte, 1, 0);
}

}  // namespace corvane
}  // namespace zemlo
