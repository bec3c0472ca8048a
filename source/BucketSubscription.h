// BucketSubscription: a change feed of a store folder behind a descriptor
// that wakes its owner (see IBucketSubscription).
//
// The descriptor watches the folder's lock file for reads: every writer reads
// one byte of it right after it published a commit on the lock file's shared
// page, and the page's own stores wake nobody. Chosen over a futex on the
// page because a descriptor is what callers poll beside their other ones and
// needs no thread of ours; over watching "registry.bin" because that file is
// written before its commit point, and the marker after it only when the
// writer lets go of the lock, which it may keep across commits.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <deque>
#include <mutex>

#include "IBucketSubscription.h"
#include "StoreChangeFeed.h"
#include "zemlo/dovel/RefCounted.h"

namespace zemlo {
namespace corvane {

class BucketSubscription : public dovel::RefCountedImplementation<IBucketSubscription> {
public:
    // A subscription to `name` (its subtree too when `subtree`) on the store
    // folder `folder`, reporting the commits made after it was made. Sets
    // kOSError (the lock file cannot be opened or watched), kStoreCorrupt or
    // kOutOfMemory in `status` on failure; the object is then unusable.
    BucketSubscription(const dovel::WStr& folder, const dovel::WStr& name, bool subtree, dovel::StatusChain& status);
    ~BucketSubscription() override;
    BucketSubscription(const BucketSubscription&) = delete;
    BucketSubscription& operator=(const BucketSubscription&) = delete;

    int descriptor() const noexcept override { return watch_; }
    bool next(Commit& commit, dovel::StatusChain& status) override;
    bool wait(int32_t timeoutMs, dovel::StatusChain& status) override;
    dovel::WStr name() const override { return name_; }
    bool subtree() const noexcept override { return subtree_; }

private:
    // Reads the wake-ups that are waiting, so that the descriptor becomes
    // readable again only with the next commit. Requires: lock_ held.
    void drainWatch() noexcept;

    dovel::WStr name_;
    bool subtree_;
    int watch_ = -1;
    std::mutex lock_;
    std::unique_ptr<StoreChangeFeed> feed_;
    std::deque<Commit> pending_;
};

}  // namespace corvane
}  // namespace zemlo
