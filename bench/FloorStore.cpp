#include "FloorStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "BenchSupport.h"

namespace bench {

FloorStore::FloorStore(const std::string& folder) : folder_(folder) {
    fd_ = ::open((folder_ + "registry.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    check(fd_ >= 0, "open registry.bin");
}

FloorStore::~FloorStore() { ::close(fd_); }

size_t FloorStore::recordSize(const std::vector<size_t>& blockLengths) {
    // Two position fields, the blocks with their length fields, the directory
    // (previous position, counts, one entry per put, its position again) and
    // the trailer (digest, record start, end mark).
    size_t size = 16 + 24 + 56;
    for (size_t length : blockLengths) size += 8 + length + 40;
    return size;
}

void FloorStore::commit(const uint8_t* record, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, record + done, size - done, static_cast<off_t>(length_ + done));
        check(n > 0, "pwrite registry.bin");
        done += static_cast<size_t>(n);
    }
    check(::fsync(fd_) == 0, "fsync registry.bin");
    length_ += static_cast<int64_t>(size);

    const std::string temporary = folder_ + "pendingCommitmark";
    const int marker = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    check(marker >= 0, "open marker");
    const std::string text = std::to_string(length_);
    const bool written = ::write(marker, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool synced = written && ::fsync(marker) == 0;
    ::close(marker);
    check(synced, "write marker");
    const std::string next = folder_ + "commitmark." + std::to_string(marker_ + 1);
    check(::rename(temporary.c_str(), next.c_str()) == 0, "rename marker");
    syncFolder(folder_);
    if (marker_ > 0) ::unlink((folder_ + "commitmark." + std::to_string(marker_)).c_str());
    ++marker_;
}

}  // namespace bench
