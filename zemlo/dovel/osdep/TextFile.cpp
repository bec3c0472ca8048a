/*
 * Moves text between a file and one memory block that serves both directions. readLine() writes
 * out pending bytes before it fills the block, and write() gives up unread bytes before it adds to
 * it, so the block holds either read-ahead or pending output, not both. flush(), sync() and
 * close() push pending output through flushPending(), which leaves short and interrupted writes to
 * writeAll().
 */
#include "zemlo/dovel/osdep/TextFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

const uint32_t k_BufferSize = 4096;
const mode_t k_FileMode = 0666;

// Open flags of "r", "r+", "w", "w+", "a", "a+".
const int k_ModeFlags[] = {
    O_RDONLY,
    O_RDWR,
    O_WRONLY | O_CREAT | O_TRUNC,
    O_RDWR | O_CREAT | O_TRUNC,
    O_WRONLY | O_CREAT | O_APPEND,
    O_RDWR | O_CREAT | O_APPEND,
};

}  // namespace

TextFile::~TextFile() { close(); }

void TextFile::open(const WStr& path, uint32_t modeIndex) {
    AStr narrow(path);
    std::string name(narrow.c_str(), narrow.length());
    if (modeIndex >= sizeof k_ModeFlags / sizeof k_ModeFlags[0])
        throw exception::InvalidArgument(__LINE__, "zemlo/dovel/osdep/TextFile");
    if (fd_ != -1) throwPosixError("open " + name + " (a file is already open)", EBUSY);

    // The buffer is obtained before the descriptor, so a failure here leaves no file open. The
    // members are set only after the last step that can throw.
    char* buffer = static_cast<char*>(dllAlloc(k_BufferSize));
    int fd = fileSystemOps().open(name.c_str(), k_ModeFlags[modeIndex], k_FileMode);
    if (fd == -1) {
        // Saved first because dllFree() may change errno.
        int err = errno;
        dllFree(buffer);
        throwPosixError("open " + name, err);
    }
    fd_ = fd;
    buffer_ = buffer;
    path_ = std::move(name);
}

int TextFile::close() noexcept {
    if (fd_ == -1) return 0;
    // Must run while fd_ is still valid. A failure is remembered, but the descriptor is closed and
    // the buffer freed all the same.
    int result = flushPending() ? 0 : -1;
    if (fileSystemOps().close(fd_) != 0) result = -1;
    release();
    return result;
}

void TextFile::release() noexcept {
    dllFree(buffer_);
    buffer_ = nullptr;
    fd_ = -1;
    readPos_ = readEnd_ = pending_ = 0;
    atEnd_ = false;
}

int32_t TextFile::write(const AStr& text) {
    if (fd_ == -1) return -1;
    dropReadAhead();
    uint32_t count = text.length();
    // pending_ is at most 4096, so the subtraction cannot wrap. With 4000 bytes pending, a text of
    // 200 exceeds the 96 free: the 4000 are written out and the 200 start an empty buffer. A text
    // of 5000 would instead go straight to the file.
    if (count > k_BufferSize - pending_) {
        if (!flushPending()) return -1;
        if (count >= k_BufferSize) return writeAll(text.c_str(), count) ? static_cast<int32_t>(count) : -1;
    }
    std::memcpy(buffer_ + pending_, text.c_str(), count);
    pending_ += count;
    return static_cast<int32_t>(count);
}

int TextFile::flush() {
    if (fd_ == -1) return EOF;
    return flushPending() ? 0 : EOF;
}

void TextFile::sync() {
    if (fd_ == -1) return;
    if (!flushPending()) throwPosixError("write " + path_, errno);
    if (fileSystemOps().fsync(fd_) != 0) throwPosixError("fsync " + path_, errno);
}

AStr TextFile::readLine() {
    if (fd_ == -1 || !flushPending()) return AStr();
    std::string line;
    for (;;) {
        if (readPos_ == readEnd_) {
            if (atEnd_) break;
            ssize_t got;
            do {
                got = fileSystemOps().read(fd_, buffer_, k_BufferSize);
            } while (got < 0 && errno == EINTR);
            // A read error also drops the part of the line gathered so far.
            if (got < 0) return AStr();
            readPos_ = 0;
            readEnd_ = static_cast<uint32_t>(got);
            if (got == 0) {
                // Stays set, so later calls do not read again until a write or close() clears it.
                atEnd_ = true;
                break;
            }
        }
        const char* start = buffer_ + readPos_;
        const void* newline = std::memchr(start, '\n', readEnd_ - readPos_);
        if (newline) {
            uint32_t take = static_cast<uint32_t>(static_cast<const char*>(newline) - start) + 1;
            line.append(start, take);
            readPos_ += take;
            return AStr(line.data(), static_cast<uint32_t>(line.size()));
        }
        // No newline in the rest of the block: keep it and refill, so a line may be longer than
        // the buffer.
        line.append(start, readEnd_ - readPos_);
        readPos_ = readEnd_;
    }
    // End of file: nothing read means no line is left; an unterminated last
    // line is completed.
    if (line.empty()) return AStr();
    line += '\n';
    return AStr(line.data(), static_cast<uint32_t>(line.size()));
}

bool TextFile::writeAll(const char* data, uint32_t count) {
    while (count > 0) {
        ssize_t done = fileSystemOps().write(fd_, data, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this test a write that takes nothing would repeat forever. errno is set because
        // sync() reports it.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        data += done;
        count -= static_cast<uint32_t>(done);
    }
    return true;
}

// Writes the buffered bytes; on failure they are dropped so that a later
// flush does not write them twice.
bool TextFile::flushPending() {
    if (pending_ == 0) return true;
    uint32_t count = pending_;
    pending_ = 0;
    return writeAll(buffer_, count);
}

// Before a write after reads: moves the file position back to the first byte
// not yet handed out, as a stdio stream does.
void TextFile::dropReadAhead() {
    // With 4096 bytes read and 100 handed out, the position moves back by 3996.
    if (readEnd_ > readPos_) fileSystemOps().lseek(fd_, -static_cast<off_t>(readEnd_ - readPos_), SEEK_CUR);
    readPos_ = readEnd_ = 0;
    atEnd_ = false;
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
