// ToolError: a failure that ends a command, with the exit code it gives.
//
// The tool's exit codes: 1 a bucket or key that does not exist (or, for
// `check`, a damaged store), 2 a bad command line, type or value, 3 a
// failure of the registry (its status code in hex and its name). Commands
// throw these before changing anything, or from inside a transaction that
// then is never committed, so a failing command changes no bucket.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "zemlo/dovel/StatusChain.h"

namespace corvane_tool {

constexpr int kExitNotFound = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitRegistryFailure = 3;

class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

// "what: registry failure 0xFFFB336A kStoreLocationMissing", exit code 3.
ToolError registryFailure(int32_t code, const std::string& what);
// The same for a failed status, followed by the texts of its detail and its
// links: "committing: registry failure 0xFFFB3373 kOSError: registry.bin: No
// space left on device".
ToolError registryFailure(const zemlo::dovel::StatusChain& status, const std::string& what);

}  // namespace corvane_tool
