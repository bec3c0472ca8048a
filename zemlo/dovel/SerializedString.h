// The serialised form of a wide string, shared by every byte format that
// holds one (values, buckets, collections, store records):
//
//   offset 0, 4 bytes: N, the number of UTF-8 bytes that follow,
//                      unsigned, little-endian
//   offset 4, N bytes: the string as UTF-8, no terminator
//
// The empty string is 00 00 00 00. Like the primitives of Serialize.h,
// `cursor` advances past what was written or read and is left unchanged on
// failure. Stateless; thread-safe for distinct strings and buffers.
#pragma once

#include <cstdint>

#include "zemlo/dovel/Serialize.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {

// 4 + N. Throws OutOfRange when that exceeds 32 bits.
uint32_t serializationSize(const WStr& text);

// Writes the serialised form of `text`; throws BufferOverflow when fewer than
// 4 + N bytes are left.
void serialize(const WStr& text, uint8_t*& cursor, const uint8_t* end);

// Writes the serialised form of the `count` units at `units` without
// measuring them first: the bytes are encoded, then their number is written
// in front. Requires: at least 4 + N bytes of room at `cursor`.
void serializeUnchecked(const wchar_t* units, uint32_t count, uint8_t*& cursor) noexcept;

// Reads a serialised string into `text`, which gets exactly the decoded
// length. Throws DeserializationError when fewer than 4 bytes, or fewer than
// N, are left, and InvalidSequence when the bytes are not valid UTF-8; the
// content of `text` is then unspecified.
void deserialize(WStr& text, const uint8_t*& cursor, const uint8_t* end);

// Reads the length field of a serialised string and returns a pointer to its
// N UTF-8 bytes, not yet decoded; `bytes` is set to N and the cursor is
// advanced past them. Throws DeserializationError as deserialize does.
const uint8_t* readSerializedUtf8(const uint8_t*& cursor, const uint8_t* end, uint32_t& bytes);

}  // namespace dovel
}  // namespace zemlo
