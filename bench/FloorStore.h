// FloorStore: the physical limit of a durable commit on a folder, without any
// registry code; the floor every commit is measured against.
//
// A commit appends the record bytes (as many as Corvane's record for the same
// buckets) to "registry.bin" with one write and makes them durable with one
// fdatasync: the one disk wait no durable commit can do without. Owns the
// store file's descriptor; failures throw. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class FloorStore {
public:
    explicit FloorStore(const std::string& folder);
    ~FloorStore();
    FloorStore(const FloorStore&) = delete;
    FloorStore& operator=(const FloorStore&) = delete;

    void commit(const uint8_t* record, size_t size);

    // The size of the commit record Corvane writes for puts of blocks of
    // these lengths (no deletes).
    static size_t recordSize(const std::vector<size_t>& blockLengths);

private:
    std::string folder_;
    int fd_ = -1;
    int64_t length_ = 0;
};

}  // namespace bench
