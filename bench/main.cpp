// The benchmark program: Google Benchmark's command line, or one probe of
// bench/run when the first argument is "--probe=...". Without TMPDIR, every
// store goes to a new folder below /tmp, removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
    std::string ownRoot;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] != '/') {
        char pattern[] = "/tmp/corvane-bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        ownRoot = pattern;
        ::setenv("TMPDIR", pattern, 1);
    }
    int result = 0;
    if (argc > 1 && std::strncmp(argv[1], "--probe=", 8) == 0) {
        result = bench::runProbe(argc, argv);
    } else {
        bench::registerCommitBenchmarks();
        bench::registerReadBenchmarks();
        bench::registerOpenBenchmarks();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        if (bench::anyBenchmarkFailed()) result = 1;
    }
    if (!ownRoot.empty()) bench::removeTree(ownRoot);
    return result;
}
