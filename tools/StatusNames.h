// Names of the status codes the registry and its foundation set.
#pragma once

#include <cstdint>

namespace corvane_tool {

// The constant's name of `code` ("kStoreCorrupt"), or "unknown status" when
// the code is none of the registry's or its foundation's.
const char* statusName(int32_t code);

}  // namespace corvane_tool
