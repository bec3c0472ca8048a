// corvane_fuzz_seeds FOLDER: writes the seed corpus of every fuzz target into
// FOLDER/<target>/, one file per seed, each made through the registry's own
// API: value, bucket and collection records that real objects serialise to,
// the files of real store folders, a configuration file, and an export
// document as the tool writes it. Exit code 0 on success, 1 on failure.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Bucket.h"
#include "BucketCase.h"
#include "BucketValue.h"
#include "ExportDocument.h"
#include "FuzzSupport.h"
#include "RegistryValues.h"
#include "SingleFileBucketStore.h"

using namespace zemlo::corvane;
using corvane_fuzz::Bytes;
using zemlo::dovel::AStr;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
using BucketPtr = SmartPtr<IBucket>;
namespace fs = std::filesystem;

namespace {

// Set once by main before the first seed is written; the writeSeed functions build their paths
// below it.
std::string g_root;

// Creates the target's folder on demand, which does nothing when it already exists, so a new
// target needs no setup. Names must differ within a target, because the path is made of the target
// and the name alone.
void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string folder = g_root + "/" + target;
    fs::create_directories(folder);
    corvane_fuzz::writeFile(folder + "/" + name, bytes);
}

// Takes the text's bytes by its length, so the seed gets no terminating NUL.
void writeSeed(const std::string& target, const std::string& name, const std::string& text) {
    writeSeed(target, name, Bytes(text.begin(), text.end()));
}

// One call after a run of operations is enough: operations given a status that already holds a
// failure do nothing, so the first failure is still there at the check.
void require(const StatusChain& status, const char* what) { corvane_fuzz::require(status.isNotFatal(), what); }

// A bucket holding one value of every kind, a child reference among them.
BucketPtr sampleBucket(const wchar_t* name) {
    BucketPtr b(new Bucket(WStr(name), true));
    StatusChain s;
    const uint8_t blob[] = {0x00, 0x01, 0xFE, 0xFF};
    const AStr narrow[] = {AStr("ab"), AStr("")};
    // U+00E9 lies outside ASCII, and U+1F600 outside the Basic Multilingual Plane, so UTF-16 needs
    // a surrogate pair for it.
    const WStr wide[] = {WStr(L"caf\u00e9"), WStr(L"\U0001F600 x")};
    const bool bools[] = {true, false};
    const int8_t i8[] = {-128, 127};
    const uint8_t u8[] = {0, 255};
    const int16_t i16[] = {-300, 300};
    const uint16_t u16[] = {1, 60000};
    const int32_t i32[] = {std::numeric_limits<int32_t>::min(), 1450};
    const uint32_t u32[] = {0xDEADBEEFu, 7};
    const int64_t i64[] = {-1000000000000LL, 1};
    const uint64_t u64[] = {std::numeric_limits<uint64_t>::max(), 0};
    // Negative zero and the NaN below are values where == and the bytes disagree: -0.0 equals 0.0
    // with other bits, and a NaN is unequal to itself.
    const float f32[] = {1.5f, -0.0f};
    const double f64[] = {1.0, std::numeric_limits<double>::quiet_NaN()};
    // Each key also names a file, since valueSeeds passes it through seedName. Keys must therefore
    // stay distinct after that mapping, or one value's seed takes the path of another's.
    b->storeValueAtKey(WStr("digest"), Digest(WStr("/a")), s, true);
    b->storeValueAtKey(WStr("ansistring"), narrow[0], s, true);
    b->storeValueAtKey(WStr("string"), wide[1], s, true);
    b->storeValueAtKey(WStr("blob"), blob, sizeof(blob), false, s, true);
    b->storeValueAtKey(WStr("bool"), true, s, true);
    b->storeValueAtKey(WStr("int8"), i8[0], s, true);
    b->storeValueAtKey(WStr("uint8"), u8[1], s, true);
    b->storeValueAtKey(WStr("int16"), i16[0], s, true);
    b->storeValueAtKey(WStr("uint16"), u16[1], s, true);
    b->storeValueAtKey(WStr("int32"), i32[1], s, true);
    b->storeValueAtKey(WStr("uint32"), u32[0], s, true);
    b->storeValueAtKey(WStr("int64"), i64[0], s, true);
    b->storeValueAtKey(WStr("uint64"), u64[0], s, true);
    b->storeValueAtKey(WStr("float32"), f32[0], s, true);
    b->storeValueAtKey(WStr("float64"), f64[0], s, true);
    b->storeValueAtKey(WStr("ansistring[]"), narrow, 2, s, true);
    b->storeValueAtKey(WStr("string[]"), wide, 2, s, true);
    b->storeValueAtKey(WStr("bool[]"), bools, 2, s, true);
    b->storeValueAtKey(WStr("int8[]"), i8, 2, s, true);
    b->storeValueAtKey(WStr("uint8[]"), u8, 2, s, true);
    b->storeValueAtKey(WStr("int16[]"), i16, 2, s, true);
    b->storeValueAtKey(WStr("uint16[]"), u16, 2, s, true);
    // A count of 0 gives an array without elements, although the pointer is valid. Its key becomes
    // the file name "uint16-array-empty", apart from "uint16-array" for the filled one.
    b->storeValueAtKey(WStr("uint16[] empty"), u16, 0, s, true);
    b->storeValueAtKey(WStr("int32[]"), i32, 2, s, true);
    b->storeValueAtKey(WStr("uint32[]"), u32, 2, s, true);
    b->storeValueAtKey(WStr("int64[]"), i64, 2, s, true);
    b->storeValueAtKey(WStr("uint64[]"), u64, 2, s, true);
    b->storeValueAtKey(WStr("float32[]"), f32, 2, s, true);
    b->storeValueAtKey(WStr("float64[]"), f64, 2, s, true);
    // Makes the reference only; no seed here puts a bucket named /sample/child.
    b->createChildBucketReference(WStr(name) + WStr("/child"), s, true);
    require(s, "cannot fill the sample bucket");
    return b;
}

// The value is a parameter so that storeSeeds can commit /a/b twice with different content, 7 and
// then 8.
BucketPtr smallBucket(const wchar_t* name, int32_t value) {
    BucketPtr b(new Bucket(WStr(name), true));
    StatusChain s;
    b->storeValueAtKey(WStr("v"), value, s, true);
    require(s, "cannot fill a bucket");
    return b;
}

// The file-name form of a key: "int32[]" -> "int32-array", "/sample/child"
// -> "-sample-child".
std::string seedName(const WStr& key) {
    std::string name = AStr(key).c_str();
    // The brackets are replaced before the loop below, which would otherwise turn "int32[]" into
    // "int32--".
    const std::size_t brackets = name.find("[]");
    if (brackets != std::string::npos) name.replace(brackets, 2, "-array");
    // The cast in the test matters because isalnum is undefined for negative values, which a plain
    // char may hold for bytes above 0x7F.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return name;
}

void valueSeeds(const BucketPtr& sample) {
    // The sample has no unset value, so the loop below would not produce this seed; a
    // default-constructed value supplies it.
    writeSeed("values", "notset", corvane_fuzz::writeRecord(*IBucket::ValuePtr(new BucketValue())));
    StatusChain s;
    WStr key;
    IBucket::ValuePtr value;
    // The handle belongs to this walk and is freed after the loop. The status is checked last
    // because the end of the loop alone does not show whether the listing finished or failed.
    int32_t handle = sample->allocateIteratorHandle();
    for (bool more = sample->getFirst(key, value, handle, s); more; more = sample->getNext(key, value, handle, s))
        writeSeed("values", seedName(key), corvane_fuzz::writeRecord(*value));
    sample->freeIteratorHandle(handle);
    require(s, "cannot list the sample bucket");
}

void bucketSeeds(const BucketPtr& sample) {
    writeSeed("bucket", "sample", corvane_fuzz::writeRecord(*sample));
    // A bucket with the shortest absolute name and no values stored in it.
    writeSeed("bucket", "root", corvane_fuzz::writeRecord(*BucketPtr(new Bucket(WStr("/"), true))));
    writeSeed("bucket", "small", corvane_fuzz::writeRecord(*smallBucket(L"/a/b", 7)));
}

void collectionSeeds(const BucketPtr& sample) {
    SmartPtr<BucketCase> collection(new BucketCase());
    // Written before the first put, while the collection still holds nothing.
    writeSeed("collection", "empty", corvane_fuzz::writeRecord(*collection));
    StatusChain s;
    const bool replace = false;
    collection->putBucket(sample, replace, s);
    collection->putBucket(BucketPtr(new Bucket(WStr("/"), true)), replace, s);
    collection->putBucket(smallBucket(L"/a/b", 7), replace, s);
    require(s, "cannot fill a collection");
    writeSeed("collection", "three", corvane_fuzz::writeRecord(*collection));
}

// The current marker's text and the store file, as the store target takes
// them: the marker text, a line feed, then the store file's bytes.
Bytes storeFolderSeed(const std::string& folder, const Bytes& tail = Bytes()) {
    // `folder` must end in a slash, since file names are appended to it directly. A result still
    // at -1 after the loop means that no marker was found.
    long best = -1;  // a new store's marker is commitmark.0
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The prefix is 11 characters long, so atol starts at the number: "commitmark.12" gives
        // 12. Comparing numbers puts 10 after 9, which comparing names would not.
        if (name.rfind("commitmark.", 0) == 0) best = std::max(best, std::atol(name.c_str() + 11));
    }
    corvane_fuzz::require(best >= 0, "a store folder without a commit marker");
    Bytes seed = corvane_fuzz::readFile(folder + "commitmark." + std::to_string(best));
    // The first line feed ends the marker part. storeSeeds searches for it to take a seed apart,
    // so the marker's text must not contain one itself.
    seed.push_back('\n');
    const Bytes store = corvane_fuzz::readFile(folder + "registry.bin");
    seed.insert(seed.end(), store.begin(), store.end());
    // The tail goes into the seed only; the store file in the folder stays as it is.
    seed.insert(seed.end(), tail.begin(), tail.end());
    return seed;
}

void commit(SingleFileBucketStore& store, const std::vector<BucketPtr>& puts,
            const std::vector<const wchar_t*>& deletes) {
    // Both maps are keyed by full name, so of two puts with the same name only the later one is
    // committed.
    IBucketStore::PutMap putMap;
    for (const BucketPtr& b : puts) putMap[b->getFullName()] = {b, 0u};
    IBucketStore::DeleteMap deleteMap;
    for (const wchar_t* name : deletes) deleteMap[WStr(name)] = 1;
    StatusChain s;
    store.commit(putMap, deleteMap, s);
    require(s, "a commit failed");
}

void storeSeeds(const BucketPtr& sample) {
    corvane_fuzz::applyOptionDefaults();
    const std::string folder = corvane_fuzz::scratchFolder("seeds");
    const WStr wideFolder(folder.c_str());
    StatusChain s;
    {
        // The block ends this store's life before the second store below opens the same folder.
        SingleFileBucketStore store(wideFolder, nullptr);
        store.open(0, s);
        require(s, "cannot open a new store");
        writeSeed("store", "new", storeFolderSeed(folder));
        commit(store, {sample, smallBucket(L"/a/b", 7)}, {});
        // Kept beyond its own seed because its marker part is needed again after the second
        // commit.
        const Bytes oneCommit = storeFolderSeed(folder);
        writeSeed("store", "one-commit", oneCommit);
        // Covers three changes in one commit: /a/b is overwritten, /c is new and /sample is
        // deleted.
        commit(store, {smallBucket(L"/a/b", 8), smallBucket(L"/c", 9)}, {L"/sample"});
        writeSeed("store", "two-commits", storeFolderSeed(folder));
        // The marker of the first commit beside both records: the open walks
        // past the marker over the second one.
        Bytes lagging(oneCommit.begin(), std::find(oneCommit.begin(), oneCommit.end(), '\n') + 1);
        // Read after the second commit, so the file is newer than the marker already copied. The +
        // 1 above took the line feed along, and the file's bytes can follow directly.
        const Bytes file = corvane_fuzz::readFile(folder + "registry.bin");
        lagging.insert(lagging.end(), file.begin(), file.end());
        writeSeed("store", "past-the-marker", lagging);
        // The same, asking the target to re-sign the records it is given.
        for (const auto& seed :
             {std::make_pair("two-commits", storeFolderSeed(folder)), std::make_pair("past-the-marker", lagging)}) {
            Bytes resigned = seed.second;
            // The insertion point is the line feed itself, so the plus sign becomes the last
            // character of the marker line and the store's bytes only move along by one.
            resigned.insert(std::find(resigned.begin(), resigned.end(), '\n'), '+');
            writeSeed("store", std::string(seed.first) + "-resigned", resigned);
        }
        const char torn[] = "torn commit";
        // sizeof counts the terminating NUL, so 12 bytes follow the last complete record, and the
        // marker does not know of them.
        writeSeed("store", "interrupted", storeFolderSeed(folder, Bytes(torn, torn + sizeof(torn))));
        // The status is not checked here, but the reopening below uses the same one, so a failed
        // close is reported there.
        store.close(s);
    }
    // Opening a file of several records compacts it into one.
    SingleFileBucketStore store(wideFolder, nullptr);
    store.open(0, s);
    require(s, "cannot reopen a store");
    // The folder is searched for its highest marker again, so the seed pairs the rewritten file
    // with the marker that is current after the reopening.
    writeSeed("store", "compacted", storeFolderSeed(folder));
}

void iniSeeds() {
    // Mixes well-formed lines with a key without a value and an unclosed heading. The section and
    // one key come again in lower case with another value, 4096 after 2048. Doubled backslashes
    // put the escapes themselves into the file: it holds a backslash and a t, not a tab.
    writeSeed("ini", "options",
              "; the registry's configuration\r\n"
              "[Corvane]\r\n"
              "  MemoryCacheSizeLimitKB = 2048  \r\n"
              "MemoryCacheUpdatePct=10\r\n"
              "DebugCompareRegAtStartFile = \"comparator.txt\"\r\n"
              "CallbackDLLName Line0001=/c/lib\r\n"
              "CallbackDLLName Line0002=/callback.out\r\n"
              "DebugSimulateCommitCrash=false\r\n"
              "[other]\r\n"
              "escaped = x\\ty\\n\\x41\\\\\\\"\r\n"
              "novalue\r\n"
              "[broken\r\n"
              "[corvane]\r\n"
              "memorycachesizelimitkb=4096\r\n");
    // The three bytes are the UTF-8 byte order mark, directly before the heading. Lines end in a
    // bare line feed here, while the other seed uses carriage return and line feed.
    writeSeed("ini", "utf8-mark", "\xEF\xBB\xBF[Corvane]\nDiskMaxRegistryFileSizeKB=10240\n");
}

// The buckets go through the tool's own reader and writer, so the seed follows the export format
// when that changes. The root bucket adds an entry without values.
void importSeeds(const BucketPtr& sample) {
    std::vector<corvane_tool::BucketData> buckets;
    buckets.push_back(corvane_tool::readBucket(*sample));
    buckets.push_back(corvane_tool::readBucket(*smallBucket(L"/a/b", 7)));
    buckets.push_back(corvane_tool::readBucket(*BucketPtr(new Bucket(WStr("/"), true))));
    writeSeed("import", "export", corvane_tool::documentToJson(buckets).dump(2));
    writeSeed("import", "empty", corvane_tool::documentToJson({}).dump());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    // Has to come before the seed functions, which take no folder argument.
    g_root = argv[1];
    try {
        const BucketPtr sample = sampleBucket(L"/sample");
        valueSeeds(sample);
        bucketSeeds(sample);
        collectionSeeds(sample);
        storeSeeds(sample);
        iniSeeds();
        importSeeds(sample);
    } catch (const std::exception& error) {
        // Seeds written before the failure stay in the folder, so only exit code 0 means that the
        // corpus is complete.
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
