// Workload 4: opening a store of 10,000 buckets, compacted and as 1,000
// commit records (also with its marker 100 commits behind), beside reading
// its file once. The peers' opens include one point lookup, since both open
// their files lazily.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "CorvaneClient.h"
#include "LmdbStore.h"
#include "SqliteStore.h"
#include "StoreFormat.h"
#include "Workload.h"

namespace bench {

namespace {

void openFloor(benchmark::State& state, const std::string& folder) {
    for (auto _ : state) {
        std::vector<uint8_t> bytes = readFile(folder + "registry.bin");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["file_bytes"] = static_cast<double>(readFile(folder + "registry.bin").size());
}

void openFloorCompacted(benchmark::State& state) { openFloor(state, corvaneCompactedStore()); }
void openFloorUncompacted(benchmark::State& state) { openFloor(state, corvaneUncompactedStore()); }

void openCorvaneCompacted(benchmark::State& state) {
    const std::string& folder = corvaneCompactedStore();
    useDefaultCorvaneOptions();
    for (auto _ : state) {
        auto client = std::make_unique<CorvaneClient>(folder);
        state.PauseTiming();
        client.reset();
        state.ResumeTiming();
    }
}

// The uncompacted store as a power loss can leave it: the marker names the
// end of its 900th record, and the last 100 records lie past it, whole.
void lagMarker(const std::string& folder, int records) {
    const std::vector<uint8_t> file = readFile(folder + "registry.bin");
    int64_t end = static_cast<int64_t>(file.size());
    for (int i = 0; i < records; ++i) end = static_cast<int64_t>(zemlo::corvane::getU64(file.data() + end - 24));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("commitmark.", 0) == 0) std::filesystem::remove(entry.path());
    const std::string text = std::to_string(end);
    std::FILE* marker = std::fopen((folder + "commitmark.1").c_str(), "w");
    check(marker != nullptr && std::fputs(text.c_str(), marker) >= 0 && std::fclose(marker) == 0, "write marker");
}

// Every open compacts the 1,000 records, so each starts from a fresh copy;
// with `lagging`, the last 100 commits lie past the marker, and the open
// walks over them and writes their marker before it compacts.
template <bool lagging>
void openCorvaneUncompacted(benchmark::State& state) {
    const std::string& source = corvaneUncompactedStore();
    const std::string work = freshFolder(lagging ? "open-lagging" : "open-uncompacted");
    useDefaultCorvaneOptions();
    for (auto _ : state) {
        state.PauseTiming();
        copyTree(source, work);
        if (lagging) lagMarker(work, 100);
        state.ResumeTiming();
        auto client = std::make_unique<CorvaneClient>(work);
        state.PauseTiming();
        client.reset();
        state.ResumeTiming();
    }
    removeTree(work);
}

template <SqliteStore::Journal journal>
void openSqlite(benchmark::State& state) {
    const std::string& folder = sqliteStore(journal);
    std::vector<uint8_t> row;
    for (auto _ : state) {
        SqliteStore store(folder, journal);
        store.get(bucketName(42), row);
    }
}

void openLmdb(benchmark::State& state) {
    const std::string& folder = lmdbStore();
    std::vector<uint8_t> row;
    for (auto _ : state) {
        LmdbStore store(folder);
        store.get(bucketName(42), row);
    }
}

void inMicroseconds(benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMicrosecond); }

}  // namespace

void registerOpenBenchmarks() {
    inMicroseconds(benchmark::RegisterBenchmark("open-compacted/floor", openFloorCompacted));
    inMicroseconds(benchmark::RegisterBenchmark("open-compacted/corvane", openCorvaneCompacted));
    inMicroseconds(benchmark::RegisterBenchmark("open-compacted/sqlite-wal", openSqlite<SqliteStore::kWal>));
    inMicroseconds(
        benchmark::RegisterBenchmark("open-compacted/sqlite-rollback", openSqlite<SqliteStore::kRollback>));
    inMicroseconds(benchmark::RegisterBenchmark("open-compacted/lmdb", openLmdb));
    inMicroseconds(benchmark::RegisterBenchmark("open-uncompacted/floor", openFloorUncompacted));
    inMicroseconds(benchmark::RegisterBenchmark("open-uncompacted/corvane", openCorvaneUncompacted<false>));
    inMicroseconds(
        benchmark::RegisterBenchmark("open-uncompacted/corvane-marker-100-behind", openCorvaneUncompacted<true>));
}

}  // namespace bench
