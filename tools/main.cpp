// corvane: the command-line tool of the Corvane registry. See
// `corvane --help`; the commands are in Commands.h.
#include <csignal>
#include <iostream>
#include <new>

#include "CommandLine.h"
#include "Commands.h"
#include "ExceptionStatus.h"
#include "StatusCodes.h"
#include "ToolError.h"
#include "zemlo/dovel/Exception.h"

using namespace corvane_tool;

namespace {

int runCommand(const ToolArguments& arguments) {
    const std::string& command = arguments.command;
    if (command == "tree") return runTree(arguments);
    if (command == "get") return runGet(arguments);
    if (command == "set") return runSet(arguments);
    if (command == "rm") return runRemove(arguments);
    if (command == "export") return runExport(arguments);
    if (command == "import") return runImport(arguments);
    if (command == "dump") return runDump(arguments);
    if (command == "check") return runCheck(arguments);
    if (command == "digest") return runDigest(arguments);
    if (command == "watch") return runWatch(arguments);
    // Names match exactly, case included; anything else ends up in main()'s ToolError handler.
    throw ToolError(kExitBadInput, "unknown command " + command);
}

int fail(const ToolError& error) {
    // Flushes results already written, so that they come out before the error text when both
    // streams share a terminal.
    std::cout.flush();
    std::cerr << "corvane: " << error.what() << std::endl;
    return error.exitCode();
}

// An exception that left the registry (only a manager's construction lets one
// out): its message, which names the operation and the path, and the code
// the registry's converter gives it. Requires: called inside a catch block.
ToolError failureOfCurrentException(const char* message) {
    zemlo::dovel::StatusChain status;
    zemlo::corvane::setStatusFromCurrentException(status, zemlo::corvane::kUnexpectedException);
    return registryFailure(status.getCode(), message);
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit (ulimit -f) then fails with EFBIG,
    // which the registry reports ("File too large"), instead of ending the
    // tool by a signal with no word of what happened.
    std::signal(SIGXFSZ, SIG_IGN);
    ToolArguments arguments;
    const int parsed = parseCommandLine(argc, argv, arguments);
    if (parsed >= 0) return parsed;
    try {
        return runCommand(arguments);
    } catch (const ToolError& error) {
        return fail(error);
    } catch (const zemlo::dovel::exception::Exception& error) {
        return fail(failureOfCurrentException(error.what()));
    } catch (const std::bad_alloc&) {
        return fail(ToolError(kExitRegistryFailure, "out of memory"));
    } catch (const std::exception& error) {
        return fail(ToolError(kExitRegistryFailure, std::string("unexpected failure: ") + error.what()));
    }
}
