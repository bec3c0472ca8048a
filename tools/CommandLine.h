// Parsing the command line of `corvane` (with CLI11).
//
//   corvane [--store DIR] COMMAND ...
//
// --help and COMMAND --help print the usage and end the run with exit code
// 0; any other mistake prints one line on standard error and ends it with
// exit code 2. A relative --store folder is made absolute. Not thread-safe (one parse per run).
#pragma once

#include "ToolArguments.h"

namespace corvane_tool {

// Fills `arguments` from argv. Returns -1 when a command is to run,
// otherwise the exit code the run ends with (help printed, or a usage
// error reported).
int parseCommandLine(int argc, char** argv, ToolArguments& arguments);

}  // namespace corvane_tool
