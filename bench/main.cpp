// The benchmark program: Google Benchmark's command line, or one probe of
// bench/run when the first argument is "--probe=...". Every store goes to a
// new folder below TMPDIR (or /tmp), removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Benchmarks.h"

namespace bench {

namespace {
bool g_failed = false;
}

void failBenchmark(benchmark::State& state, const char* why) {
    g_failed = true;
    state.SkipWithError(why);
}

bool anyBenchmarkFailed() { return g_failed; }

}  // namespace bench

int main(int argc, char** argv) {
    // A folder of its own below TMPDIR (or /tmp), which becomes TMPDIR: the
    // stores and Corvane's configuration file never touch the caller's.
    const std::string pattern = bench::rootFolder() + "corvane-bench.XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string ownRoot = folder.data();
    ::setenv("TMPDIR", ownRoot.c_str(), 1);
    int result = 0;
    if (argc > 1 && std::strncmp(argv[1], "--probe=", 8) == 0) {
        result = bench::runProbe(argc, argv);
    } else {
        bench::registerCommitBenchmarks();
        bench::registerReadBenchmarks();
        bench::registerOpenBenchmarks();
        bench::registerSiblingBenchmarks();
        bench::registerDigestBenchmarks();
        bench::registerProcessBenchmarks();
        bench::registerFeedBenchmarks();
        bench::registerBucketBenchmarks();
        bench::registerToolBenchmarks();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            result = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            if (bench::anyBenchmarkFailed()) result = 1;
        }
    }
    bench::removeTree(ownRoot);
    return result;
}
