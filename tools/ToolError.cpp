/*
 * Builds, without throwing, the error that reports a registry status code after the caller's own
 * words.
 */
#include "ToolError.h"

#include <cstdio>

#include "StatusNames.h"

namespace corvane_tool {

ToolError registryFailure(int32_t code, const std::string& what) {
    char hex[16];
    // The unsigned cast prints a negative code as its 32-bit pattern: -1 gives 0xFFFFFFFF.
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
    return ToolError(kExitRegistryFailure, what + ": registry failure " + hex + " " + statusName(code));
}

}  // namespace corvane_tool
