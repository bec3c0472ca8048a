/*
 * Checks the path functions: the ones that work on text alone through tables, the others against a
 * temporary folder. Results on disk are mostly verified with direct system calls and streams, so a
 * wrong answer from one path function cannot confirm another. Where calls must be recorded, or a
 * failure cannot easily be brought about on disk, a FileSystemOps subclass is installed through
 * ScopedOps for one scope. Operations that insist on a full path throw InvalidArgument for a
 * relative one. System failures arrive as PosixError with the errno, except that creating folders
 * has exceptions of its own.
 */
#include "zemlo/dovel/osdep/path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/ScopedOps.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"

using namespace zemlo::dovel;
using namespace zemlo::dovel::osdep;

namespace {

std::string narrow(const WStr& s) {
    AStr a(s);
    return std::string(a.c_str(), a.length());
}

WStr wide(const std::string& s) { return WStr(s.c_str()); }

// Leaves one byte in the file and closes it within the statement, so the file is there for the
// next call.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

bool isDir(const std::string& path) {
    struct stat info;
    // Calls the system directly and so bypasses an installed FileSystemOps: these helpers are
    // neither counted nor made to fail. A missing path simply answers false.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> sorted(const Vector<WStr>& list) {
    std::vector<std::string> out;
    for (const WStr& s : list) out.push_back(narrow(s));
    // A folder is listed in no fixed order. Sorting goes by byte value, which puts "COMMITMARK.2"
    // before "commitmark.1" in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
}

using corvane_test::ScopedOps;

// Records the stat and mkdir calls, in order.
class RecordingOps : public FileSystemOps {
public:
    int stat(const char* path, struct stat* info) override {
        // Noted before the real call, so a call that fails is recorded too.
        calls.push_back("stat " + std::string(path));
        return FileSystemOps::stat(path, info);
    }
    int mkdir(const char* path, mode_t mode) override {
        calls.push_back("mkdir " + std::string(path));
        return FileSystemOps::mkdir(path, mode);
    }
    std::vector<std::string> calls;
};

class PathTest : public corvane_test::TmpdirTest {
protected:
    std::string dir() const { return tmp_.path(); }  // ends with "/"
};

}  // namespace

TEST(Path, IsAbsolutePath) {
    // A path is absolute when it starts with "/" or when its first colon is followed by "/". That
    // is why "host:/dir" counts and "a:b:/c" does not: there the first colon is followed by "b".
    static const struct {
        const char* path;
        bool absolute;
    } cases[] = {
        {"/c/tmp", true}, {"/", true},         {"host:/dir", true}, {":/", true},      {"relative", false},
        {"", false},      {"host:dir", false}, {"host:", false},    {"a:b:/c", false}, {"c/tmp/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAbsolutePath(WStr(c.path)), c.absolute) << c.path;
        EXPECT_EQ(isAbsolutePath(AStr(c.path)), c.absolute) << c.path;
    }
}

TEST(Path, CombinePath) {
    // An absolute name wins and the folder is dropped, also in the "host:/y" form. Otherwise the
    // two are joined with exactly one slash. An empty folder adds no slash, which would turn a
    // relative name into an absolute one; an empty name leaves the folder with its slash.
    static const struct {
        const char* folder;
        const char* name;
        const char* combined;
    } cases[] = {
        {"/c/tmp", "x", "/c/tmp/x"},
        {"/c/tmp/", "x", "/c/tmp/x"},
        {"/c/tmp/", "/d/y", "/d/y"},
        {"/c/tmp", "host:/y", "host:/y"},
        {"", "x", "x"},
        {"/c/tmp", "", "/c/tmp/"},
        {"rel", "x/y", "rel/x/y"},
        {"/c/tmp/", "Corvane/", "/c/tmp/Corvane/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(combinePath(WStr(c.folder), WStr(c.name))), c.combined) << c.folder << " + " << c.name;
        AStr a = combinePath(AStr(c.folder), AStr(c.name));
        EXPECT_EQ(std::string(a.c_str(), a.length()), c.combined) << c.folder << " + " << c.name;
    }
}

TEST(Path, GetFileNamePart) {
    // The name is what follows the last slash, so a path that ends in one has an empty name.
    static const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/c/store/registry.bin", "registry.bin"},
        {"registry.bin", "registry.bin"},
        {"/c/store/", ""},
        {"/", ""},
        {"", ""},
        {"a/b", "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(narrow(getFileNamePart(WStr(c.path))), c.name) << c.path;
}

// The answer is fixed and does not depend on the disk below; moveFile and fileNameMatches ignore
// case to match.
TEST(Path, FileSystemIsTreatedAsCaseInsensitive) { EXPECT_FALSE(isFileSystemCaseSensitive()); }

TEST_F(PathTest, FileAndDirectoryExists) {
    touch(dir() + "file");
    ::mkdir((dir() + "folder").c_str(), 0777);

    EXPECT_TRUE(fileExists(wide(dir() + "file")));
    EXPECT_FALSE(fileExists(wide(dir() + "folder")));
    EXPECT_FALSE(fileExists(wide(dir() + "missing")));
    EXPECT_TRUE(directoryExists(wide(dir() + "folder")));
    EXPECT_TRUE(directoryExists(wide(dir() + "folder/")));
    EXPECT_FALSE(directoryExists(wide(dir() + "file")));
    EXPECT_FALSE(directoryExists(wide(dir() + "missing")));

    // The two differ for a relative path: fileExists throws, while directoryExists answers false
    // even for ".", which does exist.
    EXPECT_THROW(fileExists(WStr("relative.txt")), exception::InvalidArgument);
    EXPECT_FALSE(directoryExists(WStr("relative")));
    EXPECT_FALSE(directoryExists(WStr(".")));
}

TEST_F(PathTest, DeleteFile) {
    touch(dir() + "file");
    deleteFile(wide(dir() + "file"));
    EXPECT_FALSE(isFile(dir() + "file"));

    EXPECT_THROW(deleteFile(WStr("relative.txt")), exception::InvalidArgument);
    try {
        // The file is gone by now, so the second call meets ENOENT; the message has to name the
        // path.
        deleteFile(wide(dir() + "file"));
        FAIL() << "deleting a missing file succeeded";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(dir() + "file"), std::string::npos) << e.what();
    }
}

TEST_F(PathTest, MoveFile) {
    // The different contents show which of the two files is left after the move.
    std::ofstream(dir() + "from") << "new";
    std::ofstream(dir() + "to") << "old";
    moveFile(wide(dir() + "from"), wide(dir() + "to"));
    EXPECT_FALSE(isFile(dir() + "from"));
    std::ifstream in(dir() + "to");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");

    // Here the target does not exist yet, so there is nothing to replace.
    moveFile(wide(dir() + "to"), wide(dir() + "fresh"));
    EXPECT_TRUE(isFile(dir() + "fresh"));
    EXPECT_FALSE(isFile(dir() + "to"));
}

TEST_F(PathTest, MoveFileOntoNameEqualIgnoringCaseDoesNothing) {
    touch(dir() + "File");
    // A move removes an existing target before it renames. On a disk that ignores case that target
    // would be the source itself, and the file would be lost. The checks below need a test folder
    // on a disk that tells case apart.
    moveFile(wide(dir() + "File"), wide(dir() + "FILE"));
    EXPECT_TRUE(isFile(dir() + "File"));
    EXPECT_FALSE(isFile(dir() + "FILE"));
}

TEST_F(PathTest, MoveFileFailures) {
    // Both ends are checked, and a relative one is refused whichever side it is on.
    EXPECT_THROW(moveFile(WStr("rel"), wide(dir() + "x")), exception::InvalidArgument);
    EXPECT_THROW(moveFile(wide(dir() + "x"), WStr("rel")), exception::InvalidArgument);
    try {
        moveFile(wide(dir() + "missing"), wide(dir() + "x"));
        FAIL() << "moving a missing file succeeded";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        // The message names the source, which is the path that is missing.
        EXPECT_NE(std::string(e.what()).find(dir() + "missing"), std::string::npos) << e.what();
    }
}

TEST_F(PathTest, CreateDirectory) {
    createDirectory(wide(dir() + "made"));
    EXPECT_TRUE(isDir(dir() + "made"));

    EXPECT_THROW(createDirectory(wide(dir() + "made")), exception::ObjectAlreadyExists);
    touch(dir() + "file");
    // A plain file of that name blocks the folder just as an existing folder does.
    EXPECT_THROW(createDirectory(wide(dir() + "file")), exception::ObjectAlreadyExists);
    // Any other refusal (here: a file where a folder should be) reads as "exists" too.
    EXPECT_THROW(createDirectory(wide(dir() + "file/sub")), exception::ObjectAlreadyExists);

    // A missing parent is told apart from the refusals above: it gives AccessDenied, and the text
    // ends with the full path asked for.
    std::string orphan = dir() + "missing/sub";
    try {
        createDirectory(wide(orphan));
        FAIL() << "created a folder below a missing one";
    } catch (const exception::AccessDenied& e) {
        EXPECT_EQ(std::string(e.what()), "Access denied: " + orphan);
    }
}

TEST_F(PathTest, CreateDirectoryWithMode) {
    // The usual umask clears bits of group and others only, so 0700 arrives unchanged; 0700 with a
    // umask of 022 is still 0700.
    createDirectory(wide(dir() + "private"), 0700);
    struct stat info;
    ASSERT_EQ(::stat((dir() + "private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(PathTest, CreateDirectoriesTestsEachPrefixInOrder) {
    // What follows the last slash counts as a file name and is not created. Each folder prefix is
    // tested and made if missing, then the whole folder part is tested once more with its slash.
    // For "data/new/x" that means "data", "data/new" and at last "data/new/", never "x". The rows
    // build on each other: "data" is missing in the first one only.
    static const struct {
        const char* path;  // below the test folder
        std::vector<std::string> calls;
    } cases[] = {
        {"data/store/", {"stat data", "mkdir data", "stat data/store", "mkdir data/store", "stat data/store/"}},
        {"data/store.bin", {"stat data", "stat data/"}},
        {"data/new/x", {"stat data", "stat data/new", "mkdir data/new", "stat data/new/"}},
    };
    // Without the slash, since the prefixes are tested without it.
    std::string base = dir().substr(0, dir().size() - 1);
    for (const auto& c : cases) {
        RecordingOps ops;
        {
            // The scope puts the former operations back before the checks start, so the list stays
            // as createDirectories left it.
            ScopedOps installed(&ops);
            createDirectories(wide(dir() + c.path));
        }
        std::vector<std::string> expected;
        for (const std::string& call : c.calls) {
            std::string::size_type space = call.find(' ');
            // Puts the test folder behind the verb: "mkdir data" becomes "mkdir ", the folder with
            // its slash, and "data".
            expected.push_back(call.substr(0, space) + " " + dir() + call.substr(space + 1));
        }
        // The folders above the test folder exist: tested, never created.
        const std::vector<std::string>& all = ops.calls;
        // How many folders lie above depends on where the temporary folder is, so the expected
        // calls are matched from the end of the list and the rest is taken as the part above.
        std::vector<std::string> above(all.begin(), all.end() - static_cast<long>(expected.size()));
        for (const std::string& call : above) EXPECT_EQ(call.rfind("stat ", 0), 0u) << c.path << ": " << call;
        EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(expected.size()), all.end()), expected)
            << c.path;
        EXPECT_EQ(above.back(), "stat " + base) << c.path;
    }
    EXPECT_TRUE(isDir(dir() + "data/store"));
    EXPECT_TRUE(isDir(dir() + "data/new"));
    EXPECT_FALSE(isDir(dir() + "data/new/x"));
}

TEST_F(PathTest, CreateDirectoriesFailures) {
    EXPECT_THROW(createDirectories(WStr("relative/path/")), exception::InvalidArgument);
    touch(dir() + "file");
    // A plain file in the middle of the path cannot hold a folder, and the error from creating one
    // comes through unchanged.
    EXPECT_THROW(createDirectories(wide(dir() + "file/sub/")), exception::ObjectAlreadyExists);
    createDirectories(WStr("/"));  // nothing to create
}

TEST_F(PathTest, CreateDirectoriesToleratesAFolderMadeMeanwhile) {
    // Another creator wins the race between the test and the mkdir.
    class RacingOps : public FileSystemOps {
    public:
        int mkdir(const char* path, mode_t mode) override {
            // The folder is really made, then reported as already there, which is what the loser
            // of the race would see.
            FileSystemOps::mkdir(path, mode);
            errno = EEXIST;
            return -1;
        }
    } ops;
    ScopedOps installed(&ops);
    createDirectories(wide(dir() + "a/b/"));
    EXPECT_TRUE(isDir(dir() + "a/b"));
    // The single call still throws in the same situation: it promises a new folder, whereas
    // createDirectories only promises that the folders exist.
    EXPECT_THROW(createDirectory(wide(dir() + "c")), exception::ObjectAlreadyExists);
}

TEST(Path, FileNameMatches) {
    // "*" stands for a run of characters that may be empty, "?" for exactly one, and the rest is
    // literal apart from ASCII case, brackets included. A dot is an ordinary character, so "*.*"
    // needs one in the name. "m*iss*ppi" matches "mississippi" with the first star empty and the
    // second taking "issi"; with "ppx" no split works and the result is false. The bytes 0xE9 and
    // 0xC9 stay different.
    static const struct {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"commitmark.1", "commitmark.*", true},
        {"COMMITMARK.2", "commitmark.*", true},
        {"commitmark", "commitmark.*", false},
        {"commitmark.", "commitmark.*", true},
        {"newCommitmark", "*.*", false},
        {"registry.bin", "*.*", true},
        {".", "*.*", true},
        {"..", "*.*", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abbc", "a?c", false},
        {"", "*", true},
        {"", "?", false},
        {"", "", true},
        {"a", "", false},
        {"abc", "abc*", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"aXbXc", "a*b*c", true},
        {"aXbX", "a*b*c", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"registry.bin.2", "REGISTRY.BIN.?", true},
        {"x.txt", "**.txt", true},
        {"\xE9", "\xC9", false},
        {"[a]", "[A]", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileNameMatches(c.name, c.pattern), c.matches) << "'" << c.name << "' against '" << c.pattern << "'";
}

TEST_F(PathTest, FindFiles) {
    for (const char* name : {"commitmark.1", "COMMITMARK.2", "commitmark", "registry.bin", "newCommitmark"})
        touch(dir() + name);
    ::mkdir((dir() + "commitmark.dir").c_str(), 0777);
    // Results are built as folder, "/" and name, so the expected strings start from the folder
    // without its slash.
    std::string folder = dir().substr(0, dir().size() - 1);

    // Folders are found like files, and letter case is ignored. Plain "commitmark" is left out
    // because the pattern asks for a dot.
    EXPECT_EQ(
        sorted(findFiles(wide(dir() + "commitmark.*"))),
        (std::vector<std::string>{folder + "/COMMITMARK.2", folder + "/commitmark.1", folder + "/commitmark.dir"}));
    // Backslash separates too.
    EXPECT_EQ(sorted(findFiles(wide(folder + "\\registry.*"))), (std::vector<std::string>{folder + "/registry.bin"}));
    // The entries "." and ".." contain a dot and are returned as well, so callers have to expect
    // them.
    EXPECT_EQ(
        sorted(findFiles(wide(dir() + "*.*"))),
        (std::vector<std::string>{folder + "/.", folder + "/..", folder + "/COMMITMARK.2", folder + "/commitmark.1",
                                  folder + "/commitmark.dir", folder + "/registry.bin"}));

    // A path that ends in a separator has an empty pattern, and no entry has an empty name.
    EXPECT_EQ(findFiles(wide(dir())).size(), 0u);
    EXPECT_EQ(findFiles(wide(folder + "\\")).size(), 0u);
    // A folder that does not exist gives an empty list and no error, unlike the failures tested
    // further down.
    EXPECT_EQ(findFiles(wide(dir() + "missing/*")).size(), 0u);
    EXPECT_EQ(findFiles(wide(dir() + "nothing*")).size(), 0u);
}

TEST_F(PathTest, FindFilesWithoutFolderListsTheCurrentOne) {
    class ListingOps : public FileSystemOps {
    public:
        DirHandle openDir(const char* path) override {
            opened = path;
            // ENOENT reads as a missing folder, so findFiles returns empty and the result does not
            // depend on where the test is run.
            errno = ENOENT;
            return nullptr;
        }
        std::string opened;
    } listing;
    ScopedOps installed(&listing);
    EXPECT_EQ(findFiles(WStr("*.bin")).size(), 0u);
    EXPECT_EQ(listing.opened, ".");
}

// A listing that fails is an error, never an empty folder: callers decide what
// to delete or cut from what the listing shows.
TEST_F(PathTest, FindFilesReportsAFailedListing) {
    class FailingOps : public FileSystemOps {
    public:
        explicit FailingOps(bool failOpen, int error) : failOpen_(failOpen), error_(error) {}
        DirHandle openDir(const char* path) override {
            // With failOpen_ unset the folder really opens and the first readDir fails instead, so
            // both stages of a listing are covered.
            if (!failOpen_) return FileSystemOps::openDir(path);
            errno = error_;
            return nullptr;
        }
        const char* readDir(DirHandle dir) override {
            if (failOpen_) return FileSystemOps::readDir(dir);
            // A null from readDir also marks the normal end, so errno is what tells a broken
            // listing from a finished one.
            errno = error_;
            return nullptr;
        }

    private:
        bool failOpen_;
        int error_;
    };
    touch(dir() + "commitmark.1");
    // ENOENT is not among the rows, since a missing folder counts as empty.
    const struct {
        bool failOpen;
        int error;
    } cases[] = {{true, ENOMEM}, {true, EMFILE}, {true, EACCES}, {false, EIO}};
    for (const auto& c : cases) {
        FailingOps failing(c.failOpen, c.error);
        // Created after `failing`, so it is undone first and the installed pointer never outlives
        // its object.
        ScopedOps installed(&failing);
        try {
            findFiles(wide(dir() + "commitmark.*"));
            // Unlike FAIL, this records the failure without leaving the test, so the remaining
            // rows still run.
            ADD_FAILURE() << "no error for errno " << c.error << (c.failOpen ? " from opendir" : " from readdir");
        } catch (const zemlo::dovel::osdep::PosixError& error) {
            EXPECT_EQ(error.whatcode(), c.error);
        }
    }
}

TEST_F(PathTest, TemporaryFolder) {
    std::string folder = dir().substr(0, dir().size() - 1);
    // TMPDIR is used only when it holds an absolute path, and a missing slash is added at the end.
    // Unset, empty and relative values fall back to "/tmp/".
    static const struct {
        const char* tmpdir;  // null: unset; "@" stands for the test folder
        const char* expected;
    } cases[] = {
        {"@", nullptr},     {"/var/tmp/", "/var/tmp/"}, {"/var/tmp", "/var/tmp/"},
        {nullptr, "/tmp/"}, {"relative/tmp", "/tmp/"},  {"", "/tmp/"},
    };
    for (const auto& c : cases) {
        if (c.tmpdir == nullptr)
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", std::string(c.tmpdir) == "@" ? folder.c_str() : c.tmpdir, 1);
        // The test folder is known only at run time, so its row has no expected text in the table
        // and gets it here.
        std::string expected = c.expected ? c.expected : folder + "/";
        EXPECT_EQ(narrow(temporaryFolder()), expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

TEST_F(PathTest, SyncDirectory) {
    // Success shows only in that nothing is thrown.
    syncDirectory(wide(dir()));
    EXPECT_THROW(syncDirectory(WStr("relative")), exception::InvalidArgument);
    try {
        syncDirectory(wide(dir() + "missing"));
        FAIL() << "synced a missing folder";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(dir() + "missing"), std::string::npos) << e.what();
    }
}

// Every system call of the path operations passes the seam: counted here, and
// a failure injected at rename reaches the caller as PosixError.
TEST_F(PathTest, SystemCallsGoThroughTheSeam) {
    class CountingOps : public FileSystemOps {
    public:
        int open(const char* path, int flags, mode_t mode) override {
            // Counting comes before the real call in each of these overrides, so failed calls
            // count as well.
            ++opens;
            return FileSystemOps::open(path, flags, mode);
        }
        int close(int fd) override {
            ++closes;
            return FileSystemOps::close(fd);
        }
        int fsync(int fd) override {
            ++fsyncs;
            return FileSystemOps::fsync(fd);
        }
        int stat(const char* path, struct stat* info) override {
            ++stats;
            return FileSystemOps::stat(path, info);
        }
        int rename(const char* from, const char* to) override {
            ++renames;
            // Fails without touching the disk, so the source file must still be there afterwards.
            if (failRename) {
                errno = EIO;
                return -1;
            }
            return FileSystemOps::rename(from, to);
        }
        int unlink(const char* path) override {
            ++unlinks;
            return FileSystemOps::unlink(path);
        }
        int mkdir(const char* path, mode_t mode) override {
            ++mkdirs;
            return FileSystemOps::mkdir(path, mode);
        }
        DirHandle openDir(const char* path) override {
            ++openDirs;
            return FileSystemOps::openDir(path);
        }
        const char* readDir(DirHandle dir) override {
            ++readDirs;
            return FileSystemOps::readDir(dir);
        }
        int closeDir(DirHandle dir) override {
            ++closeDirs;
            return FileSystemOps::closeDir(dir);
        }
        int opens = 0, closes = 0, fsyncs = 0, stats = 0, renames = 0, unlinks = 0, mkdirs = 0;
        int openDirs = 0, readDirs = 0, closeDirs = 0;
        bool failRename = false;
    } ops;

    // touch writes through a stream and not through the seam, so these files do not show up in the
    // totals.
    touch(dir() + "a");
    touch(dir() + "b");
    {
        ScopedOps installed(&ops);
        EXPECT_EQ(&fileSystemOps(), &ops);
        moveFile(wide(dir() + "a"), wide(dir() + "b"));  // stat of b, unlink b, rename
        createDirectory(wide(dir() + "sub"));
        deleteFile(wide(dir() + "b"));
        syncDirectory(wide(dir()));
        // By now "a" was moved onto "b" and "b" was deleted, so "sub" is the one real entry left.
        findFiles(wide(dir() + "*"));  // ".", "..", "sub", then the end
        touch(dir() + "c");
        ops.failRename = true;
        try {
            // "d" does not exist, so this move adds a stat and a rename but no unlink.
            moveFile(wide(dir() + "c"), wide(dir() + "d"));
            FAIL() << "the injected failure was lost";
        } catch (const PosixError& e) {
            EXPECT_EQ(e.whatcode(), EIO);
        }
    }
    // Leaving the scope has to bring back the operations that were installed before.
    EXPECT_NE(&fileSystemOps(), &ops);
    // One stat comes from each of the two moves. The two unlinks are the replaced target "b" and
    // the later deleteFile, and the second rename is the injected failure.
    EXPECT_EQ(ops.stats, 2);
    EXPECT_EQ(ops.unlinks, 2);
    EXPECT_EQ(ops.renames, 2);
    EXPECT_EQ(ops.mkdirs, 1);
    // Open, fsync and close come from syncDirectory alone; equal counts of open and close show
    // that no descriptor is left behind.
    EXPECT_EQ(ops.opens, 1);
    EXPECT_EQ(ops.fsyncs, 1);
    EXPECT_EQ(ops.closes, 1);
    EXPECT_EQ(ops.openDirs, 1);
    EXPECT_EQ(ops.readDirs, 4);
    EXPECT_EQ(ops.closeDirs, 1);
    EXPECT_TRUE(isFile(dir() + "c"));
}
