// GetFileSize: the size of a file, from the system's stat.
//
// Stateless; may be called from any thread. The call goes through
// fileSystemOps().
#pragma once

#include <cstdint>

#include "zemlo/dovel/StringFwd.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// The size in bytes of the file at `path`. Throws PosixError (with the path
// in its message) when stat fails.
int64_t GetFileSize(const WStr& path);

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
