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
    // The physical limit of a durable commit: one append and one fdatasync.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, record + done, size - done, static_cast<off_t>(length_ + done));
        check(n > 0, "pwrite registry.bin");
        done += static_cast<size_t>(n);
    }
    check(::fdatasync(fd_) == 0, "fdatasync registry.bin");
    length_ += static_cast<int64_t>(size);
}

}  // namespace bench
