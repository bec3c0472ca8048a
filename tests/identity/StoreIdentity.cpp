// corvane_store_identity: makes one fixed sequence of commits, or checks a
// store made by it, through the public interface alone.
//
//   corvane_store_identity write STORE   commits into the empty folder STORE
//   corvane_store_identity read STORE    checks every bucket and value
//
// scripts/store-identity runs both on this machine and under the emulator
// for 32-bit big-endian PowerPC, compares the two store folders byte for
// byte and lets each side read the other's. Everything written is a pure
// function of the commit number: no time, random number or host property
// reaches the registry's files (the store formats hold no time field), so
// no field is masked; only the lock file, which holds no part of the
// registry, is left out of the comparison.
//
// The manager reads its options from $TMPDIR/Corvane/config/Corvane.ini;
// `write` puts a small DiskMaxRegistryFileSizeKB there, so that the store
// file is compacted several times, and requires TMPDIR to name a private
// folder.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Corvane.h"

using zemlo::corvane::BucketValueType;
using zemlo::corvane::Digest;
using zemlo::corvane::IBucket;
using zemlo::corvane::IBucketManager;
using zemlo::corvane::IBucketValue;
using zemlo::corvane::ICorvane;
using zemlo::dovel::AStr;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
namespace corvane = zemlo::corvane;

namespace {

// Commits are numbered 0 to 59. write() and lastWriteOf() both take their range from this
// constant, so a store made with one value fails the checks of a program built with another.
constexpr int kCommits = 60;
// After commit 0 one counter is rewritten per commit, so each comes round every 12 commits:
// counter 5 in commits 5, 17, 29, 41 and 53.
constexpr int kCounters = 12;
// Counter 3 is last written in commit 39, just before its deletion in commit 40. Its next turn,
// commit 51, is left out, as a write there would bring the bucket back and read() would report it.
constexpr int kDeletedCounter = 3;  // deleted in commit kDeleteAt
constexpr int kDeleteAt = 40;
// The least number of times registry.bin must shrink during write(). Below it the run fails,
// because the comparison would then say little about compacted store files.
constexpr int kMinCompactions = 3;
// Kept as text because writeOptions() only pastes it into the options file.
constexpr const char* kFileLimitKB = "8";

// Counts the problems reported through fail(). Checks in read() carry on after a failure, so that
// one run lists several differences; the count decides the exit code only at the end.
int g_failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "corvane_store_identity: %s\n", what.c_str());
    ++g_failures;
}

// Returns true only for a fatal status, after reporting and counting it. Callers may therefore
// return at once, or ignore the result when the count alone matters, as at the end of
// checkTypes().
bool failed(const StatusChain& status, const std::string& what) {
    if (status.isNotFatal()) return false;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status.getCode()));
    fail(what + " failed: status " + code);
    return true;
}

// --- the content --------------------------------------------------------

// Non-ASCII text from the Basic Multilingual Plane and from the
// supplementary planes (stored as surrogate pairs).
const wchar_t* const kWideTexts[] = {
    L"Gr\u00FC\u00DFe aus K\u00F6ln \u2713",
    L"\U0001F600 \U00010348 \U0010FFFD",
    L"",
    L"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8",
};
// Narrow strings keep their bytes, above 0x7F too.
const char* const kNarrowTexts[] = {"plain", "caf\xE9 \xFF", ""};

// These tables serve both sides: storeTypes() writes them whole as arrays and single elements as
// scalars, and checkTypes() expects the same elements by the same index. Reordering a table is
// harmless only while both sides keep using equal indices.
const bool kBools[] = {true, false, true, true};
const int8_t kInt8s[] = {INT8_MIN, -1, 0, 1, INT8_MAX};
const uint8_t kUInt8s[] = {0, 1, 0x80, UINT8_MAX};
// Values such as 0x1234 have bytes that all differ, so a swapped byte order shows: it would read
// back as 0x3412. Values like 0 or -1 look the same either way and could not reveal it.
const int16_t kInt16s[] = {INT16_MIN, -2, 0, 0x1234, INT16_MAX};
const uint16_t kUInt16s[] = {0, 0xABCD, UINT16_MAX};
const int32_t kInt32s[] = {INT32_MIN, -3, 0, 0x12345678, INT32_MAX};
const uint32_t kUInt32s[] = {0, 0xDEADBEEFu, UINT32_MAX};
const int64_t kInt64s[] = {INT64_MIN, -4, 0, 0x123456789ABCDEF0LL, INT64_MAX};
const uint64_t kUInt64s[] = {0, 0xFEDCBA9876543210ULL, UINT64_MAX};
// Signed zero, a subnormal, the extremes and infinity: compared bit for bit.
const float kFloat32s[] = {-0.0f, 1.0e-45f, 3.4028235e38f, -INFINITY, 0.1f};
const double kFloat64s[] = {-0.0, 4.9e-324, 1.7976931348623157e308, INFINITY, 0.1, -2.5};

template <typename T, std::size_t N>
constexpr uint32_t countOf(const T (&)[N]) {
    // N is deduced from the array type, so a pointer does not compile here and the count cannot
    // drift from the table.
    return static_cast<uint32_t>(N);
}

// Every byte value once.
std::vector<uint8_t> blobBytes() {
    std::vector<uint8_t> bytes(256);
    // The bytes run downwards, from 255 at index 0 to 0 at index 255. The index is an int because
    // a uint8_t could never reach the bound of 256.
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(255 - i);
    return bytes;
}

// The payload of counter `k` after commit `n`: its bytes depend only on k, n.
std::vector<uint8_t> counterBlob(int k, int n) {
    // The length differs per counter, from 160 bytes for counter 0 to 237 for counter 11, so the
    // store holds blocks of several sizes.
    std::vector<uint8_t> bytes(160 + 7 * k);
    // As n stays below 131, k * 131 + n differs for every pair: counter 1 in commit 13 gives 144.
    // The largest sum is 11 * 131 + 59 = 1500, too small to cancel the constant, so the seed is
    // never 0, a state the steps below could not leave.
    uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(k * 131 + n);
    for (uint8_t& b : bytes) {
        // A xorshift step on an unsigned 32-bit value: bits shifted out are dropped by definition,
        // and the low byte is taken by value and not through memory. Hosts of either byte order
        // thus produce the same payload.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

WStr counterName(int k) { return WStr(("/counters/c" + std::to_string(k)).c_str()); }
// A bucket name with non-ASCII and supplementary-plane text.
WStr unicodeBucketName() { return WStr(L"/\u00FCnic\u00F8de/\U0001F600 node"); }

// The last commit that wrote counter `k` (counters are written in turn).
int lastWriteOf(int k) {
    // Commit 0 writes all counters and is not searched, so -1 means "not written since". The
    // deletion is not considered: for counter 3 the result is 51, a commit in which makeCommit()
    // skips it, so read() must handle that counter before asking.
    int last = -1;
    for (int n = 1; n < kCommits; ++n)
        if (n % kCounters == k) last = n;
    return last;
}

// --- writing --------------------------------------------------------------

void storeTypes(IBucket& b, StatusChain& s) {
    const std::vector<uint8_t> blob = blobBytes();
    // The array overloads need real WStr and AStr elements, hence these copies. checkTypes()
    // compares with the full kWideTexts and kNarrowTexts, so a text added there must be added here
    // too, or the element count will differ.
    const WStr wide[] = {WStr(kWideTexts[0]), WStr(kWideTexts[1]), WStr(kWideTexts[2]), WStr(kWideTexts[3])};
    const AStr narrow[] = {AStr(kNarrowTexts[0]), AStr(kNarrowTexts[1]), AStr(kNarrowTexts[2])};
    // The C++ type of each argument selects the overload and with it the stored value type, which
    // valueOf() later insists on. A plain literal in place of a typed table element could store
    // another type. A key added here also changes the key count in checkTypes().
    b.storeValueAtKey(WStr(L"digest"), Digest(WStr(L"/some/bucket")), s, true);
    b.storeValueAtKey(WStr(L"ansistring"), narrow[1], s, true);
    b.storeValueAtKey(WStr(L"string"), wide[0], s, true);
    b.storeValueAtKey(WStr(L"string supplementary"), wide[1], s, true);
    b.storeValueAtKey(WStr(L"blob"), blob.data(), static_cast<uint32_t>(blob.size()), false, s, true);
    b.storeValueAtKey(WStr(L"bool"), true, s, true);
    b.storeValueAtKey(WStr(L"int8"), kInt8s[0], s, true);
    b.storeValueAtKey(WStr(L"uint8"), kUInt8s[2], s, true);
    b.storeValueAtKey(WStr(L"int16"), kInt16s[0], s, true);
    b.storeValueAtKey(WStr(L"uint16"), kUInt16s[1], s, true);
    b.storeValueAtKey(WStr(L"int32"), kInt32s[0], s, true);
    b.storeValueAtKey(WStr(L"uint32"), kUInt32s[1], s, true);
    b.storeValueAtKey(WStr(L"int64"), kInt64s[0], s, true);
    b.storeValueAtKey(WStr(L"uint64"), kUInt64s[1], s, true);
    b.storeValueAtKey(WStr(L"float32"), kFloat32s[1], s, true);
    b.storeValueAtKey(WStr(L"float64"), kFloat64s[1], s, true);
    b.storeValueAtKey(WStr(L"ansistring[]"), narrow, countOf(narrow), s, true);
    b.storeValueAtKey(WStr(L"string[]"), wide, countOf(wide), s, true);
    b.storeValueAtKey(WStr(L"bool[]"), kBools, countOf(kBools), s, true);
    b.storeValueAtKey(WStr(L"int8[]"), kInt8s, countOf(kInt8s), s, true);
    b.storeValueAtKey(WStr(L"uint8[]"), kUInt8s, countOf(kUInt8s), s, true);
    b.storeValueAtKey(WStr(L"int16[]"), kInt16s, countOf(kInt16s), s, true);
    b.storeValueAtKey(WStr(L"uint16[]"), kUInt16s, countOf(kUInt16s), s, true);
    b.storeValueAtKey(WStr(L"int32[]"), kInt32s, countOf(kInt32s), s, true);
    b.storeValueAtKey(WStr(L"uint32[]"), kUInt32s, countOf(kUInt32s), s, true);
    b.storeValueAtKey(WStr(L"int64[]"), kInt64s, countOf(kInt64s), s, true);
    b.storeValueAtKey(WStr(L"uint64[]"), kUInt64s, countOf(kUInt64s), s, true);
    b.storeValueAtKey(WStr(L"float32[]"), kFloat32s, countOf(kFloat32s), s, true);
    b.storeValueAtKey(WStr(L"float64[]"), kFloat64s, countOf(kFloat64s), s, true);
    // Removed again before the commit: it must not reach the store.
    b.storeValueAtKey(WStr(L"dropped"), int32_t(1), s, true);
    b.deleteKeyValue(WStr(L"dropped"), s);
}

// Callers ignore the result, since a failure is looked for in the status that write() checks after
// each commit.
bool put(IBucketManager& m, SmartPtr<IBucket>& bucket, const Guid& owner, StatusChain& s) {
    return m.putBucket(bucket, IBucket::kMergeOverwrite, owner, s);
}

// Commit 0: every value type, the Unicode-named bucket, the counters at 0.
// Commit n > 0: counter n mod kCounters gets a new payload; commit
// kDeleteAt deletes one counter and a key of the Unicode bucket.
void makeCommit(IBucketManager& m, int n, StatusChain& s) {
    // One owner id goes through the whole sequence: lock, begin, the puts and deletes, commit,
    // unlock. There is no early return in between, so the unlock at the end is reached even when a
    // step reports a fatal status.
    Guid owner = Guid::null();
    m.lock(owner, s);
    m.beginTransaction(owner, s);
    if (n == 0) {
        SmartPtr<IBucket> types = m.createBucket(WStr(L"/types"), true, s, true);
        // The bucket is dereferenced only while the status is not fatal; the same test guards the
        // other buckets below.
        if (!s.isFatal()) storeTypes(*types, s);
        put(m, types, owner, s);
        SmartPtr<IBucket> unicode = m.createBucket(unicodeBucketName(), true, s, true);
        if (!s.isFatal()) {
            unicode->storeValueAtKey(WStr(kWideTexts[1]), WStr(kWideTexts[3]), s, true);
            unicode->storeValueAtKey(WStr(L"kept"), uint16_t(7), s, true);
            unicode->storeValueAtKey(WStr(L"deleted later"), uint16_t(8), s, true);
        }
        put(m, unicode, owner, s);
    }
    const int k = n % kCounters;
    // The exception applies to commit 51 alone (51 mod 12 is 3, and 51 is past 40). That commit
    // puts no bucket at all, so an empty transaction is part of the sequence too.
    if (n == 0 || !(k == kDeletedCounter && n >= kDeleteAt)) {
        // Commit 0 runs c from 0 to 11; any later commit runs once with c equal to k. Commit 17,
        // for example, writes only counter 5.
        for (int c = (n == 0 ? 0 : k); c <= (n == 0 ? kCounters - 1 : k); ++c) {
            SmartPtr<IBucket> counter = m.createBucket(counterName(c), true, s, true);
            const std::vector<uint8_t> bytes = counterBlob(c, n);
            if (!s.isFatal()) {
                // The commit number is stored beside the payload, so read() can tell a counter
                // left at an older commit from one whose bytes are damaged.
                counter->storeValueAtKey(WStr(L"commit"), int32_t(n), s, true);
                counter->storeValueAtKey(WStr(L"payload"), bytes.data(), static_cast<uint32_t>(bytes.size()), false, s,
                                         true);
            }
            put(m, counter, owner, s);
        }
    }
    // This same commit has already written counter 4 above (40 mod 12 is 4), so one transaction
    // holds both a put and a deletion.
    if (n == kDeleteAt) {
        m.deleteBucket(counterName(kDeletedCounter), owner, s);
        SmartPtr<IBucket> unicode = m.createBucket(unicodeBucketName(), true, s, true);
        if (!s.isFatal()) unicode->deleteKeyValue(WStr(L"deleted later"), s);
        // A replacing put, unlike the merge in put(): read() expects the removed key to be gone
        // and the other two to remain. It also means the bucket obtained here must hold its stored
        // keys before one is deleted.
        if (!s.isFatal()) m.putBucket(unicode, IBucket::kReplaceAll, owner, s);
    }
    m.commit(owner, s);
    // The unlock gets a status of its own, so that it cannot alter the commit's outcome in `s`,
    // which the caller examines.
    StatusChain unlockStatus;
    m.unlock(owner, unlockStatus);
}

bool writeOptions() {
    const char* tmp = std::getenv("TMPDIR");
    // Unset, empty and relative values are all refused, so nothing is written below the current
    // folder by accident.
    if (tmp == nullptr || tmp[0] != '/') {
        fail("set TMPDIR to a private folder: the options file is written below it");
        return false;
    }
    // The results of the two mkdir calls are ignored because the folders may exist from an earlier
    // run. If one is really missing, opening the file below fails and is reported.
    const std::string base = std::string(tmp) + "/Corvane";
    ::mkdir(base.c_str(), 0700);
    ::mkdir((base + "/config").c_str(), 0700);
    const std::string path = base + "/config/Corvane.ini";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        fail("cannot write " + path);
        return false;
    }
    std::fprintf(f, "[Corvane]\nDiskMaxRegistryFileSizeKB=%s\n", kFileLimitKB);
    std::fclose(f);
    ::chmod(path.c_str(), 0600);
    return true;
}

long fileSize(const std::string& path) {
    struct stat st;
    // A file that cannot be examined gives -1. Before the first commit this makes a good starting
    // size, as no real size is smaller and the file's creation is not taken for a compaction.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

int write(const WStr& store, const std::string& storePath) {
    // The options must be in place before the library is obtained and the manager initialized, or
    // the small file limit might come too late to force compactions.
    if (!writeOptions()) return 1;
    StatusChain s;
    // Declared before the manager, so the library reference is released after it when the function
    // returns; read() keeps the same order.
    SmartPtr<ICorvane> library(corvane::publicInterface::GetInterface(1, s));
    if (failed(s, "GetInterface")) return 1;
    SmartPtr<IBucketManager> m = library->initialize(store, s);
    if (failed(s, "initialize")) return 1;
    int compactions = 0;
    long size = fileSize(storePath + "/registry.bin");
    for (int n = 0; n < kCommits; ++n) {
        makeCommit(*m, n, s);
        // The status is shared by all commits, so the run stops at the first fatal one and never
        // goes on with a sequence that has a gap.
        if (failed(s, "commit " + std::to_string(n))) return 1;
        const long now = fileSize(storePath + "/registry.bin");
        // Compaction is recognised from outside by a smaller file: going from 9000 to 4000 bytes
        // counts, while a compaction that leaves the file no smaller goes unseen. The count is
        // therefore a lower bound.
        if (now < size) ++compactions;
        size = now;
    }
    if (compactions < kMinCompactions) {
        fail("only " + std::to_string(compactions) + " compactions");
        return 1;
    }
    std::printf("%d commits, %d compactions\n", kCommits, compactions);
    return 0;
}

// --- reading ----------------------------------------------------------------

std::string show(const WStr& text) { return std::string(AStr(text).c_str()); }

// The value under `key`, which must have type `type`.
SmartPtr<IBucketValue> valueOf(IBucket& b, const WStr& key, BucketValueType type) {
    // Each lookup starts with a fresh status, so an earlier error cannot spoil it. A null result
    // tells the caller to skip its comparison.
    StatusChain s;
    SmartPtr<IBucketValue> v = b.getBucketValue(key, s);
    if (failed(s, "reading " + show(key)) || !v) return SmartPtr<IBucketValue>();
    // The type is compared before any getter runs, so a value stored under the wrong type is
    // reported as such and not as a wrong value.
    if (v->getValueType() != type) {
        fail(show(key) + ": type " + std::to_string(int(v->getValueType())) + ", expected " +
             std::to_string(int(type)));
        return SmartPtr<IBucketValue>();
    }
    return v;
}

template <typename T>
bool sameBits(const T& a, const T& b) {
    // Plain == would accept 0.0 for the stored -0.0; comparing the bytes tells them apart.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// T is deduced from the getter and from the expected value, and both must agree exactly. This is
// why callers write uint16_t(7) or int32_t(n) and not a bare int.
template <typename T>
void expectScalar(IBucket& b, const wchar_t* key, BucketValueType type, T (IBucketValue::*getter)(StatusChain&) const,
                  const T& expected) {
    SmartPtr<IBucketValue> v = valueOf(b, WStr(key), type);
    if (!v) return;
    StatusChain s;
    const T got = ((*v).*getter)(s);
    // When the getter failed, only that is reported: the returned value means nothing then and is
    // not compared.
    if (!failed(s, show(WStr(key))) && !sameBits(got, expected)) fail(show(WStr(key)) + ": another value");
}

// The elements of the array value `key` against `expected`, compared by
// `same`.
template <typename T, typename Raw, std::size_t N, typename Same>
void expectElements(IBucket& b, const wchar_t* key, BucketValueType type,
                    T (IBucketValue::*getter)(uint32_t, StatusChain&) const, const Raw (&expected)[N], Same same) {
    SmartPtr<IBucketValue> v = valueOf(b, WStr(key), type);
    if (!v) return;
    // Checked before the loop, because the loop takes its bound from the expected table and would
    // otherwise ask for elements the value does not have, or overlook extra ones.
    if (v->getArraySize() != N) {
        fail(show(WStr(key)) + ": " + std::to_string(v->getArraySize()) + " elements");
        return;
    }
    for (uint32_t i = 0; i < N; ++i) {
        // A new status for each element, so one failed read does not make all later elements count
        // as failed.
        StatusChain s;
        const T got = ((*v).*getter)(i, s);
        if (!failed(s, show(WStr(key))) && !same(got, expected[i]))
            fail(show(WStr(key)) + "[" + std::to_string(i) + "]: another value");
    }
}

template <typename T, std::size_t N>
void expectArray(IBucket& b, const wchar_t* key, BucketValueType type,
                 T (IBucketValue::*getter)(uint32_t, StatusChain&) const, const T (&expected)[N]) {
    expectElements(b, key, type, getter, expected, [](const T& got, const T& want) { return sameBits(got, want); });
}

// The tables hold raw character pointers, whose bits say nothing about the text. Each expected
// entry is turned into the getter's string type and compared by content.
template <typename Text, typename Raw, std::size_t N>
void expectTexts(IBucket& b, const wchar_t* key, BucketValueType type,
                 Text (IBucketValue::*getter)(uint32_t, StatusChain&) const, const Raw (&expected)[N]) {
    expectElements(b, key, type, getter, expected,
                   [](const Text& got, const Raw& want) { return got.compare(Text(want)) == 0; });
}

void expectBlob(IBucket& b, const WStr& key, const std::vector<uint8_t>& expected) {
    SmartPtr<IBucketValue> v = valueOf(b, key, corvane::kBLOB);
    if (!v) return;
    StatusChain s;
    // One byte more than the reported size, so the buffer is never empty, even for a blob of size
    // 0. It is then cut to the count the read returned, and the vector comparison covers length
    // and content together: 237 bytes for counter 11's payload.
    std::vector<uint8_t> got(v->getBlobSizeInBytes(s) + 1);
    const uint32_t n = v->getBlobValue(got.data(), static_cast<uint32_t>(got.size()), s);
    got.resize(n);
    if (!failed(s, show(key)) && got != expected) fail(show(key) + ": other bytes");
}

void expectText(IBucket& b, const WStr& key, const WStr& expected) {
    SmartPtr<IBucketValue> v = valueOf(b, key, corvane::kSTRING);
    StatusChain s;
    if (v && v->getStringValue(s).compare(expected) != 0) fail(show(key) + ": another text");
}

void checkTypes(IBucket& b) {
    StatusChain s;
    // 5 keys for the digest, the texts and the blob, 11 for the other scalars and 13 for the
    // arrays make 29. A leftover "dropped" would make it 30. The number must follow each key added
    // to or taken from storeTypes().
    if (b.getNumKeys() != 29) fail("/types holds " + std::to_string(b.getNumKeys()) + " keys");
    if (b.keyExists(WStr(L"dropped"))) fail("/types: a removed key was stored");
    SmartPtr<IBucketValue> digest = valueOf(b, WStr(L"digest"), corvane::kDIGEST);
    // The expected digest is computed anew on the reading host, so this also compares the digest
    // calculation of the two hosts.
    if (digest && !(digest->getDigestValue(s) == Digest(WStr(L"/some/bucket")))) fail("digest: another value");
    SmartPtr<IBucketValue> narrow = valueOf(b, WStr(L"ansistring"), corvane::kANSISTRING);
    if (narrow && narrow->getANSIStringValue(s).compare(AStr(kNarrowTexts[1])) != 0) fail("ansistring: another text");
    expectText(b, WStr(L"string"), WStr(kWideTexts[0]));
    expectText(b, WStr(L"string supplementary"), WStr(kWideTexts[1]));
    expectBlob(b, WStr(L"blob"), blobBytes());
    expectScalar(b, L"bool", corvane::kBOOL, &IBucketValue::getBoolValue, true);
    expectScalar(b, L"int8", corvane::kINT8, &IBucketValue::getInt8Value, kInt8s[0]);
    expectScalar(b, L"uint8", corvane::kUINT8, &IBucketValue::getUInt8Value, kUInt8s[2]);
    expectScalar(b, L"int16", corvane::kINT16, &IBucketValue::getInt16Value, kInt16s[0]);
    expectScalar(b, L"uint16", corvane::kUINT16, &IBucketValue::getUInt16Value, kUInt16s[1]);
    expectScalar(b, L"int32", corvane::kINT32, &IBucketValue::getInt32Value, kInt32s[0]);
    expectScalar(b, L"uint32", corvane::kUINT32, &IBucketValue::getUInt32Value, kUInt32s[1]);
    expectScalar(b, L"int64", corvane::kINT64, &IBucketValue::getInt64Value, kInt64s[0]);
    expectScalar(b, L"uint64", corvane::kUINT64, &IBucketValue::getUInt64Value, kUInt64s[1]);
    expectScalar(b, L"float32", corvane::kFLOAT32, &IBucketValue::getFloat32Value, kFloat32s[1]);
    expectScalar(b, L"float64", corvane::kFLOAT64, &IBucketValue::getFloat64Value, kFloat64s[1]);
    expectTexts(b, L"ansistring[]", corvane::kANSISTRINGARRAY, &IBucketValue::getANSIStringArrayValueAtIndex,
                kNarrowTexts);
    expectTexts(b, L"string[]", corvane::kSTRINGARRAY, &IBucketValue::getStringArrayValueAtIndex, kWideTexts);
    expectArray(b, L"bool[]", corvane::kBOOLARRAY, &IBucketValue::getBoolArrayValueAtIndex, kBools);
    expectArray(b, L"int8[]", corvane::kINT8ARRAY, &IBucketValue::getInt8ArrayValueAtIndex, kInt8s);
    expectArray(b, L"uint8[]", corvane::kUINT8ARRAY, &IBucketValue::getUInt8ArrayValueAtIndex, kUInt8s);
    expectArray(b, L"int16[]", corvane::kINT16ARRAY, &IBucketValue::getInt16ArrayValueAtIndex, kInt16s);
    expectArray(b, L"uint16[]", corvane::kUINT16ARRAY, &IBucketValue::getUInt16ArrayValueAtIndex, kUInt16s);
    expectArray(b, L"int32[]", corvane::kINT32ARRAY, &IBucketValue::getInt32ArrayValueAtIndex, kInt32s);
    expectArray(b, L"uint32[]", corvane::kUINT32ARRAY, &IBucketValue::getUInt32ArrayValueAtIndex, kUInt32s);
    expectArray(b, L"int64[]", corvane::kINT64ARRAY, &IBucketValue::getInt64ArrayValueAtIndex, kInt64s);
    expectArray(b, L"uint64[]", corvane::kUINT64ARRAY, &IBucketValue::getUInt64ArrayValueAtIndex, kUInt64s);
    expectArray(b, L"float32[]", corvane::kFLOAT32ARRAY, &IBucketValue::getFloat32ArrayValueAtIndex, kFloat32s);
    expectArray(b, L"float64[]", corvane::kFLOAT64ARRAY, &IBucketValue::getFloat64ArrayValueAtIndex, kFloat64s);
    // Reports a fatal status left by the digest and narrow string getters above, which share `s`.
    // The return value is not needed, as the failure is already counted.
    failed(s, "/types");
}

SmartPtr<IBucket> bucketOf(IBucketManager& m, const WStr& name) {
    StatusChain s;
    SmartPtr<IBucket> b = m.getBucket(name, s);
    // A null bucket counts as a failure even if the status is not fatal, so a lost bucket cannot
    // pass unnoticed.
    if (failed(s, "getBucket " + show(name)) || !b) {
        if (!b) fail(show(name) + " is missing");
        return SmartPtr<IBucket>();
    }
    return b;
}

int read(const WStr& store) {
    StatusChain s;
    SmartPtr<ICorvane> library(corvane::publicInterface::GetInterface(1, s));
    if (failed(s, "GetInterface")) return 1;
    SmartPtr<IBucketManager> m = library->initialize(store, s);
    if (failed(s, "initialize")) return 1;
    int checked = 0;
    // A null pointer skips the block: bucketOf() has already counted the failure, and the
    // remaining buckets are still checked.
    if (SmartPtr<IBucket> types = bucketOf(*m, WStr(L"/types"))) {
        checkTypes(*types);
        ++checked;
    }
    if (SmartPtr<IBucket> unicode = bucketOf(*m, unicodeBucketName())) {
        expectText(*unicode, WStr(kWideTexts[1]), WStr(kWideTexts[3]));
        expectScalar(*unicode, L"kept", corvane::kUINT16, &IBucketValue::getUInt16Value, uint16_t(7));
        // Three keys were stored in commit 0 and one was deleted in commit 40, which leaves the
        // text key and "kept".
        if (unicode->getNumKeys() != 2) fail(show(unicodeBucketName()) + ": a deleted key is back");
        ++checked;
    }
    for (int k = 0; k < kCounters; ++k) {
        const WStr name = counterName(k);
        if (k == kDeletedCounter) {
            StatusChain e;
            if (m->bucketExists(name, e)) fail(show(name) + " was deleted and is back");
            // A failed query must count as well, or its false answer would pass for a proper
            // deletion.
            failed(e, "bucketExists");
            continue;
        }
        SmartPtr<IBucket> counter = bucketOf(*m, name);
        if (!counter) continue;
        // With no later write the counter still holds what commit 0 gave it, so -1 becomes 0. With
        // the present constants counter 0 is expected at commit 48 and counter 11 at commit 59.
        const int n = lastWriteOf(k) < 0 ? 0 : lastWriteOf(k);
        expectScalar(*counter, L"commit", corvane::kINT32, &IBucketValue::getInt32Value, int32_t(n));
        expectBlob(*counter, WStr(L"payload"), counterBlob(k, n));
        ++checked;
    }
    if (g_failures != 0) return 1;
    // A complete run counts 13: the types bucket, the Unicode-named one and the 11 counters that
    // remain.
    std::printf("%d buckets as written\n", checked);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, which a calling script can tell from 1 for a failed run and 0 for
    // success.
    if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "read") != 0)) {
        std::fprintf(stderr, "usage: corvane_store_identity write|read STORE\n");
        return 2;
    }
    const WStr store(argv[2]);
    // write() also takes the path in its narrow form, because it examines registry.bin through
    // stat() itself.
    return std::strcmp(argv[1], "write") == 0 ? write(store, argv[2]) : read(store);
}
