// The registration functions of the benchmark groups and the probes that
// bench/run runs under strace or for their resident size.
#pragma once

#include <string>

namespace bench {

void registerCommitBenchmarks();
void registerReadBenchmarks();
void registerOpenBenchmarks();

// Runs the probe named by the arguments ("--probe=..."); returns the exit
// code for main.
int runProbe(int argc, char** argv);

}  // namespace bench
