#include "zemlo/dovel/osdep/OSException.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

// The last component of the first absolute path in `context` ("open
// /s/registry.bin", "rename /s/a to /s/b", "open /s/x (a file is already
// open)"), or empty when there is none. A path begins with "/" at the start
// or after a space and may hold spaces itself; it ends at " to /", " (" or
// the end.
std::string firstFileName(const std::string& context) {
    std::size_t start = 0;
    while (start < context.size() && !(context[start] == '/' && (start == 0 || context[start - 1] == ' '))) ++start;
    if (start == context.size()) return std::string();
    std::size_t end = context.size();
    for (const char* stop : {" to /", " ("}) {
        const std::size_t at = context.find(stop, start);
        if (at != std::string::npos && at < end) end = at;
    }
    while (end > start && context[end - 1] == '/') --end;
    if (end == start) return std::string();
    const std::size_t slash = context.rfind('/', end - 1);
    return context.substr(slash + 1, end - slash - 1);
}

}  // namespace

std::string OSException::fileAndReason() const {
    const std::size_t separator = message.rfind(": ");
    if (separator == std::string::npos) return message;
    const std::string file = firstFileName(message.substr(0, separator));
    if (file.empty()) return message;
    return file + message.substr(separator);
}

// errno is read once, before strerror() could touch it.
PosixError::PosixError() : OSException(std::string(), errno) { message = std::strerror(osCode); }

void throwPosixError(const std::string& context, int err) {
    throw PosixError(context + ": " + std::strerror(err), err);
}

void throwOpenError(const std::string& context, int err) {
    if (err == ELOOP) throw PosixError(context + ": a symbolic link, not followed", err);
    throwPosixError(context, err);
}

void throwNotARegularFile(const std::string& context) { throw PosixError(context + ": not a regular file", EINVAL); }

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
