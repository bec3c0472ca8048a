// Fixed-width serialisation primitives.
//
// Every fixed-width number of the registry's value, bucket and collection
// records is written with serialize() and read with deserialize():
// little-endian, no alignment, no padding. The bytes are assembled with
// shifts, so the result does not depend on the host's byte order.
//
// `cursor` advances past the bytes written or read; `end` points one past the
// last usable byte. On failure the cursor is left unchanged:
//   serialize   throws BufferOverflow       when fewer than N bytes are left,
//   deserialize throws DeserializationError when fewer than N bytes are left.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace dovel {

namespace detail {

template <typename T>
struct SerialTraits {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                  "serialisable values are 1, 2, 4 or 8 bytes wide");
    using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                 std::conditional_t<sizeof(T) == 2, uint16_t,
                 std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
};

template <typename T>
typename SerialTraits<T>::Bits toBits(const T& value) {
    typename SerialTraits<T>::Bits bits;
    std::memcpy(&bits, &value, sizeof(T));
    return bits;
}

template <typename T>
T fromBits(typename SerialTraits<T>::Bits bits) {
    if constexpr (std::is_same<T, bool>::value) return bits != 0;
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
}

}  // namespace detail

// Writes `value` least significant byte first. T is an arithmetic type (bool,
// integers, float, double) or an enum of 1, 2, 4 or 8 bytes.
template <typename T>
void serialize(const T& value, uint8_t*& cursor, const uint8_t* end) {
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "arithmetic or enum");
    if (cursor > end || static_cast<std::size_t>(end - cursor) < sizeof(T)) throw exception::BufferOverflow();
    auto bits = detail::toBits(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) cursor[i] = static_cast<uint8_t>(bits >> (8 * i));
    cursor += sizeof(T);
}

// Reads a value stored least significant byte first.
template <typename T>
void deserialize(T& value, const uint8_t*& cursor, const uint8_t* end) {
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "arithmetic or enum");
    if (cursor > end || static_cast<std::size_t>(end - cursor) < sizeof(T)) throw exception::DeserializationError();
    typename detail::SerialTraits<T>::Bits bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<typename detail::SerialTraits<T>::Bits>(cursor[i]) << (8 * i);
    value = detail::fromBits<T>(bits);
    cursor += sizeof(T);
}

}  // namespace dovel
}  // namespace zemlo
