#include "BucketSubscription.h"

#include <poll.h>

#include <cerrno>
#include <new>

#include "SingleFileBucketStoreStatus.h"
#include "StatusCodes.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;
namespace os = dovel::osdep;

BucketSubscription::BucketSubscription(const WStr& folder, const WStr& name, bool subtree, StatusChain& status)
    : name_(name), subtree_(subtree) {
    if (status.isFatal()) return;
    try {
        std::unique_ptr<StoreChangeFeed> feed(new StoreChangeFeed(folder, name, subtree));
        // Watching first: a commit made while the starting state is read
        // leaves the descriptor readable.
        watch_ = os::fileSystemOps().watchFile(feed->lockFilePath().c_str());
        if (watch_ < 0) {
            const int error = errno;
            setStatusFromErrno(status, error, "watch " + feed->lockFilePath());
            return;
        }
        const dovel::CaughtStatus started = feed->start();
        if (started != 0) {
            status.setCode(started);
            return;
        }
        feed_ = std::move(feed);
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
    }
}

BucketSubscription::~BucketSubscription() {
    if (watch_ >= 0) os::fileSystemOps().close(watch_);
}

void BucketSubscription::drainWatch() noexcept {
    // inotify merges a wake-up into the last one while it is unread, so a
    // subscriber that slept through many commits has little to read here.
    alignas(8) char events[4096];
    while (os::fileSystemOps().read(watch_, events, sizeof(events)) > 0) {
    }
}

bool BucketSubscription::next(Commit& commit, StatusChain& status) {
    if (status.isFatal()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (!feed_) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    if (pending_.empty()) {
        // Wake-ups first, the page after: a commit published in between
        // leaves a wake-up behind.
        drainWatch();
        const dovel::CaughtStatus polled = feed_->poll(pending_);
        if (polled != 0) {
            status.setCode(polled);
            return false;
        }
        if (pending_.empty()) return false;
    }
    commit = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

bool BucketSubscription::wait(int32_t timeoutMs, StatusChain& status) {
    if (status.isFatal()) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!feed_) {
            status.setCode(kStoreNotOpen);
            return false;
        }
        if (!pending_.empty()) return true;
    }
    struct pollfd ready = {watch_, POLLIN, 0};
    for (;;) {
        const int result = ::poll(&ready, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (result >= 0) return result > 0;
        if (errno != EINTR) {
            setStatusFromErrno(status, errno, "poll");
            return false;
        }
    }
}

}  // namespace corvane
}  // namespace zemlo
