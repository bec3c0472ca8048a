// IBucketSubscription: the commits that touched one bucket name, or a whole
// subtree, made by any process on the manager's store folder.
//
// A subscription follows the store folder on its own: it reads the commit
// records that writers append, as they appear, and reports for each commit
// the buckets under its name that the commit put or deleted, in commit order.
// Writers do not know subscriptions exist: nothing is written for them, and
// a subscription that is never read, or whose process dies, costs a writer
// nothing.
//
// Waiting: descriptor() becomes readable when a commit has been made on the
// folder (any commit: next() then tells whether it touched the subscribed
// names). Poll it, or call wait(); neither costs CPU while nothing happens.
//
// Resync: a compaction replaces the store file. A subscription that was
// current when it happened follows it without a gap. One that fell behind
// across more than one compaction can no longer read the commits in between;
// it then compares the store's content with what it reported last and
// reports each bucket whose committed content differs (put) or that is gone
// (deleted) as one change with `resync` set, at the generation it compared.
// Changes are never skipped and never invented, but a resync may merge
// several commits into one.
//
// Ownership: reference counted, reached through SmartPtr; independent of the
// manager that made it (it may outlive it).
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "zemlo/dovel/RefCounted.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

class IBucketSubscription : public dovel::RefCountedInterface<IBucketSubscription> {
public:
    struct BucketChange {
        dovel::WStr name;  // the bucket's full name as stored
        bool deleted = false;
    };
    // One commit's changes under the subscribed name.
    struct Commit {
        // The folder's commit generation after this commit (it counts the
        // commits of all processes since the folder's lock file was made).
        uint64_t generation = 0;
        // Found by comparing content, not read from the commit records.
        bool resync = false;
        std::vector<BucketChange> buckets;  // in the order the record lists them
    };

    // The descriptor that becomes readable when a commit was made on the
    // folder; owned by the subscription. Reading it is next()'s job.
    virtual int descriptor() const noexcept = 0;
    // The oldest commit not yet returned that touched the subscribed names:
    // true and `commit` filled, or false when there is none now (never
    // waits). kStoreCorrupt, kOSError or kOutOfMemory when the folder cannot
    // be read; the subscription stays usable and looks again at the next
    // call.
    virtual bool next(Commit& commit, dovel::StatusChain& status) = 0;
    // Waits up to `timeoutMs` milliseconds (negative: without end) for a
    // commit on the folder; true when one may be waiting for next().
    virtual bool wait(int32_t timeoutMs, dovel::StatusChain& status) = 0;
    // The subscribed name and whether its subtree is included.
    virtual dovel::WStr name() const = 0;
    virtual bool subtree() const noexcept = 0;

protected:
    virtual ~IBucketSubscription() = default;
};

}  // namespace corvane
}  // namespace zemlo
