// The foundation's exception hierarchy.
//
// Foundation operations (strings, conversions, files, paths, serialisation,
// the library allocator) report failure by throwing these; registry code
// catches them at its operation boundary and turns them into status codes.
// Each class has a fixed error code and what() text. The objects are
// immutable after construction and may be read from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "zemlo/dovel/Export.h"

namespace zemlo {
namespace dovel {
namespace exception {

class CORVANE_EXPORT Exception : public std::exception {
public:
    Exception() noexcept = default;
    // Records the throw site; `file` must be a string literal or outlive the
    // exception (it is not copied).
    Exception(int32_t line, const char* file) noexcept : line(line), file(file) {}
    ~Exception() override = default;

    const char* what() const noexcept override { return "unspecified exception"; }
    virtual uint32_t getErrorCode() const noexcept { return 0xFFFFFFFFu; }

    int32_t line = 0;
    const char* file = nullptr;
};

// Declares a leaf class with a fixed code and text.
#define ZEMLO_DOVEL_SIMPLE_EXCEPTION(Name, code, text)                   \
    class CORVANE_EXPORT Name : public Exception {                       \
    public:                                                              \
        using Exception::Exception;                                      \
        const char* what() const noexcept override { return text; }      \
        uint32_t getErrorCode() const noexcept override { return code; } \
    }

ZEMLO_DOVEL_SIMPLE_EXCEPTION(BufferOverflow, 0x8ABC7017u, "Buffer overflowed");
ZEMLO_DOVEL_SIMPLE_EXCEPTION(DeserializationError, 0x8ABC7014u, "Failed to deserialize");
ZEMLO_DOVEL_SIMPLE_EXCEPTION(OutOfRange, 0x8ABC7007u, "Out of range");
ZEMLO_DOVEL_SIMPLE_EXCEPTION(InvalidArgument, 0x8ABC700Fu, "Invalid argument(s)");
ZEMLO_DOVEL_SIMPLE_EXCEPTION(UnableToConvert, 0x8ABC7034u, "Unable to convert.");
ZEMLO_DOVEL_SIMPLE_EXCEPTION(ObjectAlreadyExists, 0x8ABC7009u, "Object already exists");
ZEMLO_DOVEL_SIMPLE_EXCEPTION(InvalidSequence, 0x8ABC7030u, "Invalid UTF8 encoding sequence");
ZEMLO_DOVEL_SIMPLE_EXCEPTION(InvalidLocale, 0x8ABC7024u, "Invalid locale");

#undef ZEMLO_DOVEL_SIMPLE_EXCEPTION

// Thrown when a folder cannot be created because one above it is missing.
// what() is "Access denied: " followed by the path.
class CORVANE_EXPORT AccessDenied : public Exception {
public:
    explicit AccessDenied(const std::string& path, int32_t line = 0, const char* file = nullptr)
        : Exception(line, file), message("Access denied: " + path) {}
    const char* what() const noexcept override { return message.c_str(); }
    uint32_t getErrorCode() const noexcept override { return 0x8ABC7019u; }

    std::string message;
};

}  // namespace exception
}  // namespace dovel
}  // namespace zemlo
