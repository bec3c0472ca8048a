// Workload 5: one durable transaction that puts 10,000 or 100,000 new
// buckets below one parent, as `corvane import` of a flat list does. Each
// put adds a child reference to the parent and measures it for the update
// cache again, so the time per bucket stays the same at both sizes only when
// a put costs the same however many siblings the parent already holds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "CorvaneClient.h"
#include "Workload.h"

namespace bench {

namespace {

using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

// New buckets /siblings/c000000 to /siblings/c<count - 1>, not put.
std::vector<CorvaneClient::BucketPtr> makeSiblings(CorvaneClient& client, int count) {
    std::vector<CorvaneClient::BucketPtr> buckets;
    buckets.reserve(static_cast<size_t>(count));
    StatusChain status;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/siblings/c%06d", i);
        buckets.push_back(client.manager().createBucket(WStr(name), false, status, true));
        if (status.isFatal() || !buckets.back()) throw std::runtime_error(std::string("createBucket ") + name);
    }
    return buckets;
}

void putSiblingsCorvane(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // The parent's record alone holds a child reference per sibling: more
    // than the default file limit allows at 100,000.
    useLargeCorvaneOptions();
    const bool ran = eachInFreshFolder(state, "siblings-corvane", [&](const std::string& folder) {
        CorvaneClient client(folder);
        std::vector<CorvaneClient::BucketPtr> buckets = makeSiblings(client, count);
        state.ResumeTiming();
        client.commit(buckets, 1);
        state.PauseTiming();
    });
    if (!ran) return;
    state.counters["buckets"] = static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

}  // namespace

void registerSiblingBenchmarks() {
    benchmark::RegisterBenchmark("siblings/corvane", putSiblingsCorvane)
        ->Arg(10000)
        ->Arg(100000)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
