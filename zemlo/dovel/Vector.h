// Vector<T>: the foundation's growable array.
//
// Elements stay in insertion order and are reached by index. Storage comes
// from the library allocator; appending to a full vector of n elements moves
// them into new storage for 2n + 1. A size or byte count beyond 32 bits
// throws OutOfRange. Not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace dovel {

// Owns one block of storage tracked by three pointers: live elements fill [first_, last_), and
// [last_, end_) is raw memory holding no objects. All three are null while there is no storage.
// Elements are added through emplace_back, which calls grow when the block is full; grow moves
// everything, so pointers, references and iterators into the vector do not survive it. Indexing,
// back, pop_back and erase check nothing and rely on the caller for a valid position.
template <typename T>
class Vector {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    Vector() noexcept = default;
    Vector(std::initializer_list<T> items) {
        reserve(static_cast<uint32_t>(checkedCount(items.size())));
        for (const T& item : items) push_back(item);
    }
    Vector(const Vector& other) {
        reserve(other.size());
        for (const T& item : other) push_back(item);
    }
    Vector(Vector&& other) noexcept : first_(other.first_), last_(other.last_), end_(other.end_) {
        other.first_ = other.last_ = other.end_ = nullptr;
    }
    ~Vector() { destroy(); }

    Vector& operator=(const Vector& other) {
        // The copy is completed before the swap, so if copying an element throws, this vector
        // keeps its old contents. The old elements are destroyed along with `copy`.
        if (this != &other) {
            Vector copy(other);
            swap(copy);
        }
        return *this;
    }
    Vector& operator=(Vector&& other) noexcept {
        if (this != &other) {
            destroy();
            first_ = other.first_;
            last_ = other.last_;
            end_ = other.end_;
            other.first_ = other.last_ = other.end_ = nullptr;
        }
        return *this;
    }

    void swap(Vector& other) noexcept {
        std::swap(first_, other.first_);
        std::swap(last_, other.last_);
        std::swap(end_, other.end_);
    }

    uint32_t size() const noexcept { return static_cast<uint32_t>(last_ - first_); }
    uint32_t capacity() const noexcept { return static_cast<uint32_t>(end_ - first_); }
    bool empty() const noexcept { return first_ == last_; }

    T& operator[](uint32_t i) { return first_[i]; }
    const T& operator[](uint32_t i) const { return first_[i]; }
    T& back() { return last_[-1]; }
    const T& back() const { return last_[-1]; }

    T* begin() noexcept { return first_; }
    T* end() noexcept { return last_; }
    const T* begin() const noexcept { return first_; }
    const T* end() const noexcept { return last_; }

    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (last_ == end_) {
            // Build the new element first: `args` may refer into this vector.
            T item(std::forward<Args>(args)...);
            grow(2 * static_cast<uint64_t>(size()) + 1);
            new (last_) T(std::move(item));
        } else {
            new (last_) T(std::forward<Args>(args)...);
        }
        return *last_++;
    }

    void pop_back() {
        --last_;
        last_->~T();
    }

    // Removes the element at `i`, keeping the order of the others.
    void erase(uint32_t i) {
        // Each later element is move-assigned one place down, then the leftover last slot is
        // destroyed. Erasing index 1 of 4 moves 2 to 1 and 3 to 2, then pops slot 3.
        for (T* p = first_ + i; p + 1 < last_; ++p) *p = std::move(p[1]);
        pop_back();
    }

    // Destroys from the back and keeps the storage, so capacity is unchanged.
    void clear() noexcept {
        while (last_ != first_) (--last_)->~T();
    }

    void reserve(uint32_t count) {
        // Grows to exactly `count`, and never shrinks.
        if (count > capacity()) grow(count);
    }

private:
    static uint64_t checkedCount(uint64_t count) {
        // The first test keeps `count` within 32 bits before it is multiplied. With 8-byte
        // elements the largest accepted count is 0x1FFFFFFF, since 0x20000000 * 8 no longer fits
        // 32 bits.
        if (count > 0xFFFFFFFFull || count * sizeof(T) > 0xFFFFFFFFull) throw exception::OutOfRange();
        return count;
    }

    void grow(uint64_t count) {
        // Runs before anything is changed, so an OutOfRange leaves the vector as it was. Starting
        // from empty, emplace_back asks for 1, 3, 7, then 15 elements.
        checkedCount(count);
        T* storage = static_cast<T*>(dllAllocArray(count, sizeof(T)));
        T* out = storage;
        for (T* p = first_; p != last_; ++p, ++out) {
            new (out) T(std::move(*p));
            p->~T();
        }
        dllFree(first_);
        first_ = storage;
        last_ = out;
        end_ = storage + count;
    }

    void destroy() noexcept {
        clear();
        dllFree(first_);
        first_ = last_ = end_ = nullptr;
    }

    T* first_ = nullptr;
    T* last_ = nullptr;
    T* end_ = nullptr;
};

}  // namespace dovel
}  // namespace zemlo
