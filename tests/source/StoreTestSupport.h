// Helpers shared by the store's test programs: a fresh store folder per
// test, buckets with one value, commits, file access and a counting seam.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Bucket.h"
#include "Options.h"
#include "SingleFileBucketStore.h"
#include "StatusCodes.h"
#include "StoreFormat.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"

namespace store_test {

using zemlo::corvane::Bucket;
using zemlo::corvane::IBucket;
using zemlo::corvane::IBucketStore;
using zemlo::corvane::Options;
using zemlo::corvane::SingleFileBucketStore;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
using Bytes = std::vector<uint8_t>;

inline std::string narrow(const WStr& w) {
    std::string out;
    for (uint32_t i = 0; i < w.length(); ++i) out.push_back(static_cast<char>(w[i]));
    return out;
}

inline WStr wide(const std::string& s) {
    WStr out;
    for (char c : s) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

inline bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

inline std::string readText(const std::string& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

// A bucket named `name` holding `value` under "v".
inline IBucket::BucketPtr makeBucket(const std::string& name, int32_t value) {
    IBucket::BucketPtr bucket(new Bucket(wide(name), true));
    StatusChain status;
    bucket->storeValueAtKey(WStr(L"v"), value, status, true);
    return bucket;
}

// A bucket holding a blob of `size` bytes under "blob".
inline IBucket::BucketPtr makeBlobBucket(const std::string& name, uint32_t size) {
    IBucket::BucketPtr bucket(new Bucket(wide(name), true));
    StatusChain status;
    std::vector<uint8_t> blob(size, 0x5A);
    bucket->storeValueAtKey(WStr(L"blob"), blob.data(), size, false, status, true);
    return bucket;
}

inline void commit(IBucketStore& store, const std::vector<IBucket::BucketPtr>& puts,
                   const std::vector<std::string>& deletes, StatusChain& status) {
    IBucketStore::PutMap putMap;
    for (const auto& b : puts) putMap[b->getFullName()] = {b, 0u};
    IBucketStore::DeleteMap deleteMap;
    for (const auto& d : deletes) deleteMap[wide(d)] = 1;
    store.commit(putMap, deleteMap, status);
}

// The value under "v" of the stored bucket, or -1 when it is not stored.
inline int32_t storedValue(IBucketStore& store, const std::string& name) {
    StatusChain status;
    IBucket::BucketPtr bucket = store.readBucket(wide(name), status);
    if (status.isFatal()) return -2;
    if (!bucket) return -1;
    IBucket::ValuePtr value = bucket->getBucketValue(WStr(L"v"), status);
    if (!value) return -3;
    const int32_t v = value->getInt32Value(status);
    return status.isFatal() ? -4 : v;
}

// Fixes the two option values the store reads for the length of a test.
class OptionLimits {
public:
    OptionLimits(int32_t diskKB, int32_t indexKB = 4096)
        : disk_(Options::configEntries_[Options::kDiskMaxRegistryFileSizeKB].intValue),
          index_(Options::configEntries_[Options::kMemoryIndicesSizeLimitKB].intValue) {
        Options::configEntries_[Options::kDiskMaxRegistryFileSizeKB].intValue = diskKB;
        Options::configEntries_[Options::kMemoryIndicesSizeLimitKB].intValue = indexKB;
    }
    ~OptionLimits() {
        Options::configEntries_[Options::kDiskMaxRegistryFileSizeKB].intValue = disk_;
        Options::configEntries_[Options::kMemoryIndicesSizeLimitKB].intValue = index_;
    }

private:
    int32_t disk_;
    int32_t index_;
};

// Counts the calls that reach the system; installed for its lifetime.
class CountingOps : public zemlo::dovel::osdep::FileSystemOps {
public:
    CountingOps() { previous_ = zemlo::dovel::osdep::setFileSystemOps(this); }
    ~CountingOps() override { zemlo::dovel::osdep::setFileSystemOps(previous_); }

    ssize_t read(int fd, void* buffer, size_t count) override {
        ++reads;
        return FileSystemOps::read(fd, buffer, count);
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
        ++reads;
        return FileSystemOps::pread(fd, buffer, count, offset);
    }
    ssize_t write(int fd, const void* buffer, size_t count) override {
        ++writes;
        return FileSystemOps::write(fd, buffer, count);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        ++writes;
        return FileSystemOps::pwrite(fd, buffer, count, offset);
    }
    int fsync(int fd) override {
        ++syncs;
        return FileSystemOps::fsync(fd);
    }
    int fdatasync(int fd) override {
        ++syncs;
        return FileSystemOps::fdatasync(fd);
    }
    int rename(const char* from, const char* to) override {
        ++renames;
        return FileSystemOps::rename(from, to);
    }
    int unlink(const char* path) override {
        ++unlinks;
        return FileSystemOps::unlink(path);
    }
    int ftruncate(int fd, off_t length) override {
        ++truncates;
        return FileSystemOps::ftruncate(fd, length);
    }
    void reset() { reads = writes = syncs = renames = unlinks = truncates = 0; }

    std::atomic<int> reads{0}, writes{0}, syncs{0}, renames{0}, unlinks{0}, truncates{0};

private:
    zemlo::dovel::osdep::FileSystemOps* previous_;
};

// A fresh store folder in a fresh TMPDIR.
class StoreTest : public corvane_test::TmpdirTest {
protected:
    void SetUp() override {
        TmpdirTest::SetUp();
        folder_ = tmp_.path() + "store/";
        ::mkdir(folder_.c_str(), 0700);
    }
    std::string path(const std::string& name) const { return folder_ + name; }
    WStr folder() const { return wide(folder_); }
    // A store opened on the test's folder; a failure is added unless the open
    // ends with `expected`.
    std::unique_ptr<SingleFileBucketStore> openStore(int32_t expected = 0) {
        auto store = std::make_unique<SingleFileBucketStore>(folder(), nullptr);
        StatusChain status;
        store->open(0, status);
        EXPECT_STATUS(status, expected);
        return store;
    }

    // A child process that opens a store of its own on the test's folder
    // and exits with what `body` returns, given that store and the open's
    // status.
    pid_t spawnWithStore(const std::function<int(SingleFileBucketStore&, StatusChain&)>& body) const {
        const std::string where = folder_;
        return corvane_test::spawn([where, &body] {
            SingleFileBucketStore store(wide(where), nullptr);
            StatusChain status;
            store.open(0, status);
            return body(store, status);
        });
    }
    using Values = std::vector<std::pair<std::string, int32_t>>;
    // A child that commits each of `values`, one commit each; it exits 0
    // when all succeeded.
    pid_t commitInChild(const Values& values) const {
        return spawnWithStore([&values](SingleFileBucketStore& store, StatusChain& status) {
            for (const auto& v : values) commit(store, {makeBucket(v.first, v.second)}, {}, status);
            return status.isFatal() ? 1 : 0;
        });
    }
    // A child that exits 0 when its open succeeded and its store holds each
    // of `values`.
    pid_t readInChild(const Values& values) const {
        return spawnWithStore([&values](SingleFileBucketStore& store, StatusChain& status) {
            if (status.isFatal()) return 1;
            for (const auto& v : values)
                if (storedValue(store, v.first) != v.second) return 1;
            return 0;
        });
    }

    std::string folder_;
    OptionLimits limits_{10240};
};

// Writes the record digest of the record that ends at `end` of `file` over
// its bytes as they are now: a deliberately altered record that the store
// accepts as written whole.
inline void resealRecord(Bytes& file, std::size_t end) {
    const std::size_t start = static_cast<std::size_t>(zemlo::corvane::getU64(file.data() + end - 24));
    const std::size_t digestAt = end - 56;
    const zemlo::corvane::Digest sum =
        zemlo::corvane::recordDigest(file.data() + start, static_cast<int64_t>(digestAt - start) - 1);
    uint8_t* out = file.data() + digestAt;
    sum.serialize(out, file.data() + end);
}

// Rewrites the compacted store so that the put entry of `name` points at the
// data block of `other`, with a record digest that matches the bytes: a store
// that a faulty writer could have made.
inline void pointEntryAt(Bytes& file, const std::string& name, const std::string& other) {
    const uint64_t directory = zemlo::corvane::getU64(file.data() + 8);
    const uint32_t puts = zemlo::corvane::getU32(file.data() + directory + 8);
    const zemlo::corvane::Digest target(wide(name));
    const zemlo::corvane::Digest source(wide(other));
    uint8_t* targetPosition = nullptr;
    uint64_t sourcePosition = 0;
    for (uint32_t i = 0; i < puts; ++i) {
        const uint8_t* cursor = file.data() + directory + 16 + 40 * i;
        const zemlo::corvane::Digest digest(cursor, cursor + 32);
        if (digest == target) targetPosition = file.data() + directory + 16 + 40 * i + 32;
        if (digest == source) sourcePosition = zemlo::corvane::getU64(cursor);
    }
    ASSERT_NE(targetPosition, nullptr);
    ASSERT_NE(sourcePosition, 0u);
    zemlo::corvane::putU64(targetPosition, sourcePosition);
    resealRecord(file, file.size());
}

}  // namespace store_test
