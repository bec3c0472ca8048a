// Character classes and name comparison of the INI reader. Pure functions,
// independent of the C locale; thread-safe.
#pragma once

#include <cstdint>

namespace zemlo {
namespace dovel {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool isIniSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Compares two section or entry names. Leading white space of both is
// skipped; the bytes are compared (after mapping a-z to A-Z unless
// `caseSensitive`), and when one name ends the two are equal if the rest of
// the other is only white space. Negative, zero or positive as strcmp orders
// the (upper-cased) texts.
int iniCompareNames(const char* a, const char* b, bool caseSensitive);

}  // namespace dovel
}  // namespace zemlo
