// Parsing INI text into a section list: the line syntax and the joining of
// values split over " Line<n>" entries. Works on memory the caller owns;
// not thread-safe for one list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ini/IniHandle.h"

namespace zemlo {
namespace dovel {

// Parses the `length` bytes at `text` line by line into `list`, adding
// sections and entries (see Ini.h for the syntax); then joins split values
// and, with settings.sortAfterRead, sorts the list. `text` is modified: the
// line ends and the ends of names and values are overwritten with NULs.
// Requires: `text` has room for one more byte at text[length].
// Returns 0, or kIniOutOfMemory with `list` partly updated (the caller
// parses into a copy it can drop).
int32_t iniParseText(IniSectionList& list, const IniSettings& settings, char* text, size_t length);

// Within each section, replaces each run of entries named "<name> Line<n>"
// that starts with n = 1 and ends before the next entry without such a
// suffix or with n = 1 by one entry "<name>" holding the run's values in
// order. Returns false when memory is exhausted.
bool iniJoinSplitValues(IniSectionList& list);

}  // namespace dovel
}  // namespace zemlo
