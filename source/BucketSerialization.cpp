// The bucket record (all numbers little-endian):
//   offset 0  u32  format version, written 1, ignored when read
//   offset 4  u32  version_
//   offset 8       full name as a serialised wide string (u32 UTF-8 length, bytes)
//   then      u32  N, the number of pairs
//   then           N pairs in key order: key (serialised wide string), value record
// The derived names, the flags, the times and the iterator handles are not
// stored.
#include <cstddef>
#include <utility>

#include "Bucket.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/SerializedString.h"
#include "zemlo/dovel/Serialize.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;

namespace {

constexpr uint32_t k_FormatVersion = 1;
// Format version, version_ and pair count.
constexpr uint32_t k_FixedFields = 12;
// The shortest pair: an empty key and a value record's 8-byte header.
constexpr uint32_t k_MinPairRecord = 12;

}  // namespace

uint64_t Bucket::recordSizeLocked() const noexcept {
    uint64_t size = k_FixedFields + names_->serializedSize();
    if (pairs_ != nullptr) size += pairs_->recordBytes();
    return size;
}

uint32_t Bucket::serializationSize() const {
    Guard guard(lock_);
    const uint64_t size = recordSizeLocked();
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

void Bucket::serialize(uint8_t*& cursor, const uint8_t* end) const {
    Guard guard(lock_);
    const uint64_t size = recordSizeLocked();
    if (cursor == nullptr || end == nullptr || cursor > end || static_cast<uint64_t>(end - cursor) < size)
        throw dovel::exception::BufferOverflow();
    // The room is known: names and pairs are written as measured when they
    // were made.
    const WStr& fullName = names_->fullName();
    dovel::serialize(k_FormatVersion, cursor, end);
    dovel::serialize(version_, cursor, end);
    dovel::serializeUnchecked(fullName.c_str(), fullName.length(), cursor);
    dovel::serialize(pairCount(), cursor, end);
    settlePairs();
    if (pairs_ != nullptr) pairs_->prefetchPairs();
    for (uint32_t i = 0; i < pairCount(); ++i) pairs_->at(i).serialize(cursor, end);
}

void Bucket::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    if (cursor == nullptr || end == nullptr || cursor > end) throw dovel::exception::DeserializationError();
    Guard guard(lock_);
    uint32_t formatVersion = 0;
    dovel::deserialize(formatVersion, cursor, end);
    dovel::deserialize(version_, cursor, end);
    WStr fullName;
    dovel::deserialize(fullName, cursor, end);
    names_ = BucketNames::derive(std::move(fullName));
    invalidateIterators();
    emptyLocked();
    uint32_t count = 0;
    dovel::deserialize(count, cursor, end);
    // A count the remaining bytes cannot hold is a cut or corrupt record;
    // refuse it before reading on.
    if (count > static_cast<size_t>(end - cursor) / k_MinPairRecord) throw dovel::exception::DeserializationError();
    if (count != 0) replacePairs(BucketPairTable::create(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t keyBytes = 0;
        const uint8_t* key = dovel::readSerializedUtf8(cursor, end, keyBytes);
        PairPtr pair(BucketPair::createFromUtf8(key, keyBytes));
        const uint8_t* valueStart = cursor;
        pair->value().deserialize(cursor, end);
        // Pairs that cannot be stored (empty key, kNOTSET value) are dropped;
        // a later key equal ignoring case replaces an earlier one.
        if (pair->keyLength() == 0) continue;
        pair->seal(keyBytes, static_cast<uint32_t>(cursor - valueStart));
        StatusChain ignored;
        storeLocked(*pair, ignored, true, false);
    }
    lastAccessTime_ = dovel::CurrentSystemTime();
    modified_ = false;
}

}  // namespace corvane
}  // namespace zemlo
