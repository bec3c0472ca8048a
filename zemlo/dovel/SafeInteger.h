// SafeInteger<T>: an unsigned or signed integer whose arithmetic is checked.
//
// Lengths, counts and buffer sizes are computed with it wherever a result
// beyond the type's range would wrap: an addition, subtraction or
// multiplication whose exact result does not fit T throws OutOfRange instead.
// A plain value type; no shared state.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace dovel {

template <typename T>
class SafeInteger {
    static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value, "integer types only");

public:
    constexpr SafeInteger() noexcept = default;
    constexpr SafeInteger(T value) noexcept : value_(value) {}

    constexpr T get() const noexcept { return value_; }
    constexpr operator T() const noexcept { return value_; }

    // Each throws OutOfRange when the exact result does not fit T.
    SafeInteger& operator+=(T other) {
        if (__builtin_add_overflow(value_, other, &value_)) throw exception::OutOfRange();
        return *this;
    }
    SafeInteger& operator-=(T other) {
        if (__builtin_sub_overflow(value_, other, &value_)) throw exception::OutOfRange();
        return *this;
    }
    SafeInteger& operator*=(T other) {
        if (__builtin_mul_overflow(value_, other, &value_)) throw exception::OutOfRange();
        return *this;
    }

    friend SafeInteger operator+(SafeInteger a, T b) { return a += b; }
    friend SafeInteger operator-(SafeInteger a, T b) { return a -= b; }
    friend SafeInteger operator*(SafeInteger a, T b) { return a *= b; }

private:
    T value_ = 0;
};

}  // namespace dovel
}  // namespace zemlo
