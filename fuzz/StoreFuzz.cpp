// Fuzz target: opening a store folder (SingleFileBucketStore::open).
//
// The input is a store folder: the text up to its first line feed is the
// content of the marker "commitmark.1", the bytes after it are
// "registry.bin" (an input without a line feed has no store file). Each
// input gets a fresh folder.
//
// An open that fails must leave the folder exactly as it was: the same names
// holding the same bytes; and since no system call fails here, it never fails
// with kOSError (damaged bytes are corrupt, or a torn tail that is cut). An
// open that succeeds must be able to read every indexed bucket (a failing
// read is reported through its status, never a crash), a read by a bucket's
// name gives that bucket or nothing, and the folder it leaves opens again to
// the same index.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Digest.h"
#include "FuzzSupport.h"
#include "SingleFileBucketStore.h"
#include "StatusCodes.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string& folder = storeFolder();
    corvane_fuzz::emptyFolder(folder);
    const uint8_t* lineFeed = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const uint8_t* markerEnd = lineFeed != nullptr ? lineFeed : data + size;
    corvane_fuzz::writeFile(folder + "commitmark.1", data, static_cast<std::size_t>(markerEnd - data));
    if (lineFeed != nullptr)
        corvane_fuzz::writeFile(folder + "registry.bin", lineFeed + 1,
                                static_cast<std::size_t>(data + size - lineFeed - 1));
    const auto before = corvane_fuzz::snapshot(folder);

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
