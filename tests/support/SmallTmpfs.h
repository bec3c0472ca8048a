// A small tmpfs mounted for the length of a scope, for the tests of a full
// disk. Mounting needs root (or a mount namespace); a test skips when the
// mount fails:
//
//     SmallTmpfs disk(where, "size=256k");
//     if (!disk.mounted()) GTEST_SKIP() << disk.failure();
//
// Header-only.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace corvane_test {

class SmallTmpfs {
public:
    // Mounts a tmpfs with `options` ("size=256k", "size=1m,nr_inodes=64") on
    // the folder `where`, made when it is missing.
    SmallTmpfs(const std::string& where, const std::string& options)
        : where_(where.empty() || where.back() == '/' ? where : where + "/") {
        ::mkdir(where_.c_str(), 0700);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) failure_ = "cannot mount a tmpfs on " + where_ + ": " + std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed, for the skip message.
    const std::string& failure() const { return failure_; }

    // Fills the file system with the file `name`; true when it is full.
    bool fill(const std::string& name) const {
        const int fd = ::open((where_ + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        const std::vector<char> chunk(4096, 'x');
        int error = 0;
        for (;;) {
            if (::write(fd, chunk.data(), chunk.size()) < 0) {
                error = errno;
                break;
            }
        }
        ::close(fd);
        return error == ENOSPC;
    }

private:
    std::string where_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace corvane_test
