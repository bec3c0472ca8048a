#include "zemlo/dovel/osdep/OSException.h"

#include <cerrno>
#include <cstring>

namespace zemlo {
namespace dovel {
namespace osdep {

// errno is read once, before strerror() could touch it.
PosixError::PosixError() : OSException(std::string(), errno) { message = std::strerror(osCode); }

void throwPosixError(const std::string& context, int err) {
    throw PosixError(context + ": " + std::strerror(err), err);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
