// IBucketStore: the registry's persistence, a store of buckets by name.
//
// A store keeps the committed state of every persistent bucket. It is opened
// once on its folder, read by name or digest, changed only by commit (a set
// of puts and deletes that becomes durable as a whole or not at all) and
// closed. It is not reference counted: its owner (the bucket manager) deletes
// it through the virtual destructor.
//
// Thread safety: every operation may be called from any thread; an
// implementation serialises them with its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Digest.h"
#include "IBucket.h"
#include "StatusCodes.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

class IBucketStore {
public:
    using BucketPtr = dovel::SmartPtr<IBucket>;
    // The puts of a commit: full name -> (bucket, its recorded memory size).
    // The size is the update cache's and is not used by the store.
    using PutMap = std::map<dovel::WStr, std::pair<BucketPtr, uint32_t>>;
    // The deletes of a commit: full name -> an ignored char.
    using DeleteMap = std::map<dovel::WStr, char>;
    // One put of a commit, borrowed from the caller for the call.
    struct PutRef {
        const dovel::WStr* name;
        const BucketPtr* bucket;
        uint32_t size;  // as in PutMap
    };
    // The puts of a commit as a PutMap holds them, in its order: ascending
    // names, none twice.
    using PutList = std::vector<PutRef>;

    virtual ~IBucketStore() = default;

    // Opens the store: finds the committed state, repairs what a crash left,
    // and indexes the stored buckets. `arg` is recorded only. Does nothing
    // when `status` holds a failure or the store is open; on failure the
    // store stays closed and `status` holds the code.
    virtual void open(uint32_t arg, dovel::StatusChain& status) = 0;
    // Closes the store without writing anything. Nothing when `status` holds
    // a failure.
    virtual void close(dovel::StatusChain& status) = 0;

    // A new bucket holding the stored contents of `name` (or of the name
    // whose digest is `digest`); empty when it is not stored or on failure
    // (then `status` holds the code).
    virtual BucketPtr readBucket(const dovel::WStr& name, dovel::StatusChain& status) = 0;
    virtual BucketPtr readBucket(const Digest& digest, dovel::StatusChain& status) = 0;

    // Makes `puts` and `deletes` durable in one step. A name in both is
    // deleted. On failure the committed state is unchanged (unless the
    // failure came after the commit point, from the compaction that may
    // follow it) and `status` holds the code.
    virtual void commit(const PutMap& puts, const DeleteMap& deletes, dovel::StatusChain& status) = 0;
    // The same commit, without the copies of the names a PutMap takes. A
    // store without a way of its own builds the map (which may throw
    // std::bad_alloc).
    virtual void commitList(const PutList& puts, const DeleteMap& deletes, dovel::StatusChain& status) {
        PutMap map;
        for (const PutRef& put : puts)
            map.emplace_hint(map.end(), *put.name, PutMap::mapped_type(*put.bucket, put.size));
        commit(map, deletes, status);
    }

    // Where the store holds the newest block of `digest` now, as a place
    // that it also sets on the buckets it reads or commits (see
    // Bucket::committedAt): equal places mean the very same committed
    // bucket. A place is never reused for other contents by any store of
    // the process. 0 when the store cannot tell or holds none.
    virtual uint64_t committedAt(const Digest& digest, dovel::StatusChain& status) {
        (void)digest;
        (void)status;
        return 0;
    }

    // Whether the bucket (by its full name) or the name is stored.
    virtual bool bucketExists(const BucketPtr& bucket, dovel::StatusChain& status) = 0;
    virtual bool bucketExists(const dovel::WStr& name, dovel::StatusChain& status) = 0;

    // Whether the last open found the folder left by an interrupted run.
    virtual bool failedLastRun() = 0;
    // Whether the store file, even compacted, exceeds its size limit.
    virtual bool putsForbidden() = 0;
    // putsForbidden(), and when it is true kPutsForbidden in `status`, with a
    // detail that names the limit where the store can tell it.
    virtual bool refusesPuts(dovel::StatusChain& status) {
        if (!putsForbidden()) return false;
        status.setCode(kPutsForbidden);
        return true;
    }

    // Several stores on one folder (in one process or in several). A store
    // alone on its folder keeps these defaults.
    //
    // What other stores' commits changed since the caller last asked: the
    // digests of the buckets put or deleted, or `all` when the store had to
    // start afresh (every bucket may have changed).
    struct Changes {
        bool all = false;
        std::vector<Digest> digests;
    };
    // Brings the store up to commits made elsewhere and moves what they
    // changed into `changes` (added to what it holds). True when something
    // changed. Cheap when nothing did (one atomic load). Fails only with a
    // reopen's failure.
    virtual bool refresh(Changes& changes, dovel::StatusChain& status) {
        (void)changes;
        (void)status;
        return false;
    }
    // Takes the folder's writer lock (excluding other processes; waiting for
    // them when `wait`) and brings the store up to the folder's state, moving
    // what changed into `changes`. False when `wait` is false and another
    // process holds it, or on a failure in `status` (then not held).
    virtual bool lockFolder(bool wait, Changes& changes, dovel::StatusChain& status) {
        (void)wait;
        (void)changes;
        return status.isNotFatal();
    }
    // Gives back one lockFolder().
    virtual void unlockFolder() noexcept {}
    // Whether another process holds the folder's writer lock.
    virtual bool folderLockedElsewhere(dovel::StatusChain& status) {
        (void)status;
        return false;
    }
};

}  // namespace corvane
}  // namespace zemlo
