// Character classes and name comparison of the INI reader. Pure functions,
// independent of the C locale; thread-safe.
#pragma once

#include <cstdint>

namespace zemlo {
namespace dovel {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool isIniSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Compares two section or entry names: their texts without leading and
// trailing white space, byte by byte (after mapping a-z to A-Z unless
// `caseSensitive`). Negative, zero or positive as strcmp orders the trimmed
// (upper-cased) texts, so that it is one order for sorting and searching.
int iniCompareNames(const char* a, const char* b, bool caseSensitive);

}  // namespace dovel
}  // namespace zemlo
