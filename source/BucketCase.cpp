#include "BucketCase.h"

#include <cstddef>
#include <new>
#include <utility>

#include "Bucket.h"
#include "ExceptionStatus.h"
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

// The raw pointer in `own` is good only while the caller holds `bucket`. For another IBucket
// implementation `own` is null, the size stays 0 and the name is copied.
BucketCase::Prepared BucketCase::prepare(const BucketPtr& bucket) {
    Prepared prepared;
    prepared.own = dynamic_cast<const Bucket*>(bucket.get());
    if (prepared.own != nullptr) {
        prepared.size = prepared.own->getMemUsage();
    } else {
        prepared.foreignName = bucket->getFullName();
    }
    prepared.key = BucketTable::keyOf(bucket->getDigest());
    prepared.nameHash = BucketTable::nameHash(prepared.own != nullptr ? prepared.own->fullNameRef()
                                                                      : prepared.foreignName);
    return prepared;
}

// Handles stay registered, so the next getNextBucket on one reports the invalidation rather than
// an unknown handle.
void BucketCase::changed() noexcept {
    for (auto& entry : iterators_) entry.second.invalidated = true;
    orderValid_ = false;
}

void BucketCase::invalidateIterators() {
    CriticalSection::Guard guard(lock_);
    changed();
}

const std::vector<BucketCase::Index>& BucketCase::nameOrder() const {
    if (!orderValid_) {
        // If sorting throws, orderValid_ stays false and the next call sorts again.
        order_ = table_.nameOrder();
        orderValid_ = true;
    }
    return order_;
}

void BucketCase::clear() {
    CriticalSection::Guard guard(lock_);
    changed();
    table_.clear(keepRoomOnClear_);
    if (!keepRoomOnClear_) std::vector<Index>().swap(order_);
}

void BucketCase::putBucket(const BucketPtr& bucket, const bool& replace, StatusChain& status) {
    if (bucket.isNull()) return;
    try {
        Prepared prepared = prepare(bucket);
        CriticalSection::Guard guard(lock_);
        uint32_t before = 0;
        bool replaced = false;
        storeLocked(bucket, prepared, replace, status, before, replaced);
    } catch (...) {
        setStatusFromCurrentException(status, kUnexpectedException);
    }
}

BucketCase::Index BucketCase::storeLocked(const BucketPtr& bucket, Prepared& prepared, bool replace,
                                          StatusChain& status, uint32_t& before, bool& replaced) {
    before = 0;
    replaced = false;
    Index index = table_.find(prepared.key);
    if (index != kNone) {
        if (!replace) {
            // Returning before changed() keeps open walks usable after a refused put.
            status.setCode(kBucketExists);
            return kNone;
        }
        before = table_.at(index).size;
        replaced = true;
        table_.replace(index, bucket, prepared.own, std::move(prepared.foreignName), prepared.size);
    } else {
        // Room is made before the insertion, so running out of memory here leaves the table and
        // the open walks as they were.
        table_.reserveOne();
        index = table_.insert(bucket, prepared.own, std::move(prepared.foreignName), prepared.key,
                              prepared.nameHash, prepared.size);
    }
    changed();
    return index;
}

void BucketCase::eraseLocked(Index index) noexcept {
    table_.erase(index);
    changed();
}

IBucketCase::BucketPtr BucketCase::getBucket(const WStr& name) {
    const uint64_t hash = BucketTable::nameHash(name);
    CriticalSection::Guard guard(lock_);
    const Index found = table_.find(name, hash);
    // The pointer is copied under the lock, so the caller's reference keeps the bucket alive even
    // when another thread deletes the entry right afterwards.
    return found == kNone ? BucketPtr() : table_.at(found).bucket;
}

IBucketCase::BucketPtr BucketCase::getBucket(const Digest& digest) {
    const BucketTable::Key key = BucketTable::keyOf(digest);
    CriticalSection::Guard guard(lock_);
    const Index found = table_.find(key);
    return found == kNone ? BucketPtr() : table_.at(found).bucket;
}

int32_t BucketCase::allocateIteratorHandle() {
    CriticalSection::Guard guard(lock_);
    for (;;) {
        // Zero means "no handle" to the walk methods, so it is skipped, as are numbers still
        // registered. The handle is not registered here; getFirstBucket does that.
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
    // A fresh handle stays unregistered when the table is empty, so getNextBucket on it sets
    // kInvalidIteratorHandle.
    if (table_.empty()) return BucketPtr();
    try {
        // The order is fetched first: if sorting fails, the handle's earlier walk state is
        // untouched. Assigning the new state also restarts a finished or invalidated walk.
        const std::vector<Index>& order = nameOrder();
        iterators_[handle] = IteratorState{0, false};
        return table_.at(order.front()).bucket;
    } catch (const std::bad_alloc&) {
        return BucketPtr();
    }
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
    // A walk that is not invalidated started after the last change, so the
    // name order is the one it started on.
    const uint32_t end = table_.size();
    if (state.invalidated) {
        // The flag stays set, so further calls report the invalidation again until getFirstBucket
        // restarts the walk.
        state.position = end;
        status.setCode(kIterationInvalidated);
        return BucketPtr();
    }
    // `position` is the place of the bucket returned last, so it advances before use. With 3
    // buckets, the calls after getFirstBucket return places 1 and 2; the next moves position to 3
    // and returns null, and later calls stop at the first test.
    if (state.position >= end || ++state.position >= end) return BucketPtr();
    return table_.at(order_[state.position]).bucket;
}

bool BucketCase::deleteBucket(const WStr& name) {
    const uint64_t hash = BucketTable::nameHash(name);
    CriticalSection::Guard guard(lock_);
    const Index found = table_.find(name, hash);
    if (found == kNone) return false;
    eraseLocked(found);
    return true;
}

bool BucketCase::bucketExists(const WStr& name) {
    const uint64_t hash = BucketTable::nameHash(name);
    CriticalSection::Guard guard(lock_);
    return table_.find(name, hash) != kNone;
}

uint32_t BucketCase::getNumBuckets() {
    CriticalSection::Guard guard(lock_);
    return table_.size();
}

uint32_t BucketCase::serializationSize() const {
    CriticalSection::Guard guard(lock_);
    uint32_t size = k_HeaderSize;
    table_.forEach([this, &size](Index i) { size += table_.at(i).bucket->serializationSize(); });
    return size;
}

void BucketCase::serialize(uint8_t*& cursor, const uint8_t* end) const {
    CriticalSection::Guard guard(lock_);
    // serializationSize takes the lock again, which a recursive lock permits. Checking the whole
    // size first refuses a short buffer before anything is written.
    uint32_t size = serializationSize();
    if (cursor == nullptr || end == nullptr || cursor > end || static_cast<size_t>(end - cursor) < size)
        throw dovel::exception::BufferOverflow();
    const std::vector<Index>& order = nameOrder();
    dovel::serialize(k_FormatVersion, cursor, end);
    dovel::serialize(table_.size(), cursor, end);
    for (Index i : order) table_.at(i).bucket->serialize(cursor, end);
}

void BucketCase::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    clear();
    CriticalSection::Guard guard(lock_);
    if (cursor == nullptr || end == nullptr || cursor > end) throw dovel::exception::DeserializationError();
    uint32_t formatVersion = 0;
    uint32_t count = 0;
    dovel::deserialize(formatVersion, cursor, end);
    // With 40 bytes left after it, a count of 3 is refused below, since 40 / 16 allows only 2
    // records.
    dovel::deserialize(count, cursor, end);
    // A count the remaining bytes cannot hold is a cut or corrupt record.
    if (count > static_cast<size_t>(end - cursor) / k_MinBucketRecord) throw dovel::exception::DeserializationError();
    // The entries are marked changed whatever way the reading ends.
    struct MarkChanged {
        BucketCase& collection;
        ~MarkChanged() { collection.changed(); }
    } mark{*this};
    // Nothing is rolled back: when a record throws, the buckets inserted before it stay in the
    // collection.
    for (uint32_t i = 0; i < count; ++i) {
        dovel::SmartPtr<Bucket> bucket(new Bucket());
        // The record is read in full before the duplicate check, so skipping a bucket still leaves
        // the cursor at the next record.
        bucket->deserialize(cursor, end);
        BucketPtr held(bucket.get());
        Prepared prepared = prepare(held);
        // The first of two buckets of one name (or digest) stays.
        if (table_.find(prepared.key) != kNone || table_.find(bucket->fullNameRef(), prepared.nameHash) != kNone)
            continue;
        table_.reserveOne();
        table_.insert(held, prepared.own, std::move(prepared.foreignName), prepared.key, prepared.nameHash,
                      prepared.size);
    }
}

}  // namespace corvane
}  // namespace zemlo
