// The contents of an INI handle: sections, entries and the lookup settings.
//
// All memory is taken through the INI allocator (IniAlloc.h) and owned by
// the structure that points to it: a handle owns its section list and value
// buffer, a list its sections, a section its name and entries, an entry its
// name and value. Not thread-safe (see Ini.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemlo {
namespace dovel {

// Bits of IniHandle::flags.
constexpr uint32_t kIniKeepEmptyValues = 0x1;
constexpr uint32_t kIniStripDoubleQuotes = 0x2;
constexpr uint32_t kIniStripSingleQuotes = 0x4;
// Given in the settings but not implemented: ":" as a separator and the "(null)" section.
constexpr uint32_t kIniColonSeparator = 0x8;

struct IniEntry {
    char* name;
    char* value;
    int32_t lineNumber;  // counted from 1 in the file the entry came from
    int32_t quote;       // the quote character removed from the value, 0 for none
};

struct IniSection {
    char* name;
    IniEntry* entries;
    size_t count;
    size_t capacity;
};

struct IniSectionList {
    IniSection* sections;
    size_t count;
    size_t capacity;
};

// How names are compared and lines are read.
struct IniSettings {
    int32_t sortAfterRead;
    int32_t mergeDuplicates;  // 1: a repeated key replaces the earlier value
    int32_t caseSensitive;    // 0: names compare ignoring ASCII case
    uint32_t flags;
};

constexpr size_t k_IniMinValueBuffer = 256;

struct IniHandle {
    IniSettings settings;
    IniSectionList list;
    char* valueBuffer;  // the text of the last lookup
    size_t valueBufferSize;
};

// Frees every section of the list and its array, leaving the list empty.
void iniFreeSections(IniSectionList& list);

// Makes `copy` a deep copy of `source`. Returns false when memory is
// exhausted; `copy` is then empty.
bool iniCopySections(const IniSectionList& source, IniSectionList& copy);

// The section of that name, or null. With `sorted`, the list must be in
// name order and is searched by halves, otherwise from the front.
IniSection* iniFindSection(const IniSectionList& list, const IniSettings& settings, const char* name, bool sorted);
// The entry of that name in the section, or null; `sorted` as above.
IniEntry* iniFindEntry(const IniSection& section, const IniSettings& settings, const char* name, bool sorted);

// Sorts every section's entries, then the sections, by name.
void iniSortSections(IniSectionList& list, const IniSettings& settings);

// Appends an empty section named by the `length` bytes at `name`. Returns
// null when memory is exhausted; the list is then unchanged.
IniSection* iniAppendSection(IniSectionList& list, const char* name, size_t length);

// Appends an entry, taking ownership of `name` and `value` on success.
// Returns false when memory is exhausted; the section is then unchanged and
// the caller still owns both strings.
bool iniAppendEntry(IniSection& section, char* name, char* value, int32_t lineNumber, int32_t quote);

// A NUL-terminated copy of `length` bytes, or null when memory is exhausted.
char* iniCopyText(const char* text, size_t length);

}  // namespace dovel
}  // namespace zemlo
