/*
 * Lays out a pair as one block, the object followed by its key units and a terminating zero. Both
 * create functions size the block through allocate() and return a pair with a count of 0 and no
 * sizes recorded. The caller then fills the value and calls seal(), on whose sizes recordBytes()
 * depends. As the object is placed into raw memory, release() runs the destructor and frees the
 * block in two steps.
 */
#include "BucketPair.h"

#include <cstring>
#include <new>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/HeapFootprint.h"
#include "zemlo/dovel/Serialize.h"
#include "zemlo/dovel/SerializedString.h"
#include "zemlo/dovel/Utf8ToWide.h"
#include "zemlo/dovel/WideToUtf8.h"

namespace zemlo {
namespace corvane {

static_assert(sizeof(BucketPair) % alignof(wchar_t) == 0, "the key's units follow the object");

namespace {

std::size_t blockBytes(uint32_t keyLength) {
    std::size_t units = 0;
    // Adding the terminator in 64 bits keeps a length of 0xFFFFFFFF from wrapping to 0 and
    // yielding a block without key room.
    if (!dovel::arrayBytes(static_cast<uint64_t>(keyLength) + 1, sizeof(wchar_t), units)) throw std::bad_alloc();
    return sizeof(BucketPair) + units;
}

}  // namespace

BucketPair* BucketPair::allocate(uint32_t keyLength) {
    void* block = dovel::dllAlloc(blockBytes(keyLength));
    BucketPair* pair = new (block) BucketPair(keyLength);
    pair->keyUnits()[keyLength] = 0;
    return pair;
}

BucketPair* BucketPair::create(const wchar_t* key, uint32_t keyLength) {
    BucketPair* pair = allocate(keyLength);
    if (keyLength != 0) std::memcpy(pair->keyUnits(), key, keyLength * sizeof(wchar_t));
    return pair;
}

BucketPair* BucketPair::createFromUtf8(const uint8_t* utf8, uint32_t bytes) {
    // An ASCII key, the common case, is one unit per byte: widened without
    // the general decoder.
    uint32_t ascii = 0;
    while (ascii < bytes && utf8[ascii] < 0x80u) ++ascii;
    // Empty input ends here too, with both numbers 0, and gives an empty key.
    if (ascii == bytes) {
        BucketPair* pair = allocate(bytes);
        wchar_t* units = pair->keyUnits();
        for (uint32_t i = 0; i < bytes; ++i) units[i] = static_cast<wchar_t>(utf8[i]);
        return pair;
    }
    const uint32_t units = dovel::Utf8ToWideLength(utf8, bytes);
    BucketPair* pair = allocate(units);
    if (units != 0) {
        try {
            dovel::Utf8ToWide(utf8, bytes, pair->keyUnits(), pair->keyUnits() + units);
        } catch (...) {
            // The count is still 0, so release() would not see the 1 it frees on; the block is
            // taken down by hand.
            pair->~BucketPair();
            dovel::dllFree(pair);
            throw;
        }
    }
    return pair;
}

void BucketPair::release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~BucketPair();
    dovel::dllFree(this);
}

void BucketPair::seal() {
    keyBytes_ = dovel::WideToUtf8Length(key(), keyLength_);
    valueBytes_ = value_.serializationSize();
}

// Nothing is measured or checked here: wrong sizes would carry over into recordBytes() and the
// sums of a table holding the pair.
void BucketPair::seal(uint32_t keyBytes, uint32_t valueBytes) noexcept {
    keyBytes_ = keyBytes;
    valueBytes_ = valueBytes;
}

uint64_t BucketPair::footprint() const noexcept {
    return dovel::heapBlockFootprint(sizeof(BucketPair) + (static_cast<std::size_t>(keyLength_) + 1) * sizeof(wchar_t)) +
           value_.payloadFootprint();
}

// The key is written without a bound, so the room must be ensured beforehand; only the value gets
// `end`.
void BucketPair::serialize(uint8_t*& cursor, const uint8_t* end) const {
    dovel::serializeUnchecked(key(), keyLength_, cursor);
    value_.writeRecord(cursor, end);
}

}  // namespace corvane
}  // namespace zemlo
