// BucketNames: a bucket's full name and the names derived from it, shared by
// the bucket and every copy made of it.
//
// The full name, the place of the short name in it and the parent's name are
// fixed when the object is made. The two digests are computed the first time
// they are asked for, and only once: a bucket read from the store that nobody
// asks for its parent never hashes the parent's name. Nothing a reader can see
// ever changes, so copies of a bucket share one object instead of copying
// strings and digests.
//
// Ownership: intrusively counted (addRef/release, for SmartPtr); created with
// the library allocator and freed when the count reaches 0. none() is never
// freed.
//
// Thread safety: every operation may run on any number of threads at once.
// A digest is published by the first thread to finish computing it; threads
// that find it not yet published compute it themselves (no waiting, no lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "Digest.h"
#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

// Whether `name` is a bucket name in normal form, the only form a bucket is
// stored under: "/" for the root, otherwise "/" before each component, no
// component empty, "." or ".." ("/a/b", not "a/b", "/a/", "/a//b" or
// "/a/./b"). Any other spelling would make a bucket that no walk from the
// root reaches by its name.
bool isNormalBucketName(const dovel::WStr& name) noexcept;

class BucketNames : public dovel::DLLAlloced {
public:
    // The names derived from `fullName`, which is taken over: the short name
    // is the last of its "/"-separated parts (empty parts skipped), the
    // parent's name "/" followed by the others joined with "/" ("/" when there
    // are none). Throws std::bad_alloc.
    static BucketNames* derive(dovel::WStr&& fullName);
    // `fullName` with the parent digest `parent` instead of a derived one, for
    // a copy of a bucket that reports its own. Throws std::bad_alloc.
    static BucketNames* withParent(dovel::WStr&& fullName, const Digest& parent);
    // The names of a bucket not yet read: all empty, and both digests the
    // default digest (that of the empty name).
    static BucketNames* none() noexcept;

    BucketNames(const BucketNames&) = delete;
    BucketNames& operator=(const BucketNames&) = delete;

    void addRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;

    const dovel::WStr& fullName() const noexcept { return fullName_; }
    // A copy of the short name. Throws std::bad_alloc.
    dovel::WStr shortName() const;
    Digest digest() const noexcept;
    // True when the full name is `name` as names compare (ASCII case
    // ignored), which gives both one digest: `digestOfName`, the digest of
    // `name`, is then kept as this name's, so that it is never computed.
    bool adoptDigestOf(const dovel::WStr& name, const Digest& digestOfName) const noexcept;
    Digest parent() const noexcept;
    // 4 + the UTF-8 length of the full name: its share of a bucket record.
    uint32_t serializedSize() const noexcept { return serializedSize_; }
    // The heap bytes of this object and its strings.
    uint32_t footprint() const noexcept;

private:
    // A digest computed on first use, kept as its bytes. `state` goes from
    // kEmpty to kWriting (claimed by one thread) to kReady; `bytes` are
    // written only by the claimer and read only after kReady is seen.
    struct LazyDigest {
        enum : uint8_t { kEmpty, kWriting, kReady };
        mutable std::atomic<uint8_t> state{kEmpty};
        mutable uint8_t bytes[Digest::kSize];

        Digest get(const dovel::WStr& name) const noexcept;
        void preset(const Digest& digest) const noexcept;
    };

    explicit BucketNames(dovel::WStr&& fullName);
    ~BucketNames() = default;

    std::atomic<uint32_t> refs_{0};
    dovel::WStr fullName_;
    // Empty for the parent "/", the parent of every top-level name.
    dovel::WStr parentName_;
    uint32_t shortStart_ = 0;
    uint32_t shortLength_ = 0;
    uint32_t serializedSize_ = 4;
    LazyDigest digest_;
    LazyDigest parent_;
};

}  // namespace corvane
}  // namespace zemlo
