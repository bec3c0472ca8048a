/*
 * Drives the store through the library's interfaces and turns fatal statuses into exceptions. The
 * constructor gets the library object and from it the manager. makeBuckets() only fills new
 * buckets, commit() puts them into the store, and readBuckets() fetches committed ones; populate()
 * chains the first two. These calls share status_, which is cleared when a failure is thrown and
 * after a successful commit.
 */
#include "CorvaneClient.h"

#include <cstdio>
#include <stdexcept>

#include "BenchSupport.h"

namespace bench {

using zemlo::corvane::IBucket;
using zemlo::corvane::publicInterface::GetInterface;
using zemlo::dovel::AStr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

CorvaneClient::CorvaneClient(const std::string& folder) {
    library_ = GetInterface(1, status_);
    throwIfFailed("GetInterface");
    manager_ = library_->initialize(WStr(folder.c_str()), status_);
    throwIfFailed("initialize");
}

CorvaneClient::~CorvaneClient() {
    if (locked_) {
        // A local status keeps an earlier code in status_ out of the unlock; its result is not
        // checked, as a destructor must not throw.
        StatusChain status;
        manager_->unlock(token_, status);
    }
    // The manager goes before the library object that created it.
    manager_.reset();
    library_.reset();
}

void CorvaneClient::throwIfFailed(const char* what) {
    if (status_.isNotFatal()) return;
    char text[128];
    // The code is formatted before clear() drops it; clearing lets later calls start without the
    // old failure.
    std::snprintf(text, sizeof text, "%s failed: status 0x%08x", what, static_cast<unsigned>(status_.getCode()));
    status_.clear();
    throw std::runtime_error(text);
}

std::vector<CorvaneClient::BucketPtr> CorvaneClient::makeBuckets(int first, int count, uint32_t blobBytes) {
    std::vector<BucketPtr> buckets;
    buckets.reserve(static_cast<size_t>(count));
    for (int i = first; i < first + count; ++i) {
        BucketPtr bucket = manager_->createBucket(WStr(bucketName(i).c_str()), false, status_, true);
        throwIfFailed("createBucket");
        // A null bucket without a fatal status is treated as a name already in use, so the same
        // range cannot be made again once it is committed.
        if (!bucket) throw std::runtime_error("bucket exists already: " + bucketName(i));
        fillBucket(*bucket, i, blobBytes, status_);
        throwIfFailed("storeValueAtKey");
        buckets.push_back(bucket);
    }
    return buckets;
}

std::vector<CorvaneClient::BucketPtr> CorvaneClient::readBuckets(int first, int count) {
    std::vector<BucketPtr> buckets;
    buckets.reserve(static_cast<size_t>(count));
    for (int i = first; i < first + count; ++i) {
        buckets.push_back(manager_->getBucket(WStr(bucketName(i).c_str()), status_));
        throwIfFailed("getBucket");
        // The pointer is already in the vector, but a null one never reaches the caller, because
        // the throw discards the vector.
        if (!buckets.back()) throw std::runtime_error("missing bucket " + bucketName(i));
    }
    return buckets;
}

void CorvaneClient::commit(std::vector<BucketPtr>& buckets, int32_t counter) {
    // Taken on the first commit and kept, so later commits do not include the cost of locking.
    if (!locked_) {
        locked_ = manager_->lock(token_, status_);
        throwIfFailed("lock");
    }
    manager_->beginTransaction(token_, status_);
    for (BucketPtr& bucket : buckets) {
        bucket->storeValueAtKey(WStr(L"counter"), counter, status_, true);
        // Overwriting "counter" is expected here, so its notice is cleared before the status goes
        // on to putBucket; other codes stay in it.
        if (status_.getCode() == zemlo::corvane::kValueReplaced) status_.clear();
        manager_->putBucket(bucket, IBucket::kMergeOverwrite, token_, status_);
        throwIfFailed("putBucket");
    }
    manager_->commit(token_, status_);
    throwIfFailed("commit");
    status_.clear();
}

void CorvaneClient::populate(int count, int perCommit, uint32_t blobBytes) {
    for (int first = 0; first < count; first += perCommit) {
        // The last transaction takes the remainder: 2,500 buckets at 1,000 each give 1,000, 1,000
        // and 500. `perCommit` must be positive, or the loop would not advance.
        const int n = first + perCommit <= count ? perCommit : count - first;
        std::vector<BucketPtr> buckets = makeBuckets(first, n, blobBytes);
        commit(buckets, 0);
    }
}

// Throws nothing for a failed store: the codes gather in `status`, which the caller checks once at
// the end. The values depend only on the arguments, so an index gives the same content in each
// run.
void fillBucket(IBucket& bucket, int index, uint32_t blobBytes, StatusChain& status) {
    char text[64];
    std::snprintf(text, sizeof text, "device-%05d", index);
    bucket.storeValueAtKey(WStr(L"counter"), int32_t{0}, status, true);
    bucket.storeValueAtKey(WStr(L"name"), WStr(text), status, true);
    bucket.storeValueAtKey(WStr(L"enabled"), (index & 1) != 0, status, true);
    bucket.storeValueAtKey(WStr(L"gain"), 0.5 + index, status, true);
    // The 64-bit factor keeps the product from overflowing: index 3 already gives 3,000,000,021,
    // more than an int32_t holds.
    bucket.storeValueAtKey(WStr(L"serial"), int64_t{1000000007} * index, status, true);
    bucket.storeValueAtKey(WStr(L"address"), AStr("192.168.10.17"), status, true);
    bucket.storeValueAtKey(WStr(L"port"), static_cast<uint16_t>(4000 + index % 1000), status, true);
    bucket.storeValueAtKey(WStr(L"mask"), uint32_t{0xFFFFFF00u}, status, true);
    bucket.storeValueAtKey(WStr(L"scale"), 1.25f, status, true);
    bucket.storeValueAtKey(WStr(L"label"), WStr(L"pump station north"), status, true);
    if (blobBytes != 0) {
        std::vector<uint8_t> blob(blobBytes);
        // Keeps the low eight bits: i = 10 with index 1 gives 311, stored as 55.
        for (uint32_t i = 0; i < blobBytes; ++i) blob[i] = static_cast<uint8_t>(i * 31 + index);
        bucket.storeValueAtKey(WStr(L"calibration"), blob.data(), blobBytes, false, status, true);
    }
}

std::vector<std::vector<uint8_t>> serializedBuckets(int count, uint32_t blobBytes) {
    const std::string folder = freshFolder("rows");
    std::vector<std::vector<uint8_t>> rows;
    {
        CorvaneClient client(folder);
        for (int i = 0; i < count; ++i) {
            // The bucket is made only to be serialized and is never committed; the client just
            // supplies the manager that creates it.
            std::vector<CorvaneClient::BucketPtr> bucket = client.makeBuckets(i, 1, blobBytes);
            std::vector<uint8_t> bytes(bucket[0]->serializationSize());
            uint8_t* cursor = bytes.data();
            bucket[0]->serialize(cursor, bytes.data() + bytes.size());
            rows.push_back(std::move(bytes));
        }
    }
    removeTree(folder);
    return rows;
}

}  // namespace bench
