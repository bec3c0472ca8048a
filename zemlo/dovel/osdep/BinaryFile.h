// BinaryFile: a file reached through an operating-system file descriptor.
//
// The object owns the descriptor it opened and closes it in close() or in the
// destructor; it is not copyable. Sizes and offsets are signed 32-bit byte
// counts. read(), write() and seek() report failure in their result and never
// throw; open(), sync() and setSize() throw PosixError. All system calls go
// through fileSystemOps(). One object must not be used by several threads at
// once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "zemlo/dovel/StringFwd.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class BinaryFile {
public:
    // Open mode bits; each set bit adds one open flag.
    enum Mode : uint32_t {
        Read = 0x01,       // read-only
        Write = 0x02,      // write-only
        ReadWrite = 0x04,  // read-write
        Truncate = 0x08,   // cut the file to length 0
        Create = 0x10,     // create the file when missing (permissions 0666, less the umask)
        // With ReadWrite: read-only when the system denies writing (EACCES,
        // EROFS), for a reader without write access.
        ReadOnlyWhenDenied = 0x20,
    };

    BinaryFile() noexcept = default;
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // Opens `path` with the flags of `mode` (bits of Mode), never through a
    // symbolic link (ELOOP) and without waiting, and only a regular file
    // (anything else, a FIFO say, is closed again: EINVAL). The descriptor
    // is close-on-exec. Throws PosixError when a file is already open (EBUSY)
    // or the system refuses; the object then stays as it was.
    void open(const WStr& path, uint32_t mode);
    // Closes the file when one is open; the object is then closed either way.
    void close() noexcept;
    bool isOpen() const noexcept { return fd_ != -1; }
    // The errno (EACCES, EROFS) for which a ReadOnlyWhenDenied open made the
    // file read-only; 0 when it is open as asked, or closed.
    int writeDenied() const noexcept { return writeDenied_; }
    // Exchanges the files (open or not) of this object and `other`.
    void swap(BinaryFile& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(writeDenied_, other.writeDenied_);
        path_.swap(other.path_);
    }

    // Bytes read (0 at the end of the file), or -1 on failure or when closed.
    int32_t read(void* buffer, int32_t count);
    // Bytes written, or -1 on failure or when closed.
    int32_t write(const void* buffer, int32_t count);
    // As read()/write(), at `offset` from the start, leaving the position alone.
    int32_t readAt(void* buffer, int32_t count, int32_t offset);
    int32_t writeAt(const void* buffer, int32_t count, int32_t offset);
    // Moves the position by `offset` from the start (origin 0), the current
    // position (1) or the end (2). Returns the new position, or -1 on failure,
    // when closed, or when the position does not fit 32 bits.
    int32_t seek(int32_t offset, int32_t origin);

    // Flushes the file's data and metadata to the medium. Nothing when closed;
    // throws PosixError when the system reports failure.
    void sync();
    // As sync(), but only the data and the metadata needed to read it back.
    void syncData();

    // Makes the file `size` bytes long: new bytes are zero, the position is
    // unchanged. Nothing when closed; throws PosixError on failure.
    void setSize(int32_t size);

    // The device and inode of the open file, which a rename does not change:
    // the file this object reads, whatever name it has now. False when closed
    // or when the system refuses.
    bool identity(uint64_t& device, uint64_t& inode) const noexcept;
    // The path of the last successful open, for messages.
    const std::string& path() const noexcept { return path_; }

private:
    [[noreturn]] void fail(const char* operation, int err) const;

    int32_t fd_ = -1;
    int writeDenied_ = 0;
    std::string path_;  // for messages only
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
