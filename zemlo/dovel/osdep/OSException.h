// Operating-system failures.
//
// OSException is the class of every failure reported by the operating system;
// registry handlers catch it as such. PosixError carries an errno value and its
// text. errno is turned into a PosixError in one place: throwPosixError(),
// whose message names the operation and the path ("open /s/registry.bin: No
// space left on device"); fileAndReason() shortens that to what a status
// keeps ("registry.bin: No space left on device").
#pragma once

#include <cstdint>
#include <string>

#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace dovel {
namespace osdep {

class OSException : public exception::Exception {
public:
    OSException(std::string message, int32_t osCode) : message(std::move(message)), osCode(osCode) {}
    const char* what() const noexcept override { return message.c_str(); }
    uint32_t getErrorCode() const noexcept override { return 42; }
    virtual int32_t whatcode() const noexcept { return osCode; }
    // The name of the file the message names (the last component of its
    // first absolute path) and the reason after the last ": ", as
    // "registry.bin: No space left on device"; the whole message when it
    // names no file. Throws std::bad_alloc.
    std::string fileAndReason() const;

    std::string message;
    int32_t osCode;
};

class PosixError : public OSException {
public:
    // Takes the text and the code from errno as it is now.
    PosixError();
    PosixError(std::string message, int32_t osCode) : OSException(std::move(message), osCode) {}
    // 0 for no error, 7 for "no such file or directory", 42 otherwise.
    uint32_t getErrorCode() const noexcept override {
        return osCode == 0 ? 0u : (osCode == 2 ? 7u : 42u);
    }
};

// Throws a PosixError for `err` whose message names the operation and the
// path it failed on ("open /c/tmp/x: No such file or directory").
[[noreturn]] void throwPosixError(const std::string& context, int err);

// throwPosixError for an open (`context` as "open /s/registryLock") that
// failed with `err`. An open with O_NOFOLLOW refuses a symbolic link with
// ELOOP: the text says so ("a symbolic link, not followed") rather than
// "Too many levels of symbolic links".
[[noreturn]] void throwOpenError(const std::string& context, int err);

// Throws the PosixError, EINVAL, "not a regular file", of an open that found
// a FIFO, a device or a socket under the name.
[[noreturn]] void throwNotARegularFile(const std::string& context);

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
