// Text encodings the tool needs at its edges: strict UTF-8, UTF-16 code
// units as the registry keeps them, hex, and quoted forms for printing.
//
// The registry's wide strings are sequences of 16-bit code units that may
// hold unpaired surrogates, and its narrow strings are plain bytes; neither
// is guaranteed to be valid Unicode. These helpers tell valid text from the
// rest so that callers can choose a form that survives a round trip.
//
// Stateless; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane_tool {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF).
bool isValidUtf8(const std::string& bytes);
// Decodes well-formed UTF-8 into UTF-16 (characters above U+FFFF as
// surrogate pairs). False, `out` partly filled, when `bytes` is not
// well-formed.
bool utf8ToUtf16(const std::string& bytes, std::u16string& out);

// True when every surrogate of `units` is part of a high-low pair.
bool isValidUtf16(const std::u16string& units);
// Encodes valid UTF-16 as UTF-8. Requires: isValidUtf16(units).
std::string utf16ToUtf8(const std::u16string& units);

// Lowercase hex digits, two per byte.
std::string toHex(const uint8_t* bytes, std::size_t count);
std::string toHex(const std::vector<uint8_t>& bytes);
// Parses an even number of hex digits (either case). False, `out`
// partly filled, for any other character or an odd count.
bool fromHex(const std::string& text, std::vector<uint8_t>& out);

// UTF-16 units as four hex digits each.
std::string unitsToHex(const std::u16string& units);
// Parses groups of four hex digits into units; false for anything else.
bool unitsFromHex(const std::string& text, std::u16string& out);

// Double-quoted text for people to read: the characters as UTF-8, with \",
// \\, \n, \r, \t and \uXXXX for other control characters and for unpaired
// surrogates.
std::string quoteUnits(const std::u16string& units);
// A name or key for people to read: the UTF-8 text when the units are valid
// UTF-16, else quoteUnits.
std::string displayUnits(const std::u16string& units);
// The same for bytes: well-formed UTF-8 sequences as they are, every other
// byte as \xNN.
std::string quoteBytes(const std::string& bytes);

}  // namespace corvane_tool
