// SmartPtr: the owning handle of every registry object.
//
// Holds one raw pointer (null when empty) and one reference to it: taking a
// pointer calls addRef(), letting it go calls release(). Assignment takes the
// new reference before it drops the old one, so self-assignment is safe.
// One SmartPtr object must not be written by one thread while another reads
// it; distinct SmartPtrs to the same object may be used from any thread.
#pragma once

#include <cstddef>
#include <utility>

namespace zemlo {
namespace dovel {

template <typename T>
struct PointerSPStoragePolicy {
    using StoredType = T*;
};

template <typename T>
struct AddRefCopyPolicy {
    static void copy(T* p) {
        if (p != nullptr) p->addRef();
    }
};

template <typename T>
struct RefCountedReleasePolicy {
    static void release(T* p) {
        if (p != nullptr) p->release();
    }
};

template <typename T, typename CopyPolicy = AddRefCopyPolicy<T>, typename ReleasePolicy = RefCountedReleasePolicy<T>,
          typename StoragePolicy = PointerSPStoragePolicy<T>>
class SmartPtr {
public:
    SmartPtr() noexcept = default;
    SmartPtr(std::nullptr_t) noexcept {}
    SmartPtr(T* p) : p_(p) { CopyPolicy::copy(p_); }
    SmartPtr(const SmartPtr& other) : p_(other.p_) { CopyPolicy::copy(p_); }
    SmartPtr(SmartPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    SmartPtr(const SmartPtr<U>& other) : p_(other.get()) {
        CopyPolicy::copy(p_);
    }
    ~SmartPtr() { ReleasePolicy::release(p_); }

    SmartPtr& operator=(const SmartPtr& other) { return assign(other.p_); }
    SmartPtr& operator=(T* p) { return assign(p); }
    SmartPtr& operator=(SmartPtr&& other) noexcept {
        if (this != &other) {
            T* old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            ReleasePolicy::release(old);
        }
        return *this;
    }

    void reset() { assign(nullptr); }

    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool isNull() const noexcept { return p_ == nullptr; }

    friend bool operator==(const SmartPtr& a, const SmartPtr& b) { return a.p_ == b.p_; }
    friend bool operator!=(const SmartPtr& a, const SmartPtr& b) { return a.p_ != b.p_; }

private:
    SmartPtr& assign(T* p) {
        CopyPolicy::copy(p);
        T* old = p_;
        p_ = p;
        ReleasePolicy::release(old);
        return *this;
    }

    typename StoragePolicy::StoredType p_ = nullptr;
};

}  // namespace dovel
}  // namespace zemlo
