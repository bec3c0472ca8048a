/*
 * Lists the files of one folder whose names match a wildcard pattern. findFiles splits the pattern
 * at its last separator, opens the folder part through a DirectoryListing and keeps each entry
 * that fileNameMatches accepts. Wildcards work in the last component only; the folder part is
 * opened as written.
 */
#include <cerrno>
#include <string>

#include "zemlo/dovel/osdep/FileSystemOps.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

// Changes ASCII letters only, whatever the locale; other bytes must match exactly.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

uint32_t lastSeparator(const WStr& pattern) {
    uint32_t slash = pattern.rfind(L'/', WStr::npos);
    uint32_t backslash = pattern.rfind(L'\\', WStr::npos);
    // npos is not a position, so it is ruled out before the two are compared.
    if (slash == WStr::npos) return backslash;
    if (backslash == WStr::npos) return slash;
    return slash > backslash ? slash : backslash;
}

// Closes the listing on every path out.
class DirectoryListing {
public:
    explicit DirectoryListing(const char* folder) : ops_(fileSystemOps()), dir_(ops_.openDir(folder)) {}
    ~DirectoryListing() {
        if (dir_) ops_.closeDir(dir_);
    }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    const char* next() { return ops_.readDir(dir_); }

private:
    // Declared before dir_ because members are initialised in this order and dir_ is opened
    // through ops_.
    FileSystemOps& ops_;
    FileSystemOps::DirHandle dir_;
};

}  // namespace

// For "abcbc" against "a*bc", the star first takes nothing and "bc" matches, but name is left
// over; the star then grows to "bc" and the final "bc" matches. An empty name matches only an
// empty pattern or one made of stars.
bool fileNameMatches(const char* name, const char* pattern) {
    // Greedy match; on a mismatch the last "*" takes one more character.
    const char* star = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = ++pattern;
            starName = name;
        } else if (*pattern && (*pattern == '?' || upperAscii(*pattern) == upperAscii(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

Vector<WStr> findFiles(const WStr& pattern) {
    Vector<WStr> found;
    uint32_t separator = lastSeparator(pattern);
    // A pattern that ends in a separator names no file, so nothing is opened.
    if (separator != WStr::npos && separator + 1 == pattern.length()) return found;

    AStr folder(".");
    AStr namePattern(pattern);
    // "logs\a*.txt" splits at 4 into "logs" and "a*.txt"; a match a1.txt is returned as
    // "logs/a1.txt". Without a separator the results start with "./".
    if (separator != WStr::npos) {
        folder = AStr(pattern.substr(0, separator));
        namePattern = AStr(pattern.substr(separator + 1, WStr::npos));
    }

    DirectoryListing listing(folder.c_str());
    if (!listing.isOpen()) {
        // A folder that is not there has no entries. Any other failure is no
        // answer at all: a caller must never take it for an empty folder.
        if (errno == ENOENT || errno == ENOTDIR) return found;
        throwPosixError(std::string("list ") + folder.c_str(), errno);
    }
    std::string prefix = std::string(folder.c_str(), folder.length()) + "/";
    for (;;) {
        const char* name = listing.next();
        if (name == nullptr) {
            // A null name means either the end or a failure, and errno tells them apart; on
            // failure the matches found so far are dropped.
            if (errno != 0) throwPosixError(std::string("list ") + folder.c_str(), errno);
            break;
        }
        if (fileNameMatches(name, namePattern.c_str())) found.push_back(WStr((prefix + name).c_str()));
    }
    return found;
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
