// The factories of BucketManager: values, digests and bucket collections.
//
// Each factory hands out a new object that belongs to the caller; the manager
// keeps nothing. A failed allocation gives a null pointer and leaves the
// status as it was; the values' own setters report their failures (such as
// kOutOfMemory for an array) in the caller's status.
#include <new>
#include <utility>

#include "BucketCase.h"
#include "BucketManager.h"
#include "BucketValue.h"
#include "Digest.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::WStr;

namespace {

using ValuePtr = IBucketManager::ValuePtr;

// A new BucketValue built from `args` and `status`; null when `status`
// already failed or memory ran out.
template <typename... Args>
ValuePtr makeValue(StatusChain& status, Args&&... args) {
    // A status that is already fatal stops the call before any BucketValue constructor runs, so
    // the arguments are not read and the earlier error stays as the caller left it.
    if (status.isFatal()) return ValuePtr();
    try {
        // The nothrow form covers only the storage of the BucketValue itself: if that fails, the
        // constructor is skipped and the pointer is null. `status` goes last, so each constructor
        // reached from here must take it as its final parameter. The pointer is returned whatever
        // the constructor put in `status`, so a non-null result alone does not prove success;
        // callers have to test both.
        return ValuePtr(new (std::nothrow) BucketValue(std::forward<Args>(args)..., status));
    } catch (const std::bad_alloc&) {
        // Reached when the constructor itself runs out of memory, for instance while copying text;
        // the language has then already released the object's storage. Other exceptions pass
        // through to the caller.
        return ValuePtr();
    }
}

}  // namespace

// Unlike the value factories, this one asks usable() first, so the state of the manager can refuse
// the call too. BucketCase gets no status, so its own construction reports nothing there;
// writeRegistryDump therefore tests the returned pointer before using it.
IBucketManager::CasePtr BucketManager::createCase(StatusChain& status) {
    if (!usable(status)) return CasePtr();
    try {
        return CasePtr(new (std::nothrow) BucketCase());
    } catch (const std::bad_alloc&) {
        return CasePtr();
    }
}

IBucketManager::DigestPtr BucketManager::createDigest(const WStr& name, StatusChain& status) {
    if (!usable(status)) return DigestPtr();
    return DigestPtr(new (std::nothrow) Digest(name));
}

// Does not go through makeValue, which would append `status` to the constructor's arguments, while
// the empty value is built by the constructor without parameters.
ValuePtr BucketManager::createBucketValue(StatusChain& status) {
    if (status.isFatal()) return ValuePtr();
    return ValuePtr(new (std::nothrow) BucketValue());
}

ValuePtr BucketManager::createBucketValue(const Digest& value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(const AStr& value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(const WStr& value, StatusChain& status) { return makeValue(status, value); }

// The extra bool keeps this overload apart from the uint8_t array one: (p, 3, false, status) comes
// here, (p, 3, status) goes there. It is passed on, so the two also reach different BucketValue
// constructors.
ValuePtr BucketManager::createBucketValue(const uint8_t* data, uint32_t size, bool ignored, StatusChain& status) {
    return makeValue(status, data, size, ignored);
}

// makeValue deduces the exact type of its argument, so an int8_t reaches BucketValue as int8_t and
// is not widened to int. Text has to arrive as AStr or WStr: a bare string literal would convert
// to bool ahead of any class type.
ValuePtr BucketManager::createBucketValue(bool value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(int8_t value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(uint8_t value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(int16_t value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(uint16_t value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(int32_t value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(uint32_t value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(int64_t value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(uint64_t value, StatusChain& status) { return makeValue(status, value); }
// The literal 1.5f selects this overload, while 1.5 is a double and selects the next one.
ValuePtr BucketManager::createBucketValue(float value, StatusChain& status) { return makeValue(status, value); }
ValuePtr BucketManager::createBucketValue(double value, StatusChain& status) { return makeValue(status, value); }

// The array overloads test neither pointer nor count; both go to the constructor as given.
ValuePtr BucketManager::createBucketValue(const AStr* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const WStr* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const bool* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const int8_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const uint8_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const int16_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const uint16_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const int32_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const uint32_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const int64_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const uint64_t* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const float* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}
ValuePtr BucketManager::createBucketValue(const double* values, uint32_t count, StatusChain& status) {
    return makeValue(status, values, count);
}

// A null `source` is not caught here but handed on to the constructor.
ValuePtr BucketManager::createBucketValue(const ValuePtr& source, StatusChain& status) {
    return makeValue(status, source);
}

}  // namespace corvane
}  // namespace zemlo
