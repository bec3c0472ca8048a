// tFixedPoint128: a 128-bit two's-complement fixed-point number.
//
// The value is held as four 32-bit words: integer part high word, integer
// part low word, fraction high word, fraction low word. It equals the signed
// 64-bit integer part plus fraction / 2^64; the fraction is never negative,
// so the integer part of a negative value is its floor (-0.25 is integer part
// -1 and fraction 0.75). Only the signed 64.64 form is provided.
//
// A plain value type: copies are independent; distinct objects may be used
// from different threads, one object needs external synchronisation when it
// is written. All arithmetic is done on unsigned 64-bit pieces, so it wraps
// modulo 2^128 and never has undefined behaviour, on 32- and 64-bit targets.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zemlo {
namespace dovel {

template <int FractionBits, bool Signed>
class tFixedPoint128 {
    static_assert(FractionBits == 64 && Signed, "only the signed 64.64 form is provided");

public:
    // Zero.
    constexpr tFixedPoint128() noexcept : words_{0, 0, 0, 0} {}

    // Stores the four words as given.
    constexpr tFixedPoint128(uint32_t intHigh, uint32_t intLow, uint32_t fracHigh, uint32_t fracLow) noexcept
        : words_{intHigh, intLow, fracHigh, fracLow} {}

    // integer + fraction / 2^64.
    static constexpr tFixedPoint128 fromParts(int64_t integer, uint64_t fraction) noexcept {
        return fromBits(static_cast<uint64_t>(integer), fraction);
    }

    // The nearest value at or below `value` (the fraction is truncated to 64
    // bits). Values outside the 64-bit integer range are limited to the
    // largest or smallest number; NaN gives zero.
    static tFixedPoint128 fromDouble(double value) noexcept {
        if (std::isnan(value)) return tFixedPoint128();
        const double two63 = 9223372036854775808.0;
        const double floorValue = std::floor(value);
        if (floorValue >= two63) return fromParts(std::numeric_limits<int64_t>::max(), ~uint64_t(0));
        if (floorValue < -two63) return fromParts(std::numeric_limits<int64_t>::min(), 0);
        // floorValue is an integer in [-2^63, 2^63): exact in int64_t.
        const int64_t integer = static_cast<int64_t>(floorValue);
        // value - floorValue is exact and lies in [0, 1); scaling by 2^64 is exact.
        const double scaled = std::ldexp(value - floorValue, 64);
        const uint64_t fraction = scaled >= 18446744073709551616.0 ? ~uint64_t(0) : static_cast<uint64_t>(scaled);
        return fromParts(integer, fraction);
    }

    constexpr uint32_t intHighWord() const noexcept { return words_[0]; }
    constexpr uint32_t intLowWord() const noexcept { return words_[1]; }
    constexpr uint32_t fracHighWord() const noexcept { return words_[2]; }
    constexpr uint32_t fracLowWord() const noexcept { return words_[3]; }

    // The floor of the value.
    constexpr int64_t integerPart() const noexcept { return toSigned(integerBits()); }
    // The fraction in units of 2^-64, always in [0, 2^64).
    constexpr uint64_t fractionPart() const noexcept { return (static_cast<uint64_t>(words_[2]) << 32) | words_[3]; }

    // Addition and subtraction modulo 2^128; the carry or borrow of the
    // fraction goes into the integer part.
    tFixedPoint128& operator+=(const tFixedPoint128& other) noexcept {
        const uint64_t fraction = fractionPart() + other.fractionPart();
        const uint64_t carry = fraction < fractionPart() ? 1 : 0;
        *this = fromBits(integerBits() + other.integerBits() + carry, fraction);
        return *this;
    }
    tFixedPoint128& operator-=(const tFixedPoint128& other) noexcept {
        const uint64_t fraction = fractionPart() - other.fractionPart();
        const uint64_t borrow = other.fractionPart() > fractionPart() ? 1 : 0;
        *this = fromBits(integerBits() - other.integerBits() - borrow, fraction);
        return *this;
    }
    friend tFixedPoint128 operator+(tFixedPoint128 a, const tFixedPoint128& b) noexcept { return a += b; }
    friend tFixedPoint128 operator-(tFixedPoint128 a, const tFixedPoint128& b) noexcept { return a -= b; }

    friend constexpr bool operator==(const tFixedPoint128& a, const tFixedPoint128& b) noexcept {
        return a.integerBits() == b.integerBits() && a.fractionPart() == b.fractionPart();
    }
    friend constexpr bool operator!=(const tFixedPoint128& a, const tFixedPoint128& b) noexcept { return !(a == b); }
    friend constexpr bool operator<(const tFixedPoint128& a, const tFixedPoint128& b) noexcept {
        return a.integerPart() != b.integerPart() ? a.integerPart() < b.integerPart()
                                                  : a.fractionPart() < b.fractionPart();
    }
    friend constexpr bool operator>(const tFixedPoint128& a, const tFixedPoint128& b) noexcept { return b < a; }
    friend constexpr bool operator<=(const tFixedPoint128& a, const tFixedPoint128& b) noexcept { return !(b < a); }
    friend constexpr bool operator>=(const tFixedPoint128& a, const tFixedPoint128& b) noexcept { return !(a < b); }

private:
    static constexpr tFixedPoint128 fromBits(uint64_t integer, uint64_t fraction) noexcept {
        return tFixedPoint128(static_cast<uint32_t>(integer >> 32), static_cast<uint32_t>(integer),
                              static_cast<uint32_t>(fraction >> 32), static_cast<uint32_t>(fraction));
    }
    constexpr uint64_t integerBits() const noexcept { return (static_cast<uint64_t>(words_[0]) << 32) | words_[1]; }
    // Two's-complement reinterpretation without relying on the
    // implementation-defined unsigned-to-signed conversion.
    static constexpr int64_t toSigned(uint64_t bits) noexcept {
        return bits <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(bits)
                                                                                  : -static_cast<int64_t>(~bits) - 1;
    }

    uint32_t words_[4];
};

}  // namespace dovel
}  // namespace zemlo
