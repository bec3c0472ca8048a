// ToolArguments: the parsed command line of one `corvane` run.
//
// Filled by parseCommandLine (CommandLine.h); which fields a command uses is
// told there. Texts are the arguments as given (UTF-8 bytes).
#pragma once

#include <string>
#include <vector>

namespace corvane_tool {

struct ToolArguments {
    std::string store;             // --store DIR; empty: the default store folder
    bool noWait = false;           // --no-wait: a write fails at once when another process holds the lock
    std::string command;           // tree, get, set, rm, export, import, dump, check, digest, watch
    std::string bucket;            // tree, get, set, rm, export, watch
    std::string key;               // get, set, rm (get and rm: empty when not given)
    bool hasKey = false;
    std::string type;              // set
    std::vector<std::string> values;  // set
    bool json = false;             // get --json, watch --json
    bool subtree = false;          // watch --subtree
    bool once = false;             // watch --once
    std::string file;              // import (- for standard input)
    std::string name;              // digest
};

}  // namespace corvane_tool
