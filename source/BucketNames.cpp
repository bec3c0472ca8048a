#include "BucketNames.h"

#include <new>
#include <utility>

#include "zemlo/dovel/HeapFootprint.h"
#include "zemlo/dovel/WideToUtf8.h"

namespace zemlo {
namespace corvane {

using dovel::WStr;

namespace {

// Made on the first derive() that needs it, where a failure to allocate can
// be reported, so that parent() never allocates.
const WStr& rootName() {
    static const WStr root(L"/");
    return root;
}

// Whether units [start, end) of a name are "." or "..".
bool isDotComponent(const wchar_t* units, uint32_t start, uint32_t end) noexcept {
    const uint32_t length = end - start;
    return (length == 1 || length == 2) && units[start] == L'.' && units[end - 1] == L'.';
}

}  // namespace

bool isNormalBucketName(const WStr& name) noexcept {
    const wchar_t* units = name.c_str();
    const uint32_t length = name.length();
    if (length == 0 || units[0] != L'/') return false;
    if (length == 1) return true;
    // Each component starts after a "/" and is neither empty nor a dot name.
    uint32_t start = 1;
    for (uint32_t i = 1; i <= length; ++i) {
        if (i < length && units[i] != L'/') continue;
        if (i == start || isDotComponent(units, start, i)) return false;
        start = i + 1;
    }
    return true;
}

BucketNames::BucketNames(WStr&& fullName) : fullName_(std::move(fullName)) {
    serializedSize_ = 4 + dovel::WideToUtf8Length(fullName_.c_str(), fullName_.length());
    // The last "/"-separated part, empty parts skipped.
    const wchar_t* units = fullName_.c_str();
    // For "/a//b/c/" end drops from 8 to 7 and start stops at 6, so the short name is the one unit
    // at 6. A name that is empty or all slashes leaves both at 0 and the short name empty.
    uint32_t end = fullName_.length();
    while (end != 0 && units[end - 1] == L'/') --end;
    uint32_t start = end;
    while (start != 0 && units[start - 1] != L'/') --start;
    shortStart_ = start;
    shortLength_ = end - start;
}

BucketNames* BucketNames::derive(WStr&& fullName) {
    BucketNames* names = new BucketNames(std::move(fullName));
    try {
        // The parts before the short name, each after one "/": "/a//b/c/"
        // has the parent "/a/b".
        const wchar_t* units = names->fullName_.c_str();
        const uint32_t before = names->shortStart_;
        uint32_t length = 0;
        // The first unit of a part counts 2, for itself and the "/" put before it. In "/a//b/c/"
        // the six units before "c" give 2 for "a" and 2 for "b", the 4 units of "/a/b". The
        // filling loop below tests the same conditions, so it writes exactly this many.
        for (uint32_t i = 0; i < before; ++i)
            if (units[i] != L'/') length += (i == 0 || units[i - 1] == L'/') ? 2 : 1;
        if (length == 0) {
            rootName();
            return names;
        }
        WStr& parent = names->parentName_;
        parent.resize(length);
        wchar_t* out = parent.data();
        for (uint32_t i = 0; i < before; ++i) {
            if (units[i] == L'/') continue;
            if (i == 0 || units[i - 1] == L'/') *out++ = L'/';
            *out++ = units[i];
        }
    } catch (...) {
        // Nobody has counted the object yet, so it is deleted directly rather than through
        // release().
        delete names;
        throw;
    }
    return names;
}

BucketNames* BucketNames::withParent(WStr&& fullName, const Digest& parent) {
    BucketNames* names = new BucketNames(std::move(fullName));
    names->parent_.preset(parent);
    return names;
}

BucketNames* BucketNames::none() noexcept {
    // Built once in static storage and never destroyed, so that buckets that
    // outlive static destruction can still let go of it.
    alignas(BucketNames) static unsigned char storage[sizeof(BucketNames)];
    static BucketNames* const instance = [] {
        BucketNames* names = new (storage) BucketNames(WStr());
        // This count belongs to no holder: balanced addRef() and release() calls never bring it to
        // 0, so release() never deletes static storage.
        names->refs_.store(1, std::memory_order_relaxed);
        names->digest_.preset(Digest());
        names->parent_.preset(Digest());
        return names;
    }();
    return instance;
}

void BucketNames::release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

WStr BucketNames::shortName() const { return WStr(fullName_.c_str() + shortStart_, shortLength_); }

Digest BucketNames::digest() const noexcept { return digest_.get(fullName_); }

Digest BucketNames::parent() const noexcept {
    return parent_.get(parentName_.empty() ? rootName() : parentName_);
}

uint32_t BucketNames::footprint() const noexcept {
    return dovel::heapBlockFootprint(sizeof(BucketNames)) + dovel::stringFootprint(fullName_) +
           dovel::stringFootprint(parentName_);
}

// The result tells only whether the names match. It is true as well when the digest was already
// published or another thread is writing it, and then nothing is stored.
bool BucketNames::adoptDigestOf(const WStr& name, const Digest& digestOfName) const noexcept {
    if (!(fullName_ == name)) return false;
    uint8_t expected = LazyDigest::kEmpty;
    if (digest_.state.compare_exchange_strong(expected, LazyDigest::kWriting, std::memory_order_acquire))
        digest_.preset(digestOfName);
    return true;
}

// Threads that race on the first use may each hash the name, but only the one that moves kEmpty to
// kWriting stores its result. The others return their own, equal value.
Digest BucketNames::LazyDigest::get(const WStr& name) const noexcept {
    if (state.load(std::memory_order_acquire) == kReady) {
        const uint8_t* cursor = bytes;
        return Digest(cursor, bytes + Digest::kSize);
    }
    const Digest computed(name);
    uint8_t expected = kEmpty;
    if (state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
        preset(computed);
    }
    return computed;
}

// Makes no claim itself: the caller must have set kWriting or hold an object no other thread has
// seen. The release store comes last, so whoever reads kReady also sees the complete bytes.
void BucketNames::LazyDigest::preset(const Digest& digest) const noexcept {
    uint8_t* cursor = bytes;
    digest.serialize(cursor, bytes + Digest::kSize);
    state.store(kReady, std::memory_order_release);
}

}  // namespace corvane
}  // namespace zemlo
