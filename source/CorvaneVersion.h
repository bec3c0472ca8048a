// The version of this build of the registry library and the exported
// accessor of its version strings.
//
// kCorvaneVersion must equal the project version declared in the top-level
// CMakeLists.txt; a test compares the two. Plain constants and a static
// array: safe from any thread.
#pragma once

#include "zemlo/dovel/Export.h"

// The version as a literal, for building texts at compile time.
#define CORVANE_VERSION_TEXT "0.1.0"

namespace zemlo {
namespace corvane {

constexpr const char kCorvaneVersion[] = CORVANE_VERSION_TEXT;

}  // namespace corvane
}  // namespace zemlo

extern "C" {

// The module's version strings: nine pointers to zero-terminated "key=value"
// texts (nZemloVersion_CompanyName, _LegalCopyright, _ProductName,
// _OriginalFilename, _FileDescription, _ProductVersion, _FileVersion,
// _InternalName, _Comments, in this order) followed by a null pointer. The
// array is static and must not be freed.
CORVANE_EXPORT const char* const* nZemloVersion_ZEMLOCORVANE_getVersionStringArray();

}  // extern "C"
