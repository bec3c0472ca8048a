#include "BucketCase.h"

#include <cstddef>
#include <new>

#include "Bucket.h"
#include "StatusCodes.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/Serialize.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

namespace {

// Record header: u32 format version (written 1, ignored when read), u32 count.
constexpr uint32_t k_FormatVersion = 1;
constexpr uint32_t k_HeaderSize = 8;
// The shortest bucket record: version, bucket version, empty name, no pairs.
constexpr uint32_t k_MinBucketRecord = 16;

}  // namespace

BucketCase::BucketCase() = default;

BucketCase::~BucketCase() = default;

uint32_t BucketCase::measure(const BucketPtr& bucket) {
    const Bucket* concrete = dynamic_cast<const Bucket*>(bucket.get());
    return concrete == nullptr ? 0 : concrete->getMemUsage();
}

void BucketCase::invalidateIterators() {
    CriticalSection::Guard guard(lock_);
    for (auto& entry : iterators_) entry.second.invalidated = true;
}

void BucketCase::clear() {
    CriticalSection::Guard guard(lock_);
    invalidateIterators();
    byDigest_.clear();
    byName_.clear();
}

void BucketCase::putBucket(const BucketPtr& bucket, const bool& replace, StatusChain& status) {
    uint32_t before = 0;
    uint32_t after = 0;
    putRecorded(bucket, replace, status, before, after);
}

bool BucketCase::putRecorded(const BucketPtr& bucket, bool replace, StatusChain& status, uint32_t& before,
                             uint32_t& after) {
    before = 0;
    after = 0;
    if (bucket.isNull()) return false;
    try {
        const Bucket* concrete = dynamic_cast<const Bucket*>(bucket.get());
        const uint32_t usage = concrete == nullptr ? 0 : concrete->getMemUsage();
        WStr copied;
        if (concrete == nullptr) copied = bucket->getFullName();
        const WStr& name = concrete == nullptr ? copied : concrete->fullNameRef();
        Digest digest = bucket->getDigest();
        CriticalSection::Guard guard(lock_);
        auto found = byName_.lower_bound(name);
        if (found != byName_.end() && !(name < found->first)) {
            if (!replace) {
                status.setCode(kBucketExists);
                return false;
            }
            byDigest_[digest] = bucket;
            before = found->second.second;
            found->second = NameEntry(bucket, usage);
        } else {
            auto inserted = byName_.emplace_hint(found, name, NameEntry(bucket, usage));
            try {
                byDigest_[digest] = bucket;
            } catch (...) {
                byName_.erase(inserted);
                throw;
            }
        }
        after = usage;
        invalidateIterators();
        return true;
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    } catch (...) {
        status.setCode(kUnexpectedException);
    }
    return false;
}

IBucketCase::BucketPtr BucketCase::getBucket(const WStr& name) {
    CriticalSection::Guard guard(lock_);
    auto found = byName_.find(name);
    return found == byName_.end() ? BucketPtr() : found->second.first;
}

IBucketCase::BucketPtr BucketCase::getBucket(const Digest& digest) {
    CriticalSection::Guard guard(lock_);
    auto found = byDigest_.find(digest);
    return found == byDigest_.end() ? BucketPtr() : found->second;
}

int32_t BucketCase::allocateIteratorHandle() {
    CriticalSection::Guard guard(lock_);
    for (;;) {
        int32_t handle = handleCounter_.increment();
        if (handle != 0 && iterators_.find(handle) == iterators_.end()) return handle;
    }
}

bool BucketCase::freeIteratorHandle(int32_t& handle) {
    CriticalSection::Guard guard(lock_);
    return iterators_.erase(handle) != 0;
}

IBucketCase::BucketPtr BucketCase::getFirstBucket(int32_t& handle) {
    if (handle == 0) return BucketPtr();
    CriticalSection::Guard guard(lock_);
    if (byName_.empty()) return BucketPtr();
    auto first = byName_.begin();
    try {
        iterators_[handle] = IteratorState{first, false};
    } catch (const std::bad_alloc&) {
        return BucketPtr();
    }
    return first->second.first;
}

IBucketCase::BucketPtr BucketCase::getNextBucket(int32_t& handle, StatusChain& status) {
    if (status.isFatal() || handle == 0) return BucketPtr();
    CriticalSection::Guard guard(lock_);
    auto entry = iterators_.find(handle);
    if (entry == iterators_.end()) {
        status.setCode(kInvalidIteratorHandle);
        return BucketPtr();
    }
    IteratorState& state = entry->second;
    if (state.invalidated) {
        state.position = byName_.end();
        status.setCode(kIterationInvalidated);
        return BucketPtr();
    }
    if (state.position == byName_.end() || ++state.position == byName_.end()) return BucketPtr();
    return state.position->second.first;
}

bool BucketCase::deleteBucket(const WStr& name) {
    CriticalSection::Guard guard(lock_);
    auto found = byName_.find(name);
    if (found == byName_.end()) return false;
    // Names equal ignoring ASCII case have equal digests, so the held
    // bucket's digest is the digest of `name`.
    byDigest_.erase(found->second.first->getDigest());
    byName_.erase(found);
    invalidateIterators();
    return true;
}

bool BucketCase::bucketExists(const WStr& name) {
    CriticalSection::Guard guard(lock_);
    return byName_.find(name) != byName_.end();
}

uint32_t BucketCase::getNumBuckets() {
    CriticalSection::Guard guard(lock_);
    return static_cast<uint32_t>(byName_.size());
}

uint32_t BucketCase::serializationSize() const {
    CriticalSection::Guard guard(lock_);
    uint32_t size = k_HeaderSize;
    for (const auto& entry : byName_) size += entry.second.first->serializationSize();
    return size;
}

void BucketCase::serialize(uint8_t*& cursor, const uint8_t* end) const {
    CriticalSection::Guard guard(lock_);
    uint32_t size = serializationSize();
    if (cursor == nullptr || end == nullptr || cursor > end || static_cast<size_t>(end - cursor) < size)
        throw dovel::exception::BufferOverflow();
    dovel::serialize(k_FormatVersion, cursor, end);
    dovel::serialize(static_cast<uint32_t>(byName_.size()), cursor, end);
    for (const auto& entry : byName_) entry.second.first->serialize(cursor, end);
}

void BucketCase::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    clear();
    CriticalSection::Guard guard(lock_);
    if (cursor == nullptr || end == nullptr || cursor > end) throw dovel::exception::DeserializationError();
    uint32_t formatVersion = 0;
    uint32_t count = 0;
    dovel::deserialize(formatVersion, cursor, end);
    dovel::deserialize(count, cursor, end);
    // A count the remaining bytes cannot hold is a cut or corrupt record.
    if (count > static_cast<size_t>(end - cursor) / k_MinBucketRecord) throw dovel::exception::DeserializationError();
    for (uint32_t i = 0; i < count; ++i) {
        dovel::SmartPtr<Bucket> bucket(new Bucket());
        bucket->deserialize(cursor, end);
        uint32_t usage = bucket->getMemUsage();
        const WStr& name = bucket->fullNameRef();
        Digest digest = bucket->getDigest();
        auto found = byName_.lower_bound(name);
        if ((found != byName_.end() && !(name < found->first)) || byDigest_.count(digest) != 0) continue;
        BucketPtr held(bucket.get());
        auto inserted = byName_.emplace_hint(found, name, NameEntry(held, usage));
        try {
            byDigest_.emplace(digest, held);
        } catch (...) {
            byName_.erase(inserted);
            throw;
        }
    }
    invalidateIterators();
}

}  // namespace corvane
}  // namespace zemlo
