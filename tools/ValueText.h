// The text forms of values on the command line: parsing the VALUE arguments
// of `set`, and printing values for `get`.
//
// Accepted input, one argument per element:
//   bool          true, false, 1, 0
//   integers      decimal, or hex after 0x; a leading - for signed kinds
//                 only; the value must fit the type
//   float32/64    decimal or hex floating text, nan, inf, -inf; a finite
//                 text beyond the type's range is refused
//   string        UTF-8 text (stored as UTF-16)
//   ansistring    the argument's bytes as they are
//   blob          an even number of hex digits (empty: an empty blob)
//   digest        64 hex digits
//
// Printed form: integers in decimal, floats in the shortest text that reads
// back to the same value (nan, -nan, inf, -inf), strings double-quoted with
// escapes (see TextCodec.h), blobs and digests as lowercase hex, arrays as
// [e1, e2, ...].
//
// Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ValueData.h"

namespace corvane_tool {

// The value of `type` that `arguments` give: exactly one argument for a
// scalar, any number (also none) for an array. Throws ValueError with a
// one-line reason naming the offending argument.
ValueData parseValue(zemlo::corvane::BucketValueType type, const std::vector<std::string>& arguments);

// The printed form of `value`.
std::string formatValue(const ValueData& value);

// The shortest decimal texts that read back to the same bits.
std::string formatFloat32(uint32_t bits);
std::string formatFloat64(uint64_t bits);

// Integer fitting shared with the JSON reader: the bits of `magnitude`
// (negated when `negative`) as the integer kind `type` stores them; false
// when the number does not fit that kind.
bool fitInteger(zemlo::corvane::BucketValueType type, bool negative, uint64_t magnitude, uint64_t& bits);

}  // namespace corvane_tool
