// The INI reader: loads INI files into a handle and looks up string values.
//
// A handle (IniHandle) holds the sections and entries of the files read into
// it. The reader works on narrow (byte) text, allocates with malloc and its
// relatives, and never throws: every operation reports failure through a
// negative result (the kIni... codes below).
//
// Syntax, one line at a time: lines starting with ";" are comments;
// "[name]" opens a section; "key = value" adds an entry to the current
// section. Names are compared ignoring ASCII case and surrounding white
// space. A value in double quotes loses them. Entries named "<name> Line<n>",
// n counting from 1, are joined into one entry "<name>". Values are
// unescaped (\n \t \xHH \\ \") when they are looked up.
//
// Thread safety: a handle is not locked. Lookups write the handle's value
// buffer, so every operation on one handle needs external synchronisation;
// distinct handles may be used from different threads.
#pragma once

#include <cstdint>

namespace zemlo {
namespace dovel {

struct IniHandle;

constexpr int32_t kIniUnsupportedEncoding = -3;  // a UTF-16 or UTF-32 byte order mark
constexpr int32_t kIniOutOfMemory = -12;
constexpr int32_t kIniCannotOpenFile = -5001;
constexpr int32_t kIniCannotReadFile = -5002;

// Creates an empty handle. With `sortAfterRead` non-zero, sections and
// entries are sorted by name after every read and found by binary search;
// otherwise they keep their file order. Returns null when memory is exhausted.
IniHandle* IniNew(int32_t sortAfterRead);

// Frees the handle and everything in it. Null is ignored.
void IniFree(IniHandle* handle);

// Reads and parses the file at `path` into the handle, adding to what it
// holds. Returns 0 on success (lines that cannot be parsed are skipped);
// kIniCannotOpenFile, kIniCannotReadFile, kIniUnsupportedEncoding or
// kIniOutOfMemory on failure, and then the handle holds what it held before.
// A null handle or path gives kIniCannotOpenFile.
int32_t IniReadFile(IniHandle* handle, const char* path);

// True when the handle holds a section of that name.
bool IniSectionExists(const IniHandle* handle, const char* section);

// Looks up `key` in `section`. Returns 1 and points `text` at the unescaped
// value, which lives in the handle and stays valid until the next lookup or
// IniFree. Returns 0 with `text` null when the section or the key does not
// exist (or an argument is null), kIniOutOfMemory with `text` null when the
// value does not fit in memory.
int32_t IniGetString(IniHandle* handle, const char* section, const char* key, const char*& text);

}  // namespace dovel
}  // namespace zemlo
