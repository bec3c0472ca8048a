// The record digest over 1 MiB, once with the portable block function and
// once with the processor's SHA instructions (a row only where the
// processor has them). Reported as bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Benchmarks.h"
#include "Digest.h"
#include "Sha256Blocks.h"

namespace bench {

namespace {

using zemlo::corvane::Digest;

void recordDigest(benchmark::State& state, Digest::Hasher::BlockFunction blocks) {
    std::vector<uint8_t> record(1 << 20);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
    Digest digest;
    for (auto _ : state) {
        Digest::Hasher hasher(blocks);
        hasher.add(record.data(), record.size());
        hasher.finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size()));
}

}  // namespace

void registerDigestBenchmarks() {
    benchmark::RegisterBenchmark("record-digest-1MiB/scalar", recordDigest, &zemlo::corvane::sha256BlocksScalar)
        ->Unit(benchmark::kMicrosecond);
    if (const Digest::Hasher::BlockFunction accelerated = zemlo::corvane::sha256BlocksAccelerated())
        benchmark::RegisterBenchmark("record-digest-1MiB/accelerated", recordDigest, accelerated)
            ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
