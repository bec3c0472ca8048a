// Decoding of UTF-8 into wide text.
//
// One character at a time: a byte below 0x80 is one unit; 0xC2..0xDF with
// one continuation byte (0x80..0xBF) and 0xE0..0xEF with two (after 0xE0 the
// first at least 0xA0) give one unit each. Any other lead byte, a missing or
// wrong continuation byte, or a sequence running past the end of the input
// throws InvalidSequence. Stateless and thread-safe.
#pragma once

#include <cstdint>

#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {

// Number of units the `count` bytes at `source` decode to; throws
// InvalidSequence on malformed input.
uint32_t Utf8ToWideLength(const uint8_t* source, uint32_t count);

// Decodes `count` bytes at `source` into [destination, destinationEnd) (no
// terminator) and returns the number of units written. Throws
// InvalidArgument for a null or reversed destination range, BufferOverflow
// when the range fills before the input ends, InvalidSequence on malformed
// input; the destination content is then unspecified.
uint32_t Utf8ToWide(const uint8_t* source, uint32_t count, wchar_t* destination, wchar_t* destinationEnd);

// The decoded text as a wide string; throws InvalidSequence on malformed
// input.
WStr Utf8ToWide(const uint8_t* source, uint32_t count);
WStr Utf8ToWide(const AStr& utf8);

}  // namespace dovel
}  // namespace zemlo
