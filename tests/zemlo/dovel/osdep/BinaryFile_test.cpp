/*
 * Runs a POSIX file wrapper against real files in a temporary directory and checks return values,
 * positions, bytes on disk and thrown errors. System calls are replaced by subclassing
 * FileSystemOps and installing the object through ScopedOps; the overrides record arguments, count
 * calls, or set errno and fail. Tests that need no replacement use the real calls throughout.
 */
#include "zemlo/dovel/osdep/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ScopedOps.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/GetFileSize.h"
#include "zemlo/dovel/osdep/OSException.h"

using namespace zemlo::dovel;
using namespace zemlo::dovel::osdep;

namespace {

// A file that can't be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using corvane_test::ScopedOps;

class BinaryFileTest : public corvane_test::TmpdirTest {
protected:
    // Nothing is put between the two parts, so tmp_.path() has to end in a separator for the file
    // to land inside that directory.
    std::string path(const char* name) const { return tmp_.path() + name; }
    WStr wpath(const char* name) const { return WStr(path(name).c_str()); }
    // A file holding `text`, open for reading and writing.
    void openWith(BinaryFile& file, const char* name, const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the open below. Old content is truncated, which lets a loop reuse one name.
        std::ofstream(path(name), std::ios::binary) << text;
        file.open(wpath(name), BinaryFile::ReadWrite);
    }
};

}  // namespace

TEST_F(BinaryFileTest, ModeBitsMapToOpenFlags) {
    static const struct {
        uint32_t mode;
        int flags;
    } cases[] = {
        {BinaryFile::Read, O_RDONLY},
        {BinaryFile::Write, O_WRONLY},
        {BinaryFile::ReadWrite, O_RDWR},
        {0x1C, O_RDWR | O_TRUNC | O_CREAT},
        {BinaryFile::Write | BinaryFile::Create, O_WRONLY | O_CREAT},
    };
    class FlagOps : public FileSystemOps {
    public:
        int open(const char* p, int f, mode_t m) override {
            flags = f;
            mode = m;
            return FileSystemOps::open(p, f, m);
        }
        int flags = -1;
        mode_t mode = 0;
    } ops;
    ScopedOps installed(&ops);
    // The file has to exist beforehand, because the modes without O_CREAT would otherwise fail
    // with ENOENT.
    std::ofstream(path("f")) << "x";
    for (const auto& c : cases) {
        BinaryFile file;
        file.open(wpath("f"), c.mode);
        // Every open also refuses a symbolic link, never waits (a FIFO) and
        // is close-on-exec.
        EXPECT_EQ(ops.flags, c.flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) << "mode 0x" << std::hex << c.mode;
        EXPECT_EQ(ops.mode, 0666u) << "mode 0x" << std::hex << c.mode;
    }
}

TEST_F(BinaryFileTest, CreatedFileGetsDefaultPermissions) {
    // The umask belongs to the whole process, so it is fixed for the open and then put back. The
    // requested 0666 with the bits of 022 removed gives the 0644 expected below.
    mode_t mask = ::umask(022);
    {
        BinaryFile file;
        file.open(wpath("new"), 0x1C);
    }
    ::umask(mask);
    struct stat info;
    ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(BinaryFileTest, OpenTwiceThrowsAndReopenAfterClose) {
    BinaryFile file;
    file.open(wpath("f"), 0x1C);
    EXPECT_TRUE(file.isOpen());
    try {
        file.open(wpath("f"), BinaryFile::ReadWrite);
        FAIL() << "a second open succeeded";
    } catch (const PosixError& e) {
        EXPECT_NE(e.whatcode(), 0);
    }
    EXPECT_EQ(file.write("ab", 2), 2);  // the first descriptor is still the one in use
    file.close();
    EXPECT_FALSE(file.isOpen());
    // Closing a closed file does nothing harmful and leaves the object ready for another open.
    file.close();
    file.open(wpath("f"), BinaryFile::Read);
    char text[2];
    EXPECT_EQ(file.read(text, 2), 2);
    EXPECT_EQ(std::string(text, 2), "ab");
}

TEST_F(BinaryFileTest, OpenMissingFileThrowsPosixErrorWithPath) {
    BinaryFile file;
    try {
        file.open(wpath("missing"), BinaryFile::ReadWrite);
        FAIL() << "opened a missing file";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(path("missing")), std::string::npos) << e.what();
    }
    EXPECT_FALSE(file.isOpen());
}

TEST_F(BinaryFileTest, ClosedFileReportsFailureWithoutThrowing) {
    BinaryFile file;
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), -1);
    EXPECT_EQ(file.write(&byte, 1), -1);
    EXPECT_EQ(file.readAt(&byte, 1, 0), -1);
    EXPECT_EQ(file.writeAt(&byte, 1, 0), -1);
    EXPECT_EQ(file.seek(0, 0), -1);
    // These three return nothing, so the check is that no exception escapes.
    file.sync();
    file.syncData();
    file.setSize(10);
}

TEST_F(BinaryFileTest, ReadWriteAndSeek) {
    BinaryFile file;
    openWith(file, "f", "");
    EXPECT_EQ(file.write("0123456789", 10), 10);
    EXPECT_EQ(file.seek(2, 0), 2);
    EXPECT_EQ(file.seek(3, 1), 5);
    EXPECT_EQ(file.seek(-1, 2), 9);
    // Origin 3 must be refused by the wrapper itself, since lseek on Linux can take 3 as
    // SEEK_DATA. The position stays at 9, so the read below gets the single byte '9' and the one
    // after it returns 0 for end of file.
    EXPECT_EQ(file.seek(0, 3), -1);
    char text[4] = {};
    EXPECT_EQ(file.read(text, 4), 1);
    EXPECT_EQ(text[0], '9');
    EXPECT_EQ(file.read(text, 4), 0);

    EXPECT_EQ(file.readAt(text, 3, 4), 3);
    EXPECT_EQ(std::string(text, 3), "456");
    EXPECT_EQ(file.writeAt("ab", 2, 1), 2);
    EXPECT_EQ(file.seek(0, 1), 10);  // positional calls leave the position alone
    file.sync();
    file.syncData();
    file.close();
    EXPECT_EQ(corvane_test::hexBytes(contents(path("f"))), "30 61 62 33 34 35 36 37 38 39");
}

TEST_F(BinaryFileTest, SetSizeKeepsThePosition) {
    // The rows grow, shrink and keep the three bytes of "abc". With position 5 and size 1 the
    // position lies past the end before and after, and must still be 5; with size 4 one zero byte
    // is added.
    static const struct {
        int32_t position;
        int32_t size;
        const char* bytes;
    } cases[] = {
        {1, 6, "61 62 63 00 00 00"}, {1, 2, "61 62"}, {3, 3, "61 62 63"}, {5, 1, "61"}, {0, 0, ""},
        {2, 4, "61 62 63 00"},
    };
    for (const auto& c : cases) {
        BinaryFile file;
        openWith(file, "f", "abc");
        ASSERT_EQ(file.seek(c.position, 0), c.position);
        file.setSize(c.size);
        // The position is checked first, because the next seek moves it to the end to learn the
        // size.
        EXPECT_EQ(file.seek(0, 1), c.position) << "size " << c.size;
        EXPECT_EQ(file.seek(0, 2), c.size);
        file.close();
        EXPECT_EQ(corvane_test::hexBytes(contents(path("f"))), c.bytes) << "size " << c.size;
    }
}

TEST_F(BinaryFileTest, FailuresOfSyncAndSetSizeThrow) {
    class FailingOps : public FileSystemOps {
    public:
        int fsync(int) override {
            errno = EIO;
            return -1;
        }
        int fdatasync(int) override {
            errno = EIO;
            return -1;
        }
        int ftruncate(int, off_t) override {
            errno = EROFS;
            return -1;
        }
    } ops;
    BinaryFile file;
    openWith(file, "f", "abcdef");
    // The file is already open at this point, so the wrapper has to look up the current operations
    // at each call and not keep those it was opened with.
    ScopedOps installed(&ops);
    EXPECT_THROW(file.sync(), PosixError);
    EXPECT_THROW(file.syncData(), PosixError);
    ASSERT_EQ(file.seek(4, 0), 4);
    try {
        file.setSize(2);
        FAIL() << "the failed truncation was lost";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), EROFS);
        EXPECT_NE(std::string(e.what()).find(path("f")), std::string::npos) << e.what();
    }
    // The exception must not cost the caller the position: it is still 4, although setSize failed
    // halfway.
    EXPECT_EQ(file.seek(0, 1), 4);
}

TEST_F(BinaryFileTest, CallsGoThroughTheSeam) {
    // Each override counts the call and then, after the comma, returns the real result, so the
    // file behaves as usual.
    class CountingOps : public FileSystemOps {
    public:
        int open(const char* p, int f, mode_t m) override { return ++opens, FileSystemOps::open(p, f, m); }
        int close(int fd) override { return ++closes, FileSystemOps::close(fd); }
        ssize_t write(int fd, const void* b, size_t n) override { return ++writes, FileSystemOps::write(fd, b, n); }
        off_t lseek(int fd, off_t o, int w) override { return ++seeks, FileSystemOps::lseek(fd, o, w); }
        int fsync(int fd) override { return ++fsyncs, FileSystemOps::fsync(fd); }
        int opens = 0, closes = 0, writes = 0, seeks = 0, fsyncs = 0;
    } ops;
    ScopedOps installed(&ops);
    {
        // The inner block ends the file's life while the overrides are still installed, so the
        // destructor's close is counted before the checks run.
        BinaryFile file;
        file.open(wpath("f"), 0x1C);
        file.write("abc", 3);
        file.sync();
        file.setSize(8);  // position, length, seek to 7, write, seek back
    }
    EXPECT_EQ(ops.opens, 1);
    // One write is the text; the other, at offset 7, stretches the 3-byte file to 8 bytes, and the
    // gap between reads as zeros.
    EXPECT_EQ(ops.writes, 2);
    EXPECT_EQ(ops.seeks, 4);
    EXPECT_EQ(ops.fsyncs, 1);
    EXPECT_EQ(ops.closes, 1);  // by the destructor
}

TEST_F(BinaryFileTest, GetFileSize) {
    std::ofstream(path("f"), std::ios::binary) << "12345";
    EXPECT_EQ(GetFileSize(wpath("f")), 5);
    try {
        // A missing file has to raise an exception carrying the path, not come back as a special
        // size that a caller might use as a length.
        GetFileSize(wpath("missing"));
        FAIL() << "sized a missing file";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(path("missing")), std::string::npos) << e.what();
    }
}
