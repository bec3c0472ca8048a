// The version of this build of the registry library.
//
// kCorvaneVersion must equal the project version declared in the top-level
// CMakeLists.txt; a test compares the two. The version strings handed out by
// nZemloVersion_ZEMLOCORVANE_getVersionStringArray are built from these
// constants. Plain constants: safe from any thread.
#pragma once

namespace zemlo {
namespace corvane {

#define CORVANE_VERSION_TEXT "0.1.0"

constexpr const char kCorvaneVersion[] = CORVANE_VERSION_TEXT;
constexpr const char kCorvaneProductName[] = "Corvane";
constexpr const char kCorvaneFileName[] = "libcorvane.so";

}  // namespace corvane
}  // namespace zemlo
