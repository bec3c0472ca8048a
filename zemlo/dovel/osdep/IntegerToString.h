// IntegerToString<T>(value, base): the digits of an integer as text.
//
// Digits come most significant first from "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
// with no prefix and no padding; zero is "0". A negative signed value is
// written as "-" and its magnitude in base 10, and as the two's-complement
// value of the unsigned type of the same width in any other base. The result
// is a wide string unless another string type is named. Stateless.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// Throws UnableToConvert when `base` is outside 2 to 36.
template <typename T, typename String = WStr>
String IntegerToString(T value, uint32_t base = 10) {
    static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value, "integer types only");
    using Unsigned = std::make_unsigned_t<T>;
    using Unit = typename String::value_type;
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (base < 2 || base > 36) throw exception::UnableToConvert();

    Unsigned magnitude = static_cast<Unsigned>(value);
    bool negative = false;
    if constexpr (std::is_signed<T>::value) {
        if (base == 10 && value < 0) {
            negative = true;
            magnitude = static_cast<Unsigned>(Unsigned(0) - magnitude);
        }
    }
    // Least significant first, from the back: one unit per bit is enough for
    // base 2, plus the sign.
    Unit buffer[sizeof(T) * 8 + 1];
    Unit* const last = buffer + sizeof(buffer) / sizeof(buffer[0]);
    Unit* p = last;
    do {
        *--p = static_cast<Unit>(kDigits[magnitude % base]);
        magnitude = static_cast<Unsigned>(magnitude / base);
    } while (magnitude != 0);
    if (negative) *--p = static_cast<Unit>('-');
    return String(p, static_cast<uint32_t>(last - p));
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
