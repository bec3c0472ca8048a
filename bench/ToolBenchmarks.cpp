// The tool's readers of large input: a JSON object with 10,000 or 100,000
// members (time per member stays the same at both sizes only when a member
// costs the same however many came before it), and `corvane import` of one
// bucket name 1,000 or 4,000 levels deep. The import writes every ancestor
// with its full name and a child reference keyed by its child's full name,
// so its record grows with the square of the depth: the row reports bytes
// of bucket names written per second, which stays the same at both depths
// only when the import costs the same per byte of what it writes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "Commands.h"
#include "JsonReader.h"
#include "ToolArguments.h"
#include "Workload.h"

namespace bench {

namespace {

// {"m0":0,"m1":1,...}
std::string objectText(int members) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

void readObject(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const std::string text = objectText(members);
    for (auto _ : state) {
        corvane_tool::Json json = corvane_tool::parseJson(text);
        if (json.size() != static_cast<size_t>(members)) {
            failBenchmark(state, "members lost");
            break;
        }
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * members);
}

// An export document with the one bucket /a/a/.../a, `depth` levels deep.
std::string deepDocument(int depth) {
    std::string name;
    for (int i = 0; i < depth; ++i) name += "/a";
    return "{\"format\":\"corvane-export\",\"version\":1,\"buckets\":[{\"name\":\"" + name +
           "\",\"values\":[{\"key\":\"k\",\"type\":\"int32\",\"value\":1}]}]}";
}

void importDeepName(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    useLargeCorvaneOptions();
    corvane_tool::ToolArguments arguments;
    arguments.command = "import";
    arguments.noWait = true;
    arguments.file = freshFolder("deep-document") + "document.json";
    std::ofstream(arguments.file) << deepDocument(depth);
    const bool ran = eachInFreshFolder(state, "deep-corvane", [&](const std::string& folder) {
        arguments.store = folder;
        state.ResumeTiming();
        corvane_tool::runImport(arguments);
        state.PauseTiming();
    });
    if (!ran) return;
    // Each level's name is 2 × level units, written as the bucket's name
    // and as its parent's child reference.
    const int64_t nameBytes = 2 * static_cast<int64_t>(depth) * (depth + 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nameBytes);
}

}  // namespace

void registerToolBenchmarks() {
    benchmark::RegisterBenchmark("json-object-members", readObject)
        ->Arg(10000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("import-deep-name/corvane", importDeepName)
        ->Arg(1000)
        ->Arg(4000)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
