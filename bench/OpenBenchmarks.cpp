// Workload 4: opening a store of 10,000 buckets, compacted and as 1,000
// commit records (also with its marker 100 commits behind), beside its
// floor: reading the file once, and for the store of 1,000 records also the
// compaction's writes and syncs. The peers' opens include one point lookup,
// since both open their files lazily.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The name of the folder's one commit marker.
std::string markerName(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("commitmark.", 0) == 0) return name;
    }
    check(false, "no commit marker in " + folder);
    return {};
}

// The size of the file an open of the uncompacted store compacts it into.
size_t compactedFileBytes() {
    static const size_t bytes = [] {
        const std::string work = freshFolder("open-floor-probe");
        copyTree(corvaneUncompactedStore(), work);
        useDefaultCorvaneOptions();
        std::make_unique<CorvaneClient>(work).reset();
        const size_t size = readFile(work + "registry.bin").size();
        removeTree(work);
        return size;
    }();
    return bytes;
}

void writeAll(int fd, const uint8_t* bytes, size_t size, const std::string& what) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        check(n > 0, what);
        done += static_cast<size_t>(n);
    }
}

// The floor of an open that compacts, in raw system calls: the store file
// read once; the compacted file's bytes (as many as Corvane's) written with
// one write and made durable with one fdatasync; then the folder syncs of
// Corvane's switch (its new marker and each step of the switch), each after
// the folder change it makes durable, since a folder sync with nothing to
// write costs a fraction of one that commits a change.
void compactingOpenFloor(const std::string& folder, const std::string& marker, size_t compactedBytes) {
    const std::vector<uint8_t> file = readFile(folder + "registry.bin");
    benchmark::DoNotOptimize(file.data());
    const std::string compacted = folder + "registry.bin.1";
    const int fd = ::open(compacted.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    check(fd >= 0, "create " + compacted);
    writeAll(fd, file.data(), std::min(compactedBytes, file.size()), "write " + compacted);
    check(::fdatasync(fd) == 0, "fdatasync " + compacted);
    check(::close(fd) == 0, "close " + compacted);

    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(dir >= 0, "open " + folder);
    auto syncFolderFd = [&] { check(::fsync(dir) == 0, "fsync " + folder); };
    auto move = [&](const char* from, const std::string& to) {
        check(::renameat(dir, from, dir, to.c_str()) == 0, std::string("rename ") + from);
        syncFolderFd();
    };
    auto remove = [&](const char* name) {
        check(::unlinkat(dir, name, 0) == 0, std::string("unlink ") + name);
        syncFolderFd();
    };
    const int newMarker = ::openat(dir, "newCommitmark", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    check(newMarker >= 0 && ::close(newMarker) == 0, "create newCommitmark");
    syncFolderFd();
    move("registry.bin", "registry.bin.2");
    move(marker.c_str(), "oldCommitmark");
    move("registry.bin.1", "registry.bin");
    move("newCommitmark", "commitmark.1");
    remove("registry.bin.2");
    remove("oldCommitmark");
    ::close(dir);
}

// Like Corvane's open below, every iteration starts from a fresh copy.
void openFloorUncompacted(benchmark::State& state) {
    const std::string& source = corvaneUncompactedStore();
    const size_t compactedBytes = compactedFileBytes();
    const std::string marker = markerName(source);
    const std::string work = freshFolder("open-floor-uncompacted");
    for (auto _ : state) {
        state.PauseTiming();
        copyTree(source, work);
        state.ResumeTiming();
        compactingOpenFloor(work, marker, compactedBytes);
    }
    removeTree(work);
    state.counters["file_bytes"] = static_cast<double>(readFile(source + "registry.bin").size());
    state.counters["compacted_bytes"] = static_cast<double>(compactedBytes);
}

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
