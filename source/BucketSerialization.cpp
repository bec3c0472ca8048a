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
using dovel::osdep::CriticalSection;

namespace {

constexpr uint32_t k_FormatVersion = 1;
// Format version, version_ and pair count.
constexpr uint32_t k_FixedFields = 12;
// The shortest pair: an empty key and a value record's 8-byte header.
constexpr uint32_t k_MinPairRecord = 12;

}  // namespace

uint32_t Bucket::serializationSizeLocked() const {
    if (!cachedSizeValid_) {
        uint32_t size = k_FixedFields + dovel::serializationSize(fullName_);
        for (const auto& pair : pairs()) size += dovel::serializationSize(pair.first) + pair.second->serializationSize();
        cachedSize_ = size;
        cachedSizeValid_ = true;
    }
    return cachedSize_;
}

uint32_t Bucket::serializationSize() const {
    CriticalSection::Guard guard(lock_);
    return serializationSizeLocked();
}

void Bucket::serialize(uint8_t*& cursor, const uint8_t* end) const {
    CriticalSection::Guard guard(lock_);
    const uint32_t size = serializationSizeLocked();
    if (cursor == nullptr || end == nullptr || cursor > end || static_cast<size_t>(end - cursor) < size)
        throw dovel::exception::BufferOverflow();
    dovel::serialize(k_FormatVersion, cursor, end);
    dovel::serialize(version_, cursor, end);
    dovel::serialize(fullName_, cursor, end);
    dovel::serialize(static_cast<uint32_t>(pairs().size()), cursor, end);
    for (const auto& pair : pairs()) {
        dovel::serialize(pair.first, cursor, end);
        pair.second->serialize(cursor, end);
    }
}

void Bucket::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    if (cursor == nullptr || end == nullptr || cursor > end) throw dovel::exception::DeserializationError();
    CriticalSection::Guard guard(lock_);
    uint32_t formatVersion = 0;
    dovel::deserialize(formatVersion, cursor, end);
    dovel::deserialize(version_, cursor, end);
    dovel::deserialize(fullName_, cursor, end);
    cachedSizeValid_ = false;
    deriveNames();
    invalidateIterators();
    emptyKvpairs();
    uint32_t count = 0;
    dovel::deserialize(count, cursor, end);
    // A count the remaining bytes cannot hold is a cut or corrupt record;
    // refuse it before reading on.
    if (count > static_cast<size_t>(end - cursor) / k_MinPairRecord) throw dovel::exception::DeserializationError();
    for (uint32_t i = 0; i < count; ++i) {
        WStr key;
        dovel::deserialize(key, cursor, end);
        StoredValue value(new BucketValue());
        value->deserialize(cursor, end);
        // Pairs that cannot be stored (empty key, kNOTSET value) are dropped;
        // a later key equal ignoring case replaces an earlier one.
        if (key.empty()) continue;
        StatusChain ignored;
        storeLocked(std::move(key), std::move(value), ignored, true);
    }
    cachedSizeValid_ = false;
    lastAccessTime_ = dovel::CurrentSystemTime();
    modified_ = false;
}

}  // namespace corvane
}  // namespace zemlo
