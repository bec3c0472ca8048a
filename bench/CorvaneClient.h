// CorvaneClient: one store opened through the public API, as the benchmarks
// use it.
//
// Opens the store folder given at construction (GetInterface, initialize)
// and releases the manager and the library object when it goes. Writers take
// the registry lock on their first commit and keep it until destruction.
// Every failure status is turned into std::runtime_error. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvane.h"

namespace bench {

class CorvaneClient {
public:
    using BucketPtr = zemlo::dovel::SmartPtr<zemlo::corvane::IBucket>;

    explicit CorvaneClient(const std::string& folder);
    ~CorvaneClient();
    CorvaneClient(const CorvaneClient&) = delete;
    CorvaneClient& operator=(const CorvaneClient&) = delete;

    zemlo::corvane::IBucketManager& manager() { return *manager_; }

    // New buckets `first` to `first + count - 1` of the workload (not put).
    std::vector<BucketPtr> makeBuckets(int first, int count, uint32_t blobBytes);
    // Committed copies of those buckets, read back from the store.
    std::vector<BucketPtr> readBuckets(int first, int count);
    // One durable transaction: sets "counter" to `counter` in every bucket,
    // puts them all (merging over the committed ones) and commits.
    void commit(std::vector<BucketPtr>& buckets, int32_t counter);
    // Commits buckets 0 to count - 1, `perCommit` to a transaction.
    void populate(int count, int perCommit, uint32_t blobBytes);

private:
    void throwIfFailed(const char* what);

    zemlo::dovel::StatusChain status_;
    zemlo::dovel::SmartPtr<zemlo::corvane::ICorvane> library_;
    zemlo::dovel::SmartPtr<zemlo::corvane::IBucketManager> manager_;
    zemlo::dovel::Guid token_;
    bool locked_ = false;
};

// Ten values of the kinds a device configuration holds, plus a blob of
// `blobBytes` bytes when that is not 0.
void fillBucket(zemlo::corvane::IBucket& bucket, int index, uint32_t blobBytes, zemlo::dovel::StatusChain& status);

// The serialized bytes of buckets 0 to count - 1 as the workload fills them:
// the rows and values the peers store.
std::vector<std::vector<uint8_t>> serializedBuckets(int count, uint32_t blobBytes);

}  // namespace bench
