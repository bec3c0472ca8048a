/*
 * Checks TextFile, a buffered reader and writer of lines, against files in a temporary folder.
 * Files are prepared and inspected with standard streams, so that an error in TextFile cannot hide
 * itself, and a FileSystemOps subclass installed through ScopedOps counts or fails the system
 * calls. Lines come back with their ending, and an unterminated last line gets one added; empty
 * text therefore means the end, a closed file or a failed read. A write may succeed into the
 * buffer alone, so its failure can show as late as flush, sync or close.
 */
#include "zemlo/dovel/osdep/TextFile.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ScopedOps.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"

using namespace zemlo::dovel;
using namespace zemlo::dovel::osdep;

namespace {

// Built from the stored length, so a zero byte inside a line would not cut it short.
std::string text(const AStr& s) { return std::string(s.c_str(), s.length()); }

// Read in binary so that "\r\n" arrives unchanged. A file that cannot be opened reads as an empty
// string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using corvane_test::ScopedOps;

class TextFileTest : public corvane_test::TmpdirTest {
protected:
    std::string path(const char* name) const { return tmp_.path() + name; }
    WStr wpath(const char* name) const { return WStr(path(name).c_str()); }
    // Replaces what the file held before. The temporary stream closes at the end of the statement,
    // so the bytes are on disk before the test goes on.
    void create(const char* name, const std::string& bytes) { std::ofstream(path(name), std::ios::binary) << bytes; }
};

}  // namespace

TEST_F(TextFileTest, ReadLine) {
    const std::string longLine(10000, 'x');
    // "\r\n" is kept as it is, and the missing newline at the end is supplied: "a\nb" reads as
    // "a\n" and "b\n". An empty file gives no line at all.
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb", {"a\n", "b\n"}},
        {"a\n", {"a\n"}},
        {"", {}},
        {"\n\n", {"\n", "\n"}},
        {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
        {"no newline", {"no newline\n"}},
        {longLine + "\n" + longLine, {longLine + "\n", longLine + "\n"}},
    };
    for (const auto& c : cases) {
        create("f", c.bytes);
        TextFile file;
        file.open(wpath("f"), TextFile::ModeRead);
        std::vector<std::string> lines;
        // A blank line comes back as "\n", so it does not end the loop.
        for (std::string line = text(file.readLine()); !line.empty(); line = text(file.readLine())) {
            lines.push_back(line);
            // Stops a reader that never reports the end. One surplus line is let through, so that
            // the comparison below can show it.
            ASSERT_LE(lines.size(), c.lines.size() + 1) << c.bytes.substr(0, 20);
        }
        EXPECT_EQ(lines, c.lines) << c.bytes.substr(0, 20);
        EXPECT_EQ(text(file.readLine()), "") << "after the end: " << c.bytes.substr(0, 20);
    }
}

TEST_F(TextFileTest, WriteThenReadBack) {
    TextFile file;
    file.open(wpath("f"), TextFile::ModeWrite);
    // 19 characters plus "\r\n" make 21: the result counts bytes, and line endings are not
    // translated.
    EXPECT_EQ(file.write(AStr("file compare passed\r\n")), 21);
    EXPECT_EQ(file.write(AStr("")), 0);
    const std::string big(9000, 'y');
    EXPECT_EQ(file.write(AStr(big.c_str())), 9000);
    // The check below reads the file through a stream of its own and would miss bytes still in the
    // buffer.
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(contents(path("f")), "file compare passed\r\n" + big);
    EXPECT_EQ(file.close(), 0);
    EXPECT_FALSE(file.isOpen());

    file.open(wpath("f"), TextFile::ModeRead);
    EXPECT_EQ(text(file.readLine()), "file compare passed\r\n");
    // The file ends without a newline; the one compared here is added by readLine.
    EXPECT_EQ(text(file.readLine()), big + "\n");
}

TEST_F(TextFileTest, ModesTruncateAppendAndUpdate) {
    create("f", "one\n");
    {
        // The blocks of this test never call close(), so the contents checks rely on the
        // destructor writing out the buffer.
        TextFile file;
        file.open(wpath("f"), TextFile::ModeAppend);
        file.write(AStr("two\n"));
    }
    EXPECT_EQ(contents(path("f")), "one\ntwo\n");
    {
        TextFile file;
        file.open(wpath("f"), TextFile::ModeAppendUpdate);
        EXPECT_EQ(text(file.readLine()), "one\n");  // reads start at the beginning
        // Reading stopped after four bytes, yet the text must land behind "two\n": in append mode
        // the read position has no say in where a write goes.
        file.write(AStr("three\n"));
    }
    EXPECT_EQ(contents(path("f")), "one\ntwo\nthree\n");
    {
        TextFile file;
        file.open(wpath("f"), TextFile::ModeReadUpdate);
        EXPECT_EQ(text(file.readLine()), "one\n");
        // The reader may have fetched the whole 14 bytes already, but the write has to go to
        // offset 4, where "two\n" starts. It covers offsets 4 to 7, so the next read starts at 8
        // with "three\n".
        file.write(AStr("TWO\n"));  // lands after the bytes handed out
        EXPECT_EQ(text(file.readLine()), "three\n");
    }
    EXPECT_EQ(contents(path("f")), "one\nTWO\nthree\n");
    {
        TextFile file;
        file.open(wpath("f"), TextFile::ModeWriteUpdate);
        file.write(AStr("new\n"));
        // The position is behind the text just written, so nothing is left to read.
        EXPECT_EQ(text(file.readLine()), "");
    }
    EXPECT_EQ(contents(path("f")), "new\n");
    {
        TextFile file;
        // Opening alone has to empty the file.
        file.open(wpath("f"), TextFile::ModeWrite);
    }
    EXPECT_EQ(contents(path("f")), "");
}

TEST_F(TextFileTest, OpenFailures) {
    TextFile file;
    try {
        file.open(wpath("missing"), TextFile::ModeRead);
        FAIL() << "opened a missing file";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(path("missing")), std::string::npos) << e.what();
    }
    // An unknown mode is refused before anything is opened, as the next open on the same object
    // succeeds.
    EXPECT_THROW(file.open(wpath("f"), 6), exception::InvalidArgument);
    file.open(wpath("f"), TextFile::ModeWrite);
    // A second open is refused and leaves the first file open, so its buffered data is not dropped
    // unnoticed.
    EXPECT_THROW(file.open(wpath("f"), TextFile::ModeWrite), PosixError);
    EXPECT_TRUE(file.isOpen());
}

TEST_F(TextFileTest, ClosedFile) {
    TextFile file;
    EXPECT_EQ(file.write(AStr("x")), -1);
    EXPECT_EQ(file.flush(), EOF);
    EXPECT_EQ(text(file.readLine()), "");
    EXPECT_EQ(file.close(), 0);
    // Nothing to check but that it returns: an exception would fail the test.
    file.sync();
}

TEST_F(TextFileTest, WritesAreBufferedThroughTheSeam) {
    class CountingOps : public FileSystemOps {
    public:
        // The comma operator counts first and then returns the result of the real call.
        ssize_t write(int fd, const void* b, size_t n) override { return ++writes, FileSystemOps::write(fd, b, n); }
        ssize_t read(int fd, void* b, size_t n) override { return ++reads, FileSystemOps::read(fd, b, n); }
        int fsync(int fd) override { return ++fsyncs, FileSystemOps::fsync(fd); }
        int writes = 0, reads = 0, fsyncs = 0;
    } ops;
    // Declared between ops and file, so file is destroyed while ops is still installed, and ops
    // outlives both.
    ScopedOps installed(&ops);
    TextFile file;
    file.open(wpath("f"), TextFile::ModeWriteUpdate);
    // 100 lines of 5 bytes are 500 bytes, which must fit the buffer without a system write.
    for (int i = 0; i < 100; ++i) file.write(AStr("line\n"));
    EXPECT_EQ(ops.writes, 0);
    file.sync();
    EXPECT_EQ(ops.writes, 1);
    EXPECT_EQ(ops.fsyncs, 1);
    file.close();
    // sync() emptied the buffer, so close() has nothing more to write.
    EXPECT_EQ(ops.writes, 1);

    file.open(wpath("f"), TextFile::ModeRead);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(text(file.readLine()), "line\n");
    EXPECT_EQ(text(file.readLine()), "");
    EXPECT_EQ(ops.reads, 2);  // one buffer of 500 bytes, then the end
}

TEST_F(TextFileTest, FailuresAreReported) {
    class FailingOps : public FileSystemOps {
    public:
        ssize_t write(int, const void*, size_t) override {
            errno = ENOSPC;
            return -1;
        }
        ssize_t read(int, void*, size_t) override {
            errno = EIO;
            return -1;
        }
    } ops;
    create("r", "a\n");
    TextFile reader, writer;
    reader.open(wpath("r"), TextFile::ModeRead);
    writer.open(wpath("w"), TextFile::ModeWrite);
    ScopedOps installed(&ops);
    // A read error gives the same empty text as the end of the file, without an exception.
    EXPECT_EQ(text(reader.readLine()), "");
    // Accepted in full since it goes no further than the buffer; flush is the first to meet the
    // error.
    EXPECT_EQ(writer.write(AStr("buffered")), 8);
    EXPECT_EQ(writer.flush(), EOF);
    // Too long for the buffer, so the write reaches the system at once and reports the failure
    // itself.
    EXPECT_EQ(writer.write(AStr(std::string(5000, 'z').c_str())), -1);
    EXPECT_EQ(writer.write(AStr("again")), 5);
    try {
        // sync() reports by throwing, with the errno of the write, where flush() returns EOF and
        // close() returns -1.
        writer.sync();
        FAIL() << "the failed write was lost";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOSPC);
    }
    writer.write(AStr("last"));
    EXPECT_EQ(writer.close(), -1);
}
