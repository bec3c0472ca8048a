// Encoding of wide text as UTF-8.
//
// A unit below 0x80 is one byte, below 0x800 two bytes, otherwise three
// (each unit of a surrogate pair is encoded on its own, as the registry's
// byte formats require). A caller's wchar_t element above 0xFFFF is first
// taken as its surrogate pair (above 0x10FFFF as U+FFFD), so the bytes are
// those a 16-bit target writes. Stateless and thread-safe.
#pragma once

#include <cstdint>

#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {

// Number of bytes `count` units at `source` encode to. Throws OutOfRange
// beyond 32 bits.
uint32_t WideToUtf8Length(const wchar_t* source, uint32_t count);

// Encodes `count` units at `source` into the `size` bytes at `destination`
// (no terminator) and returns the number of bytes written. Throws
// BufferOverflow, before writing anything, when they do not fit.
uint32_t WideToUtf8(const wchar_t* source, uint32_t count, uint8_t* destination, uint32_t size);

// Encodes as WideToUtf8 does, for a caller that already knows the bytes fit.
// Requires: `destination` has room for WideToUtf8Length(source, count) bytes.
uint32_t WideToUtf8Unchecked(const wchar_t* source, uint32_t count, uint8_t* destination) noexcept;

// The UTF-8 bytes of `text` as a narrow string.
AStr WideToUtf8(const WStr& text);

}  // namespace dovel
}  // namespace zemlo
