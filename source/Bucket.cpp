#include "Bucket.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <utility>

#include "ExceptionStatus.h"
#include "StatusCodes.h"
#include "zemlo/dovel/HeapFootprint.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::WStr;

namespace {

const wchar_t k_RootName[] = {L'/', 0};

bool isStorableType(int32_t type) {
    // Codes outside 1..28 count as kNOTSET.
    return type >= kDIGEST && type <= kFLOAT64ARRAY;
}

}  // namespace

Bucket::Bucket() : names_(BucketNames::none()), persistentFlag_(true), modified_(true), version_(0) {}

Bucket::Bucket(const WStr& fullName, bool persistentFlag)
    : names_(BucketNames::derive(WStr(fullName))), persistentFlag_(persistentFlag), modified_(true), version_(0) {}

// Another Bucket is copied by sharing its names and table, a source of a different class by
// walking its pairs through the interface. A null source leaves an empty, nameless bucket. The
// source's open walks, cached file name and committed place and base are not taken over.
Bucket::Bucket(const BucketPtr& source)
    : names_(BucketNames::none()), persistentFlag_(true), modified_(true), version_(0) {
    if (source.isNull()) return;
    IBucket& from = *source;
    Bucket* bucket = dynamic_cast<Bucket*>(&from);
    bool copied = false;
    if (bucket != nullptr) {
        // Names and pairs are shared: neither is ever changed while shared.
        persistentFlag_ = bucket->persistentFlag_;
        Guard guard(bucket->lock_);
        names_ = bucket->names_;
        bucket->allocateHandleLocked();  // a walk of the source uses up one handle number
        version_ = bucket->version_;
        modified_ = bucket->modified_;
        pairs_ = BucketPairTable::share(bucket->pairs_);
        copied = pairCount() != 0;
    } else {
        names_ = BucketNames::withParent(from.getFullName(), from.getParent());
        persistentFlag_ = from.getPersistentFlag();
        version_ = from.getVersion();
        const bool sourceModified = from.getModified();
        StatusChain status;
        copied = copyPairsFrom(from, true, status);
        // Set last because the stores of the copy mark this bucket as modified through touch().
        modified_ = sourceModified;
    }
    if (copied) lastAccessTime_ = dovel::CurrentSystemTime();
}

Bucket::~Bucket() { BucketPairTable::letGo(pairs_); }

// Returns a table this bucket may change, creating one, copying a shared one, or making room in
// its own. `extra` is 1 before an insertion and 0 before a replacement or removal. The table may
// be a different one afterwards, so references taken from pairs_ before the call must not be used
// after it. The caller holds lock_.
BucketPairTable& Bucket::ownPairs(uint32_t extra) {
    if (pairs_ == nullptr) {
        pairs_ = BucketPairTable::create(extra);
    } else if (!pairs_->soleHolder()) {
        replacePairs(pairs_->copy(extra));
    } else if (extra != 0) {
        pairs_ = BucketPairTable::withRoomForOne(pairs_);
    }
    return *pairs_;
}

// Takes over the caller's hold on `table`, so a table of another bucket must come through share().
// Null stands for no pairs.
void Bucket::replacePairs(BucketPairTable* table) noexcept {
    BucketPairTable::letGo(pairs_);
    pairs_ = table;
}

void Bucket::touch() noexcept {
    modified_ = true;
    lastAccessTime_ = dovel::CurrentSystemTime();
}

// The walks are marked, not removed, so that their next step reports kIterationInvalidated instead
// of kInvalidIteratorHandle. Starting again with getFirst() clears the mark.
void Bucket::invalidateIterators() noexcept {
    if (iterators_ == nullptr) return;
    for (IteratorState& state : *iterators_) state.invalidated = true;
}

uint64_t Bucket::committedAt() const noexcept {
    Guard guard(lock_);
    return committedAt_;
}

void Bucket::setCommittedAt(uint64_t place) noexcept {
    Guard guard(lock_);
    committedAt_ = place;
}

Bucket::BucketPtr Bucket::committedBase() const {
    Guard guard(lock_);
    return committedBase_;
}

void Bucket::setCommittedBase(const BucketPtr& base) {
    // Declared before the guard and so destroyed after it: if this was the last reference to the
    // old base, its destructor runs without lock_ held.
    BucketPtr previous;  // let go of outside the lock
    Guard guard(lock_);
    previous = committedBase_;
    committedBase_ = base;
}

namespace {

// Whether `key` names a child of the bucket `bucketName`: that name ("" for
// the root), "/", and one component without "/". Most keys cost the length
// and the unit after the name.
bool namesChildOf(const WStr& bucketName, const wchar_t* key, uint32_t length) {
    const bool root = bucketName.length() == 1 && bucketName[0] == L'/';
    const uint32_t prefix = root ? 0 : bucketName.length();
    if (length < prefix + 2 || key[prefix] != L'/') return false;
    if (WStr::compareNoCase(key, prefix, bucketName.c_str(), prefix) != 0) return false;
    for (uint32_t i = prefix + 1; i < length; ++i)
        if (key[i] == L'/') return false;
    return true;
}

bool linksChildOf(const WStr& bucketName, const WStr& key, const IBucketValue& value) {
    if (value.getValueType() != kDIGEST || !namesChildOf(bucketName, key.c_str(), key.length())) return false;
    StatusChain ignored;
    return const_cast<IBucketValue&>(value).getDigestValue(ignored) == Digest(key);
}

}  // namespace

bool Bucket::isChildReference(const WStr& bucketName, const WStr& key, const IBucketValue& value) {
    return linksChildOf(bucketName, key, value);
}

bool Bucket::reservesForALink(const BucketPair& pair) const {
    const WStr& name = names_->fullName();
    if (!namesChildOf(name, pair.key(), pair.keyLength())) return false;
    return !linksChildOf(name, pair.keyString(), pair.value());
}

bool Bucket::linksChild(const BucketPair& pair) const {
    // The type first: a data pair costs one load.
    if (!pair.isChildReference()) return false;
    return linksChildOf(names_->fullName(), pair.keyString(), pair.value());
}

bool Bucket::storeAt(uint32_t& position, BucketPair& pair, StatusChain& status, bool overwrite, bool keepsLinks) {
    if (!isStorableType(pair.value().getValueType())) {
        status.setCode(kValueTypeMismatch);
        return false;
    }
    const BucketPair* existing = nullptr;
    bool inRun = false;
    if (pairs_ != nullptr) {
        inRun = position != pairs_->runSize() && pair.compareKey(pairs_->at(position)) == 0;
        existing = inRun ? &pairs_->at(position) : pairs_->findWaiting(pair.key(), pair.keyLength());
    }
    if (existing != nullptr) {
        if (inRun) ++position;
        if (existing == &pair || existing->value().isEqual(pair.value())) return false;
        if (!overwrite) {
            status.setCode(kKeyExists);
            return false;
        }
        if (keepsLinks && linksChild(*existing)) {
            status.setCode(kChildReferenceKey);
            return false;
        }
    }
    BucketPairTable& mine = ownPairs(existing == nullptr ? 1 : 0);
    if (existing == nullptr) {
        if (mine.insert(position, &pair)) ++position;
    } else {
        // The pair takes the key as written now.
        if (inRun)
            mine.replace(position - 1, &pair);
        else
            mine.replaceWaiting(&pair);
        status.setCode(kValueReplaced);
    }
    return true;
}

bool Bucket::storeLocked(BucketPair& pair, StatusChain& status, bool overwrite, bool keepsLinks) {
    // A key after the last one (as a record's keys, read in order, each are)
    // goes behind it without a search.
    const uint32_t last = pairs_ != nullptr ? pairs_->runSize() : 0;
    uint32_t position = last != 0 && pairs_->at(last - 1).compareKey(pair) < 0
                            ? last
                            : (pairs_ != nullptr ? pairs_->lowerBound(pair.key(), pair.keyLength()) : 0);
    return storeAt(position, pair, status, overwrite, keepsLinks);
}

bool Bucket::storeBuilt(BucketPair& pair, StatusChain& status, bool overwrite) {
    Guard guard(lock_);
    // A key named like a child holds only the link to that child: a value
    // stored there would be lost without a word when the child is made.
    if (reservesForALink(pair)) {
        status.setCode(kChildReferenceKey);
        return false;
    }
    if (!storeLocked(pair, status, overwrite, true)) return false;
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
        PairPtr pair(BucketPair::create(key.c_str(), key.length()));
        StatusChain built;
        fill(pair->value(), built);
        if (built.isFatal()) {
            status.setCode(built.getCode());
            return false;
        }
        pair->seal();
        return storeBuilt(*pair, status, overwrite);
    } catch (...) {
        setStatusFromCurrentException(status, kUnexpectedException);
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

// Defines one overload for a type and the BucketValue setter that goes with it. The lambda may
// capture by reference since storeNew() runs it before returning.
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
    Guard guard(lock_);
    return deleteLocked(key, status, true);
}

bool Bucket::deleteChildReference(const WStr& key, StatusChain& status) {
    Guard guard(lock_);
    return deleteLocked(key, status, false);
}

bool Bucket::deleteLocked(const WStr& key, StatusChain& status, bool keepsLinks) {
    if (pairs_ == nullptr) return false;
    const uint32_t position = pairs_->lowerBound(key.c_str(), key.length());
    const bool inRun = position != pairs_->runSize() && pairs_->at(position).compareKey(key.c_str(), key.length()) == 0;
    const BucketPair* waiting = inRun ? nullptr : pairs_->findWaiting(key.c_str(), key.length());
    if (!inRun && waiting == nullptr) return false;
    if (keepsLinks && linksChild(inRun ? pairs_->at(position) : *waiting)) {
        status.setCode(kChildReferenceKey);
        return false;
    }
    try {
        BucketPairTable& mine = ownPairs(0);
        if (inRun)
            mine.erase(position);
        else
            mine.eraseWaiting(*waiting);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
    if (pairs_->size() == 0) replacePairs(nullptr);
    touch();
    invalidateIterators();
    return true;
}

bool Bucket::keyExists(const WStr& key) {
    Guard guard(lock_);
    return pairs_ != nullptr && pairs_->find(key.c_str(), key.length()) != nullptr;
}

void Bucket::emptyKvpairs() {
    Guard guard(lock_);
    emptyLocked();
}

// Lets go of the table instead of erasing pairs, so a shared one need not be copied. An already
// empty bucket keeps its modified flag and its walks as they are.
void Bucket::emptyLocked() noexcept {
    if (pairCount() == 0) return;
    touch();
    invalidateIterators();
    replacePairs(nullptr);
}

bool Bucket::emptyUnlinkedLocked() {
    if (pairCount() == 0) return false;
    if (pairs_->digestPairs() == 0) {
        emptyLocked();
        return true;
    }
    settlePairs();
    BucketPairTable* kept = BucketPairTable::create(pairs_->digestPairs());
    for (uint32_t i = 0; i < pairCount(); ++i) {
        BucketPair* pair = pairs_->pairAt(i);
        if (linksChild(*pair)) kept->insert(kept->size(), pair);
    }
    if (kept->size() == pairCount()) {
        BucketPairTable::letGo(kept);
        return false;
    }
    if (kept->size() == 0) {
        BucketPairTable::letGo(kept);
        kept = nullptr;
    }
    replacePairs(kept);
    touch();
    invalidateIterators();
    return true;
}

void Bucket::emptyDataKvpairs() {
    Guard guard(lock_);
    settlePairs();
    bool anyData = false;
    for (uint32_t i = 0; i < pairCount() && !anyData; ++i) anyData = !pairs_->at(i).isChildReference();
    if (!anyData) return;
    ownPairs(0).eraseDataPairs();
    // No table rather than an empty one: the same memory as a bucket built
    // without pairs.
    if (pairs_->size() == 0) replacePairs(nullptr);
    touch();
    invalidateIterators();
}

bool Bucket::createChildBucketReference(const WStr& childName, StatusChain& status, bool overwrite) {
    if (status.isFatal()) return false;
    try {
        static const WStr root(k_RootName);
        const WStr& fullName = names_->fullName();
        WStr childFullName;
        if (fullName == root) {
            childFullName = root;
        } else {
            childFullName = fullName;
            childFullName.append(L'/');
        }
        childFullName.append(childName);
        return storeValueAtKey(childFullName, Digest(childFullName), status, overwrite);
    } catch (...) {
        setStatusFromCurrentException(status, kUnexpectedException);
    }
    return false;
}

IBucket::ValuePtr Bucket::getBucketValue(const WStr& key, StatusChain& status) {
    if (status.isFatal()) return ValuePtr();
    Guard guard(lock_);
    if (pairs_ == nullptr) return ValuePtr();
    const BucketPair* pair = pairs_->find(key.c_str(), key.length());
    if (pair == nullptr) return ValuePtr();
    try {
        return ValuePtr(new BucketValue(pair->value(), status));
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    }
    return ValuePtr();
}

WStr Bucket::getFileName() {
    Guard guard(lock_);
    if (fileName_ == nullptr) {
        // Built in a local first, so an exception leaves no half-made name in the cache. The text
        // can be cached because the names are set in the constructors; a nameless bucket gives
        // just ".bucket".
        std::unique_ptr<WStr> text(new WStr);
        if (!names_->fullName().empty()) names_->digest().getString(*text);
        text->append(WStr(".bucket"));
        fileName_ = std::move(text);
    }
    return *fileName_;
}

uint32_t Bucket::getNumKeys() {
    Guard guard(lock_);
    return pairCount();
}

uint32_t Bucket::getVersion() {
    Guard guard(lock_);
    return version_;
}

void Bucket::setVersionAndModified(uint32_t version, bool modified) {
    Guard guard(lock_);
    version_ = version;
    modified_ = modified;
}

void Bucket::advanceVersion() {
    Guard guard(lock_);
    ++version_;
    modified_ = false;
}

bool Bucket::getModified() {
    Guard guard(lock_);
    return modified_;
}

dovel::AbsTime Bucket::getLastAccessTime() {
    Guard guard(lock_);
    return lastAccessTime_;
}

namespace {

// Binary search: the walks must stay sorted by handle, which startWalk() ensures by inserting at
// the place found here.
template <typename States>
auto firstNotBefore(States& states, int32_t handle) {
    return std::lower_bound(states.begin(), states.end(), handle,
                            [](const auto& state, int32_t h) { return state.handle < h; });
}

}  // namespace

// The pointer leads into the vector and is valid until the next insertion or removal. The caller
// holds lock_.
Bucket::IteratorState* Bucket::findIterator(int32_t handle) noexcept {
    if (iterators_ == nullptr) return nullptr;
    auto found = firstNotBefore(*iterators_, handle);
    return found != iterators_->end() && found->handle == handle ? &*found : nullptr;
}

int32_t Bucket::allocateIteratorHandle() {
    Guard guard(lock_);
    return allocateHandleLocked();
}

// Zero is passed over because getFirst() and nextPair() treat it as no handle, and a handle whose
// walk is still open is passed over in case the counter has wrapped. The unsigned sum avoids
// signed overflow: after 2147483647 comes -2147483648, and after -1 comes 0, which is skipped for
// 1. The number is not entered into iterators_ until a walk starts.
int32_t Bucket::allocateHandleLocked() {
    for (;;) {
        int32_t handle = static_cast<int32_t>(
            static_cast<uint32_t>(handleCounter_.fetch_add(1, std::memory_order_relaxed)) + 1u);
        if (handle != 0 && findIterator(handle) == nullptr) return handle;
    }
}

bool Bucket::freeIteratorHandle(int32_t& handle) {
    Guard guard(lock_);
    IteratorState* state = findIterator(handle);
    if (state == nullptr) return false;
    iterators_->erase(iterators_->begin() + (state - iterators_->data()));
    if (iterators_->empty()) iterators_.reset();
    return true;
}

// Enters or resets the walk of `handle` at `position`. Throws std::bad_alloc
// with the table unchanged.
void Bucket::startWalk(int32_t handle, uint32_t position) {
    if (IteratorState* state = findIterator(handle)) {
        *state = IteratorState{handle, position, false};
        return;
    }
    if (iterators_ == nullptr) iterators_.reset(new std::vector<IteratorState>);
    iterators_->insert(firstNotBefore(*iterators_, handle), IteratorState{handle, position, false});
}

bool Bucket::getFirst(WStr& key, ValuePtr& value, int32_t& handle, StatusChain& status) {
    if (handle == 0) return false;
    Guard guard(lock_);
    if (pairCount() == 0) return false;
    settlePairs();
    const BucketPair& first = pairs_->at(0);
    try {
        key.assign(first.key(), first.keyLength());
        value = new BucketValue(first.value(), status);
        startWalk(handle, 0);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
    return true;
}

bool Bucket::nextPair(uint32_t& found, int32_t handle, StatusChain& status, bool digestsOnly) {
    if (status.isFatal() || handle == 0) return false;
    IteratorState* state = findIterator(handle);
    if (state == nullptr) {
        status.setCode(kInvalidIteratorHandle);
        return false;
    }
    const uint32_t end = pairCount();
    if (state->invalidated) {
        state->position = end;
        status.setCode(kIterationInvalidated);
        return false;
    }
    if (state->position >= end) return false;
    settlePairs();
    do {
        ++state->position;
    } while (digestsOnly && state->position < end && !pairs_->at(state->position).isChildReference());
    if (state->position >= end) return false;
    found = state->position;
    return true;
}

bool Bucket::getNext(WStr& key, ValuePtr& value, int32_t& handle, StatusChain& status) {
    Guard guard(lock_);
    uint32_t found = 0;
    if (!nextPair(found, handle, status, false)) return false;
    const BucketPair& pair = pairs_->at(found);
    try {
        key.assign(pair.key(), pair.keyLength());
        value = new BucketValue(pair.value(), status);
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return false;
    }
    return true;
}

bool Bucket::getFirstDigest(Digest& digest, int32_t& handle) {
    if (handle == 0) return false;
    Guard guard(lock_);
    settlePairs();
    for (uint32_t i = 0; i < pairCount(); ++i) {
        const BucketPair& pair = pairs_->at(i);
        if (!pair.isChildReference()) continue;
        StatusChain ignored;
        digest = pair.value().getDigestValue(ignored);
        try {
            startWalk(handle, i);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    return false;
}

bool Bucket::getNextDigest(Digest& digest, int32_t& handle, StatusChain& status) {
    Guard guard(lock_);
    uint32_t found = 0;
    if (!nextPair(found, handle, status, true)) return false;
    StatusChain ignored;
    digest = pairs_->at(found).value().getDigestValue(ignored);
    return true;
}

bool Bucket::copyPairsFrom(IBucket& source, bool overwrite, StatusChain& status) {
    bool stored = false;
    if (Bucket* from = dynamic_cast<Bucket*>(&source)) {
        if (from == this) return false;
        // Pairs are never changed, so they are shared, not copied. Both locks
        // are taken in address order (see operator==).
        const bool mineFirst = std::less<const Bucket*>()(this, from);
        Guard first(mineFirst ? lock_ : from->lock_);
        Guard second(mineFirst ? from->lock_ : lock_);
        from->allocateHandleLocked();  // a walk of the source uses up one handle number
        // A change is recorded, and the open walks invalidated, before either
        // lock is left, even when a store runs out of memory half-way: a walk
        // must never step from a replaced pair.
        struct RecordChange {
            Bucket& bucket;
            bool& stored;
            ~RecordChange() {
                if (!stored) return;
                bucket.touch();
                bucket.invalidateIterators();
            }
        } record{*this, stored};
        if (pairs_ == from->pairs_) return false;  // the same table: every pair is already here
        // The walk below goes by positions.
        settlePairs();
        from->settlePairs();
        bool changes = false;
        if (pairCount() == 0 || (overwrite && becomesPairsOf(*from, changes))) {
            // The pair by pair copy below would end with the source's pairs
            // (into an empty bucket whatever the overwrite flag: the source's
            // values are all storable and its keys distinct): share its table.
            stored = pairCount() == 0 ? from->pairCount() != 0 : changes;
            if (stored) replacePairs(BucketPairTable::share(from->pairs_));
            return stored;
        }
        // Both tables are in key order: one pass over them finds every place
        // (in the run here: the pairs that go to wait beside it move none).
        uint32_t position = 0;
        for (uint32_t i = 0; i < from->pairCount(); ++i) {
            BucketPair& pair = *from->pairs_->pairAt(i);
            while (position < pairs_->runSize() && pairs_->at(position).compareKey(pair) < 0) ++position;
            StatusChain one;
            if (storeAt(position, pair, one, overwrite, true)) {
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

bool Bucket::copyBreaksTheLinksLocked(const Bucket& from, BucketPutMode mode) const {
    // Both locks in address order (see operator==).
    const bool mineFirst = std::less<const Bucket*>()(this, &from);
    Guard first(mineFirst ? lock_ : from.lock_);
    Guard second(mineFirst ? from.lock_ : lock_);
    settlePairs();
    from.settlePairs();
    const bool overwrite = mode != kMergeKeepExisting;
    return (overwrite && copyChangesALink(from)) || copyStoresUnderAChildsName(from, overwrite);
}

bool Bucket::copyStoresUnderAChildsName(const Bucket& from, bool overwrite) const {
    for (uint32_t i = 0; i < from.pairCount(); ++i) {
        const BucketPair& pair = from.pairs_->at(i);
        if (!reservesForALink(pair)) continue;
        const BucketPair* held = pairs_ != nullptr ? pairs_->find(pair.key(), pair.keyLength()) : nullptr;
        if (held == nullptr) return true;
        if (overwrite && held != &pair && !held->value().isEqual(pair.value())) return true;
    }
    return false;
}

bool Bucket::copyChangesALink(const Bucket& from) const {
    if (pairs_ == nullptr || pairs_->digestPairs() == 0 || from.pairs_ == nullptr) return false;
    const uint32_t theirCount = from.pairCount();
    uint32_t theirs = 0;
    for (uint32_t i = 0; i < pairCount() && theirs < theirCount; ++i) {
        const BucketPair& pair = pairs_->at(i);
        // Shared pairs meet at the same place, as in becomesPairsOf.
        if (from.pairs_->pairAt(theirs) == &pair) {
            ++theirs;
            continue;
        }
        if (!pair.isChildReference()) continue;
        while (theirs < theirCount && from.pairs_->at(theirs).compareKey(pair) < 0) ++theirs;
        if (theirs == theirCount) return false;
        const BucketPair& their = from.pairs_->at(theirs);
        if (their.compareKey(pair) == 0 && &their != &pair && !their.value().isEqual(pair.value()) && linksChild(pair))
            return true;
    }
    return false;
}

bool Bucket::becomesPairsOf(const Bucket& from, bool& changes) const {
    const uint32_t theirCount = from.pairCount();
    changes = theirCount > pairCount();
    uint32_t theirs = 0;
    for (uint32_t i = 0; i < pairCount(); ++i) {
        const BucketPair& pair = pairs_->at(i);
        // Tables that share most of their pairs meet them at the same place:
        // the very same pair needs no key comparison.
        if (theirs < theirCount && from.pairs_->pairAt(theirs) == &pair) {
            ++theirs;
            continue;
        }
        while (theirs < theirCount && from.pairs_->at(theirs).compareKey(pair) < 0) ++theirs;
        if (theirs == theirCount || from.pairs_->at(theirs).compareKey(pair) != 0) return false;
        // A store keeps an equal value as it is here, under this spelling of
        // its key: only the very same pair, or an unequal value, ends as the
        // source has it.
        const BucketPair& their = from.pairs_->at(theirs);
        if (&their != &pair) {
            // A pair that links a child refuses the change: the pair by pair
            // copy reports it.
            if (their.value().isEqual(pair.value()) || linksChild(pair)) return false;
            changes = true;
        }
        ++theirs;
    }
    return true;
}

bool Bucket::updateBucket(const BucketPtr& source, BucketPutMode mode, StatusChain& status) {
    if (status.isFatal() || source.isNull()) return false;
    const Bucket* bucket = dynamic_cast<const Bucket*>(source.get());
    if (bucket != nullptr ? !(bucket->fullNameRef() == fullNameRef()) : !(source->getFullName() == fullNameRef()))
        return false;
    bool overwrite = true;
    // Replacing pairs by none is a change too: without it a put that removes
    // a bucket's last pairs would report "nothing to change" and be dropped.
    bool emptied = false;
    // A change of a pair that links a child, or a value under a key named
    // like a child, is refused before anything changes.
    if ((mode == kReplaceAll || mode == kMergeOverwrite || mode == kMergeKeepExisting) && bucket != nullptr &&
        bucket != this && copyBreaksTheLinksLocked(*bucket, mode)) {
        status.setCode(kChildReferenceKey);
        return false;
    }
    switch (mode) {
        case kReplaceAll: {
            // The pairs that link children stay: they belong to the tree,
            // which only putBucket and deleteBucket of the children change.
            Guard guard(lock_);
            try {
                emptied = emptyUnlinkedLocked();
            } catch (const std::bad_alloc&) {
                status.setCode(kOutOfMemory);
                return false;
            }
            break;
        }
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
        Guard guard(lock_);
        invalidateIterators();
        version_ = version;
        lastAccessTime_ = dovel::CurrentSystemTime();
        return true;
    } catch (...) {
        setStatusFromCurrentException(status, kUnexpectedException);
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
    if (!(fullNameRef() == other.fullNameRef())) return false;
    if (this == &other) return true;
    // Both locks are taken in address order, so two threads comparing the
    // same two buckets in opposite directions cannot deadlock.
    const bool mineFirst = std::less<const Bucket*>()(this, &other);
    Guard first(mineFirst ? lock_ : other.lock_);
    Guard second(mineFirst ? other.lock_ : lock_);
    settlePairs();
    other.settlePairs();
    // Record sizes as serializationSize() reports them (capped to 32 bits).
    const auto capped = [](uint64_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size; };
    if (capped(recordSizeLocked()) != capped(other.recordSizeLocked())) return false;
    if (pairs_ == other.pairs_) return true;
    const uint32_t count = pairCount();
    if (count != other.pairCount()) return false;
    // Both tables are in the same key order and have as many pairs: the
    // same keys means pair by pair.
    for (uint32_t i = 0; i < count; ++i) {
        const BucketPair& mine = pairs_->at(i);
        const BucketPair& theirs = other.pairs_->at(i);
        if (&mine == &theirs) continue;
        if (mine.compareKey(theirs) != 0 || !theirs.value().isEqual(mine.value())) return false;
    }
    return true;
}

// Summed in 64 bits and capped at 0xFFFFFFFF. The file name counts once getFileName() has built
// it, so that call can raise the result.
uint32_t Bucket::getMemUsage() const {
    Guard guard(lock_);
    uint64_t usage = dovel::heapBlockFootprint(sizeof(Bucket)) + static_cast<uint64_t>(names_->footprint());
    if (fileName_ != nullptr) usage += dovel::heapBlockFootprint(sizeof(WStr)) + dovel::stringFootprint(*fileName_);
    if (pairs_ != nullptr) usage += pairs_->footprint();
    // The walks counted as entries, not the vector's spare room.
    if (iterators_ != nullptr)
        usage += dovel::heapBlockFootprint(sizeof(*iterators_)) +
                 dovel::heapBlockFootprint(iterators_->size() * sizeof(IteratorState));
    return usage > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(usage);
}

}  // namespace corvane
}  // namespace zemlo
