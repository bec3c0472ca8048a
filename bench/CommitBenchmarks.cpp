// Workloads 1 and 2: durable commits of 1, 100 and 1,000 buckets, each
// changing one value per bucket, on every store; and Corvane's scaling row,
// 10,000 buckets per commit (more than its default read cache holds), beside
// the floor, whose per-bucket cost it should keep.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "CorvaneClient.h"
#include "FloorStore.h"
#include "LmdbStore.h"
#include "SqliteStore.h"
#include "Workload.h"

namespace bench {

namespace {

// Own copies of the workload's first `count` names and rows, so that change() leaves the shared
// workload as it was. `count` must not exceed what workload() holds.
struct Batch {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> rows;

    explicit Batch(int count)
        : names(workload().names.begin(), workload().names.begin() + count),
          rows(workload().rows.begin(), workload().rows.begin() + count) {}

    // Changes four bytes in the middle of every row, as one changed value
    // would.
    void change(int32_t counter) {
        // memcpy because the middle of a row need not be aligned for an int32_t. A row needs at
        // least 7 bytes: 7 / 2 = 3 leaves exactly four. Its length stays the same.
        for (auto& row : rows) std::memcpy(row.data() + row.size() / 2, &counter, sizeof counter);
    }
};

void setLabels(benchmark::State& state) {
    state.counters["buckets"] = static_cast<double>(state.range(0));
}

void commitFloor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string folder = freshFolder("commit-floor");
    {
        std::vector<size_t> lengths;
        for (int i = 0; i < count; ++i) lengths.push_back(workload().rows[i].size());
        // As large as the record for the same rows: a single row of 200 bytes gives 96 + 8 + 200 +
        // 40 = 344 bytes.
        std::vector<uint8_t> record(FloorStore::recordSize(lengths), 0x5A);
        FloorStore store(folder);
        int32_t counter = 0;
        for (auto _ : state) {
            ++counter;
            // Makes each record differ from the one before it.
            std::memcpy(record.data() + record.size() / 2, &counter, sizeof counter);
            store.commit(record.data(), record.size());
        }
    }
    setLabels(state);
    removeTree(folder);
}

void commitCorvane(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string folder = freshFolder("commit-corvane");
    // Must come before the client is constructed, since a manager takes its limits from the
    // options present at that time.
    useDefaultCorvaneOptions();
    {
        CorvaneClient client(folder);
        // Setup outside the timed loop: a count of 10,000 is stored in ten transactions, without
        // blobs. The buckets are then read back, so the loop updates committed ones.
        client.populate(count, 1000, 0);
        std::vector<CorvaneClient::BucketPtr> buckets = client.readBuckets(0, count);
        int32_t counter = 0;
        // The counter starts at 1 because populate() stored 0, so the first timed commit already
        // changes the value.
        for (auto _ : state) client.commit(buckets, ++counter);
    }
    setLabels(state);
    removeTree(folder);
}

// The commits of a peer store: one value changed in every bucket per commit.
template <typename Store>
void commitLoop(benchmark::State& state, Store& store) {
    Batch batch(static_cast<int>(state.range(0)));
    // Stores the rows before timing starts, so that the loop measures replaced values and not
    // first inserts.
    store.commit(batch.names, batch.rows);
    int32_t counter = 0;
    for (auto _ : state) {
        batch.change(++counter);
        store.commit(batch.names, batch.rows);
    }
}

// The journal mode is a template argument, so each mode becomes a function of its own that can be
// registered like the others.
template <SqliteStore::Journal journal>
void commitSqlite(benchmark::State& state) {
    const std::string folder = freshFolder("commit-sqlite");
    {
        // The inner scope closes the store before its folder is removed.
        SqliteStore store(folder, journal);
        commitLoop(state, store);
    }
    setLabels(state);
    removeTree(folder);
}

void commitLmdb(benchmark::State& state) {
    const std::string folder = freshFolder("commit-lmdb");
    {
        LmdbStore store(folder);
        commitLoop(state, store);
    }
    setLabels(state);
    removeTree(folder);
}

void withSizes(benchmark::internal::Benchmark* b) {
    // Wall-clock time, because a durable commit spends much of its time waiting for the disk,
    // which CPU time would leave out.
    b->Arg(1)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void withScalingSize(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void registerCommitBenchmarks() {
    withSizes(benchmark::RegisterBenchmark("commit/floor", commitFloor));
    withSizes(benchmark::RegisterBenchmark("commit/corvane", commitCorvane));
    withSizes(benchmark::RegisterBenchmark("commit/sqlite-wal", commitSqlite<SqliteStore::kWal>));
    withSizes(benchmark::RegisterBenchmark("commit/sqlite-rollback", commitSqlite<SqliteStore::kRollback>));
    withSizes(benchmark::RegisterBenchmark("commit/lmdb", commitLmdb));
    // Registers the same names a second time; the size appended to the name tells the rows apart,
    // as in commit/floor/1000 and commit/floor/10000.
    withScalingSize(benchmark::RegisterBenchmark("commit/floor", commitFloor));
    withScalingSize(benchmark::RegisterBenchmark("commit/corvane", commitCorvane));
}

}  // namespace bench
