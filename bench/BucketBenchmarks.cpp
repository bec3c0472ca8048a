// One bucket holding very many keys: storing 100,000 or 1,000,000 int32
// keys into a new bucket, in key order (each key after the last) and in a
// scattered order. The time per key stays about the same at both sizes only
// when a store costs logarithmic time however many keys the bucket holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "Benchmarks.h"
#include "Bucket.h"

namespace bench {

namespace {

using zemlo::corvane::Bucket;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

// "k0000000" to "k<count - 1>": text order is number order.
std::vector<WStr> keyNames(int count, bool scattered) {
    std::vector<WStr> keys;
    keys.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "k%07d", i);
        keys.emplace_back(text);
    }
    if (scattered) std::shuffle(keys.begin(), keys.end(), std::mt19937(20270105));
    return keys;
}

template <bool scattered>
void storeKeys(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<WStr> keys = keyNames(count, scattered);
    for (auto _ : state) {
        zemlo::dovel::SmartPtr<Bucket> bucket(new Bucket(WStr("/many"), true));
        StatusChain status;
        for (int i = 0; i < count; ++i) bucket->storeValueAtKey(keys[static_cast<size_t>(i)], int32_t(i), status, true);
        if (status.isFatal() || bucket->getNumKeys() != static_cast<uint32_t>(count)) {
            failBenchmark(state, "a store failed");
            break;
        }
        state.PauseTiming();
        bucket = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

}  // namespace

void registerBucketBenchmarks() {
    benchmark::RegisterBenchmark("bucket-keys/in-order", storeKeys<false>)
        ->Arg(100000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bucket-keys/scattered", storeKeys<true>)
        ->Arg(100000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
