// The escape sequences of INI values, resolved when a value is looked up.
// A pure function; thread-safe.
#pragma once

#include <cstddef>

namespace zemlo {
namespace dovel {

// Writes `value` with its escapes resolved, NUL-terminated, to `out`, which
// must hold strlen(value) + 1 bytes (the result is never longer). Returns the
// length written. "\n" gives a line feed, "\t" a tab, "\xHH" the byte HH,
// "\\" a backslash, "\"" a double quote; before any other character the
// backslash is dropped and the character kept. "\x" without two hex digits
// is an "x" like any other; a backslash that ends the value is kept.
size_t iniUnescape(const char* value, char* out);

}  // namespace dovel
}  // namespace zemlo
