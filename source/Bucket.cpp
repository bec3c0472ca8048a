#include "Bucket.h"

#include <exception>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

#include "StatusCodes.h"
#include "zemlo/dovel/Tokenizer.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

namespace {

const wchar_t k_RootName[] = {L'/', 0};

bool isStorableType(int32_t type) {
    // Codes outside 1..28 count as kNOTSET.
    return type >= kDIGEST && type <= kFLOAT64ARRAY;
}

}  // namespace

Bucket::Bucket() : persistentFlag_(true), version_(0), modified_(true) {}

Bucket::Bucket(const WStr& fullName, bool persistentFlag)
    : fullName_(fullName), persistentFlag_(persistentFlag), version_(0), modified_(true) {
    deriveNames();
}

Bucket::Bucket(const BucketPtr& source) : persistentFlag_(true), version_(0), modified_(true) {
    if (source.isNull()) return;
    IBucket& from = *source;
    Bucket* bucket = dynamic_cast<Bucket*>(&from);
    bool copied = false;
    if (bucket != nullptr) {
        // The name fields are fixed, and the derived names of the same full
        // name are copied, not hashed again.
        fullName_ = bucket->fullName_;
        shortName_ = bucket->shortName_;
        digest_ = bucket->digest_;
        parent_ = bucket->parent_;
        persistentFlag_ = bucket->persistentFlag_;
        // This bucket is empty, so copying every pair with overwrite yields the
        // source's map: it is shared until either side changes it.
        CriticalSection::Guard guard(bucket->lock_);
        bucket->allocateHandleLocked();  // a walk of the source uses up one handle number
        version_ = bucket->version_;
        modified_ = bucket->modified_;
        pairs_ = share(bucket->pairs_);
        if (bucket->cachedSizeValid_) {
            cachedSize_ = bucket->cachedSize_;
            cachedSizeValid_ = true;
        }
        copied = !pairs().empty();
    } else {
        fullName_ = from.getFullName();
        deriveNames();
        parent_ = from.getParent();
        persistentFlag_ = from.getPersistentFlag();
        version_ = from.getVersion();
        const bool sourceModified = from.getModified();
        StatusChain status;
        copied = copyPairsFrom(from, true, status);
        modified_ = sourceModified;
    }
    if (copied) lastAccessTime_ = dovel::CurrentSystemTime();
}

Bucket::~Bucket() { letGo(pairs_); }

Bucket::SharedPairs* Bucket::share(SharedPairs* table) noexcept {
    if (table != nullptr) table->holders.fetch_add(1, std::memory_order_relaxed);
    return table;
}

void Bucket::letGo(SharedPairs* table) noexcept {
    // The last holder's release orders every other holder's reads before
    // the map's destruction.
    if (table != nullptr && table->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete table;
}

const Bucket::PairMap& Bucket::noPairs() noexcept {
    static const PairMap none;
    return none;
}

const Bucket::PairMap& Bucket::pairs() const noexcept { return pairs_ != nullptr ? pairs_->map : noPairs(); }

Bucket::PairMap& Bucket::ownPairs(bool& moved) {
    moved = false;
    // A count of 1 cannot rise behind our back: another holder can only come
    // from a copy of this bucket, which takes this lock. The acquire pairs
    // with the release of the holder that let go, so its reads are done.
    if (pairs_ != nullptr && pairs_->holders.load(std::memory_order_acquire) == 1) return pairs_->map;
    SharedPairs* mine = new SharedPairs;
    try {
        if (pairs_ != nullptr) {
            mine->map = pairs_->map;
            mine->memUsage = pairs_->memUsage;
        }
    } catch (...) {
        delete mine;
        throw;
    }
    replacePairs(mine);
    moved = true;
    return mine->map;
}

void Bucket::replacePairs(SharedPairs* table) noexcept {
    const PairMap& before = pairs();
    const PairMap& after = table != nullptr ? table->map : noPairs();
    for (auto& entry : iterators_) {
        PairMap::const_iterator& position = entry.second.position;
        position = position == before.end() ? after.end() : after.find(position->first);
    }
    letGo(pairs_);
    pairs_ = table;
}

uint32_t Bucket::pairMemUsage(const WStr& key, const BucketValue& value) {
    return 2 * key.length() + value.getMemUsage();
}

void Bucket::deriveNames() {
    static const WStr delimiters(k_RootName);
    dovel::Tokenizer<WStr> tokens(fullName_, delimiters, false);
    WStr parentName;
    WStr last;
    bool haveLast = false;
    while (tokens.hasMoreTokens()) {
        WStr token = tokens.nextToken();
        if (haveLast) {
            parentName.append(L'/');
            parentName.append(last);
        }
        last = std::move(token);
        haveLast = true;
    }
    shortName_ = last;
    if (parentName.empty()) parentName = WStr(k_RootName);
    digest_ = Digest(fullName_);
    parent_ = Digest(parentName);
}

void Bucket::touch() {
    modified_ = true;
    cachedSizeValid_ = false;
    lastAccessTime_ = dovel::CurrentSystemTime();
}

void Bucket::invalidateIterators() {
    for (auto& entry : iterators_) entry.second.invalidated = true;
}

// The overwrite rules of a store at `pos`, the first pair not less than
// `key`; afterwards `pos` is the first pair after the key's. Does not record
// the change. Requires: lock held, `value` not null.
template <typename Key>
bool Bucket::storeAt(PairMap::const_iterator& pos, Key&& key, StoredValue&& value, StatusChain& status,
                     bool overwrite) {
    if (!isStorableType(value->getValueType())) {
        status.setCode(kValueTypeMismatch);
        return false;
    }
    const PairMap& current = pairs();
    const bool absent = pos == current.end() || key < pos->first;
    if (!absent) {
        if (pos->second.get() == value.get() || pos->second->isEqual(*value)) {
            ++pos;
            return false;
        }
        if (!overwrite) {
            status.setCode(kKeyExists);
            ++pos;
            return false;
        }
    }
    bool moved = false;
    PairMap& mine = ownPairs(moved);
    uint32_t& memUsage = pairs_->memUsage;
    if (moved) pos = mine.lower_bound(key);
    if (absent) {
        auto added = mine.emplace_hint(pos, std::forward<Key>(key), std::move(value));
        memUsage += pairMemUsage(added->first, *added->second);
        return true;
    }
    // The pair takes the key as written now: reuse the node with the new key.
    auto next = std::next(pos);
    auto node = mine.extract(pos);
    memUsage -= pairMemUsage(node.key(), *node.mapped());
    node.key() = std::forward<Key>(key);
    node.mapped() = std::move(value);
    memUsage += pairMemUsage(node.key(), *node.mapped());
    mine.insert(next, std::move(node));
    pos = next;
    status.setCode(kValueReplaced);
    return true;
}

template <typename Key>
bool Bucket::storeLocked(Key&& key, StoredValue&& value, StatusChain& status, bool overwrite) {
    auto pos = pairs().lower_bound(key);
    return storeAt(pos, std::forward<Key>(key), std::move(value), status, overwrite);
}

// Reading a record moves its keys in.
template bool Bucket::storeLocked<WStr>(WStr&& key, StoredValue&& value, StatusChain& status, bool overwrite);

bool Bucket::storeBuilt(const WStr& key, StoredValue value, StatusChain& status, bool overwrite) {
    if (value.isNull()) {
        status.setCode(kNullValue);
        return false;
    }
    CriticalSection::Guard guard(lock_);
    if (!storeLocked(key, std::move(value), status, overwrite)) return false;
    touch();
    invalidateIterators();
    return true;
}

template <typename Fill>
bool Bucket::storeNew(const WStr& key, StatusChain& status, bool overwrite, Fill fill) {
    if (status.isFatal()) return false;
    if (key.empty()) {
        status.setCode(kEmptyKey);
        return false;
    }
    try {
        StoredValue value(new BucketValue());
        StatusChain built;
        fill(*value, built);
        if (built.isFatal()) {
            status.setCode(built.getCode());
            return false;
        }
        return storeBuilt(key, std::move(value), status, overwrite);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    } catch (...) {
        status.setCode(kUnexpectedException);
    }
    return false;
}

bool Bucket::storeValueAtKey(const WStr& key, const uint8_t* data, uint32_t size, bool, StatusChain& status,
                             bool overwrite) {
    return storeNew(key, status, overwrite, [&](BucketValue& v, StatusChain& s) { v.setBlob(data, size, s); });
}

bool Bucket::storeValueAtKey(const WStr& key, const ValuePtr& value, StatusChain& status, bool overwrite) {
    if (status.isFatal()) return false;
    if (key.empty()) {
        status.setCode(kEmptyKey);
        return false;
    }
    if (value.isNull()) {
        status.setCode(kNullValue);
        return false;
    }
    return storeNew(key, status, overwrite, [&](BucketValue& v, StatusChain& s) { v.copyFrom(*value, s); });
}

#define CORVANE_STORE_SCALAR(Type, setter)                                                                 \
    bool Bucket::storeValueAtKey(const WStr& key, Type value, StatusChain& status, bool overwrite) {     \
        return storeNew(key, status, overwrite, [&](BucketValue& v, StatusChain& s) { v.setter(value, s); }); \
    }

CORVANE_STORE_SCALAR(const Digest&, setDigest)
CORVANE_STORE_SCALAR(const AStr&, setANSIString)
CORVANE_STORE_SCALAR(const WStr&, setString)
CORVANE_STORE_SCALAR(bool, setBool)
CORVANE_STORE_SCALAR(int8_t, setInt8)
CORVANE_STORE_SCALAR(uint8_t, setUInt8)
CORVANE_STORE_SCALAR(int16_t, setInt16)
CORVANE_STORE_SCALAR(uint16_t, setUInt16)
CORVANE_STORE_SCALAR(int32_t, setInt32)
CORVANE_STORE_SCALAR(uint32_t, setUInt32)
CORVANE_STORE_SCALAR(int64_t, setInt64)
CORVANE_STORE_SCALAR(uint64_t, setUInt64)
CORVANE_STORE_SCALAR(float, setFloat32)
CORVANE_STORE_SCALAR(double, setFloat64)
#undef CORVANE_STORE_SCALAR

#define CORVANE_STORE_ARRAY(Type, setter)                                                                  \
    bool Bucket::storeValueAtKey(const WStr& key, const Type* values, uint32_t count, StatusChain& status, \
                                 bool overwrite) {                                                         \
        return storeNew(key, status, overwrite,                                                            \
                        [&](BucketValue& v, StatusChain& s) { v.setter(values, count, s); });              \
    }

CORVANE_STORE_ARRAY(AStr, setANSIStringArray)
CORVANE_STORE_ARRAY(WStr, setStringArray)
CORVANE_STORE_ARRAY(bool, setBoolArray)
CORVANE_STORE_ARRAY(int8_t, setInt8Array)
CORVANE_STORE_ARRAY(uint8_t, setUInt8Array)
CORVANE_STORE_ARRAY(int16_t, setInt16Array)
CORVANE_STORE_ARRAY(uint16_t, setUInt16Array)
CORVANE_STORE_ARRAY(int32_t, setInt32Array)
CORVANE_STORE_ARRAY(uint32_t, setUInt32Array)
CORVANE_STORE_ARRAY(int64_t, setInt64Array)
CORVANE_STORE_ARRAY(uint64_t, setUInt64Array)
CORVANE_STORE_ARRAY(float, setFloat32Array)
CORVANE_STORE_ARRAY(double, setFloat64Array)
#undef CORVANE_STORE_ARRAY

bool Bucket::deleteKeyValue(const WStr& key, StatusChain& status) {
    CriticalSection::Guard guard(lock_);
    if (pairs().find(key) == pairs().end()) return false;
    try {
        bool moved = false;
        PairMap& mine = ownPairs(moved);
        const auto found = mine.find(key);
        pairs_->memUsage -= pairMemUsage(found->first, *found->second);
        mine.erase(found);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
    touch();
    invalidateIterators();
    return true;
}

bool Bucket::keyExists(const WStr& key) {
    CriticalSection::Guard guard(lock_);
    return pairs().find(key) != pairs().end();
}

void Bucket::emptyKvpairs() {
    CriticalSection::Guard guard(lock_);
    if (pairs().empty()) return;
    touch();
    invalidateIterators();
    replacePairs(nullptr);
}

void Bucket::emptyDataKvpairs() {
    CriticalSection::Guard guard(lock_);
    const PairMap& current = pairs();
    bool anyData = false;
    for (const auto& pair : current) {
        if (pair.second->getValueType() != kDIGEST) {
            anyData = true;
            break;
        }
    }
    if (!anyData) return;
    bool moved = false;
    PairMap& mine = ownPairs(moved);
    for (auto it = mine.begin(); it != mine.end();) {
        if (it->second->getValueType() == kDIGEST) {
            ++it;
        } else {
            pairs_->memUsage -= pairMemUsage(it->first, *it->second);
            it = mine.erase(it);
        }
    }
    touch();
    invalidateIterators();
}

bool Bucket::createChildBucketReference(const WStr& childName, StatusChain& status, bool overwrite) {
    if (status.isFatal()) return false;
    try {
        static const WStr root(k_RootName);
        WStr childFullName;
        if (fullName_ == root) {
            childFullName = root;
        } else {
            childFullName = fullName_;
            childFullName.append(L'/');
        }
        childFullName.append(childName);
        return storeValueAtKey(childFullName, Digest(childFullName), status, overwrite);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    } catch (...) {
        status.setCode(kUnexpectedException);
    }
    return false;
}

IBucket::ValuePtr Bucket::getBucketValue(const WStr& key, StatusChain& status) {
    if (status.isFatal()) return ValuePtr();
    CriticalSection::Guard guard(lock_);
    auto found = pairs().find(key);
    if (found == pairs().end()) return ValuePtr();
    try {
        return ValuePtr(new BucketValue(*found->second, status));
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    }
    return ValuePtr();
}

WStr Bucket::getFileName() {
    CriticalSection::Guard guard(lock_);
    if (fileName_.empty()) {
        WStr text;
        if (!fullName_.empty()) digest_.getString(text);
        text.append(WStr(".bucket"));
        fileName_ = std::move(text);
    }
    return fileName_;
}

uint32_t Bucket::getNumKeys() {
    CriticalSection::Guard guard(lock_);
    return static_cast<uint32_t>(pairs().size());
}

uint32_t Bucket::getVersion() {
    CriticalSection::Guard guard(lock_);
    return version_;
}

void Bucket::setVersionAndModified(uint32_t version, bool modified) {
    CriticalSection::Guard guard(lock_);
    version_ = version;
    modified_ = modified;
}

bool Bucket::getModified() {
    CriticalSection::Guard guard(lock_);
    return modified_;
}

dovel::AbsTime Bucket::getLastAccessTime() {
    CriticalSection::Guard guard(lock_);
    return lastAccessTime_;
}

int32_t Bucket::allocateIteratorHandle() {
    CriticalSection::Guard guard(lock_);
    return allocateHandleLocked();
}

int32_t Bucket::allocateHandleLocked() {
    for (;;) {
        int32_t handle = handleCounter_.increment();
        if (handle != 0 && iterators_.find(handle) == iterators_.end()) return handle;
    }
}

bool Bucket::freeIteratorHandle(int32_t& handle) {
    CriticalSection::Guard guard(lock_);
    return iterators_.erase(handle) != 0;
}

bool Bucket::getFirst(WStr& key, ValuePtr& value, int32_t& handle, StatusChain& status) {
    if (handle == 0) return false;
    CriticalSection::Guard guard(lock_);
    if (pairs().empty()) return false;
    auto first = pairs().begin();
    try {
        key = first->first;
        value = new BucketValue(*first->second, status);
        iterators_[handle] = IteratorState{first, false};
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
    return true;
}

// Advances the walk of `handle` to the next pair (the next child reference
// when `digestsOnly`). Requires: lock held.
bool Bucket::nextPair(PairMap::const_iterator& found, int32_t handle, StatusChain& status, bool digestsOnly) {
    if (status.isFatal() || handle == 0) return false;
    auto entry = iterators_.find(handle);
    if (entry == iterators_.end()) {
        status.setCode(kInvalidIteratorHandle);
        return false;
    }
    IteratorState& state = entry->second;
    const PairMap& current = pairs();
    if (state.invalidated) {
        state.position = current.end();
        status.setCode(kIterationInvalidated);
        return false;
    }
    if (state.position == current.end()) return false;
    do {
        ++state.position;
    } while (digestsOnly && state.position != current.end() && state.position->second->getValueType() != kDIGEST);
    if (state.position == current.end()) return false;
    found = state.position;
    return true;
}

bool Bucket::getNext(WStr& key, ValuePtr& value, int32_t& handle, StatusChain& status) {
    CriticalSection::Guard guard(lock_);
    PairMap::const_iterator found;
    if (!nextPair(found, handle, status, false)) return false;
    try {
        key = found->first;
        value = new BucketValue(*found->second, status);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
    return true;
}

bool Bucket::getFirstDigest(Digest& digest, int32_t& handle) {
    if (handle == 0) return false;
    CriticalSection::Guard guard(lock_);
    for (auto it = pairs().begin(); it != pairs().end(); ++it) {
        if (it->second->getValueType() != kDIGEST) continue;
        StatusChain ignored;
        digest = it->second->getDigestValue(ignored);
        try {
            iterators_[handle] = IteratorState{it, false};
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    return false;
}

bool Bucket::getNextDigest(Digest& digest, int32_t& handle, StatusChain& status) {
    CriticalSection::Guard guard(lock_);
    PairMap::const_iterator found;
    if (!nextPair(found, handle, status, true)) return false;
    StatusChain ignored;
    digest = found->second->getDigestValue(ignored);
    return true;
}

bool Bucket::copyPairsFrom(IBucket& source, bool overwrite, StatusChain& status) {
    bool stored = false;
    if (Bucket* from = dynamic_cast<Bucket*>(&source)) {
        if (from == this) return false;
        // Stored values are never changed, so they are shared, not copied.
        // Both locks are taken in address order (see operator==).
        const bool mineFirst = std::less<const Bucket*>()(this, from);
        CriticalSection::Guard first(mineFirst ? lock_ : from->lock_);
        CriticalSection::Guard second(mineFirst ? from->lock_ : lock_);
        from->allocateHandleLocked();  // a walk of the source uses up one handle number
        // Both maps are in key order: one pass over them finds every place.
        // A change is recorded, and the open walks invalidated, before either
        // lock is left, even when a store runs out of memory half-way: a walk
        // must never step from a replaced pair.
        struct RecordChange {
            Bucket& bucket;
            bool& stored;
            // Set when this bucket took the source's map as it is: the
            // source's measures of it hold here too.
            const Bucket* measuredBy;
            ~RecordChange() {
                if (!stored) return;
                bucket.touch();
                bucket.invalidateIterators();
                if (measuredBy != nullptr) bucket.adoptMeasures(*measuredBy);
            }
        } record{*this, stored, nullptr};
        if (pairs_ == from->pairs_) return false;  // the same map: every pair is already here
        if (pairs().empty()) {
            // Every pair is stored as the source has it (its values are all
            // storable and its keys distinct), whatever the overwrite flag:
            // share the source's map.
            stored = !from->pairs().empty();
            replacePairs(share(from->pairs_));
            record.measuredBy = from;
            return stored;
        }
        bool changes = false;
        if (overwrite && becomesPairsOf(*from, changes)) {
            // The pair by pair copy below would end with the source's pairs:
            // share its map instead.
            if (!changes) return false;
            stored = true;
            replacePairs(share(from->pairs_));
            record.measuredBy = from;
            return true;
        }
        auto pos = pairs().begin();
        for (const auto& pair : from->pairs()) {
            while (pos != pairs().end() && pos->first < pair.first) ++pos;
            StatusChain one;
            if (storeAt(pos, pair.first, StoredValue(pair.second), one, overwrite)) {
                stored = true;
            } else if (one.isFatal() && one.getCode() != kKeyExists) {
                status.setCode(one.getCode());
                break;
            }
        }
        return stored;
    }
    int32_t handle = source.allocateIteratorHandle();
    WStr key;
    ValuePtr value;
    StatusChain walk;
    for (bool more = source.getFirst(key, value, handle, walk); more; more = source.getNext(key, value, handle, walk)) {
        StatusChain one;
        if (storeValueAtKey(key, value, one, overwrite)) {
            stored = true;
        } else if (one.isFatal() && one.getCode() != kKeyExists) {
            status.setCode(one.getCode());
            break;
        }
    }
    source.freeIteratorHandle(handle);
    return stored;
}

bool Bucket::becomesPairsOf(const Bucket& from, bool& changes) const {
    const PairMap& theirs = from.pairs();
    changes = theirs.size() > pairs().size();
    auto theirPair = theirs.begin();
    for (const auto& pair : pairs()) {
        while (theirPair != theirs.end() && theirPair->first < pair.first) ++theirPair;
        if (theirPair == theirs.end() || pair.first.compareNoCase(theirPair->first) != 0) return false;
        // A store keeps an equal value as it is here, under this spelling of
        // its key: only the very same value under the same spelling, or an
        // unequal one, ends as the source has it.
        if (theirPair->second.get() == pair.second.get()) {
            if (pair.first.compare(theirPair->first) != 0) return false;
        } else if (theirPair->second->isEqual(*pair.second)) {
            return false;
        } else {
            changes = true;
        }
        ++theirPair;
    }
    return true;
}

void Bucket::adoptMeasures(const Bucket& from) noexcept {
    if (from.cachedSizeValid_ && fullName_.compare(from.fullName_) == 0) {
        cachedSize_ = from.cachedSize_;
        cachedSizeValid_ = true;
    }
}

bool Bucket::updateBucket(const BucketPtr& source, BucketPutMode mode, StatusChain& status) {
    if (status.isFatal() || source.isNull()) return false;
    if (!(source->getFullName() == fullName_)) return false;
    bool overwrite = true;
    // Replacing pairs by none is a change too: without it a put that removes
    // a bucket's last pairs would report "nothing to change" and be dropped.
    bool emptied = false;
    switch (mode) {
        case kReplaceAll:
            emptied = getNumKeys() != 0;
            emptyKvpairs();
            break;
        case kMergeOverwrite:
            break;
        case kMergeKeepExisting:
            overwrite = false;
            break;
        default:
            status.setCode(kInvalidPutMode);
            return false;
    }
    try {
        const bool copied = copyPairsFrom(*source, overwrite, status);
        if (!(copied || emptied)) return false;
        uint32_t version = source->getVersion();
        CriticalSection::Guard guard(lock_);
        invalidateIterators();
        version_ = version;
        lastAccessTime_ = dovel::CurrentSystemTime();
        return true;
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    } catch (...) {
        status.setCode(kUnexpectedException);
    }
    return false;
}

bool Bucket::equals(const BucketPtr& a, const BucketPtr& b) const {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    const Bucket* left = dynamic_cast<const Bucket*>(a.get());
    const Bucket* right = dynamic_cast<const Bucket*>(b.get());
    if (left == nullptr || right == nullptr) return a.get() == b.get();
    return *left == *right;
}

bool Bucket::operator==(const Bucket& other) const {
    if (!(fullName_ == other.fullName_)) return false;
    if (serializationSize() != other.serializationSize()) return false;
    // Both locks are taken in address order, so two threads comparing the
    // same two buckets in opposite directions cannot deadlock.
    const bool mineFirst = std::less<const Bucket*>()(this, &other);
    CriticalSection::Guard first(mineFirst ? lock_ : other.lock_);
    CriticalSection::Guard second(mineFirst ? other.lock_ : lock_);
    if (pairs_ == other.pairs_) return true;
    const PairMap& theirs = other.pairs();
    if (pairs().size() != theirs.size()) return false;
    // Both maps are in the same key order and have as many pairs: the same
    // keys means pair by pair.
    auto theirPair = theirs.begin();
    for (const auto& pair : pairs()) {
        const auto& found = *theirPair++;
        if (pair.first.compareNoCase(found.first) != 0) return false;
        if (found.second.get() != pair.second.get() && !found.second->isEqual(*pair.second)) return false;
    }
    return true;
}

uint32_t Bucket::getMemUsage() const {
    CriticalSection::Guard guard(lock_);
    uint32_t usage = 204;
    usage += 2 * (fullName_.capacity() + shortName_.capacity() + fileName_.capacity());
    if (pairs_ != nullptr) usage += pairs_->memUsage;
    usage += 12 * static_cast<uint32_t>(iterators_.size());
    return usage;
}

}  // namespace corvane
}  // namespace zemlo
