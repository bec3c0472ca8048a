// Narrow (ANSI) to wide text conversion.
//
// The platform offers no conversion functions, so this is always the built-in
// conversion: every byte becomes one code unit of the same value (0 to 255),
// and the output has as many units as the input has bytes. Stateless and
// thread-safe.
#pragma once

#include <cstdint>

#include "zemlo/dovel/Export.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// Converts `count` bytes at `source` into code units at `destination`, which
// holds `capacity` units; writes no terminator. Returns the number of units
// written, or, when `destination` is null, the number it would need.
// Throws InvalidLocale when `locale` is neither empty (or null) nor
// "US-ASCII", and PosixError (ENOSPC) when `capacity` is too small.
CORVANE_EXPORT uint32_t AnsiToWide(const char* source, uint32_t count, wchar_t* destination, uint32_t capacity,
                                   const char* locale = "");

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
