/*
 * Builds the errors for registry failures. Both overloads share one text format, and the one
 * taking a status appends its detail and then the texts of its chained links.
 */
#include "ToolError.h"

#include <cstdio>

#include "StatusNames.h"
#include "zemlo/dovel/StringBase.h"

namespace corvane_tool {

namespace {

std::string failureText(int32_t code, const std::string& what) {
    char hex[16];
    // The cast shows a negative code as its 32-bit pattern: -1 becomes 0xFFFFFFFF, ten characters
    // and a terminator in the 16-byte buffer.
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
    return what + ": registry failure " + hex + " " + statusName(code);
}

// The registry's texts keep the bytes of the file names they quote, one
// byte per unit.
std::string bytesOf(const zemlo::dovel::WStr& text) {
    const zemlo::dovel::AStr narrow(text);
    return std::string(narrow.c_str(), narrow.length());
}

}  // namespace

ToolError registryFailure(int32_t code, const std::string& what) {
    return ToolError(kExitRegistryFailure, failureText(code, what));
}

ToolError registryFailure(const zemlo::dovel::StatusChain& status, const std::string& what) {
    std::string text = failureText(status.getCode(), what);
    // The detail and the chain may each be null, and links without a text are skipped.
    if (const zemlo::dovel::WStr* detail = status.getDetail()) text += ": " + bytesOf(*detail);
    if (const auto* chain = status.getChain())
        for (const zemlo::dovel::StatusLink& link : *chain)
            if (link.detail != nullptr) text += ": " + bytesOf(*link.detail);
    return ToolError(kExitRegistryFailure, text);
}

}  // namespace corvane_tool
