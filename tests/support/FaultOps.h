// FaultOps: a file-system seam that counts the calls of each kind and can
// fail one of them. Given a kind and a call number n, the n-th call of that
// kind fails exactly once with a chosen errno and every other call goes
// through to the operating system, so the code under test carries on after
// the fault as a process does after a single failing system call. Without a
// fault it only counts, which sizes a table of faults over an operation.
//
// A failing call does nothing and returns -1 (openDir and readDir: null),
// except close and closeDir, which release the descriptor first as Linux
// does when they report an error. A failing readDir leaves errno set, which
// is how a listing tells an error from its end.
//
// The object installs itself for its lifetime and puts back what was
// installed before. Counters are atomic, so threads may use files while it is
// installed; installing and removing it follow setFileSystemOps()'s rules.
#pragma once

#include <atomic>
#include <string>

#include "zemlo/dovel/osdep/FileSystemOps.h"

namespace corvane_test {

class FaultOps : public zemlo::dovel::osdep::FileSystemOps {
public:
    // The kinds of calls; each kind has one counter.
    enum Kind {
        kOpen,
        kClose,
        kRead,      // read and pread
        kWrite,     // write and pwrite
        kSeek,      // lseek
        kSync,      // fsync and fdatasync
        kTruncate,  // ftruncate
        kFstat,
        kStat,
        kLstat,  // the folder entry itself, a symbolic link not followed
        kRename,
        kUnlink,
        kMkdir,
        kRmdir,
        kOpenDir,
        kReadDir,
        kCloseDir,
    };
    static constexpr int kKinds = kCloseDir + 1;

    // "open", "read", ...: the kind's name for messages.
    static const char* name(Kind kind);
    // The errno a fault of `kind` fails with unless one is chosen: EMFILE for
    // kOpenDir (a listing fails when descriptors or memory run out), EIO
    // otherwise.
    static int defaultError(Kind kind);

    // Counts every call and fails none.
    FaultOps();
    // Fails the `callNumber`-th call (from 1) of `kind` with `error`.
    FaultOps(Kind kind, int callNumber, int error);
    ~FaultOps() override;

    // Calls of `kind` so far, the failed one included.
    int calls(Kind kind) const { return counts_[kind].load(); }
    int totalCalls() const;
    // Whether the fault has happened, and then the call it failed with its
    // paths, e.g. "rename /s/registry.bin.1 /s/registry.bin".
    bool fired() const { return fired_.load(); }
    std::string failedCall() const;

    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, size_t count) override;
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override;
    ssize_t write(int fd, const void* buffer, size_t count) override;
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;
    off_t lseek(int fd, off_t offset, int whence) override;
    int fsync(int fd) override;
    int fdatasync(int fd) override;
    int ftruncate(int fd, off_t length) override;
    int fstat(int fd, struct stat* info) override;
    int stat(const char* path, struct stat* info) override;
    int lstat(const char* path, struct stat* info) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int mkdir(const char* path, mode_t mode) override;
    int rmdir(const char* path) override;
    DirHandle openDir(const char* path) override;
    const char* readDir(DirHandle dir) override;
    int closeDir(DirHandle dir) override;

private:
    // Counts a call of `kind`; true when it is the one to fail.
    bool failsNow(Kind kind);
    // Records the failed call `what` on `target`, sets errno; returns -1.
    int fail(const char* what, const std::string& target);

    const int kind_;  // -1: no fault
    const int callNumber_;
    const int error_;
    std::atomic<int> counts_[kKinds] = {};
    std::atomic<bool> fired_{false};
    std::string failedCall_;  // written once, by the failing call
    zemlo::dovel::osdep::FileSystemOps* previous_;
};

}  // namespace corvane_test
