/*
 * Generates the bucket names and serialized rows of the benchmarks and prepares the Corvane,
 * SQLite and LMDB folders and the plain file. Results live in function-local statics, so the
 * returned references stay valid until the process exits. The SQLite, LMDB and plain-file builders
 * call workload() themselves, while the Corvane folders are filled by CorvaneClient::populate once
 * the default options are written.
 */
#include "Workload.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "BenchSupport.h"
#include "CorvaneClient.h"
#include "LmdbStore.h"

namespace bench {

namespace {

Workload makeWorkload(uint32_t blobBytes) {
    Workload w;
    w.rows = serializedBuckets(kStoreBuckets, blobBytes);
    for (int i = 0; i < kStoreBuckets; ++i) w.names.push_back(bucketName(i));
    return w;
}

}  // namespace

// Brings a bucket of the workload to about 1 KiB.
uint32_t kilobyteBlobBytes() {
    const size_t base = workload().rows[0].size();
    const size_t overhead = 48;  // the blob's key, type and length fields
    // Compared before subtracting because the sizes are unsigned: a base of 1000 would otherwise
    // wrap to a huge length instead of giving 0. A base of 300 gives 1024 - 300 - 48 = 676.
    return base + overhead < 1024 ? static_cast<uint32_t>(1024 - base - overhead) : 0;
}

namespace {

// perCommit must be above 0, or the loop never advances. The last commit takes what is left: 2500
// rows by 1000 go out as 1000, 1000 and 500.
template <typename Store>
void fill(Store& store, const Workload& w, size_t perCommit) {
    for (size_t first = 0; first < w.names.size(); first += perCommit) {
        const size_t last = std::min(first + perCommit, w.names.size());
        std::vector<std::string> names(w.names.begin() + first, w.names.begin() + last);
        std::vector<std::vector<uint8_t>> rows(w.rows.begin() + first, w.rows.begin() + last);
        store.commit(names, rows);
    }
}

}  // namespace

const Workload& workload() {
    static const Workload w = makeWorkload(0);
    return w;
}

const Workload& kilobyteWorkload() {
    static const Workload w = makeWorkload(kilobyteBlobBytes());
    return w;
}

std::string missingName(int index) {
    // Index 12345 gives "/bench/g045/absent12345": the group repeats, but the full index at the
    // end keeps the names apart.
    char name[64];
    std::snprintf(name, sizeof name, "/bench/g%03d/absent%05d", index % 100, index);
    return name;
}

void useDefaultCorvaneOptions() { writeCorvaneOptions(4096, 10240); }
void useLargeCorvaneOptions() { writeCorvaneOptions(4096, 65536); }

const std::string& corvaneCompactedStore() {
    static const std::string folder = [] {
        const std::string path = freshFolder("corvane-compacted");
        useDefaultCorvaneOptions();
        { CorvaneClient(path).populate(kStoreBuckets, 1000, 0); }
        // Opening compacts the records into one.
        { CorvaneClient reopen(path); }
        return path;
    }();
    return folder;
}

const std::string& corvaneUncompactedStore() {
    static const std::string folder = [] {
        const std::string path = freshFolder("corvane-uncompacted");
        useDefaultCorvaneOptions();
        { CorvaneClient(path).populate(kStoreBuckets, 10, 0); }
        return path;
    }();
    return folder;
}

const std::string& sqliteStore(SqliteStore::Journal journal) {
    static std::string folders[2];
    // The enum value is the index, so a third journal mode needs a larger array. An empty entry
    // marks a store not built yet.
    std::string& folder = folders[journal];
    if (folder.empty()) {
        folder = freshFolder(journal == SqliteStore::kWal ? "sqlite-wal" : "sqlite-rollback");
        SqliteStore store(folder, journal);
        fill(store, workload(), 1000);
    }
    return folder;
}

const std::string& lmdbStore() {
    static const std::string folder = [] {
        const std::string path = freshFolder("lmdb");
        LmdbStore store(path);
        fill(store, workload(), 1000);
        return path;
    }();
    return folder;
}

const std::vector<int64_t>& floorBlockPositions() {
    static const std::vector<int64_t> positions = [] {
        std::vector<int64_t> p;
        // Skips the 16-byte header that floorReadFile writes, so the two layouts must change
        // together. Positions point at the length field: a first row of 300 bytes puts the second
        // at 16 + 8 + 300 = 324.
        int64_t at = 16;
        for (const auto& row : workload().rows) {
            p.push_back(at);
            at += 8 + static_cast<int64_t>(row.size());
        }
        return p;
    }();
    return positions;
}

const std::string& floorReadFile() {
    static const std::string file = [] {
        const std::string path = freshFolder("floor-read") + "registry.bin";
        std::ofstream out(path, std::ios::binary);
        const char header[16] = {};
        out.write(header, sizeof header);
        for (const auto& row : workload().rows) {
            uint8_t length[8];
            // Most significant byte first: a size of 300 (0x012C) becomes six zero bytes, then
            // 0x01 and 0x2C.
            for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(uint64_t{row.size()} >> (56 - 8 * i));
            out.write(reinterpret_cast<const char*>(length), 8);
            out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
        }
        return path;
    }();
    return file;
}

}  // namespace bench
