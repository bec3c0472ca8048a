// The commands of `corvane`, one function each, called by main() with the
// parsed command line. Each returns the exit code of a successful run (0)
// and throws ToolError for every failure, before any change is committed.
#pragma once

#include <string>

#include "ToolArguments.h"

namespace corvane_tool {

int runTree(const ToolArguments& arguments);
int runGet(const ToolArguments& arguments);
int runSet(const ToolArguments& arguments);
int runRemove(const ToolArguments& arguments);
int runExport(const ToolArguments& arguments);
int runImport(const ToolArguments& arguments);
int runDump(const ToolArguments& arguments);
int runCheck(const ToolArguments& arguments);
int runDigest(const ToolArguments& arguments);
int runWatch(const ToolArguments& arguments);

// A command-line text as UTF-16; ValueError naming `what` when it is not
// valid UTF-8 or (unless `mayBeEmpty`) empty.
std::u16string argumentUnits(const std::string& text, const std::string& what, bool mayBeEmpty = false);
// A BUCKET argument in its normal form (see normalBucketName).
std::u16string bucketArgument(const std::string& text);

}  // namespace corvane_tool
