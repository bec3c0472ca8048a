// StoreLockFile: the store folder's lock file "registryLock", through which
// the processes that share a store folder take turns and learn of each
// other's commits.
//
// The writer lock is an open-file-description lock on the file's first byte
// (fcntl F_OFD_SETLK/F_OFD_SETLKW): it excludes other processes, and the
// kernel releases it when its holder dies. Inside one process it is counted:
// the first acquire() takes it, the last release() gives it back, so the
// stores and managers of one process on one folder share it (they exclude
// each other by the process's own locks).
//
// The file's first page, mapped shared, is a hint of the folder's state: the
// commit generation, the committed length, the marker number and the
// identity of "registry.bin", published by the committing process after its
// commit point under a sequence counter (odd while being written). Readers
// compare the counter and the generation to tell whether anything changed;
// what they then read is checked against the files, so a page left torn or
// stale by a crashed process can mislead nobody. Fields are native-endian
// 32-bit words, read and written atomically (64-bit values as two words), so
// the page works across processes on every host.
//
// The file belongs to the store. It is created like the store's other files
// (mode 0666 less the umask) and never through a symbolic link; a process
// without write access to it maps the page read-only and never takes the
// writer lock (it reads, and opens a folder that needs no repair). Hostile
// changes are survived:
// - removed or replaced: the holder of the writer lock checks, each time it
//   takes it, that its descriptor is still the folder's "registryLock", and
//   otherwise opens the file the folder now has and locks that one;
// - cut short (truncated): a load or store on the lost page would raise
//   SIGBUS. A process-wide handler puts a page of zeros in its place (a page
//   that holds no state: every reader then checks the files) and passes
//   every other fault on to the handler installed before it. The next holder
//   of the writer lock gives the file its page back, and every process maps
//   it again at its next look;
// - a child of fork() gets its own open file description (and mapping) of
//   the file at once, so that it never keeps the parent's writer lock alive;
//   every descriptor is close-on-exec.
//
// Ownership: one object per folder and process, shared by the stores of
// that process (see SingleFileBucketStore's folder table).
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zemlo {
namespace corvane {

class StoreLockFile {
public:
    // The folder entry's name; it matches no other name of the store folder,
    // and has no "." so that no listing of "*.*" takes it.
    static constexpr const char* kFileName = "registryLock";

    // What a committing process leaves in the shared page.
    struct State {
        uint64_t generation = 0;   // commits made since the page was made
        int64_t committedLength = 0;
        int64_t markerNumber = 0;
        uint64_t device = 0;  // of "registry.bin"
        uint64_t inode = 0;
    };

    // Opens (creating it with mode 0666 less the umask) the lock file at
    // `path`, read-only when it may not be written, and maps its page.
    // Throws PosixError, also when `path` is a symbolic link (ELOOP) or not a
    // regular file (EINVAL).
    explicit StoreLockFile(const std::string& path);
    ~StoreLockFile();
    StoreLockFile(const StoreLockFile&) = delete;
    StoreLockFile& operator=(const StoreLockFile&) = delete;

    // Whether this process may write the file (and so take the writer lock).
    bool writable() const noexcept { return writable_.load(std::memory_order_relaxed); }

    // Takes the writer lock for this process, waiting for another process
    // to release it when `wait`. False when `wait` is false and it is held
    // elsewhere (or by this process while another thread waits for it), or
    // when the file may not be written. Throws PosixError when the system
    // fails, or when `wait` is true and the file may not be written (EACCES).
    bool acquire(bool wait);
    // Gives back one acquire(). Requires: one is held.
    void release() noexcept;
    // Whether this process holds the writer lock now: false in a child of
    // fork() whose parent held it, as the lock stays the parent's.
    bool heldHere() noexcept;
    // Whether another process holds the writer lock now. Throws PosixError.
    bool heldElsewhere();
    // Whether the folder's "registryLock" is still the file this object has
    // open (one lstat). False when it was removed or replaced; throws
    // PosixError when the lstat fails for another reason (a file that could
    // not be looked at is neither there nor gone).
    bool stillInFolder() const;

    // The sequence counter of the page: it changes with every publish().
    // One atomic load.
    uint32_t sequence() const noexcept;
    // The generation's words as the page holds them, for comparison with an
    // earlier look (one load on hosts with atomic 64-bit loads, else two).
    // With sequence() it tells a page that moved on from one whose 32-bit
    // counter merely came round again.
    uint64_t generationStamp() const noexcept;
    // The generation the page holds now, unchecked against the counter.
    uint64_t generation() const noexcept;
    // The state last published; false when the page holds none or was being
    // written (or torn by a crash, or cut off with its file).
    bool read(State& state) const noexcept;
    // The state last published, also when the page is marked as being
    // changed: for the holder of the writer lock, whose predecessor may have
    // died mid-change. False when the page holds none.
    bool readHeld(State& state) const noexcept;
    // Marks the page as being changed: read() fails until the next publish(),
    // also when the holder dies first. Requires: the writer lock held.
    void beginChange() noexcept;
    // Publishes `state`, then reads one byte of the file, which wakes the
    // processes watching it for reads (change feeds). When the page was
    // marked by this holder and `state` is what it already holds, the
    // counter goes back to its value before the mark instead: nothing
    // changed, and no other process needs to look again. Requires: the
    // writer lock held.
    void publish(const State& state) noexcept;

private:
    struct OpenedFile {
        int fd;
        bool writable;
    };
    // Opens the file at path_: read-write (created when missing, if
    // `create`), else read-only. Throws PosixError.
    OpenedFile openFile(bool create = true) const;
    // Maps the page of `file` at page_ (a new mapping when page_ is null).
    // A file shorter than the page is lengthened when writable, else a page
    // of zeros stands in until it has its page again (then false). Throws
    // PosixError.
    bool mapPage(const OpenedFile& file);
    // Makes `file` this object's file: maps it, closes the one before (and
    // with it any lock on it). Throws PosixError; the old file then stays.
    void adopt(const OpenedFile& file);
    // After fork(), gives the child a descriptor of its own. Requires:
    // acquiring_ held. Throws PosixError.
    void ownDescriptor();
    // Takes the file lock on fd_; false when it is held elsewhere and not
    // `wait`. Throws PosixError.
    bool lockDescriptor(bool wait);
    void unlockFile() noexcept;
    // With the writer lock held: gives a file that was cut short its page
    // again, and maps it again when the page was lost.
    void restorePage() noexcept;
    // On a page just given back (zeros): starts its counter at an even
    // value of its own, unless a writer has moved it already.
    void seedSequence() noexcept;
    // Without the lock: maps the file again when the page was lost and the
    // file has its page again (a reader writes nothing).
    void remapIfRestored() const noexcept;
    bool pageLost() const noexcept;
    // The page's fields as they are now, unchecked against the counter.
    bool readWords(State& state) const noexcept;
    bool holdsWords(const State& state) const noexcept;
    // In the child of fork(): a description and mapping of its own, the
    // parent's lock not held.
    void detachAfterFork() noexcept;
    static void detachAllAfterFork() noexcept;
    void enlist() noexcept;
    void delist() noexcept;

    std::string path_;
    pid_t process_;  // whose descriptor fd_ is
    int fd_ = -1;
    std::atomic<bool> writable_{false};
    uint64_t device_ = 0;  // of fd_
    uint64_t inode_ = 0;
    uint32_t* page_ = nullptr;
    int slot_ = -1;  // in the table of pages the fault handler knows
    std::mutex acquiring_;  // held while the file lock is taken or given back
    // Held while fd_ or the mapping change (briefly, never while waiting).
    mutable std::mutex remapping_;
    uint32_t holds_ = 0;    // under acquiring_
    // Under acquiring_: the folder's file replaced the one before since the
    // lock was last taken.
    bool switchedFile_ = false;
    // The counter before this holder's mark, while the mark is its own.
    bool markedHere_ = false;
    uint32_t markedFrom_ = 0;
    // The objects alive in the process, for the fork handler.
    StoreLockFile* next_ = nullptr;
    StoreLockFile* previous_ = nullptr;
};

}  // namespace corvane
}  // namespace zemlo
