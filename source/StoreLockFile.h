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
// compare one counter to tell whether anything changed; what they then read
// is checked against the files, so a page left torn or stale by a crashed
// process can mislead nobody. Fields are native-endian 32-bit words, read
// and written atomically (64-bit values as two words), so the page works
// across processes on every host.
//
// Ownership: one object per folder and process, shared by the stores of
// that process (see SingleFileBucketStore's folder table).
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <sys/types.h>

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

    // Opens (creating it with mode 0600) the lock file at `path` and maps its
    // page. Throws PosixError.
    explicit StoreLockFile(const std::string& path);
    ~StoreLockFile();
    StoreLockFile(const StoreLockFile&) = delete;
    StoreLockFile& operator=(const StoreLockFile&) = delete;

    // Takes the writer lock for this process, waiting for another process
    // to release it when `wait`. False when `wait` is false and it is held
    // elsewhere (or by this process while another thread waits for it).
    // Throws PosixError when the system fails.
    bool acquire(bool wait);
    // Gives back one acquire(). Requires: one is held.
    void release() noexcept;
    // Whether another process holds the writer lock now. Throws PosixError.
    bool heldElsewhere();

    // The sequence counter of the page: it changes with every publish().
    // One atomic load.
    uint32_t sequence() const noexcept;
    // The state last published; false when the page holds none or was being
    // written (or torn by a crash).
    bool read(State& state) const noexcept;
    // The state last published, also when the page is marked as being
    // changed: for the holder of the writer lock, whose predecessor may have
    // died mid-change. False when the page holds none.
    bool readHeld(State& state) const noexcept;
    // Marks the page as being changed: read() fails until the next publish(),
    // also when the holder dies first. Requires: the writer lock held.
    void beginChange() noexcept;
    // Publishes `state`, then reads one byte of the file, which wakes the
    // processes watching it for reads (change feeds). Requires: the writer
    // lock held.
    void publish(const State& state) noexcept;

private:
    // After fork(), gives the child a descriptor of its own. Requires:
    // acquiring_ held. Throws PosixError.
    void ownDescriptor();
    void unlockFile() noexcept;
    // The page's fields as they are now, unchecked against the counter.
    bool readWords(State& state) const noexcept;

    std::string path_;
    pid_t process_;  // whose descriptor fd_ is
    int fd_ = -1;
    uint32_t* page_ = nullptr;
    std::mutex acquiring_;  // held while the file lock is taken or given back
    uint32_t holds_ = 0;    // under acquiring_
};

}  // namespace corvane
}  // namespace zemlo
