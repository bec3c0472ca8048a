// TextFile: a buffered text file for writing and reading whole lines.
//
// The object owns its descriptor and a 4096-byte buffer while a file is open
// and releases both in close() or in the destructor; it is not copyable.
// Writes collect in the buffer until it is full or flush(), sync() or close()
// is called; reads fill it from the file. Text is narrow (bytes) and passes
// unchanged. All system calls go through fileSystemOps(). One object must not
// be used by several threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "zemlo/dovel/StringFwd.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class TextFile {
public:
    // Open modes, with the stdio mode each stands for.
    enum OpenMode : uint32_t {
        ModeRead = 0,          // "r": read an existing file
        ModeReadUpdate = 1,    // "r+": read and write an existing file
        ModeWrite = 2,         // "w": create or empty, then write
        ModeWriteUpdate = 3,   // "w+": create or empty, then read and write
        ModeAppend = 4,        // "a": create when missing, write at the end
        ModeAppendUpdate = 5,  // "a+": as "a", and read from the start
    };

    TextFile() noexcept = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens `path` in the mode `modeIndex` (an OpenMode); created files get
    // permissions 0666 less the umask. Throws InvalidArgument for an unknown
    // mode, PosixError when a file is already open (EBUSY) or the system
    // refuses; the object then stays as it was.
    void open(const WStr& path, uint32_t modeIndex);
    // Writes what is buffered and closes the file. Returns 0, or -1 when the
    // final write or the close failed; the object is closed either way.
    int close() noexcept;
    bool isOpen() const noexcept { return fd_ != -1; }

    // Appends the bytes of `text`. Returns its length when every byte was
    // taken (buffered or written), -1 otherwise or when closed.
    int32_t write(const AStr& text);
    // Writes what is buffered. Returns 0, or -1 (EOF) on failure or when closed.
    int flush();
    // flush(), then flushes the file to the medium. Nothing when closed;
    // throws PosixError on failure.
    void sync();

    // The next line with its "\n"; a last line without one gets one added. An
    // empty result means no line is left (end of file, a read error, or no
    // file open).
    AStr readLine();

private:
    bool writeAll(const char* data, uint32_t count);
    bool flushPending();
    void dropReadAhead();
    void release() noexcept;

    int32_t fd_ = -1;
    char* buffer_ = nullptr;
    uint32_t readPos_ = 0;  // next unread byte of the buffer
    uint32_t readEnd_ = 0;  // end of the bytes read ahead
    uint32_t pending_ = 0;  // bytes written to the buffer, not yet to the file
    bool atEnd_ = false;    // a read has hit the end of the file
    std::string path_;      // for messages only
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
