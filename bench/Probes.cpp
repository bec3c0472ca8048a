// Probes: small fixed runs that bench/run watches from outside. Under
// "strace -c" the difference between two counts gives the syncs per commit
// and the reads per missing-name lookup; the memory probe prints the peak
// resident size of holding the memory workload's store.
//
//   --probe=syncs   --store=S --buckets=N --count=K   K commits of N buckets
//   --probe=missing --store=S --count=K               K missing-name lookups
//   --probe=memory-build --store=S --dir=D            writes the store in D
//   --probe=memory  --store=S --dir=D [--cache-kb=K]  opens it, reads every
//                                                     bucket, prints JSON
//                                                     (K: Corvane's read
//                                                     cache, default 4096)
//   --probe=index-build --dir=D                       writes 100,000 buckets
//                                                     of 100 bytes, compacted
//   --probe=index --dir=D                             opens that store alone,
//                                                     prints JSON: peak
//                                                     resident size of the
//                                                     open, index bytes per
//                                                     bucket
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "CorvaneClient.h"
#include "FloorStore.h"
#include "LmdbStore.h"
#include "Bucket.h"
#include "SingleFileBucketStore.h"
#include "SqliteStore.h"
#include "Workload.h"

namespace bench {

namespace {

using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

// Turns each --key=value argument into a map entry, splitting at the first '=': "--probe=syncs"
// gives probe → syncs, and "--dir=a=b" gives dir → a=b. Arguments without the dashes or without
// '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> parse(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--", 2) != 0) continue;
        const char* equals = std::strchr(arg, '=');
        if (equals == nullptr) continue;
        args[std::string(arg + 2, equals)] = equals + 1;
    }
    return args;
}

// Anything with commit(names, rows) and get(name, row), for the peers.
struct PeerStore {
    // Exactly one of the two pointers is set once the constructor returns, since an unknown kind
    // throws. commit and get rely on this: they test only sqlite and otherwise go straight to
    // lmdb.
    std::unique_ptr<SqliteStore> sqlite;
    std::unique_ptr<LmdbStore> lmdb;

    PeerStore(const std::string& kind, const std::string& folder) {
        if (kind == "sqlite-wal")
            sqlite = std::make_unique<SqliteStore>(folder, SqliteStore::kWal);
        else if (kind == "sqlite-rollback")
            sqlite = std::make_unique<SqliteStore>(folder, SqliteStore::kRollback);
        else if (kind == "lmdb")
            lmdb = std::make_unique<LmdbStore>(folder);
        else
            throw std::runtime_error("unknown store " + kind);
    }
    void commit(const std::vector<std::string>& names, const std::vector<std::vector<uint8_t>>& rows) {
        if (sqlite) sqlite->commit(names, rows);
        else lmdb->commit(names, rows);
    }
    bool get(const std::string& name, std::vector<uint8_t>& row) {
        return sqlite ? sqlite->get(name, row) : lmdb->get(name, row);
    }
};

// Writes the first `count` rows of the workload in transactions of at most 1000 rows: a count of
// 2500 gives commits of 1000, 1000 and 500. `count` must not exceed the rows the workload holds.
void fillPeer(PeerStore& store, const Workload& w, int count) {
    for (int first = 0; first < count; first += 1000) {
        const int last = std::min(first + 1000, count);
        store.commit(std::vector<std::string>(w.names.begin() + first, w.names.begin() + last),
                     std::vector<std::vector<uint8_t>>(w.rows.begin() + first, w.rows.begin() + last));
    }
}

// Fills a fresh folder first, where the store needs it, and then commits `count` times. The
// filling costs the same for a given `buckets`, so it cancels out when two runs that differ only
// in `count` are subtracted.
void probeSyncs(const std::string& kind, int buckets, int count) {
    const std::string folder = freshFolder("probe-syncs");
    if (kind == "corvane") {
        useDefaultCorvaneOptions();
        CorvaneClient client(folder);
        client.populate(buckets, 1000, 0);
        // The buckets are read once, before the loop, so the repeated part is commits alone; the
        // counter passed to commit is different each time.
        auto copies = client.readBuckets(0, buckets);
        for (int i = 1; i <= count; ++i) client.commit(copies, i);
    } else if (kind == "floor") {
        // The floor has no rows of its own: it writes one record, sized from the lengths of the
        // same workload rows the peers store, and repeats it unchanged.
        std::vector<size_t> lengths;
        for (int i = 0; i < buckets; ++i) lengths.push_back(workload().rows[i].size());
        std::vector<uint8_t> record(FloorStore::recordSize(lengths), 0x5A);
        FloorStore store(folder);
        for (int i = 1; i <= count; ++i) store.commit(record.data(), record.size());
    } else {
        PeerStore store(kind, folder);
        fillPeer(store, workload(), buckets);
        std::vector<std::string> names(workload().names.begin(), workload().names.begin() + buckets);
        std::vector<std::vector<uint8_t>> rows(workload().rows.begin(), workload().rows.begin() + buckets);
        for (int i = 1; i <= count; ++i) {
            // Stamps the commit number into the middle of every row, so no commit writes the same
            // bytes as the one before. The four bytes of an int need a row of at least 7 bytes: 7
            // / 2 = 3, and 3 + 4 = 7.
            for (auto& row : rows) std::memcpy(row.data() + row.size() / 2, &i, sizeof i);
            store.commit(names, rows);
        }
    }
    // Each store above lives in its own branch, so it is already destroyed when its folder is
    // removed.
    removeTree(folder);
}

// Looks up `count` names that must be absent and throws if one is found, since a hit would mean
// the run counted the wrong kind of read. The stores come from the shared helpers and are left in
// place afterwards.
void probeMissing(const std::string& kind, int count) {
    if (kind == "corvane") {
        useDefaultCorvaneOptions();
        CorvaneClient client(corvaneCompactedStore());
        StatusChain status;
        for (int i = 0; i < count; ++i) {
            if (client.manager().getBucket(WStr(missingName(i).c_str()), status))
                throw std::runtime_error("missing name found");
            // Empties the status so that nothing one lookup reports is carried into the next.
            status.clear();
        }
        return;
    }
    // Every kind but the two named here gets the rollback folder; PeerStore then throws if the
    // kind is not one it knows.
    const std::string& folder = kind == "lmdb" ? lmdbStore()
                                : kind == "sqlite-wal" ? sqliteStore(SqliteStore::kWal)
                                                       : sqliteStore(SqliteStore::kRollback);
    PeerStore store(kind, folder);
    std::vector<uint8_t> row;
    for (int i = 0; i < count; ++i)
        if (store.get(missingName(i), row)) throw std::runtime_error("missing name found");
}

// Building is a probe of its own because the peak resident size covers a process's whole life:
// writing the store in the measuring process would count towards its peak.
void memoryBuild(const std::string& kind, const std::string& folder) {
    if (kind == "corvane") {
        useLargeCorvaneOptions();
        { CorvaneClient(folder).populate(kStoreBuckets, 1000, kilobyteBlobBytes()); }
        // Opening compacts the records; the probe then measures a store that
        // is compact already, as it is after any open.
        { CorvaneClient reopen(folder); }
        return;
    }
    PeerStore store(kind, folder);
    fillPeer(store, kilobyteWorkload(), kStoreBuckets);
}

// Reads every bucket once and prints the same JSON fields for each kind of store. The sizes ending
// in _kb are in kilobytes, while bucket_bytes is the plain sum of the bytes read.
void memoryProbe(const std::string& kind, const std::string& folder, int32_t cacheKB) {
    std::vector<std::string> names;
    // The names are built before the baseline is taken, so their memory is part of it and does not
    // look like growth caused by the store.
    for (int i = 0; i < kStoreBuckets; ++i) names.push_back(bucketName(i));
    if (kind == "corvane") writeCorvaneOptions(cacheKB, 65536);
    const int64_t baseline = residentKB();
    int64_t rowBytes = 0;
    if (kind == "corvane") {
        CorvaneClient client(folder);
        StatusChain status;
        for (const std::string& name : names) {
            auto bucket = client.manager().getBucket(WStr(name.c_str()), status);
            if (!bucket) throw std::runtime_error("bucket not found: " + name);
            rowBytes += bucket->serializationSize();
        }
        // Printed while the client is still open, so held_kb includes what the store keeps in
        // memory; the probe's own reference to each bucket ended with its pass of the loop.
        std::printf("{\"store\": \"%s\", \"baseline_kb\": %lld, \"peak_kb\": %lld, \"held_kb\": %lld, "
                    "\"bucket_bytes\": %lld}\n",
                    kind.c_str(), static_cast<long long>(baseline), static_cast<long long>(peakResidentKB()),
                    static_cast<long long>(residentKB()), static_cast<long long>(rowBytes));
        return;
    }
    PeerStore store(kind, folder);
    // One buffer serves all reads, so the probe never holds more than a single row itself.
    std::vector<uint8_t> row;
    for (const std::string& name : names) {
        if (!store.get(name, row)) throw std::runtime_error("row not found: " + name);
        rowBytes += static_cast<int64_t>(row.size());
    }
    std::printf("{\"store\": \"%s\", \"baseline_kb\": %lld, \"peak_kb\": %lld, \"held_kb\": %lld, "
                "\"bucket_bytes\": %lld}\n",
                kind.c_str(), static_cast<long long>(baseline), static_cast<long long>(peakResidentKB()),
                static_cast<long long>(residentKB()), static_cast<long long>(rowBytes));
}

// The index workload: many small buckets, where the index is a large part of
// what an open holds.
constexpr int kIndexBuckets = 100000;
constexpr uint32_t kIndexBucketBytes = 100;

// Bucket `i` of the index workload: a counter and a blob filling it to
// kIndexBucketBytes serialized.
zemlo::dovel::SmartPtr<zemlo::corvane::IBucket> indexBucket(int i) {
    // Spreads the buckets over 1000 parents of 100 each: i = 12345 gives /ix/g345/b012345. The
    // padding keeps every name at 16 characters for the indexes used here.
    char name[32];
    std::snprintf(name, sizeof name, "/ix/g%03d/b%06d", i % 1000, i);
    StatusChain status;
    zemlo::dovel::SmartPtr<zemlo::corvane::IBucket> bucket(new zemlo::corvane::Bucket(WStr(name), true));
    bucket->storeValueAtKey(WStr(L"v"), static_cast<int32_t>(i), status, true);
    const uint8_t blob[kIndexBucketBytes] = {};
    // Stores an empty blob first to learn the size of everything else, then replaces it under the
    // same key with one that fills the gap. If the bucket takes 60 bytes with the empty blob, fill
    // is 40. That first size must not exceed kIndexBucketBytes, because the subtraction is
    // unsigned.
    bucket->storeValueAtKey(WStr(L"b"), blob, 0, false, status, true);
    const uint32_t fill = kIndexBucketBytes - bucket->serializationSize();
    bucket->storeValueAtKey(WStr(L"b"), blob, fill, false, status, true);
    // Confirms the exact size, which would be missed if the longer blob also changed the space its
    // own length takes.
    if (status.isFatal() || bucket->serializationSize() != kIndexBucketBytes)
        throw std::runtime_error("index bucket");
    return bucket;
}

// Writes the store in ten commits and then opens it again. One status runs through both opens and
// all commits, so the check at the end also catches a fatal error that stopped the loop early.
void indexBuild(const std::string& folder) {
    useLargeCorvaneOptions();
    StatusChain status;
    {
        // The inner scope destroys this store before the second one opens the same folder.
        zemlo::corvane::SingleFileBucketStore store(WStr(folder.c_str()), nullptr);
        store.open(0, status);
        for (int first = 0; first < kIndexBuckets && status.isNotFatal(); first += 10000) {
            zemlo::corvane::IBucketStore::PutMap puts;
            // Always makes a full batch, so kIndexBuckets has to stay a multiple of 10,000.
            for (int i = first; i < first + 10000; ++i) {
                auto bucket = indexBucket(i);
                puts[bucket->getFullName()] = {bucket, 0};
            }
            store.commit(puts, {}, status);
        }
    }
    // The open compacts the records: the probe measures a compact store.
    zemlo::corvane::SingleFileBucketStore store(WStr(folder.c_str()), nullptr);
    store.open(0, status);
    if (status.isFatal()) throw std::runtime_error("index store");
}

// Measures the open alone, so it belongs in a fresh process: an earlier, higher peak would hide
// the one caused by the open.
void indexProbe(const std::string& folder) {
    useLargeCorvaneOptions();
    const int64_t baseline = residentKB();
    StatusChain status;
    zemlo::corvane::SingleFileBucketStore store(WStr(folder.c_str()), nullptr);
    store.open(0, status);
    // Taken before indexCopy below, whose copy of the index could raise the peak.
    const int64_t peak = peakResidentKB();
    if (status.isFatal() || store.indexCopy().size() != static_cast<size_t>(kIndexBuckets))
        throw std::runtime_error("index open");
    std::printf("{\"buckets\": %d, \"file_bytes\": %lld, \"baseline_kb\": %lld, \"open_peak_kb\": %lld, "
                "\"index_bytes_per_bucket\": %.2f}\n",
                kIndexBuckets, static_cast<long long>(store.committedLength()), static_cast<long long>(baseline),
                static_cast<long long>(peak - baseline),
                static_cast<double>(store.indexMemoryBytes()) / kIndexBuckets);
}

}  // namespace

// Returns 0 on success, 1 when a probe throws and 2 for an unknown probe name. A missing number
// reads as an empty string, on which std::stoi throws, so it ends as a failed probe with 1.
int runProbe(int argc, char** argv) {
    std::map<std::string, std::string> args = parse(argc, argv);
    const std::string probe = args["probe"];
    const std::string kind = args["store"];
    try {
        if (probe == "syncs") {
            probeSyncs(kind, std::stoi(args["buckets"]), std::stoi(args["count"]));
        } else if (probe == "missing") {
            probeMissing(kind, std::stoi(args["count"]));
        } else if (probe == "memory-build") {
            // The slash is needed because stores append their file name directly to the folder, as
            // SqliteStore does with "store.db".
            memoryBuild(kind, args["dir"] + "/");
        } else if (probe == "index-build") {
            indexBuild(args["dir"] + "/");
        } else if (probe == "index") {
            indexProbe(args["dir"] + "/");
        } else if (probe == "memory") {
            // Asks count first, because args["cache-kb"] would add an empty entry and std::stoi
            // would throw instead of the default applying.
            memoryProbe(kind, args["dir"] + "/", args.count("cache-kb") ? std::stoi(args["cache-kb"]) : 4096);
        } else {
            std::fprintf(stderr, "unknown probe %s\n", probe.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "probe %s failed: %s\n", probe.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace bench
