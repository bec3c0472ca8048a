// Fuzz target: opening a store folder (SingleFileBucketStore::open).
//
// The input is a store folder: the text up to its first line feed is the
// content of the marker "commitmark.1", the bytes after it are
// "registry.bin" (an input without a line feed has no store file). Each
// input gets a fresh folder. A marker text that ends with "+" (which is
// dropped) asks for the records to be re-signed first: each record that
// chains back from the end of the file gets the record digest of its bytes,
// so that a changed field reaches every check after the digest, as a faulty
// writer's whole record would.
//
// An open that fails must leave the folder exactly as it was: the same names
// holding the same bytes; and since no system call fails here, it never fails
// with kOSError (damaged bytes are corrupt, or a torn tail that is cut). An
// open that succeeds must be able to read every indexed bucket (a failing
// read is reported through its status, never a crash), a read by a bucket's
// name gives that bucket or nothing, and the folder it leaves opens again to
// the same index.
//
// The same store file's bytes are then appended, as another process's
// commits, to a new store that a store and a change feed follow, and a page
// that names them is published: the store's catch-up and the feed must judge
// them exactly as an open of a folder whose marker covers them does (all
// taken, or none), never fail as a system call does, and the feed reports a
// put only under a name whose digest the records put or delete.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "Digest.h"
#include "FuzzSupport.h"
#include "SingleFileBucketStore.h"
#include "StatusCodes.h"
#include "StoreChangeFeed.h"
#include "StoreFormat.h"
#include "StoreLockFile.h"
#include "zemlo/dovel/osdep/FileSystemOps.h"

using zemlo::corvane::Digest;
using zemlo::corvane::IBucketStore;
using zemlo::corvane::SingleFileBucketStore;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

namespace {

// Syncs reach no disk: what is checked is what open does to the folder's
// names and bytes, not durability, and a sync per step would slow every
// input down to the disk's pace.
class NoSyncOps : public zemlo::dovel::osdep::FileSystemOps {
public:
    int fsync(int) override { return 0; }
    int fdatasync(int) override { return 0; }
};

const std::string& storeFolder() {
    static NoSyncOps ops;
    static const std::string folder = [] {
        zemlo::dovel::osdep::setFileSystemOps(&ops);
        corvane_fuzz::applyOptionDefaults();
        return corvane_fuzz::scratchFolder("store");
    }();
    return folder;
}

WStr wide(const std::string& text) { return WStr(text.c_str()); }

// Writes the record digest of each record that chains back from the end of
// `file` over its bytes.
void resealChain(corvane_fuzz::Bytes& file) {
    using namespace zemlo::corvane;
    uint64_t end = file.size();
    while (end >= kMinimumRecordSize) {
        const uint64_t start = getU64(file.data() + end - kRecordStartFromEnd);
        if (start > end - kMinimumRecordSize) return;
        const Digest sum = recordDigest(file.data() + start, static_cast<int64_t>(end - kTrailerSize - 1 - start));
        uint8_t* at = file.data() + end - kTrailerSize;
        sum.serialize(at, at + Digest::kSize);
        end = start;
    }
}

// Names the entries that differ between two snapshots, for the report.
void printChanges(const std::map<std::string, corvane_fuzz::Bytes>& before,
                  const std::map<std::string, corvane_fuzz::Bytes>& after) {
    for (const auto& entry : before) {
        const auto found = after.find(entry.first);
        if (found == after.end())
            std::fprintf(stderr, "  removed: %s\n", entry.first.c_str());
        else if (found->second != entry.second)
            std::fprintf(stderr, "  changed: %s (%zu bytes, was %zu)\n", entry.first.c_str(), found->second.size(),
                         entry.second.size());
    }
    for (const auto& entry : after)
        if (before.count(entry.first) == 0) std::fprintf(stderr, "  added: %s\n", entry.first.c_str());
}

// Reads every indexed bucket, each also by the name it carries.
void readEverything(SingleFileBucketStore& store) {
    for (const auto& indexed : store.indexCopy()) {
        StatusChain status;
        const IBucketStore::BucketPtr bucket = store.readBucket(indexed.first, status);
        if (!bucket) continue;
        const WStr name = bucket->getFullName();
        StatusChain byNameStatus;
        const IBucketStore::BucketPtr byName = store.readBucket(name, byNameStatus);
        corvane_fuzz::require(!byName || Digest(byName->getFullName()) == Digest(name),
                              "a read by name returned a bucket of another name");
        store.bucketExists(name, byNameStatus);
    }
}

const std::string& catchUpFolder() {
    static const std::string folder = corvane_fuzz::scratchFolder("catch-up");
    return folder;
}

// Appends `size` bytes to the folder's store file and publishes a page that
// names the longer committed length, as a writer in another process would.
void appendCommits(const std::string& folder, const uint8_t* bytes, std::size_t size) {
    const int fd = ::open((folder + "registry.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    corvane_fuzz::require(fd >= 0 && ::write(fd, bytes, size) == static_cast<ssize_t>(size) && ::close(fd) == 0,
                          "cannot append to a store file");
    zemlo::corvane::StoreLockFile page(folder + zemlo::corvane::StoreLockFile::kFileName);
    zemlo::corvane::StoreLockFile::State state;
    corvane_fuzz::require(page.acquire(true) && page.read(state), "a new store published no page");
    state.committedLength += static_cast<int64_t>(size);
    state.generation += 1;
    state.markerNumber += 1;
    page.publish(state);
    page.release();
}

// Whether an open of a folder holding `bytes` as its store file, with a
// marker that covers all of them, succeeds.
bool opensCovered(const std::string& folder, const uint8_t* bytes, std::size_t size) {
    corvane_fuzz::emptyFolder(folder);
    corvane_fuzz::writeFile(folder + "registry.bin", bytes, size);
    const std::string length = std::to_string(size);
    corvane_fuzz::writeFile(folder + "commitmark.1", reinterpret_cast<const uint8_t*>(length.data()), length.size());
    SingleFileBucketStore store(wide(folder), nullptr);
    StatusChain status;
    store.open(0, status);
    return status.isNotFatal();
}

// The bytes of a store file as commits appended to a new store: see above.
void catchUpAndFeed(const uint8_t* bytes, std::size_t size) {
    if (size == 0 || size > static_cast<std::size_t>(zemlo::corvane::kMaxStoreFileSize)) return;
    const std::string& folder = catchUpFolder();
    const bool opens = opensCovered(folder, bytes, size);
    corvane_fuzz::emptyFolder(folder);

    SingleFileBucketStore store(wide(folder), nullptr);
    StatusChain status;
    store.open(0, status);
    corvane_fuzz::require(status.isNotFatal(), "a new store does not open");
    zemlo::corvane::StoreChangeFeed feed(wide(folder), WStr("/"), true);
    corvane_fuzz::require(feed.start() == 0, "a feed of a new store does not start");
    appendCommits(folder, bytes, size);

    // Any read catches up.
    StatusChain reading;
    store.readBucket(Digest(), reading);
    corvane_fuzz::require(reading.getCode() != zemlo::corvane::kOSError, "a catch-up failed as a system call");
    const bool adopted = store.committedLength() == static_cast<int64_t>(size);
    corvane_fuzz::require(adopted || store.committedLength() == 0, "a catch-up took some of the records");
    corvane_fuzz::require(adopted == opens, "a catch-up judged records otherwise than an open");

    std::deque<zemlo::corvane::StoreChangeFeed::Commit> commits;
    const int32_t code = feed.poll(commits);
    corvane_fuzz::require(code != zemlo::corvane::kOSError, "a feed failed as a system call");
    corvane_fuzz::require((code == 0) == adopted, "a feed judged records otherwise than an open");
    if (!adopted) return;
    const SingleFileBucketStore::Index index = store.indexCopy();
    const SingleFileBucketStore::DeletedSet deleted = store.deletedCopy();
    for (const auto& commit : commits)
        for (const auto& bucket : commit.buckets) {
            const Digest digest(bucket.name);
            corvane_fuzz::require(bucket.deleted || index.count(digest) != 0 || deleted.count(digest) != 0,
                                  "a feed reported a put under a name that no record puts");
        }
    readEverything(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string& folder = storeFolder();
    corvane_fuzz::emptyFolder(folder);
    const uint8_t* lineFeed = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const uint8_t* markerEnd = lineFeed != nullptr ? lineFeed : data + size;
    const bool reseal = markerEnd != data && markerEnd[-1] == '+';
    if (reseal) --markerEnd;
    corvane_fuzz::writeFile(folder + "commitmark.1", data, static_cast<std::size_t>(markerEnd - data));
    corvane_fuzz::Bytes file;
    if (lineFeed != nullptr) {
        file.assign(lineFeed + 1, data + size);
        if (reseal) resealChain(file);
        corvane_fuzz::writeFile(folder + "registry.bin", file);
    }
    const auto before = corvane_fuzz::snapshot(folder);
    if (lineFeed != nullptr) catchUpAndFeed(file.data(), file.size());

    SingleFileBucketStore::Index index;
    {
        SingleFileBucketStore store(wide(folder), nullptr);
        StatusChain status;
        store.open(0, status);
        if (status.isFatal()) {
            corvane_fuzz::require(!store.isOpen(), "a failing open left the store open");
            // No system call fails here: bytes, however damaged, are
            // kStoreCorrupt or a torn tail, never a failed read.
            corvane_fuzz::require(status.getCode() != zemlo::corvane::kOSError,
                                  "damaged bytes failed as a system call");
            const auto after = corvane_fuzz::snapshot(folder);
            if (after != before) {
                std::fprintf(stderr, "open failed with 0x%08x\n", static_cast<uint32_t>(status.getCode()));
                printChanges(before, after);
                corvane_fuzz::fail("a failing open changed the store folder");
            }
            return 0;
        }
        readEverything(store);
        index = store.indexCopy();
        store.close(status);
    }

    SingleFileBucketStore again(wide(folder), nullptr);
    StatusChain status;
    again.open(0, status);
    if (status.isFatal()) {
        std::fprintf(stderr, "the second open failed with 0x%08x\n", static_cast<uint32_t>(status.getCode()));
        corvane_fuzz::fail("a folder that opened does not open again");
    }
    SingleFileBucketStore::Index reopened = again.indexCopy();
    corvane_fuzz::require(reopened.size() == index.size(), "a folder that opened indexes other buckets when reopened");
    for (auto a = index.begin(), b = reopened.begin(); a != index.end(); ++a, ++b)
        corvane_fuzz::require(a->first == b->first, "a folder that opened indexes other buckets when reopened");
    return 0;
}
