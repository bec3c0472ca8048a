// BucketPair: one key and its value as a bucket stores them.
//
// A pair is built once (the key at creation, then the value filled and the
// pair sealed) and never changed afterwards: a store that changes a value
// replaces the whole pair. So every table of every bucket that holds the same
// pair shares one object. One block from the library allocator holds the
// count, the sizes the byte format and the memory figures need, the value and
// the key's code units, so a pair costs one allocation besides what its value
// keeps on the heap (a string's buffer, an array's block).
//
// Ownership: intrusively counted (addRef/release, for SmartPtr); the block is
// freed when the count reaches 0.
//
// Thread safety: a sealed pair is only read, from any number of threads; the
// count is atomic. Filling and sealing happen before the pair is shared.
#pragma once

#include <atomic>
#include <cstdint>

#include "BucketValue.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

class BucketPair {
public:
    // A pair for the `keyLength` units at `key` with a kNOTSET value.
    // Throws std::bad_alloc.
    static BucketPair* create(const wchar_t* key, uint32_t keyLength);
    // A pair whose key is the `bytes` UTF-8 bytes at `utf8`, decoded, with a
    // kNOTSET value. Throws InvalidSequence for malformed bytes and
    // std::bad_alloc.
    static BucketPair* createFromUtf8(const uint8_t* utf8, uint32_t bytes);

    BucketPair(const BucketPair&) = delete;
    BucketPair& operator=(const BucketPair&) = delete;

    void addRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;

    // The value to fill. Requires: not yet sealed.
    BucketValue& value() noexcept { return value_; }
    const BucketValue& value() const noexcept { return value_; }
    bool isChildReference() const noexcept { return value_.getValueType() == kDIGEST; }

    const wchar_t* key() const noexcept { return reinterpret_cast<const wchar_t*>(this + 1); }
    uint32_t keyLength() const noexcept { return keyLength_; }
    // The key compared ignoring ASCII case, as WStr's operator< does.
    int32_t compareKey(const wchar_t* key, uint32_t length) const noexcept {
        return dovel::WStr::compareNoCase(this->key(), keyLength_, key, length);
    }
    int32_t compareKey(const BucketPair& other) const noexcept { return compareKey(other.key(), other.keyLength_); }
    // The key spelt exactly alike.
    bool sameSpelling(const BucketPair& other) const noexcept {
        return dovel::WStr::compareUnits(key(), keyLength_, other.key(), other.keyLength_) == 0;
    }
    // A copy of the key. Throws std::bad_alloc.
    dovel::WStr keyString() const { return dovel::WStr(key(), keyLength_); }

    // Records the sizes of the filled value, measuring key and value.
    void seal();
    // Records the sizes known from a record just read: the key's UTF-8 length
    // and the value record's length.
    void seal(uint32_t keyBytes, uint32_t valueBytes) noexcept;

    // The pair's share of a bucket record: the serialised key and the value
    // record.
    uint64_t recordBytes() const noexcept { return 4u + static_cast<uint64_t>(keyBytes_) + valueBytes_; }
    // Writes key and value at `cursor` without measuring them again.
    // Requires: sealed, recordBytes() bytes of room at `cursor`.
    void serialize(uint8_t*& cursor, const uint8_t* end) const;
    // The heap bytes of the block and of the value's own storage.
    uint64_t footprint() const noexcept;

private:
    explicit BucketPair(uint32_t keyLength) noexcept : keyLength_(keyLength) {}
    ~BucketPair() = default;
    static BucketPair* allocate(uint32_t keyLength);
    wchar_t* keyUnits() noexcept { return reinterpret_cast<wchar_t*>(this + 1); }

    std::atomic<uint32_t> refs_{0};
    const uint32_t keyLength_;
    uint32_t keyBytes_ = 0;
    uint32_t valueBytes_ = 0;
    BucketValue value_;
    // The key's units (and a terminator) follow the object in its block.
};

using PairPtr = dovel::SmartPtr<BucketPair>;

}  // namespace corvane
}  // namespace zemlo
