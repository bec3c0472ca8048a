// The registration functions of the benchmark groups and the probes that
// bench/run runs under strace or for their resident size.
#pragma once

#include <string>

namespace benchmark {
class State;
}

namespace bench {

void registerCommitBenchmarks();
void registerReadBenchmarks();
void registerOpenBenchmarks();
void registerSiblingBenchmarks();
void registerDigestBenchmarks();
void registerProcessBenchmarks();
void registerFeedBenchmarks();
void registerBucketBenchmarks();
void registerToolBenchmarks();

// Marks the benchmark as failed; main then exits with 1, so that a broken
// benchmark fails the run.
void failBenchmark(benchmark::State& state, const char* why);
bool anyBenchmarkFailed();

// Runs the probe named by the arguments ("--probe=..."); returns the exit
// code for main.
int runProbe(int argc, char** argv);

}  // namespace bench
