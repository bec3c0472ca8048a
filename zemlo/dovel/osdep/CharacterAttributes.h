// Case mapping of code units as the runtime library of the target does it:
// only the ASCII letters change (a..z <-> A..Z); every other value, including
// the Latin-1 letters and values above 255, is returned unchanged. These are
// the mappings behind the strings' case-insensitive comparison and
// toLower(). Pure functions; thread-safe.
#pragma once

#include <cstdint>

namespace zemlo {
namespace dovel {
namespace osdep {

constexpr int32_t toupper(int32_t c) noexcept { return static_cast<uint32_t>(c) - 'a' < 26u ? c - ('a' - 'A') : c; }
constexpr int32_t tolower(int32_t c) noexcept { return static_cast<uint32_t>(c) - 'A' < 26u ? c + ('a' - 'A') : c; }
// The wide forms forward to the narrow ones, so they too change A..Z only.
constexpr int32_t towupper(int32_t c) noexcept { return toupper(c); }
constexpr int32_t towlower(int32_t c) noexcept { return tolower(c); }

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
