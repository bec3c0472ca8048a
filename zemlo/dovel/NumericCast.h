// numericCast<To>(value): converts between integer types, throwing
// OutOfRange when `value` is not representable in `To` (instead of
// truncating or changing sign). Stateless.
#pragma once

#include <limits>
#include <type_traits>

#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace dovel {

template <typename To, typename From>
To numericCast(From value) {
    static_assert(std::is_integral<To>::value && std::is_integral<From>::value, "integer types only");
    using Lim = std::numeric_limits<To>;
    bool fits;
    if constexpr (std::is_signed<From>::value == std::is_signed<To>::value) {
        fits = value >= Lim::min() && value <= Lim::max();
    } else if constexpr (std::is_signed<From>::value) {
        fits = value >= 0 && static_cast<std::make_unsigned_t<From>>(value) <= Lim::max();
    } else {
        fits = value <= static_cast<std::make_unsigned_t<To>>(Lim::max());
    }
    if (!fits) throw exception::OutOfRange();
    return static_cast<To>(value);
}

}  // namespace dovel
}  // namespace zemlo
