// The data every store of a run holds, and the stores of the read and open
// workloads, each built once per process on first use.
//
// The rows are the serialized buckets that Corvane stores, so the peers hold
// byte for byte the same data under the same names. Prepared stores are
// templates: benchmarks that change a store copy it first. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SqliteStore.h"

namespace bench {

struct Workload {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> rows;
};

// kStoreBuckets buckets of ten values.
const Workload& workload();
// Ten values and a blob, about 1 KiB serialized (the memory workload).
const Workload& kilobyteWorkload();
// The blob length of kilobyteWorkload's buckets.
uint32_t kilobyteBlobBytes();
// A name that no store holds; distinct for every `index`.
std::string missingName(int index);

// Corvane folders with kStoreBuckets buckets: compacted, and written by
// 1,000 commits of 10 buckets and not reopened since.
const std::string& corvaneCompactedStore();
const std::string& corvaneUncompactedStore();
const std::string& sqliteStore(SqliteStore::Journal journal);
const std::string& lmdbStore();
// "registry.bin" of the floor's reads: every row behind its 8-byte length,
// back to back; `blockPositions` gives where each starts.
const std::string& floorReadFile();
const std::vector<int64_t>& floorBlockPositions();

// Corvane's configuration for the workloads: the defaults, or a file limit
// large enough for the memory workload's 10 MiB of buckets.
void useDefaultCorvaneOptions();
void useLargeCorvaneOptions();

}  // namespace bench
