// StoreChangeFeed: follows the commits that any process makes on a store
// folder and turns them into changes of the buckets under one name.
//
// The feed reads what writers publish and nothing else: the lock file's
// shared page tells which store file is in force, its committed length and
// the commit generation, and the commit records appended since the feed last
// looked tell which digests each commit put and deleted. The names come from
// the data blocks (a put) and from the feed's own table of the buckets under
// its name that it has reported live (a delete: a record lists only the
// digest). Every record is checked (framing, chaining, record digest, whole
// blocks) before anything of it is reported, and only committed bytes are
// read: the page is published after the commit point. A put counts only when
// its block's name has the put's digest, as a read of the bucket checks. A
// page that names the feed's file with a committed length below what the feed
// has read is stale (the file only grows until a compaction replaces it) and
// is ignored, as the store's own catch-up ignores it.
//
// A compaction switches in a new store file. The feed keeps the old file
// open, so it first reads the commits that the old file gained since its
// last look, then compares the new file's first record (the compacted state)
// with its table; after one compaction they agree and nothing is reported.
// Whatever differs (the feed slept through more than one switch, or a record
// did not check out) is reported as one resync commit.
//
// Memory: the table holds the name and a content digest of each bucket under
// the subscribed name (for a single bucket, at most one entry).
//
// Ownership: a plain value, owned by its subscription. Not thread-safe: the
// subscription serialises its calls.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CommitRecordReader.h"
#include "Digest.h"
#include "IBucketSubscription.h"
#include "StoreLockFile.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/BinaryFile.h"

namespace zemlo {
namespace corvane {

class StoreChangeFeed {
public:
    using Commit = IBucketSubscription::Commit;

    // A feed of the buckets named `name` (and below it, when `subtree`) on
    // the store folder `folder`. Throws PosixError when the folder's lock
    // file cannot be opened.
    StoreChangeFeed(const dovel::WStr& folder, const dovel::WStr& name, bool subtree);

    // Takes the folder's committed state as the point after which changes are
    // reported. Returns 0, or kStoreCorrupt, kOSError, kOutOfMemory (then the
    // next poll() starts again); a failure keeps its link (the file and the
    // errno of a failed system call), which StatusChain::setCode takes.
    dovel::CaughtStatus start();
    // Appends to `out`, oldest first, the commits since the last look that
    // touched the names. Returns 0 or the failure, as start() does; on a
    // failure nothing is appended and the next poll() looks again from where
    // this one started.
    dovel::CaughtStatus poll(std::deque<Commit>& out);

    // The lock file, whose reads wake the feed's watchers.
    const std::string& lockFilePath() const noexcept { return lockFilePath_; }

private:
    using Record = CommitRecordReader::Record;
    struct Known {
        dovel::WStr name;
        Digest content;  // of the bucket's data block
        bool live = true;  // false: deleted (in an overlay only)
    };
    using Table = std::map<Digest, Known>;
    // What the records read by one poll change in a table, kept apart until
    // all of them were read: a poll that fails half way changes nothing, and
    // applying the overlay allocates nothing (its nodes move into the table).
    struct Overlay {
        const Table& base;
        Table changes;
        const Known* find(const Digest& digest) const;
        // Moves the changes into `table` (the base, or a copy of it).
        void applyTo(Table& table) noexcept;
    };
    // The store file in force, as the feed has it open.
    struct StoreFile {
        dovel::osdep::BinaryFile file;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t length = 0;  // committed bytes the feed has read
    };

    bool inScope(const dovel::WStr& name) const;
    // Opens "registry.bin"; false when it is not the file `state` (read at
    // `sequence`) names, or when it could not be opened because the folder
    // moved on meanwhile. Throws PosixError when it cannot be opened.
    bool openPublished(const StoreLockFile::State& state, uint32_t sequence, StoreFile& into) const;
    // The records of `file` from `from` to `to`, newest first; they must
    // chain from `from`.
    static int32_t readRecords(StoreFile& file, int64_t from, int64_t to, std::vector<Record>& newestFirst);
    // The whole, chained records of `file` after its known length, to the
    // end of the file, oldest first (a file that was switched out holds its
    // last commits there). 0, or kOSError when a read fails.
    static int32_t readTail(StoreFile& file, std::vector<Record>& oldestFirst);
    // The data block at `position`; false when it does not lie in the
    // record or holds no bucket. `name` is the bucket's full name.
    static bool readBlock(StoreFile& file, const Record& record, int64_t position, dovel::WStr& name,
                          Digest& content);
    // Whether `put` of `record` puts a bucket under the feed's name; its
    // name and content digest when it does.
    bool putInScope(StoreFile& file, const Record& record, const CommitRecordReader::PutEntry& put,
                    dovel::WStr& name, Digest& content) const;
    // The changes of one record, recorded in `overlay`.
    void applyRecord(StoreFile& file, const Record& record, uint64_t generation, Overlay& overlay,
                     std::deque<Commit>& out) const;
    // The table of the buckets that `records` (newest first) leave live.
    void tableOf(StoreFile& file, const std::vector<Record>& newestFirst, Table& table) const;
    // What differs between `before` and `after`, as one resync commit.
    static void compare(const Table& before, const Table& after, uint64_t generation, std::deque<Commit>& out);
    // Makes `file`, read up to the published `state`, and `table` the feed's.
    void takeOver(StoreFile& file, Table& table, const StoreLockFile::State& state) noexcept;
    // Moves `found` to the end of `out`, all of it or (throwing) none.
    static void deliver(std::deque<Commit>& found, std::deque<Commit>& out);
    // start() and poll() with their exceptions left to them.
    int32_t startFromPage();
    int32_t pollPage(std::deque<Commit>& out);
    // The status of a start or poll that ended with `code`: a failed read
    // (kOSError, with errno still the read's) names the store file.
    dovel::CaughtStatus statusOf(int32_t code) const noexcept;
    // Follows a published state naming another file than the feed's.
    // True in `retry` when the page moved on while it was followed.
    int32_t followSwitch(const StoreLockFile::State& state, uint32_t sequence, std::deque<Commit>& out, bool& retry);

    dovel::WStr folder_;
    dovel::WStr name_;
    bool subtree_;
    Digest nameDigest_;
    std::string lockFilePath_;
    std::unique_ptr<StoreLockFile> page_;
    bool started_ = false;
    uint32_t seenSequence_ = 1;  // odd: no state seen
    uint64_t generation_ = 0;
    StoreFile current_;
    Table table_;
};

}  // namespace corvane
}  // namespace zemlo
