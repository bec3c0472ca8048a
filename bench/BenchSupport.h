// Shared helpers of the benchmarks: the folders every store lives in, the
// workload's bucket names, Corvane's configuration file, raw file syncs and
// the process's resident size.
//
// Every store is created in a fresh folder below the benchmark root, the
// value of TMPDIR (main sets it to a new folder when it is missing), so that
// all stores of one run share one disk. Single-threaded: the benchmarks run
// one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace bench {

// Buckets per group in the workload's names; a group is one parent bucket.
constexpr int kBucketsPerGroup = 100;
// Buckets in the read and open workloads.
constexpr int kStoreBuckets = 10000;

// The benchmark root (TMPDIR), ending in "/".
std::string rootFolder();
// A new empty folder below the root, named after `tag`, ending in "/".
std::string freshFolder(const std::string& tag);
void removeTree(const std::string& path);
void copyTree(const std::string& from, const std::string& to);
// Runs `iteration` once per iteration of `state`, each time on a fresh
// folder named after `tag` that is removed afterwards. `iteration` starts
// with the timing paused: it resumes it for its timed part and pauses it
// again. A thrown std::exception fails the benchmark with its text and ends
// the run; false then.
bool eachInFreshFolder(benchmark::State& state, const std::string& tag,
                       const std::function<void(const std::string& folder)>& iteration);

// "/bench/g007/b00712": the name of bucket `index`, kBucketsPerGroup to a
// parent bucket.
std::string bucketName(int index);

// Writes TMPDIR/Corvane/config/Corvane.ini (folders 0700, file 0600, as the
// library requires before it reads the file) with these limits; a manager
// constructed afterwards uses them.
void writeCorvaneOptions(int32_t readCacheKB, int32_t diskLimitKB);

// The whole file at `path`; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path);
// fsync of the folder at `path`; throws on failure.
void syncFolder(const std::string& path);
// Throws std::runtime_error(what) when `ok` is false, with errno's text.
void check(bool ok, const std::string& what);

// VmHWM and VmRSS of this process in KiB (0 when unknown).
int64_t peakResidentKB();
int64_t residentKB();

}  // namespace bench
