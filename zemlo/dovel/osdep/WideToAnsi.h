// Wide to narrow (ANSI) text conversion.
//
// The platform offers no conversion functions, so this is always the built-in
// conversion: every code unit up to 255 becomes the byte of the same value,
// every larger unit becomes '?' (63). A caller's element above 0xFFFF stands
// for the two units of its surrogate pair and so becomes "??" (above
// 0x10FFFF it is U+FFFD and becomes one '?'), as a 16-bit target would write
// the same text. Stateless and thread-safe.
#pragma once

#include <cstdint>

#include "zemlo/dovel/Export.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// Converts `count` elements at `source` into bytes at `destination`, which
// holds `size` bytes; writes no terminator. Returns the number of bytes
// written, or, when `destination` is null, the number it would need.
// Throws InvalidLocale when `locale` is neither empty (or null) nor
// "US-ASCII", and PosixError (ENOSPC) when `size` is too small.
CORVANE_EXPORT uint32_t WideToAnsi(const wchar_t* source, uint32_t count, char* destination, uint32_t size,
                                   const char* locale = "");

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
