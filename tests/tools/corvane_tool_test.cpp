// Runs the built `corvane` tool as a user would, each test on a fresh store
// folder inside its own TMPDIR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane.h"
#include "Bucket.h"
#include "Digest.h"
#include "SingleFileBucketStore.h"
#include "StoreFormat.h"
#include "support/ChildProcess.h"
#include "support/SmallTmpfs.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/StringBase.h"

// Spawns the built command line tool once per command and compares its exit code, output, error
// text and the store's files with what is expected. start() launches a run and files its output
// prefix under the pid, finish() waits and reads the output back, and runRaw(), run() and ok() are
// layered on that pair. store_ names the folder run() passes on, so a test that reassigns it
// redirects the runs that follow. A derived fixture prepares a small compacted store whose bytes
// the tests damage at known offsets. A few tests also open the store in their own process, as an
// application beside the tool would.
extern char** environ;

namespace {

// exitCode keeps -1 when the tool could not be started, a value finish() gives to no run that
// ended: exits give 0 to 255, and a signal gives 128 plus its number.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, just like an empty file, so callers that
// index into the result check its size first.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces the whole content. The string's length decides what is written, so NUL bytes inside it
// survive, and the stream is closed on return, so a tool started next sees all the bytes.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The words that start the tool: in a cross build the emulator's command
// ("|" between its words) comes first.
std::vector<std::string> toolCommand() {
    // The tool's own path comes last, so an emulator gets it as an argument. With "emu|-x" the
    // result is "emu", "-x" and the tool's path; an empty definition yields no word at all, and
    // the tool's path is then the program itself.
    std::vector<std::string> words;
    std::istringstream emulator(CORVANE_TOOL_EMULATOR);
    for (std::string word; std::getline(emulator, word, '|');) words.push_back(word);
    words.push_back(CORVANE_TOOL_PATH);
    return words;
}

// Every line of a dump except those the start-up diagnostic's comparison
// tolerates (version_ and modified_).
std::string withoutVersionLines(const std::string& dump) {
    // The two words match anywhere in a line. Kept lines are written with a newline each, also a
    // last one that had none, so that difference alone cannot make two dumps unequal.
    std::istringstream in(dump);
    std::string line;
    std::string out;
    while (std::getline(in, line))
        if (line.find("version_ ") == std::string::npos && line.find("modified_ ") == std::string::npos)
            out += line + "\n";
    return out;
}

// GoogleTest builds a new fixture object for each test, so the run counter restarts and the store
// folder begins empty: registry.bin appears with the first command that writes it, unless a test
// puts something else there first.
class CorvaneToolTest : public corvane_test::TmpdirTest {
protected:
    void SetUp() override {
        TmpdirTest::SetUp();
        // GTEST_SKIP() returns from this function alone. A derived SetUp() therefore has to ask
        // IsSkipped() before it runs the tool, and store_ stays unset in a skipped test.
        if (std::string(CORVANE_TOOL_PATH).empty()) GTEST_SKIP() << "the tool is not built";
        store_ = makeStore("store");
    }

    // The name is appended directly, so tmp_.path() has to end in a slash. The returned path has
    // none; storeFile() and the tests add it. A name can be used once per test, because mkdir()
    // fails on a folder that exists.
    std::string makeStore(const std::string& name) {
        const std::string path = tmp_.path() + name;
        EXPECT_EQ(0, ::mkdir(path.c_str(), 0700));
        return path;
    }

    // Starts `corvane` with `arguments` (no --store added), standard input
    // from `input`, without waiting for it: finish() does. -1 when it cannot
    // be started.
    pid_t start(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
        // The counter goes up first, so the first run uses run1.in, run1.out and run1.err. A set
        // of files per run lets two tools run at the same time, as the watch test needs, without
        // mixing their output.
        const std::string run = tmp_.path() + "run" + std::to_string(++runs_);
        // Written before the spawn, since the child opens this file as its standard input while it
        // starts.
        writeAll(run + ".in", input);
        std::vector<std::string> words = toolCommand();
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so words must not change from here until
        // the spawn. An empty argument still gets a valid pointer, to its terminating NUL, and
        // reaches the tool as an empty word rather than vanishing; the tests of empty strings,
        // blobs and keys rely on that.
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, (run + ".in").c_str(), O_RDONLY, 0);
        // Output goes to files instead of pipes, so the tool cannot block on a full pipe while
        // nobody reads. That is what lets start() return at once and finish() collect everything
        // after the end.
        posix_spawn_file_actions_addopen(&actions, 1, (run + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (run + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        // posix_spawn() does not search PATH, so the first word has to be a path. It returns the
        // error number itself. The child inherits this process's environment, working folder and
        // resource limits as they are at this moment, and several tests change one of them just
        // before.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            // The failure is recorded without ending the test; finish() accepts the -1 and hands
            // back a ToolRun with its initial values.
            return -1;
        }
        // A pid the system gives out again replaces the entry of an earlier run that has been
        // waited for already, so the entry for a live pid is the current one.
        outputs_[pid] = run;
        return pid;
    }

    // Waits for a run that start() began.
    ToolRun finish(pid_t pid) {
        ToolRun run;
        if (pid < 0) return run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal exit gives its own code, a death by signal 128 plus the signal as a shell shows
        // it: exit(3) gives 3, SIGKILL (9) gives 137. Expecting an exact code thus also rules out
        // a crash.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read after waitpid(), because until then the tool may still be writing.
        run.out = readAll(outputs_[pid] + ".out");
        run.err = readAll(outputs_[pid] + ".err");
        return run;
    }

    // Runs `corvane` with `arguments` (no --store added), standard input
    // from `input`.
    ToolRun runRaw(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
        // Used directly where the store option itself is under test: a relative folder, a missing
        // one, none at all, or --help, which needs no store.
        return finish(start(arguments, input));
    }

    // Runs `corvane --store <the test's store> arguments...`.
    ToolRun run(std::vector<std::string> arguments, const std::string& input = std::string()) {
        // Takes the list by value so that the option can be put in front, ahead of global flags
        // and the subcommand: {"--no-wait", "set", ...} becomes --store, the folder, --no-wait,
        // set and so on. store_ is read at the time of the call.
        arguments.insert(arguments.begin(), {"--store", store_});
        return runRaw(arguments, input);
    }

    // Runs and expects success with no error output; returns standard output.
    std::string ok(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
        // The checks are not fatal: after a failed run the caller goes on with whatever was
        // printed. Commands that are meant to fail, or to write to standard error, go through
        // run() instead.
        const ToolRun result = run(arguments, input);
        std::string shown;
        for (const std::string& a : arguments) shown += " " + a;
        EXPECT_EQ(0, result.exitCode) << "corvane" << shown << "\n" << result.err;
        EXPECT_EQ("", result.err) << "corvane" << shown;
        return result.out;
    }

    // Follows store_, so after a test switches stores this names the file of the new one.
    std::string storeFile() const { return store_ + "/registry.bin"; }

    std::string store_;
    int runs_ = 0;
    // The path prefix of a run's three files by its pid; finish() adds ".out" and ".err". The
    // watch test reads an entry directly, for a child it has waited for itself.
    std::map<pid_t, std::string> outputs_;
};

// --- set and get ---------------------------------------------------------

struct ValueCase {
    std::string type;
    // The words after the type, one per element. An empty list gives an empty array, while a
    // single empty word gives an empty string or blob.
    std::vector<std::string> values;
    // What get shows after the second tab, which can differ from the word that was typed.
    std::string printed;
};

TEST_F(CorvaneToolTest, SetThenGetGivesEveryTypeBack) {
    // 64 hex digits for the 32 bytes of a digest.
    const std::string digest(64, 'a');
    // The scalar integer rows sit at one end of their type's range, where a wrong width or sign
    // would show. Others pin the printed form: "0" reads as false, 0xffff comes back as 65535,
    // blob digits come back in lower case, and an ansistring's byte ff is escaped while the UTF-8
    // of a string is shown unchanged.
    const std::vector<ValueCase> cases = {
        {"bool", {"true"}, "true"},
        {"bool", {"0"}, "false"},
        {"int8", {"-128"}, "-128"},
        {"uint8", {"255"}, "255"},
        {"int16", {"-32768"}, "-32768"},
        {"uint16", {"0xffff"}, "65535"},
        {"int32", {"-2147483648"}, "-2147483648"},
        {"uint32", {"4294967295"}, "4294967295"},
        {"int64", {"-9223372036854775808"}, "-9223372036854775808"},
        {"uint64", {"18446744073709551615"}, "18446744073709551615"},
        {"float32", {"1.5"}, "1.5"},
        {"float32", {"-inf"}, "-inf"},
        {"float64", {"0.1"}, "0.1"},
        {"float64", {"nan"}, "nan"},
        {"string", {"h\xc3\xa9llo \xf0\x9d\x84\x9e"}, "\"h\xc3\xa9llo \xf0\x9d\x84\x9e\""},
        {"string", {""}, "\"\""},
        {"ansistring", {"a\xff\"b"}, "\"a\\xff\\\"b\""},
        {"blob", {"00FF10"}, "00ff10"},
        {"blob", {""}, ""},
        {"digest", {digest}, digest},
        {"int16[]", {"1", "-2", "3"}, "[1, -2, 3]"},
        {"uint64[]", {"0", "18446744073709551615"}, "[0, 18446744073709551615]"},
        {"bool[]", {"true", "false"}, "[true, false]"},
        {"float64[]", {}, "[]"},
        {"float32[]", {"-1.25", "-nan"}, "[-1.25, -nan]"},
        {"string[]", {"a", "b c"}, "[\"a\", \"b c\"]"},
        {"ansistring[]", {"x"}, "[\"x\"]"},
        {"int8[]", {"-1"}, "[-1]"},
        {"uint8[]", {"1"}, "[1]"},
        {"uint16[]", {"2"}, "[2]"},
        {"int32[]", {"3"}, "[3]"},
        {"uint32[]", {"4"}, "[4]"},
        {"int64[]", {"-5"}, "[-5]"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ValueCase& c = cases[i];
        // A key of its own for each case keeps the values side by side in one bucket, so the count
        // at the end can match the number of cases.
        const std::string key = "k" + std::to_string(i);
        std::vector<std::string> set{"set", "/types", key, c.type};
        set.insert(set.end(), c.values.begin(), c.values.end());
        ok(set);
        EXPECT_EQ(key + "\t" + c.type + "\t" + c.printed + "\n", ok({"get", "/types", key})) << c.type;
    }
    // The whole bucket: one line per value, in key order.
    const std::string all = ok({"get", "/types"});
    // Counting newlines counts values because no printed value here contains a raw newline.
    EXPECT_EQ(cases.size(), static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')));
}

TEST_F(CorvaneToolTest, SetOverwritesAndMergesIntoTheBucket) {
    ok({"set", "/a", "x", "int32", "1"});
    ok({"set", "/a", "y", "string", "two"});
    // Overwriting replaces the type along with the value: x goes from int32 to uint8, while y,
    // which this command does not mention, stays.
    ok({"set", "/a", "x", "uint8", "3"});
    EXPECT_EQ("x\tuint8\t3\ny\tstring\t\"two\"\n", ok({"get", "/a"}));
    // Bucket names are taken in their normal form.
    EXPECT_EQ("x\tuint8\t3\ny\tstring\t\"two\"\n", ok({"get", "a/"}));
    // Keys and names compare ignoring ASCII case; the stored key is shown.
    EXPECT_EQ("x\tuint8\t3\n", ok({"get", "/A", "X"}));
}

TEST_F(CorvaneToolTest, GetJsonGivesExactValues) {
    ok({"set", "/j", "big", "uint64", "18446744073709551615"});
    ok({"set", "/j", "neg", "int64", "-9223372036854775808"});
    ok({"set", "/j", "inf", "float64", "inf"});
    ok({"set", "/j", "arr", "int8[]", "1", "-1"});
    const nlohmann::json one = nlohmann::json::parse(ok({"get", "/j", "big", "--json"}));
    EXPECT_EQ("big", one["key"]);
    EXPECT_EQ("uint64", one["type"]);
    // This number has no exact double; the nearest is 18446744073709551616. Equality therefore
    // shows that the value was printed and parsed as an integer all the way.
    EXPECT_EQ(18446744073709551615ull, one["value"].get<uint64_t>());
    const nlohmann::json bucket = nlohmann::json::parse(ok({"get", "/j", "--json"}));
    EXPECT_EQ("/j", bucket["name"]);
    // Fatal, because the lines below index the array, and reading past the end of a const
    // nlohmann::json array is undefined. The values come in key order: arr, big, inf, neg, which
    // makes inf index 2 and neg index 3.
    ASSERT_EQ(4u, bucket["values"].size());
    EXPECT_EQ(nlohmann::json::parse("{\"key\":\"arr\",\"type\":\"int8[]\",\"value\":[1,-1]}"), bucket["values"][0]);
    // JSON has no number for infinity, so it is written as a string.
    EXPECT_EQ("Infinity", bucket["values"][2]["value"]);
    EXPECT_EQ(INT64_MIN, bucket["values"][3]["value"].get<int64_t>());
}

// --- tree and rm ------------------------------------------------------------

TEST_F(CorvaneToolTest, TreeIndentsEachLevel) {
    ok({"set", "/a/b", "k", "int32", "1"});
    ok({"set", "/a/c", "k", "int32", "1"});
    ok({"set", "/d", "k", "int32", "1"});
    // Two spaces per level. "/a" is listed although no command named it: storing "/a/b" brought
    // its parent into being. With a bucket as argument, the indentation starts anew at that
    // bucket.
    EXPECT_EQ("/\n  /a\n    /a/b\n    /a/c\n  /d\n", ok({"tree"}));
    EXPECT_EQ("/a\n  /a/b\n  /a/c\n", ok({"tree", "/a"}));
}

TEST_F(CorvaneToolTest, RmRemovesOneKeyEvenTheLast) {
    ok({"set", "/a", "k1", "int32", "1"});
    ok({"set", "/a", "k2", "int32", "2"});
    ok({"rm", "/a", "k1"});
    EXPECT_EQ("k2\tint32\t2\n", ok({"get", "/a"}));
    ok({"rm", "/a", "k2"});
    // Without its last key the bucket still exists: get succeeds and prints nothing, where a
    // bucket that is not there would give exit code 1.
    EXPECT_EQ("", ok({"get", "/a"}));
    EXPECT_EQ("/\n  /a\n", ok({"tree"}));
    // The root's own keys go the same way (it cannot be deleted and put anew).
    ok({"set", "/", "only", "bool", "true"});
    // Removed first because get also lists a bucket's links to its children. With "/a" still
    // there, the root would not print as empty at the end.
    ok({"rm", "/a"});
    ok({"rm", "/", "only"});
    EXPECT_EQ("", ok({"get", "/"}));
}

TEST_F(CorvaneToolTest, RmRemovesABucketWithItsSubtree) {
    ok({"set", "/a/b/c", "k", "int32", "1"});
    ok({"set", "/a", "k", "int32", "1"});
    ok({"set", "/keep", "k", "int32", "1"});
    // A digest stored as an ordinary value is no branch of the tree.
    const std::string keepDigest = ok({"digest", "/keep"}).substr(0, 64);
    // "ref" has the same type and form as a child link and holds the digest of /keep. A removal
    // that followed any digest it met would delete /keep too.
    ok({"set", "/a", "ref", "digest", keepDigest});
    ok({"rm", "/a"});
    EXPECT_EQ("/\n  /keep\n", ok({"tree"}));
    for (const char* name : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(1, run({"get", name}).exitCode) << name;
    const std::string dump = ok({"dump"});
    // The dump is searched as well as the tree because it would also show a removed bucket, or a
    // link to one, that is left in the store.
    EXPECT_EQ(std::string::npos, dump.find("/a")) << dump;
    EXPECT_EQ("k\tint32\t1\n", ok({"get", "/keep"}));
}

// A key that links a child bucket is neither overwritten nor removed: the
// child stays in the tree and in exports.
TEST_F(CorvaneToolTest, AKeyThatLinksAChildIsNeitherSetNorRemoved) {
    // Storing the pump bucket also puts a key with its full name into its parent
    // "/device/modules". That key is the one the commands below try to change.
    ok({"set", "/device/modules/pump", "speed", "int32", "3"});
    const std::vector<std::vector<std::string>> refused = {
        {"set", "/device/modules", "/device/modules/pump", "int32", "5"},
        {"rm", "/device/modules", "/device/modules/pump"},
        {"import", "-"},
    };
    const std::string document =
        R"({"format":"corvane-export","version":1,"buckets":[{"name":"/device/modules","values":[)"
        R"({"key":"/device/modules/pump","type":"int32","value":5}]}]})";
    // Three routes to the same key, and all end in exit code 3, a refusal with the registry's code
    // name, rather than the 2 of a malformed command or document. Only the import takes standard
    // input.
    for (const auto& arguments : refused) {
        const ToolRun result = run(arguments, arguments[0] == "import" ? document : std::string());
        EXPECT_EQ(3, result.exitCode) << arguments[0];
        EXPECT_NE(std::string::npos, result.err.find("key \"/device/modules/pump\" of bucket \"/device/modules\" is "
                                                     "reserved for the link to its child bucket"))
            << result.err;
        EXPECT_NE(std::string::npos, result.err.find("kChildReferenceKey")) << result.err;
    }
    EXPECT_EQ("/\n  /device\n    /device/modules\n      /device/modules/pump\n", ok({"tree"}));
    // The link has to survive the three attempts, since tree and export find the child by way of
    // its parent.
    EXPECT_NE(std::string::npos, ok({"export", "/"}).find("\"/device/modules/pump\""));
}

// A key named like a child that does not exist yet takes no value either: the
// child's creation would replace it without a word.
TEST_F(CorvaneToolTest, AKeyNamedLikeAChildTakesNoValue) {
    ok({"set", "/a", "k", "int32", "0"});
    const ToolRun refused = run({"set", "/a", "/a/c", "int32", "1"});
    EXPECT_EQ(3, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("key \"/a/c\" of bucket \"/a\" is reserved for the link to its "
                                                  "child bucket \"/a/c\""))
        << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("kChildReferenceKey")) << refused.err;
    // Creates the child, and with it the link under the very key that was refused a value above.
    ok({"set", "/a/c", "k", "int32", "2"});
    // "/a" holds the link to its child and its own value: nothing refused
    // had been stored, so none was lost.
    const std::string parent = ok({"get", "/a"});
    // rfind() with position 0 matches at the start of the text alone, so this is a "begins with"
    // test. The link comes first since "/" sorts before "k".
    EXPECT_EQ(0u, parent.rfind("/a/c\tdigest\t", 0)) << parent;
    EXPECT_NE(std::string::npos, parent.find("\nk\tint32\t0\n")) << parent;
    EXPECT_EQ(std::string::npos, parent.find("int32\t1")) << parent;
    EXPECT_EQ("k\tint32\t2\n", ok({"get", "/a/c"}));
    EXPECT_EQ("/\n  /a\n    /a/c\n", ok({"tree"}));
}

// --- export and import --------------------------------------------------------

TEST_F(CorvaneToolTest, ExportThenImportIntoAnEmptyStoreGivesTheSameDump) {
    // Values the command line cannot give: an unpaired surrogate in a key
    // and in a string, NaN payloads, bytes that are not UTF-8.
    const std::string crafted = R"({"format":"corvane-export","version":1,"buckets":[{"name":"/odd","values":[
        {"key":{"utf16":"d800"},"type":"string","value":{"utf16":"0041dc00d83dde00"}},
        {"key":"nans","type":"float32[]","value":["NaN","-NaN","NaN:0x7fa00001","Infinity",-0.0,1e-45]},
        {"key":"nan64","type":"float64","value":"NaN:0x7ff0000000000001"},
        {"key":"bytes","type":"ansistring[]","value":[{"hex":"ff00fe"},"ok",""]},
        {"key":"empty","type":"string[]","value":[]}]}]})";
    // The utf16 forms are hex digits in groups of four: d800 is a lone high surrogate, and 0041
    // dc00 d83d de00 is the letter A, a lone low surrogate and a proper pair. Neither lone one can
    // be written as UTF-8, so these values enter through an import.
    ok({"import", "-"}, crafted);
    ok({"set", "/cfg/net", "ip", "string", "10.0.0.1"});
    ok({"set", "/cfg/net", "mask", "uint8[]", "255", "255", "0", "0"});
    ok({"set", "/cfg", "name", "string", "\xe6\x97\xa5\xe6\x9c\xac"});
    ok({"set", "/cfg", "raw", "ansistring", "\xfe\xff"});
    ok({"set", "/cfg", "blob", "blob", "deadbeef"});
    ok({"set", "/cfg", "none", "blob", ""});
    ok({"set", "/cfg", "d", "digest", std::string(64, '0')});
    ok({"set", "/cfg", "i", "int64[]", "-9223372036854775808", "9223372036854775807"});
    ok({"set", "/cfg", "u", "uint64", "18446744073709551615"});
    ok({"set", "/cfg", "f", "float64[]", "0.1", "-0", "1e308", "-inf"});
    ok({"set", "/cfg/net", "ip", "string", "10.0.0.2"});  // version 2 here, 1 after the import

    const std::string exported = ok({"export"});
    const std::string dump = ok({"dump"});
    // From here run() and ok() work on a new, empty folder. The texts taken from the first store
    // have to be fetched before this line.
    store_ = makeStore("second");
    ok({"import", "-"}, exported);
    // The version lines are left out because "ip" was set twice in the first store and imported
    // once into this one. The exports are compared whole, with no line left out.
    EXPECT_EQ(withoutVersionLines(dump), withoutVersionLines(ok({"dump"})));
    EXPECT_EQ(exported, ok({"export"}));

    // A file works as well as standard input, and a subtree on its own.
    store_ = tmp_.path() + "store";
    // Back on the first store, by its path and not through makeStore(), whose mkdir() would fail
    // on the existing folder.
    const std::string subtree = ok({"export", "/cfg/net"});
    writeAll(tmp_.path() + "net.json", subtree);
    store_ = makeStore("third");
    ok({"import", tmp_.path() + "net.json"});
    EXPECT_EQ(subtree, ok({"export", "/cfg/net"}));
}

// An export document whose buckets are a valid /ok followed by `bucket`.
std::string documentWith(const std::string& bucket) {
    // The bucket text goes in unchecked, so it may be broken JSON. As /ok is element 0, errors are
    // expected at buckets[1]. /ok is also the trap for a partial import: it would show up in the
    // dump if buckets were stored before the whole document had been checked.
    return R"({"format":"corvane-export","version":1,"buckets":[)"
           R"({"name":"/ok","values":[{"key":"k","type":"int8","value":1}]},)" +
           bucket + "]}";
}

struct BadDocument {
    std::string what;
    std::string text;
    std::string path;    // the element the message names
    std::string reason;  // and what is wrong with it
};

// Every bad document is refused with exit 2 and one short line naming the
// element, before anything is stored: not even the valid bucket before it.
TEST_F(CorvaneToolTest, ImportRefusesBadDocumentsNamingTheElement) {
    // The brackets balance, so the nesting depth is the one thing wrong with this value.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    std::string manyOnes = "1";
    // Starts at 1 because the text already holds one element: 1 + 49,999 makes the 50,000 that the
    // message is expected to count.
    for (int i = 1; i < 50000; ++i) manyOnes += ",1";
    const std::string valid = documentWith(R"({"name":"/x","values":[]})");
    // For the document followed by a NUL the expected offset is valid.size(), as offsets count
    // from 0 and the NUL comes right after the last valid byte. The names with dots or extra
    // slashes are spellings the commands accept and normalise; an import refuses them and, for the
    // two with dot components, is expected to show the normal form.
    const std::vector<BadDocument> cases = {
        {"number beyond double", documentWith(R"({"name":"/b","values":[{"key":"k","type":"float64","value":1e400}]})"),
         "buckets[1].values[0].value", "beyond the range"},
        {"format not a string", R"({"format":5,"version":1,"buckets":[]})", "format", "not a Corvane export"},
        {"60,000 levels deep",
         documentWith(R"({"name":"/b","values":[{"key":"k","type":"int8[]","value":)" + deep + "}]}"),
         "buckets[1].values[0].value[0][0][0]", "deeper than"},
        {"huge element in place of a scalar",
         documentWith(R"({"name":"/b","values":[{"key":"k","type":"int8","value":[)" + manyOnes + "]}]}"),
         "buckets[1].values[0].value", "an array (50000 elements) is not an integer"},
        {"NUL after the document", valid + std::string(1, '\0') + "garbage", "the document",
         "NUL byte at offset " + std::to_string(valid.size())},
        {"NUL inside a name", documentWith(std::string(R"({"name":"/b)") + '\0' + R"(","values":[]})"),
         "buckets[1].name", "NUL byte"},
        {"name without a slash", documentWith(R"({"name":"t","values":[]})"), "buckets[1].name", "normal form"},
        {"name ending in a slash", documentWith(R"({"name":"/t/","values":[]})"), "buckets[1].name", "normal form"},
        {"name with an empty component", documentWith(R"({"name":"//t","values":[]})"), "buckets[1].name",
         "normal form"},
        {"name of slashes only", documentWith(R"({"name":"///","values":[]})"), "buckets[1].name", "normal form"},
        {"name with a dot component", documentWith(R"({"name":"/odd/./dot","values":[]})"), "buckets[1].name",
         "(that is \"/odd/dot\")"},
        {"name with a dot-dot component", documentWith(R"({"name":"/odd/../up","values":[]})"), "buckets[1].name",
         "(that is \"/up\")"},
    };
    // The reference for the whole loop: every case is refused, so one dump taken before the first
    // has to match after each.
    const std::string dump = ok({"dump"});
    for (const BadDocument& c : cases) {
        const ToolRun result = run({"import", "-"}, c.text);
        EXPECT_EQ(2, result.exitCode) << c.what << "\n" << result.err.substr(0, 500);
        EXPECT_EQ(0, result.err.rfind("corvane: standard input: " + c.path, 0)) << c.what << "\n"
                                                                                 << result.err.substr(0, 500);
        EXPECT_NE(std::string::npos, result.err.find(c.reason)) << c.what << "\n" << result.err.substr(0, 500);
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << c.what;
        // Some of these documents are over 100,000 bytes long. The bound makes sure a message
        // describes the offending element instead of echoing it.
        EXPECT_LT(result.err.size(), 300u) << c.what << "\n" << result.err.substr(0, 500);
        EXPECT_EQ(dump, ok({"dump"})) << c.what << " stored something";
    }
}

// The command line takes every spelling of a name as its normal form, so it
// never stores a bucket under a name that no command reaches.
TEST_F(CorvaneToolTest, CommandsUseTheNormalFormOfBucketNames) {
    int n = 0;
    for (const char* name : {"t", "/t/", "//t", "t//", "/t", "/./t", "/x/../t", "/../t/."}) {
        // A new key for each spelling. The eight keys gather in the one bucket /t if the spellings
        // are really the same name; a spelling that made a bucket of its own would appear in the
        // tree below.
        const std::string key = "k" + std::to_string(++n);
        ok({"set", name, key, "int32", std::to_string(n)});
        EXPECT_EQ(key + "\tint32\t" + std::to_string(n) + "\n", ok({"get", name, key})) << name;
        EXPECT_EQ("/t\n", ok({"tree", name})) << name;
    }
    // Slashes alone mean the root. "/x/../t" has left no /x behind, so the name was reduced before
    // any bucket was made.
    EXPECT_EQ("/\n  /t\n", ok({"tree", "///"}));
    ok({"rm", "t/", "k1"});
    ok({"rm", "//t"});
    EXPECT_EQ("/\n", ok({"tree"}));
    EXPECT_EQ(std::string::npos, ok({"dump"}).find("/t")) << "a bucket under another spelling is left";
}

// A store file that is not a regular file cannot take the root's commit:
// the command fails instead of reporting a value stored that is not.
TEST_F(CorvaneToolTest, ASetPastTheFileSizeLimitFailsAndSaysSo) {
    // Stored before the limit applies, so the test can show that the failed commit leaves earlier
    // data readable.
    ok({"set", "/a", "k", "int32", "1"});
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Lowers the soft limit alone. The hard limit stays as it was, which is what allows an
    // unprivileged process to raise the soft one again below.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // start() and not run(), so that the limit covers little more than the spawn: the child
    // inherits it, and the test gets its own limit back before it waits. The value's 8000 bytes
    // cannot fit in a file held to 4096.
    const pid_t pid = start({"--store", store_, "set", "/b", "v", "string", std::string(8000, 'z')});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    const ToolRun result = finish(pid);
    // Code 3 also shows that the tool ended by itself. Had SIGXFSZ, the signal for passing this
    // limit, killed it, finish() would have returned 128 plus that signal's number.
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_EQ(ok({"get", "/a"}), "k\tint32\t1\n");
    EXPECT_EQ(run({"get", "/b"}).exitCode, 1);
}

TEST_F(CorvaneToolTest, SetOnAStoreWhoseFileIsAFifoFails) {
    // Made before any command has run, while the name is still free in the empty folder.
    ASSERT_EQ(0, ::mkfifo(storeFile().c_str(), 0600));
    const ToolRun result = run({"set", "/a", "k", "int32", "5"});
    EXPECT_EQ(3, result.exitCode) << result.err;
    EXPECT_EQ(0, result.err.rfind("corvane: ", 0)) << result.err;
}

// Each `set` is a process of its own: every one enforces the store file's
// limit, not only one whose compaction found the file over it.
TEST_F(CorvaneToolTest, SetsPastTheStoreFileLimitAreRefusedByEveryProcess) {
    ASSERT_EQ(0, ::mkdir((tmp_.path() + "Corvane").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((tmp_.path() + "Corvane/config").c_str(), 0700));
    // The settings are read from the Corvane folder below TMPDIR, not from the store, so they hold
    // for any tool this test starts.
    writeAll(tmp_.path() + "Corvane/config/Corvane.ini", "[Corvane]\nDiskMaxRegistryFileSizeKB=16\n");
    const std::string kilobyte(1000, 'x');
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
        const ToolRun result = run({"set", "/b" + std::to_string(i), "k", "ansistring", kilobyte});
        // Up to the first refusal either outcome is accepted; from then on success counts as a
        // failure. The exact set that crosses the limit is left open, as it depends on how much
        // each record adds to the file.
        if (refused > 0 || result.exitCode != 0) {
            EXPECT_EQ(3, result.exitCode) << "set " << i << " after a refused one\n" << result.err;
            EXPECT_NE(std::string::npos, result.err.find("kPutsForbidden")) << result.err;
            ++refused;
        }
    }
    EXPECT_GT(refused, 0) << "30 KB stored past a 16 KiB limit";
    // 16 KiB is the limit, and the 4 KiB above it leave room for some overshoot. 30 values of 1000
    // bytes would need about 29 KiB, so a store that ignored the limit cannot pass.
    EXPECT_LT(readAll(storeFile()).size(), 20u * 1024u);
}

// --- check --------------------------------------------------------------------

class CorvaneToolCheckTest : public CorvaneToolTest {
protected:
    void SetUp() override {
        CorvaneToolTest::SetUp();
        // A skip in the base SetUp() returns to this point; without the check the commands below
        // would be run with no tool.
        if (IsSkipped()) return;
        ok({"set", "/a/b", "k", "string", "some text to flip"});
        ok({"set", "/a", "n", "int32[]", "1", "2", "3"});
        ok({"tree"});  // opening compacts the store into one record at offset 0
        // The sound image. Tests damage copies of it and write them over the store file, so their
        // offsets refer to this one compacted record.
        bytes_ = readAll(storeFile());
        // A failure here keeps the test body from running, and the body indexes from both ends of
        // the file, such as 40 and n - 64, without further checks.
        ASSERT_GT(bytes_.size(), 200u);
    }

    std::string bytes_;
};

TEST_F(CorvaneToolCheckTest, PassesOnASoundStore) {
    const std::string out = ok({"check"});
    // The three buckets are "/a/b", "/a" and the root, which no command named.
    EXPECT_NE(std::string::npos, out.find("1 commit records, 3 bucket records")) << out;
    EXPECT_NE(std::string::npos, out.find("sound")) << out;
    EXPECT_EQ(bytes_, readAll(storeFile()));
}

TEST_F(CorvaneToolCheckTest, FailsWithTheOffsetOfAFlippedByte) {
    const long n = static_cast<long>(bytes_.size());
    struct FlipCase {
        long at;
        std::string expected;
    };
    // Counted from the end of a file of n bytes, the record closes with the repeated directory
    // position at n - 64, its digest at n - 56, its start at n - 24 and the end mark at n - 16.
    // Positions are 8 bytes, highest byte first, so flipping the lowest bit of n - 17 turns start
    // 0 into 1. Byte 15 ends the directory position at 8; the digest covers it too, yet the
    // mismatch with the copy at n - 64 is what gets reported.
    const std::vector<FlipCase> cases = {
        {40, "registry.bin: offset 0: the record digest of record 0.." + std::to_string(n)},
        {n / 2, "registry.bin: offset 0: the record digest"},
        {n - 57, "registry.bin: offset " + std::to_string(n - 64) + ": repeated directory position"},
        {n - 1, "registry.bin: offset " + std::to_string(n - 16) + ": the end mark"},
        {n - 17, "registry.bin: offset " + std::to_string(n - 24) + ": record start 1 and the trailer position"},
        {3, "registry.bin: offset " + std::to_string(n - 24) + ": record start 0 and the trailer position"},
        {15, "registry.bin: offset " + std::to_string(n - 64) + ": repeated directory position"},
    };
    for (const FlipCase& c : cases) {
        std::string damaged = bytes_;
        // Flipping one bit with XOR changes the byte whatever it held. Each case starts from the
        // sound image, so damage does not add up.
        damaged[static_cast<std::size_t>(c.at)] = static_cast<char>(damaged[static_cast<std::size_t>(c.at)] ^ 0x01);
        writeAll(storeFile(), damaged);
        const ToolRun result = run({"check"});
        EXPECT_EQ(1, result.exitCode) << "flip at " << c.at;
        EXPECT_NE(std::string::npos, result.err.find(c.expected)) << "flip at " << c.at << ": " << result.err;
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
        // check reports and leaves the file as it is, down to the byte; nothing is repaired or
        // compacted.
        EXPECT_EQ(damaged, readAll(storeFile())) << "check changed the file";
    }
}

// Damage that keeps the record digest right (it is computed again after the
// change) is found by reading the buckets themselves.
TEST_F(CorvaneToolCheckTest, FailsOnABucketThatDoesNotReadBack) {
    const std::size_t n = bytes_.size();
    // Takes its own copy and returns it with a fitting digest. The digest is computed over the
    // bytes before n - 56 and occupies the 32 bytes from there to n - 25. Changes must not alter
    // the length, or these offsets no longer fit.
    const auto withDigest = [&](std::string changed) {
        const std::size_t directoryEnd = n - 56;
        const zemlo::corvane::Digest digest = zemlo::corvane::recordDigest(
            reinterpret_cast<const uint8_t*>(changed.data()), static_cast<int64_t>(directoryEnd - 1));
        uint8_t* cursor = reinterpret_cast<uint8_t*>(&changed[directoryEnd]);
        digest.serialize(cursor, cursor + 32);
        return changed;
    };
    // The first data block starts at 16 (its length), its bucket record at
    // 24: format version, version, then the full name's byte count at 32.
    std::string badLength = bytes_;
    // Offset 35 is the lowest byte of the count that starts at 32, and the name follows at 36.
    // 0x7F claims at least 127 bytes, more than any name in this store has.
    badLength[35] = static_cast<char>(0x7F);
    writeAll(storeFile(), withDigest(badLength));
    ToolRun result = run({"check"});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find("registry.bin: offset 24: the bucket in this data block does not deserialise"))
        << result.err;

    std::string renamed = bytes_;
    // Offset 36 holds the slash and 37 the first letter; 'a' (0x61) would become 0x60. The lengths
    // still fit, so the bucket reads back, and comparing its name with the digest in the directory
    // is what reveals the change.
    renamed[36 + 1] = static_cast<char>(renamed[36 + 1] ^ 0x01);  // a letter of the name: another digest
    writeAll(storeFile(), withDigest(renamed));
    result = run({"check"});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find("the put entry's digest is not the digest of the name")) << result.err;
}

// A damaged store whose entry for /a/b points at the block of its parent /a
// (with a record digest that matches): the tree would lead back into /a for
// ever. Reads of /a/b fail, and so does the dump, with exit 3.
TEST_F(CorvaneToolCheckTest, DumpOfAStoreWithAnEntryPointingAtAnotherBucketFails) {
    std::string changed = bytes_;
    // Reads 8 bytes with the highest first, the order of the file's positions. It captures changed
    // by reference and so sees the current bytes.
    const auto u64 = [&](std::size_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(changed[at + i]);
        return v;
    };
    // Bytes 8 to 15 of the record give the position of its directory.
    const std::size_t directory = u64(8);
    // Reads just the lowest byte of the count, which is enough for fewer than 256 entries; this
    // store has three.
    const std::size_t puts = static_cast<uint8_t>(changed[directory + 11]);
    std::size_t child = 0, parent = 0;
    for (std::size_t i = 0; i < puts; ++i) {
        // Entries follow 16 bytes into the directory and take 40 bytes each: a 32-byte name digest
        // and the 8-byte position of the bucket's data block. Entry 2, for example, starts at
        // directory + 96.
        const std::size_t entry = directory + 16 + 40 * i;
        const zemlo::corvane::Digest a(zemlo::dovel::WStr(L"/a")), ab(zemlo::dovel::WStr(L"/a/b"));
        const uint8_t* cursor = reinterpret_cast<const uint8_t*>(&changed[entry]);
        const zemlo::corvane::Digest digest(cursor, cursor + 32);
        // Remembers where the position field lies, not its value. Zero can stand for "not found",
        // as such a field is at least 48 bytes into the file.
        if (digest == ab) child = entry + 32;
        if (digest == a) parent = entry + 32;
    }
    ASSERT_NE(child, 0u);
    ASSERT_NE(parent, 0u);
    // Copies the 8 position bytes of /a over those of /a/b. Equal lengths keep the file's size and
    // all later offsets as they are.
    changed.replace(child, 8, changed, parent, 8);
    const std::size_t directoryEnd = changed.size() - 56;
    // Without a new digest the record would be rejected as a whole, and the wrong entry would not
    // be what makes the reads fail.
    const zemlo::corvane::Digest digest = zemlo::corvane::recordDigest(
        reinterpret_cast<const uint8_t*>(changed.data()), static_cast<int64_t>(directoryEnd - 1));
    uint8_t* cursor = reinterpret_cast<uint8_t*>(&changed[directoryEnd]);
    digest.serialize(cursor, cursor + 32);
    writeAll(storeFile(), changed);

    EXPECT_EQ(3, run({"get", "/a/b"}).exitCode);
    const ToolRun dump = run({"dump"});
    EXPECT_EQ(3, dump.exitCode);
    EXPECT_NE(std::string::npos, dump.err.find("kStoreDeserializationError")) << dump.err;
    // The damage stays confined to the redirected entry: /a itself, whose own entry is untouched,
    // still reads.
    EXPECT_NE(ok({"get", "/a", "n"}).find("1"), std::string::npos);
}

TEST_F(CorvaneToolCheckTest, FailsOnAMarkerBeyondTheFile) {
    // A marker holds the committed length as decimal text. One byte more than the file has is the
    // smallest length it cannot satisfy.
    writeAll(store_ + "/commitmark.1", std::to_string(bytes_.size() + 1));
    const ToolRun result = run({"check"});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find("ends before the committed length")) << result.err;
}

// An entry under one of the store's file names that is not a regular file
// makes the store's writes fail: damage, not "sound". One named like a
// marker is ignored, as the store ignores it.
TEST_F(CorvaneToolCheckTest, FailsOnAStoreFileNameThatIsNotARegularFile) {
    struct {
        std::string name;
        bool directory;  // else a symbolic link to registry.bin
        std::string expected;
    } cases[] = {
        {"pendingCommitmark", true, "pendingCommitmark: is a directory, not a regular file"},
        {"registry.bin.1", true, "registry.bin.1: is a directory, not a regular file"},
        {"registryLock", false, "registryLock: is a symbolic link, not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string path = store_ + "/" + c.name;
        // The lock file exists already from the fixture's commands, and symlink() would fail on an
        // existing name. For the other names there may be nothing to remove, so the result is not
        // looked at.
        std::remove(path.c_str());
        // The link leads to a regular file, so a check that followed it would notice nothing.
        ASSERT_EQ(0, c.directory ? ::mkdir(path.c_str(), 0700) : ::symlink(storeFile().c_str(), path.c_str()));
        const ToolRun result = run({"check"});
        EXPECT_EQ(1, result.exitCode) << c.name << "\n" << result.out;
        EXPECT_NE(std::string::npos, result.err.find(c.expected)) << result.err;
        EXPECT_EQ(std::string::npos, result.out.find("sound")) << result.out;
        // Removed before the next case, so that one entry at a time is the cause of the failure,
        // and the final check with commitmark.7 starts without such damage.
        ASSERT_EQ(0, c.directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str()));
    }
    ASSERT_EQ(0, ::mkdir((store_ + "/commitmark.7").c_str(), 0700));
    const ToolRun result = run({"check"});
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("note: commitmark.7 is a directory, not a commit marker")) << result.out;
}

// A FIFO named like a marker is no marker: the check neither opens it (its
// open would wait for a writer) nor counts it.
TEST_F(CorvaneToolCheckTest, PassesBesideAFifoNamedLikeAMarker) {
    ASSERT_EQ(0, ::mkfifo((store_ + "/commitmark.7").c_str(), 0600));
    // Started without waiting, since a check that opens the FIFO would hang and take the test with
    // it; endsWithin() puts a bound on it.
    const pid_t pid = start({"--store", store_, "check"});
    const bool ended = corvane_test::endsWithin(pid, 20);
    // Collected before the assertion, which leaves the test when it fails, so the child is waited
    // for in either case.
    const ToolRun result = finish(pid);
    ASSERT_TRUE(ended) << "check hangs";
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("note: commitmark.7 is a FIFO, not a commit marker, and is ignored")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("sound")) << result.out;
}

// A marker that lags behind a commit, and a folder where the repair writes
// the marker: the open cannot repair, and reads what is committed.
TEST_F(CorvaneToolTest, GetReadsAStoreWhoseRepairCannotWriteItsMarker) {
    ok({"set", "/a", "k", "int32", "1"});
    ok({"tree"});  // compacted, behind commitmark.1
    const std::string compacted = readAll(store_ + "/commitmark.1");
    ok({"set", "/b", "k", "int32", "2"});
    // The second commit wrote commitmark.2. Deleting it and putting back the saved commitmark.1
    // gives the state in which the newest marker knows nothing of the commit of /b.
    ASSERT_EQ(0, ::unlink((store_ + "/commitmark.2").c_str()));
    writeAll(store_ + "/commitmark.1", compacted);
    // A folder under the name of the file the marker is first written to, so that write has to
    // fail.
    ASSERT_EQ(0, ::mkdir((store_ + "/pendingCommitmark").c_str(), 0700));

    EXPECT_NE(ok({"get", "/b", "k"}).find("2"), std::string::npos);
    EXPECT_NE(ok({"get", "/a", "k"}).find("1"), std::string::npos);
    // The unchanged marker shows that no repair took place: /b was read from the committed data
    // although the marker does not cover it.
    EXPECT_EQ(compacted, readAll(store_ + "/commitmark.1"));
}

// Buckets stored where no walk from the root reaches them (a parent's new
// version without the child's reference, a bucket whose parent was never
// stored), committed through the store itself: check names each.
TEST_F(CorvaneToolCheckTest, ReportsBucketsThatNoWalkFromTheRootReaches) {
    {
        // The path is given with a closing slash here. The enclosing block ends the store's life
        // before the tool is started on the same folder.
        zemlo::corvane::SingleFileBucketStore store(zemlo::dovel::WStr((store_ + "/").c_str()), nullptr);
        zemlo::dovel::StatusChain status;
        store.open(0, status);
        ASSERT_TRUE(status.isNotFatal()) << corvane_test::hexCode(status.getCode());
        zemlo::corvane::IBucketStore::PutMap puts;
        // The new /a replaces the stored one and has no link, which cuts off /a/b. /lost/child has
        // no parent in the store that could link to it.
        for (const wchar_t* name : {L"/a", L"/lost/child"}) {
            const zemlo::dovel::WStr wide(name);
            puts[wide] = {zemlo::corvane::IBucket::BucketPtr(new zemlo::corvane::Bucket(wide, true)), 0u};
        }
        // The delete map is empty, so /a/b stays stored although nothing leads to it any more.
        store.commit(puts, zemlo::corvane::IBucketStore::DeleteMap(), status);
        ASSERT_TRUE(status.isNotFatal()) << corvane_test::hexCode(status.getCode());
    }
    const ToolRun result = run({"check"});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_NE(std::string::npos, result.out.find("unreachable: \"/a/b\"\nunreachable: \"/lost/child\"\n"))
        << result.out;
    EXPECT_NE(
        std::string::npos,
        result.err.find("registry.bin: 2 stored buckets that no walk from the root reaches (the first: \"/a/b\")"))
        << result.err;
}

// --- beside a running application ------------------------------------------

// An application's manager on the test's store, in the test's own process.
class Application {
public:
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor.
    explicit Application(const std::string& store) {
        zemlo::dovel::StatusChain status;
        library_ = zemlo::corvane::publicInterface::GetInterface(1, status);
        manager_ = library_->initialize(zemlo::dovel::WStr(store.c_str()), status);
        EXPECT_TRUE(status.isNotFatal() && manager_) << corvane_test::hexCode(status.getCode());
    }
    ~Application() {
        // The manager came from the library object and is released before it.
        manager_.reset();
        library_.reset();
    }
    zemlo::corvane::IBucketManager& manager() { return *manager_; }
    // The int32 value of `key` in `bucket`; -1 when there is none.
    int32_t value(const wchar_t* bucket, const wchar_t* key) {
        zemlo::dovel::StatusChain status;
        zemlo::dovel::SmartPtr<zemlo::corvane::IBucket> found = manager_->getBucket(zemlo::dovel::WStr(bucket), status);
        if (!found) return -1;
        zemlo::dovel::SmartPtr<zemlo::corvane::IBucketValue> v = found->getBucketValue(zemlo::dovel::WStr(key), status);
        return v ? v->getInt32Value(status) : -1;
    }
    // One committed transaction merging `key` = `value` into `bucket`.
    void set(const wchar_t* bucket, const wchar_t* key, int32_t value) {
        zemlo::dovel::StatusChain status;
        zemlo::dovel::Guid token;
        // The lock yields the token that the transaction, the put, the commit and the unlock all
        // need. && begins the transaction only once the lock is held.
        ASSERT_TRUE(manager_->lock(token, status) && manager_->beginTransaction(token, status));
        zemlo::dovel::SmartPtr<zemlo::corvane::IBucket> b =
            manager_->createBucket(zemlo::dovel::WStr(bucket), true, status, true);
        b->storeValueAtKey(zemlo::dovel::WStr(key), value, status, true);
        // Merging keeps the keys this bucket object does not hold. With a plain replacement, the
        // "limit" set by the tool would be lost at the application's next commit.
        manager_->putBucket(b, zemlo::corvane::IBucket::kMergeOverwrite, token, status);
        manager_->commit(token, status);
        EXPECT_TRUE(status.isNotFatal()) << corvane_test::hexCode(status.getCode());
        manager_->unlock(token, status);
    }

private:
    zemlo::dovel::SmartPtr<zemlo::corvane::ICorvane> library_;
    zemlo::dovel::SmartPtr<zemlo::corvane::IBucketManager> manager_;
};

TEST_F(CorvaneToolTest, TheToolWorksOnTheStoreOfARunningApplication) {
    Application app(store_);
    app.set(L"/app/motor", L"speed", 1450);

    // A service engineer's set between two commits of the application.
    ok({"set", "/app/motor", "limit", "int32", "3000"});
    EXPECT_EQ(app.value(L"/app/motor", L"limit"), 3000);  // its next read shows it
    app.set(L"/app/motor", L"speed", 1500);               // and its next commit keeps it
    EXPECT_NE(ok({"get", "/app/motor"}).find("limit\tint32\t3000"), std::string::npos);
    EXPECT_NE(ok({"get", "/app/motor", "speed"}).find("1500"), std::string::npos);

    // While the application holds the lock, --no-wait refuses at once.
    zemlo::dovel::StatusChain status;
    zemlo::dovel::Guid token;
    ASSERT_TRUE(app.manager().lock(token, status));
    // The lock belongs to this process, which is also the one waiting for the tool. Without
    // --no-wait, a tool waiting for the lock could not get it before run() returned.
    const ToolRun refused = run({"--no-wait", "set", "/app/motor", "limit", "int32", "1"});
    EXPECT_EQ(3, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("locked by another writer")) << refused.err;
    EXPECT_NE(ok({"get", "/app/motor", "limit"}).find("3000"), std::string::npos);  // reads go on
    app.manager().unlock(token, status);
    // The same command as before, now with the lock free: it shows that the refusal came from the
    // lock and not from the flag or the arguments.
    ok({"--no-wait", "set", "/app/motor", "limit", "int32", "1"});
    EXPECT_EQ(app.value(L"/app/motor", L"limit"), 1);
}

// --- watch ------------------------------------------------------------------

TEST_F(CorvaneToolTest, WatchShowsTheCommitsOfOtherProcessesAndOnceExitsAfterTheFirst) {
    ok({"set", "/example/settings", "mode", "int32", "0"});
    ok({"set", "/elsewhere", "x", "int32", "0"});
    // Both watches run while the loop below commits: one is to end by itself after a single
    // change, the other covers a subtree and runs until it is interrupted.
    const pid_t once = start({"--store", store_, "watch", "/example/settings", "--once", "--json"});
    const pid_t live = start({"--store", store_, "watch", "/example", "--subtree"});
    // A watch reports the commits made after it started: set until it saw one.
    int ended = 0;
    int onceExit = -1;
    // How long a watch takes to start is unknown, so the commits are repeated, each with a new
    // value, up to 100 rounds about 20 ms and two commands apart. The set of /elsewhere gives both
    // watches something they must leave out.
    for (int i = 1; i <= 100 && ended != once; ++i) {
        ok({"set", "/elsewhere", "x", "int32", std::to_string(i)});
        ok({"set", "/example/settings", "mode", "int32", std::to_string(i)});
        ::usleep(20000);
        int status = 0;
        // WNOHANG returns 0 while the watch still runs and its pid once it has ended. That call
        // also collects the child, so finish() cannot be used on it afterwards; the exit code is
        // worked out here and the output is read through outputs_.
        ended = ::waitpid(once, &status, WNOHANG);
        if (ended == once) onceExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ASSERT_EQ(ended, once) << "watch --once did not end";
    EXPECT_EQ(onceExit, 0);
    const std::string line = readAll(outputs_[once] + ".out");
    EXPECT_NE(line.find("\"change\":\"put\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"name\":\"/example/settings\""), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;

    ::kill(live, SIGINT);
    // Waits for the interrupted watch to end and then reads everything it has written; its exit
    // code is not checked.
    const ToolRun watched = finish(live);
    EXPECT_NE(watched.out.find("\tput\t/example/settings\n"), std::string::npos) << watched.out;
    EXPECT_EQ(watched.out.find("/elsewhere"), std::string::npos) << watched.out;
}

// --- errors -------------------------------------------------------------------

struct ErrorCase {
    std::vector<std::string> arguments;
    int exitCode;
    // A part of the expected error line; the rest of the line is free to differ.
    std::string message;
    std::string input;
};

TEST_F(CorvaneToolTest, ErrorsExitWithTheirCodeAndChangeNothing) {
    ok({"set", "/a/b", "k", "int32", "7"});
    ok({"set", "/a", "k", "string", "kept"});
    const std::string before = ok({"export"});
    const std::string validThenBad = R"({"format":"corvane-export","version":1,"buckets":[
        {"name":"/a","values":[{"key":"k","type":"string","value":"changed"}]},
        {"name":"/z","values":[{"key":"k","type":"int8","value":300}]}]})";
    // Code 1 stands for something that is not there, such as a bucket, a key or an input file, and
    // code 2 for a command or document that is wrong in itself. Several numbers lie just past a
    // limit: 128 for int8, 9223372036854775808 for int64, and 1e39 where float32 ends near 3.4e38.
    // The last case has a valid first bucket that would change "kept" to "changed", so a partial
    // import shows in the export.
    const std::vector<ErrorCase> cases = {
        {{"get", "/nope"}, 1, "no bucket \"/nope\"", ""},
        {{"get", "/a", "nokey"}, 1, "no key \"nokey\" in bucket \"/a\"", ""},
        {{"rm", "/nope"}, 1, "no bucket", ""},
        {{"rm", "/a", "nokey"}, 1, "no key", ""},
        {{"tree", "/nope"}, 1, "no bucket", ""},
        {{"export", "/nope"}, 1, "no bucket", ""},
        {{"import", "/no/such/file.json"}, 1, "cannot read", ""},
        {{"set", "/a", "k", "int9", "1"}, 2, "unknown type \"int9\"", ""},
        {{"set", "/a", "k", "blob[]", "00"}, 2, "unknown type", ""},
        {{"set", "/a", "k", "int8", "128"}, 2, "\"128\" does not fit int8", ""},
        {{"set", "/a", "k", "uint8", "-1"}, 2, "does not fit uint8", ""},
        {{"set", "/a", "k", "int64", "9223372036854775808"}, 2, "does not fit int64", ""},
        {{"set", "/a", "k", "int32", "12a"}, 2, "is not an integer", ""},
        {{"set", "/a", "k", "bool", "yes"}, 2, "is not a bool", ""},
        {{"set", "/a", "k", "float32", "1e39"}, 2, "does not fit float32", ""},
        {{"set", "/a", "k", "float64", "1.5x"}, 2, "is not a number", ""},
        {{"set", "/a", "k", "blob", "abc"}, 2, "hex digits", ""},
        {{"set", "/a", "k", "digest", "00"}, 2, "64 hex digits", ""},
        {{"set", "/a", "k", "string", "\xff"}, 2, "not valid UTF-8", ""},
        {{"set", "/a", "k", "int32", "1", "2"}, 2, "exactly one value", ""},
        {{"set", "/a", "k", "int32"}, 2, "exactly one value", ""},
        {{"set", "/a", "", "int32", "1"}, 2, "key must not be empty", ""},
        {{"set", "/a"}, 2, "required", ""},
        {{"rm", "/"}, 2, "cannot be removed", ""},
        {{"frobnicate"}, 2, "subcommand", ""},
        {{"import", "-"}, 2, "is not JSON", "{not json"},
        {{"import", "-"}, 2, "not a Corvane export", "{}"},
        {{"import", "-"}, 2, "300 does not fit int8", validThenBad},
    };
    for (const ErrorCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += " " + a;
        const ToolRun result = run(c.arguments, c.input);
        EXPECT_EQ(c.exitCode, result.exitCode) << "corvane" << shown << "\n" << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.message)) << "corvane" << shown << "\n" << result.err;
        EXPECT_EQ(0, result.err.rfind("corvane: ", 0)) << "corvane" << shown << "\n" << result.err;
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << "corvane" << shown << "\n" << result.err;
        // Compared after each case, so a command that changed something is named by its own
        // message.
        EXPECT_EQ(before, ok({"export"})) << "corvane" << shown << " changed the store";
    }
}

TEST_F(CorvaneToolTest, RegistryFailuresShowTheCodeAndItsName) {
    // runRaw(), since run() would pass the store folder that SetUp() made.
    const ToolRun missing = runRaw({"--store", tmp_.path() + "missing", "tree"});
    EXPECT_EQ(3, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.err.find("registry failure 0xFFFB336A kStoreLocationMissing")) << missing.err;

    ok({"set", "/a", "k", "int32", "1"});
    ok({"tree"});
    std::string damaged = readAll(storeFile());
    ASSERT_FALSE(damaged.empty()) << "no store file";
    // One flipped bit in the last byte is enough for the whole store to be refused, for reading
    // and for writing alike.
    damaged.back() = static_cast<char>(damaged.back() ^ 0x01);  // the end mark
    writeAll(storeFile(), damaged);
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"get", "/a"}, {"set", "/a", "k", "int32", "2"}, {"dump"}}) {
        const ToolRun corrupt = run(arguments);
        EXPECT_EQ(3, corrupt.exitCode) << arguments[0];
        EXPECT_NE(std::string::npos, corrupt.err.find("registry failure 0xFFFB335C kStoreCorrupt")) << corrupt.err;
        // A refused set must not append to the damaged file, nor may a read try to mend it.
        EXPECT_EQ(damaged, readAll(storeFile())) << arguments[0];
    }
}

// A full file system: the failure names the file and the errno's text. The
// store folder lies on a small tmpfs that is then filled: with no free inode
// left, creating "registry.bin" fails (its lock file was made before); with
// no free space left, appending a commit to it does.
TEST_F(CorvaneToolTest, AFullDiskIsNamedWithTheFileAndTheReason) {
    const struct {
        const char* what;
        const char* options;  // of the tmpfs
        bool storeMadeFirst;  // a store exists before the disk fills
        bool fillSpace;       // fill the space, else the inodes
    } cases[] = {
        {"no inode left", "size=1m,nr_inodes=64", false, false},
        {"no space left", "size=256k", true, true},
    };
    for (const auto& c : cases) {
        // The address of c minus the start of the array is the case's index, so the mount points
        // are full0 and full1.
        const std::string mountPoint = tmp_.path() + "full" + std::to_string(&c - cases);
        corvane_test::SmallTmpfs disk(mountPoint, c.options);
        // Mounting needs rights that not every machine grants; the test is then skipped with the
        // reason, not failed.
        if (!disk.mounted()) GTEST_SKIP() << disk.failure();
        store_ = mountPoint + "/store";
        ASSERT_EQ(0, ::mkdir(store_.c_str(), 0700));
        if (c.storeMadeFirst)
            ok({"set", "/a", "k", "int32", "1"});
        else
            writeAll(store_ + "/registryLock", "");
        if (c.fillSpace) {
            EXPECT_TRUE(disk.fill("filler")) << c.what;
        } else {
            // Empty files use up inodes and no space. The loop ends when open() fails, and ENOSPC
            // confirms that the disk was the cause; closing each file keeps the process from
            // running out of descriptors first.
            for (int i = 0;; ++i) {
                const int fd = ::open((mountPoint + "/filler" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
                if (fd < 0) {
                    ASSERT_EQ(ENOSPC, errno) << c.what;
                    break;
                }
                ::close(fd);
            }
        }
        // Longer than the free room left in the file's last page.
        const ToolRun set = run({"set", "/b", "k", "ansistring", std::string(20000, 'v')});
        EXPECT_EQ(3, set.exitCode) << c.what;
        EXPECT_NE(std::string::npos, set.err.find("kOSError: registry.bin: No space left on device"))
            << c.what << ": " << set.err;
    }
}

// --- the rest -----------------------------------------------------------------

TEST_F(CorvaneToolTest, DigestPrintsTheNameDigest) {
    zemlo::dovel::WStr expected;
    // The expected text is computed here with the library's own Digest, so the tool is held to the
    // same result for this name as a program that uses the library.
    zemlo::corvane::Digest(zemlo::dovel::WStr(L"/Example/Settings")).getString(expected);
    EXPECT_EQ(std::string(zemlo::dovel::AStr(expected).c_str()) + "\n", ok({"digest", "/Example/Settings"}));
}

TEST_F(CorvaneToolTest, HelpListsEveryCommand) {
    const ToolRun help = runRaw({"--help"});
    EXPECT_EQ(0, help.exitCode);
    for (const char* command :
         {"tree", "get", "set", "rm", "export", "import", "dump", "check", "digest", "watch", "--store"})
        EXPECT_NE(std::string::npos, help.out.find(command)) << command;
    // --store is missing from this list because it is an option and has no help page of its own.
    for (const char* command : {"tree", "get", "set", "rm", "export", "import", "dump", "check", "digest", "watch"}) {
        const ToolRun commandHelp = runRaw({command, "--help"});
        EXPECT_EQ(0, commandHelp.exitCode) << command;
        EXPECT_NE(std::string::npos, commandHelp.out.find(std::string("corvane ") + command)) << commandHelp.out;
    }
    EXPECT_NE(std::string::npos, runRaw({"set", "--help"}).out.find("ansistring"));
}

TEST_F(CorvaneToolTest, ARelativeStoreFolderIsFoundFromTheWorkingFolder) {
    ok({"set", "/r", "k", "int32", "9"});
    char here[4096];
    ASSERT_NE(nullptr, ::getcwd(here, sizeof(here)));
    // The child inherits the working folder, which makes "store" lead to the test's store. The
    // tool's path and tmp_.path() have to be absolute for the two runs in between.
    ASSERT_EQ(0, ::chdir(tmp_.path().c_str()));
    const ToolRun relative = runRaw({"--store", "store", "get", "/r"});
    const ToolRun check = runRaw({"--store", "./store/", "check"});
    // Goes back before the results are compared, so a mismatch cannot leave later tests running
    // inside this test's temporary folder.
    ASSERT_EQ(0, ::chdir(here));
    EXPECT_EQ("k\tint32\t9\n", relative.out) << relative.err;
    EXPECT_EQ(0, check.exitCode) << check.err;
}

TEST_F(CorvaneToolTest, WithoutStoreTheDefaultStoreFolderIsUsed) {
    const ToolRun set = runRaw({"set", "/d", "k", "int32", "5"});
    EXPECT_EQ(0, set.exitCode) << set.err;
    EXPECT_EQ("k\tint32\t5\n", runRaw({"get", "/d"}).out);
    // Reading the same value through an explicit path shows where the default store lies: in the
    // folder Corvane below TMPDIR.
    store_ = tmp_.path() + "Corvane";
    EXPECT_EQ("k\tint32\t5\n", ok({"get", "/d"}));
    EXPECT_EQ(0, runRaw({"check"}).exitCode);
}

}  // namespace
