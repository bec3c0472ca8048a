// StringToInteger<T>(text, base): the integer at the start of a text.
//
// Leading " \t\r\n" are skipped, then a "-" (negative flag) and a "+"; with
// base 16 a "0x" or "0X" prefix is skipped when more than two units remain.
// Digits (0-9, then A-Z or a-z as 10 to 35) are taken while their value is
// below the base; the first other unit ends the number and the rest is
// ignored. An empty number gives 0. In base 10 a negative number is negated,
// and a signed T must come out with the sign of the flag (zero either way);
// in any other base the sign is ignored. Stateless.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// Parses `count` units at `text`. Throws UnableToConvert for a base outside
// 2 to 36, for a value beyond the unsigned type of T, and in base 10 for a
// magnitude that does not fit a signed T.
template <typename T, typename Unit>
T StringToInteger(const Unit* text, uint32_t count, uint32_t base = 10) {
    static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value, "integer types only");
    using Unsigned = std::make_unsigned_t<T>;
    if (base < 2 || base > 36) throw exception::UnableToConvert();

    auto value = [text](uint32_t i) { return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i])); };
    uint32_t i = 0;
    while (i < count && (value(i) == ' ' || value(i) == '\t' || value(i) == '\r' || value(i) == '\n')) ++i;
    bool negative = false;
    if (i < count && value(i) == '-') {
        negative = true;
        ++i;
    }
    if (i < count && value(i) == '+') ++i;
    if (base == 16 && count - i > 2 && value(i) == '0' && (value(i + 1) == 'x' || value(i + 1) == 'X')) i += 2;

    Unsigned result = 0;
    for (; i < count; ++i) {
        const uint32_t u = value(i);
        uint32_t digit;
        if (u - '0' < 10u)
            digit = u - '0';
        else if (u - 'A' < 26u)
            digit = u - 'A' + 10;
        else if (u - 'a' < 26u)
            digit = u - 'a' + 10;
        else
            break;
        if (digit >= base) break;
        if (__builtin_mul_overflow(result, static_cast<Unsigned>(base), &result) ||
            __builtin_add_overflow(result, static_cast<Unsigned>(digit), &result))
            throw exception::UnableToConvert();
    }
    if (base != 10) return static_cast<T>(result);
    if (negative) result = static_cast<Unsigned>(Unsigned(0) - result);
    const T signedResult = static_cast<T>(result);
    if constexpr (std::is_signed<T>::value) {
        if (signedResult != 0 && (signedResult < 0) != negative) throw exception::UnableToConvert();
    }
    return signedResult;
}

// The same for a whole string, wide or narrow.
template <typename T, typename Char, typename Other, typename Wide>
T StringToInteger(const StringBase<Char, Other, Wide>& text, uint32_t base = 10) {
    return StringToInteger<T>(text.c_str(), text.length(), base);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
