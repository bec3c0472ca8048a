// Intrusive reference counting.
//
// Every registry interface derives from RefCountedInterface<I>, so addRef()
// and release() are its first two operations. Concrete classes derive from
// RefCountedImplementation<I, Policy>; the policy holds the count:
//   RefCountedThreadSafePolicy       lock-free atomic count, any thread;
//   RefCountedThreadUnsafePolicy     plain count, one thread at a time;
//   RefCountedCriticalSectionPolicy  plain count serialised by a section that
//                                    the using class supplies and that outlives
//                                    every instance (RefCountedImplementationEx).
// A new object has count 0; the first SmartPtr that takes it makes it 1. The
// release() that brings the count to 0 destroys the object in the calling
// thread and returns 0: the caller must not touch it afterwards.
#pragma once

#include <cstdint>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/osdep/AtomicInt.h"
#include "zemlo/dovel/osdep/CriticalSection.h"

namespace zemlo {
namespace dovel {

class IRefCounted {
public:
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;

protected:
    ~IRefCounted() = default;
};

template <typename T>
class RefCountedInterface : public IRefCounted {
protected:
    ~RefCountedInterface() = default;
};

class RefCountedThreadSafePolicy : public DLLAlloced {
public:
    virtual ~RefCountedThreadSafePolicy() = default;

protected:
    osdep::AtomicInt refCount_{0};
};

class RefCountedThreadUnsafePolicy : public DLLAlloced {
public:
    virtual ~RefCountedThreadUnsafePolicy() = default;

protected:
    int32_t refCount_ = 0;
};

class RefCountedCriticalSectionPolicy : public RefCountedThreadUnsafePolicy {
public:
    // Requires: `section` outlives the object.
    explicit RefCountedCriticalSectionPolicy(osdep::CriticalSection* section) : section_(section) {}

protected:
    osdep::CriticalSection* section_;
};

namespace detail {
template <typename Policy>
struct RefCountOps;

template <>
struct RefCountOps<RefCountedThreadSafePolicy> {
    static int32_t increment(osdep::AtomicInt& count) { return count.increment(); }
    static int32_t decrement(osdep::AtomicInt& count) { return count.decrement(); }
};

template <>
struct RefCountOps<RefCountedThreadUnsafePolicy> {
    static int32_t increment(int32_t& count) { return ++count; }
    static int32_t decrement(int32_t& count) { return --count; }
};
}  // namespace detail

// Implements the count of interface T with a thread-safe or thread-unsafe policy.
template <typename T, typename Policy = RefCountedThreadSafePolicy>
class RefCountedImplementation : public T, public Policy {
public:
    using Policy::Policy;
    RefCountedImplementation() = default;
    ~RefCountedImplementation() override = default;

    int32_t addRef() override { return detail::RefCountOps<Policy>::increment(this->refCount_); }

    int32_t release() override {
        int32_t count = detail::RefCountOps<Policy>::decrement(this->refCount_);
        if (count == 0) delete this;
        return count;
    }

    // Copies never share or copy the count.
    RefCountedImplementation(const RefCountedImplementation& other) : T(other), Policy() {}
    RefCountedImplementation& operator=(const RefCountedImplementation& other) {
        T::operator=(other);
        return *this;
    }
};

// Implements the count of interface T under the policy's critical section.
template <typename T, typename Policy = RefCountedCriticalSectionPolicy>
class RefCountedImplementationEx : public T, public Policy {
public:
    explicit RefCountedImplementationEx(osdep::CriticalSection* section) : Policy(section) {}
    ~RefCountedImplementationEx() override = default;
    RefCountedImplementationEx(const RefCountedImplementationEx&) = delete;
    RefCountedImplementationEx& operator=(const RefCountedImplementationEx&) = delete;

    int32_t addRef() override {
        osdep::CriticalSection::Guard guard(*this->section_);
        return ++this->refCount_;
    }

    int32_t release() override {
        // The section is read before the object may go; it outlives the object.
        osdep::CriticalSection* section = this->section_;
        section->enter();
        int32_t count = --this->refCount_;
        if (count == 0) delete this;
        section->leave();
        return count;
    }
};

}  // namespace dovel
}  // namespace zemlo
