// Digest: the 32-byte name digest that identifies a bucket.
//
// The digest of a name is a SHA-256 variant over the name folded to lower case
// (ASCII letters only) and written as UTF-16BE; the variant converts between
// bytes and 32-bit words little-endian, so its values differ from standard
// SHA-256. Digests are persisted, so the hash must never change.
//
// A Digest is a plain value: cheap to copy, ordered bytewise, usable as a map
// key. It also carries a reference count so that it can be handed out through
// a SmartPtr; a copy never takes the count over (a copy starts at 0), and an
// object reached through a SmartPtr must have been created with new.
//
// Thread safety: addRef() and release() are atomic. Everything else is a
// plain value operation without locking: const operations may run from any
// number of threads, a write must not overlap any other access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "DigestString.h"
#include "zemlo/dovel/Export.h"
#include "zemlo/dovel/StringFwd.h"
#include "zemlo/dovel/osdep/AtomicInt.h"

namespace zemlo {
namespace corvane {

class CORVANE_EXPORT Digest {
public:
    static constexpr uint32_t kSize = 32;

    // The incremental hash behind every digest: initialise, add bytes in any
    // number of pieces, finish. The bytes are hashed as given: no case
    // folding, no UTF-16 step. This is also the store's record digest.
    // Not thread-safe; one hasher per computation.
    class Hasher {
    public:
        // Compresses `count` consecutive 64-byte blocks at `blocks` into the
        // eight state words. Every such function gives the same result; they
        // differ only in the processor instructions they use.
        using BlockFunction = void (*)(uint32_t* state, const uint8_t* blocks, std::size_t count) noexcept;

        // Hashes with the fastest block function this processor runs.
        Hasher() noexcept;
        // Hashes with `blocks` (tests and benchmarks compare the functions).
        // Requires: `blocks` is not null and runs on this processor.
        explicit Hasher(BlockFunction blocks) noexcept;

        // Starts a new computation over zero bytes.
        void reset() noexcept;
        // Appends `count` bytes. Requires: `bytes` is valid for `count` bytes
        // (may be null when `count` is 0).
        void add(const uint8_t* bytes, std::size_t count) noexcept;
        // Stores the digest of every byte added since the last reset in
        // `digest` (its reference count is untouched), then resets.
        void finish(Digest& digest) noexcept;

    private:
        BlockFunction blocks_;
        uint32_t state_[8];
        uint8_t block_[64];
        uint32_t blockLength_;
        uint64_t messageLength_;  // in bytes
    };

    // The digest of the empty name.
    Digest() noexcept;
    // The digest of `name`.
    explicit Digest(const dovel::WStr& name) noexcept;
    // The digest of `name` converted narrow-to-wide (each byte one code unit
    // of the same value), equal to the digest of that wide name.
    explicit Digest(const dovel::AStr& name) noexcept;
    // Reads 32 bytes at `cursor` and advances it by 32. Fewer than 32 bytes
    // left throws DeserializationError and leaves the cursor unchanged.
    Digest(const uint8_t*& cursor, const uint8_t* end);

    // Copies the 32 bytes; the copy's reference count starts at 0.
    Digest(const Digest& other) noexcept;
    // Copies the 32 bytes; this object's reference count is kept.
    Digest& operator=(const Digest& other) noexcept;
    void set(const Digest& other) noexcept;

    virtual ~Digest() = default;

    // Return the new count. release() deletes the object when the count
    // reaches 0; the caller must not touch it afterwards.
    virtual int32_t addRef();
    virtual int32_t release();

    // The 32 bytes are identical.
    bool operator==(const Digest& other) const noexcept { return std::memcmp(bytes_, other.bytes_, kSize) == 0; }
    bool operator!=(const Digest& other) const noexcept { return !(*this == other); }
    // Bytewise unsigned order of the 32 bytes (as memcmp); the order of every
    // map keyed by digest. Inline: it is the inner step of every index search.
    bool operator<(const Digest& other) const noexcept {
        for (uint32_t i = 0; i < kSize; i += 8) {
            const uint64_t a = bigEndianWord(bytes_ + i);
            const uint64_t b = bigEndianWord(other.bytes_ + i);
            if (a != b) return a < b;
        }
        return false;
    }

    // The 32 bytes, valid as long as the digest.
    const uint8_t* data() const noexcept { return bytes_; }

    // Byte format: the 32 bytes as they are.
    uint32_t serializationSize() const noexcept { return kSize; }
    // Writes the 32 bytes at `cursor` and advances it. Fewer than 32 bytes of
    // room throws BufferOverflow and leaves the cursor unchanged.
    void serialize(uint8_t*& cursor, const uint8_t* end) const;
    // Reads 32 bytes at `cursor` and advances it. Fewer than 32 bytes left
    // throws DeserializationError; the digest and the cursor stay unchanged.
    void deserialize(const uint8_t*& cursor, const uint8_t* end);

    // Sets `out` to the 64 lowercase hex digits of the bytes, high nibble
    // first. Throws only what the string throws when it cannot allocate.
    void getString(dovel::WStr& out) const;

    // A non-empty `name`: stores its digest in `digest` and its hex digits in
    // `text`. The empty name: stores the digest of the empty name in `digest`
    // and clears `text` (so `text` is empty, not the hex of that digest).
    static void calculateDigest(const dovel::WStr& name, Digest& digest, DigestString& text) noexcept;

    // Objects are created and freed through the library allocator.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void* operator new[](std::size_t size);
    static void operator delete(void* ptr) noexcept;
    static void operator delete(void* ptr, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}
    static void operator delete[](void* ptr) noexcept;

private:
    // The 8 bytes at `p` as a number, the first byte most significant.
    static uint64_t bigEndianWord(const uint8_t* p) noexcept {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word = (word << 8) | p[i];
        return word;
    }
    // Hashes `count` 16-bit code units, folded and UTF-16BE, into `digest`.
    template <typename Unit>
    static void digestUnits(const Unit* units, std::size_t count, Digest& digest) noexcept;
    void writeHex(char* out) const noexcept;

    uint8_t bytes_[kSize];
    dovel::osdep::AtomicInt refCount_{0};
};

}  // namespace corvane
}  // namespace zemlo
