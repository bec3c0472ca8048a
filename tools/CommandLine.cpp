/*
 * Turns argv into a filled ToolArguments or an exit code. The words after the TYPE of a set
 * command are cut off first and kept as they stand; CLI11 then parses the rest and writes into the
 * same ToolArguments through the fields bound to its options. Last, the store folder is made
 * absolute and the chosen command is recorded. The cut has to come before the parse, because CLI11
 * would take a value such as -inf for options.
 */
#include "CommandLine.h"

#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "ToolError.h"

namespace corvane_tool {

namespace {

const char k_TypeHelp[] =
    "bool int8 uint8 int16 uint16 int32 uint32 int64 uint64 float32 float64 string ansistring blob digest, "
    "or any of these except blob and digest followed by [] for an array";

// Several commands bind the same field, such as a.bucket; this works because parseCommandLine
// admits exactly one command per run.
void addCommands(CLI::App& app, ToolArguments& a) {
    CLI::App* tree = app.add_subcommand("tree", "Print the hierarchy below BUCKET, one bucket per line, indented");
    tree->add_option("BUCKET", a.bucket, "The bucket to start at")->default_val("/");

    CLI::App* get = app.add_subcommand("get", "Print a bucket's values: key, type, value (one per line)");
    get->add_option("BUCKET", a.bucket, "The bucket's name, e.g. /example/settings")->required();
    get->add_option("KEY", a.key, "Print only this key's value");
    get->add_flag("--json", a.json, "Machine-readable output (the form export writes)");

    CLI::App* set = app.add_subcommand(
        "set", "Store one value in one committed transaction (merged into the bucket, missing parents created)");
    set->add_option("BUCKET", a.bucket, "The bucket's name")->required();
    set->add_option("KEY", a.key, "The key")->required();
    set->add_option("TYPE", a.type, std::string("The value's type: ") + k_TypeHelp)->required();
    // VALUE appears in the footer and not as a declared argument, since splitSetValues has removed
    // those words before CLI11 parses.
    set->footer(
        "VALUE...: the value; for an array its elements (none for an empty array). Integers in decimal or 0x "
        "hex, bool true/false/1/0, floats also nan, inf and -inf, string as UTF-8 text, ansistring as bytes, "
        "blob as hex digits (an even number), digest as 64 hex digits.");

    CLI::App* rm = app.add_subcommand("rm", "Remove KEY from BUCKET, or BUCKET with its whole subtree");
    rm->add_option("BUCKET", a.bucket, "The bucket's name (not the root)")->required();
    rm->add_option("KEY", a.key, "The key to remove");

    CLI::App* exportCommand = app.add_subcommand("export", "Write BUCKET and its subtree as JSON to standard output");
    exportCommand->add_option("BUCKET", a.bucket, "The bucket to start at")->default_val("/");

    CLI::App* import = app.add_subcommand("import", "Put every bucket of an export file in one committed transaction");
    import->add_option("FILE", a.file, "The JSON file, or - for standard input")->required();

    app.add_subcommand("dump", "Print the registry's text dump, as the start-up diagnostic writes it");
    app.add_subcommand("check",
                       "Verify the store folder's files without opening the store; exit 1 at the first damage");

    CLI::App* watch = app.add_subcommand(
        "watch", "Print one line per bucket that a commit of any process puts or deletes, until interrupted");
    watch->add_option("BUCKET", a.bucket, "The bucket to watch (without it: every bucket)")->default_val("/");
    watch->add_flag("--subtree", a.subtree, "Also every bucket below BUCKET");
    watch->add_flag("--json", a.json, "One JSON object per line: time, generation, change, name, resync");
    watch->add_flag("--once", a.once, "Exit 0 after the first commit that touched the watched buckets");
    watch->footer(
        "Lines: TIME GENERATION put|delete NAME, separated by tabs (TIME in UTC, when the change was seen). "
        "After a compaction that the watch could not follow commit by commit, each bucket whose content "
        "differs is printed once (resync).");

    CLI::App* digest = app.add_subcommand("digest", "Print the 64 hex digits of the digest of a bucket name");
    digest->add_option("NAME", a.name, "The name, exactly as written")->required();
}

// These three tests must match the global options declared in parseCommandLine: splitSetValues
// would count an option unknown here as one of BUCKET, KEY and TYPE.
bool isStoreOption(const std::string& argument) { return argument == "--store"; }
bool isJoinedStoreOption(const std::string& argument) { return argument.rfind("--store=", 0) == 0; }
bool isGlobalFlag(const std::string& argument) { return argument == "--no-wait"; }

// The VALUE arguments of `set` are everything after its TYPE, taken as they
// are (a "--" before them is dropped), so that values such as -inf or -x are
// never mistaken for options. Removes them from `words` into `values`.
void splitSetValues(std::vector<std::string>& words, std::vector<std::string>& values) {
    // Index 0 is the program's name. Global options may precede the command, and a separate
    // --store takes its folder along, hence the step of 2.
    std::size_t at = 1;
    while (at < words.size() && (isStoreOption(words[at]) || isJoinedStoreOption(words[at]) || isGlobalFlag(words[at])))
        at += isStoreOption(words[at]) ? 2 : 1;
    if (at >= words.size() || words[at] != "set") return;
    int positionals = 0;
    // Counts BUCKET, KEY and TYPE. For "corvane set /a n int32 -5" the words at 2, 3 and 4 are
    // counted, and `at` ends at 5, the index of -5.
    for (++at; at < words.size() && positionals < 3; ++at) {
        const std::string& word = words[at];
        if (isStoreOption(word)) ++at;
        else if (!isJoinedStoreOption(word) && !isGlobalFlag(word) && word != "-h" && word != "--help") ++positionals;
    }
    // With too few words everything is left for CLI11 to report. This also catches an `at` carried
    // past the end by a trailing --store, which would make the iterators below invalid.
    if (positionals < 3) return;
    std::size_t first = at;
    if (first < words.size() && words[first] == "--") ++first;
    values.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    // Cutting at `at`, not at `first`, removes the "--" too. The values must be copied before
    // this.
    words.resize(at);
}

}  // namespace

int parseCommandLine(int argc, char** argv, ToolArguments& arguments) {
    std::vector<std::string> words(argv, argv + argc);
    splitSetValues(words, arguments.values);
    CLI::App app("Look into and change a Corvane registry store.", "corvane");
    app.add_option("--store", arguments.store,
                   "The store folder (must exist); without it the default store folder is used");
    app.add_flag("--no-wait", arguments.noWait,
                 "Commands that write fail at once (exit 3) when another process holds the registry lock, "
                 "instead of waiting for it");
    app.require_subcommand(1, 1);
    // Lets --store and --no-wait also follow the command's name. Subcommands inherit this setting
    // when they are created, so it must precede addCommands.
    app.fallthrough();
    addCommands(app, arguments);
    try {
        // CLI11 takes the arguments in reverse order.
        std::vector<std::string> reversed(words.rbegin(), words.rend() - 1);
        app.parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        // CLI11's help exceptions derive from ParseError, so they need handlers ahead of it;
        // otherwise --help would end with kExitBadInput.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "corvane: " << error.what() << " (see corvane --help)" << std::endl;
        return kExitBadInput;
    }
    // The registry takes absolute folder names only.
    if (!arguments.store.empty()) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(arguments.store, error);
        // Normalising works on the text alone: in /srv, data/../store becomes /srv/store without
        // resolving symbolic links. If no absolute path can be formed, the folder stays as given.
        if (!error) arguments.store = absolute.lexically_normal().string();
    }
    // Called without a filter, this returns the subcommands that were parsed, here exactly one.
    for (CLI::App* command : app.get_subcommands()) {
        arguments.command = command->get_name();
        const CLI::Option* key = command->get_option_no_throw("KEY");
        // Counting occurrences tells a KEY given as empty text from no KEY at all. Commands that
        // declare no KEY yield null.
        arguments.hasKey = key != nullptr && key->count() > 0;
        // A watch without BUCKET watches the whole registry.
        const CLI::Option* bucket = command->get_option_no_throw("BUCKET");
        // The default "/" does not count as given, so "watch" alone turns subtree on, while "watch
        // /" leaves it to the --subtree flag.
        if (arguments.command == "watch" && bucket != nullptr && bucket->count() == 0) arguments.subtree = true;
    }
    return -1;
}

}  // namespace corvane_tool
