// Workload 3: point reads. A bucket in Corvane's read cache (the peers: the
// same row read again and again), buckets read from the store with a cache
// too small to hold them (cycling through all names), and names that do not
// exist.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "CorvaneClient.h"
#include "LmdbStore.h"
#include "SqliteStore.h"
#include "Workload.h"

namespace bench {

namespace {

using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

enum Pattern { kCached, kCold, kMissing };

// The name a read of `pattern` asks for at step `i`; cold reads step through
// every bucket in a scattered order.
int nameIndex(Pattern pattern, int64_t i) {
    return pattern == kCached ? 42 : static_cast<int>((i * 7919) % kStoreBuckets);
}

template <Pattern pattern>
void readCorvane(benchmark::State& state) {
    const std::string& folder = corvaneCompactedStore();
    // Cold reads: a 16 KiB cache holds a few dozen of the 10,000 buckets.
    writeCorvaneOptions(pattern == kCold ? 16 : 4096, 10240);
    std::vector<WStr> names;
    for (int i = 0; i < kStoreBuckets; ++i)
        names.emplace_back((pattern == kMissing ? missingName(i) : bucketName(i)).c_str());
    CorvaneClient client(folder);
    StatusChain status;
    client.manager().getBucket(names[nameIndex(pattern, 0)], status);
    int64_t i = 0;
    for (auto _ : state) {
        auto bucket = client.manager().getBucket(names[nameIndex(pattern, ++i)], status);
        if (pattern != kMissing && !bucket) {
            failBenchmark(state, "bucket not found");
            break;
        }
        status.clear();
        benchmark::DoNotOptimize(bucket);
    }
}

// The point lookups of a peer store: the names of `pattern`, one per iteration.
template <Pattern pattern, typename Store>
void lookupLoop(benchmark::State& state, Store& store) {
    std::vector<std::string> names;
    for (int i = 0; i < kStoreBuckets; ++i) names.push_back(pattern == kMissing ? missingName(i) : bucketName(i));
    std::vector<uint8_t> row;
    int64_t i = 0;
    for (auto _ : state) {
        const bool found = store.get(names[nameIndex(pattern, ++i)], row);
        if (found == (pattern == kMissing)) {
            failBenchmark(state, "unexpected lookup result");
            break;
        }
        benchmark::DoNotOptimize(row.data());
    }
}

template <Pattern pattern, SqliteStore::Journal journal>
void readSqlite(benchmark::State& state) {
    SqliteStore store(sqliteStore(journal), journal, pattern == kCold ? 16 : 0);
    lookupLoop<pattern>(state, store);
}

template <Pattern pattern>
void readLmdb(benchmark::State& state) {
    LmdbStore store(lmdbStore());
    lookupLoop<pattern>(state, store);
}

// The system calls of a cold read: the block's length field, then its bytes.
void readFloor(benchmark::State& state) {
    const std::string& path = floorReadFile();
    const std::vector<int64_t>& positions = floorBlockPositions();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "open " + path);
    std::vector<uint8_t> bytes(64 * 1024);
    int64_t i = 0;
    for (auto _ : state) {
        const int64_t at = positions[nameIndex(kCold, ++i)];
        uint8_t field[8];
        check(::pread(fd, field, 8, at) == 8, "pread");
        uint64_t length = 0;
        for (uint8_t byte : field) length = length << 8 | byte;
        check(::pread(fd, bytes.data(), length, at + 8) == static_cast<ssize_t>(length), "pread");
        benchmark::DoNotOptimize(bytes.data());
    }
    ::close(fd);
}

void inNanoseconds(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kNanosecond); }

}  // namespace

void registerReadBenchmarks() {
    inNanoseconds(benchmark::RegisterBenchmark("read-cached/corvane", readCorvane<kCached>));
    inNanoseconds(benchmark::RegisterBenchmark("read-cached/sqlite-wal", readSqlite<kCached, SqliteStore::kWal>));
    inNanoseconds(
        benchmark::RegisterBenchmark("read-cached/sqlite-rollback", readSqlite<kCached, SqliteStore::kRollback>));
    inNanoseconds(benchmark::RegisterBenchmark("read-cached/lmdb", readLmdb<kCached>));

    inNanoseconds(benchmark::RegisterBenchmark("read-cold/floor", readFloor));
    inNanoseconds(benchmark::RegisterBenchmark("read-cold/corvane", readCorvane<kCold>));
    inNanoseconds(benchmark::RegisterBenchmark("read-cold/sqlite-wal", readSqlite<kCold, SqliteStore::kWal>));
    inNanoseconds(
        benchmark::RegisterBenchmark("read-cold/sqlite-rollback", readSqlite<kCold, SqliteStore::kRollback>));
    inNanoseconds(benchmark::RegisterBenchmark("read-cold/lmdb", readLmdb<kCold>));

    inNanoseconds(benchmark::RegisterBenchmark("read-missing/corvane", readCorvane<kMissing>));
    inNanoseconds(benchmark::RegisterBenchmark("read-missing/sqlite-wal", readSqlite<kMissing, SqliteStore::kWal>));
    inNanoseconds(
        benchmark::RegisterBenchmark("read-missing/sqlite-rollback", readSqlite<kMissing, SqliteStore::kRollback>));
    inNanoseconds(benchmark::RegisterBenchmark("read-missing/lmdb", readLmdb<kMissing>));
}

}  // namespace bench
