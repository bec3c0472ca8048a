/*
 * Encoding takes two passes: WideToUtf8Length adds up bytesFor for each element, then
 * WideToUtf8Unchecked writes the bytes through encodeUnit. The two must agree on the size of every
 * element, because the writing pass has no bounds check of its own. The checked overload compares
 * the length with the buffer size before it writes.
 */
#include "zemlo/dovel/WideToUtf8.h"

#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace dovel {

namespace {

inline uint32_t bytesFor(uint32_t unit) {
    if (unit < 0x80u) return 1;
    if (unit < 0x800u) return 2;
    // Above 0x10FFFF the element is written as 0xFFFD, which also takes three bytes.
    if (unit <= 0xFFFFu || unit > 0x10FFFFu) return 3;
    return 6;  // surrogate pair
}

// Takes values up to 0xFFFF: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
inline uint8_t* encodeUnit(uint32_t u, uint8_t* out) {
    if (u < 0x80u) {
        *out++ = static_cast<uint8_t>(u);
    } else if (u < 0x800u) {
        *out++ = static_cast<uint8_t>(0xC0u | (u >> 6));
        *out++ = static_cast<uint8_t>(0x80u | (u & 0x3Fu));
    } else {
        *out++ = static_cast<uint8_t>(0xE0u | (u >> 12));
        *out++ = static_cast<uint8_t>(0x80u | ((u >> 6) & 0x3Fu));
        *out++ = static_cast<uint8_t>(0x80u | (u & 0x3Fu));
    }
    return out;
}

}  // namespace

uint32_t WideToUtf8Length(const wchar_t* source, uint32_t count) {
    // Summed in 64 bits, as up to six bytes per element can exceed 32 bits.
    uint64_t n = 0;
    for (uint32_t i = 0; i < count; ++i) n += bytesFor(static_cast<uint32_t>(source[i]));
    if (n > 0xFFFFFFFFu) throw exception::OutOfRange();
    return static_cast<uint32_t>(n);
}

uint32_t WideToUtf8(const wchar_t* source, uint32_t count, uint8_t* destination, uint32_t size) {
    if (WideToUtf8Length(source, count) > size) throw exception::BufferOverflow();
    return WideToUtf8Unchecked(source, count, destination);
}

uint32_t WideToUtf8Unchecked(const wchar_t* source, uint32_t count, uint8_t* destination) noexcept {
    // An ASCII run, the common case for names and keys, is its own UTF-8.
    uint32_t i = 0;
    while (i < count && static_cast<uint32_t>(source[i]) < 0x80u) {
        destination[i] = static_cast<uint8_t>(source[i]);
        ++i;
    }
    uint8_t* out = destination + i;
    for (; i < count; ++i) {
        const uint32_t u = static_cast<uint32_t>(source[i]);
        if (u <= 0xFFFFu) {
            out = encodeUnit(u, out);
        } else if (u <= 0x10FFFFu) {
            // For 0x1F600 the offset is 0xF600, giving the units 0xD83D and 0xDE00, three bytes
            // each.
            out = encodeUnit(0xD800u + ((u - 0x10000u) >> 10), out);
            out = encodeUnit(0xDC00u + ((u - 0x10000u) & 0x3FFu), out);
        } else {
            out = encodeUnit(0xFFFDu, out);
        }
    }
    return static_cast<uint32_t>(out - destination);
}

AStr WideToUtf8(const WStr& text) {
    AStr result;
    result.resize(WideToUtf8Length(text.c_str(), text.length()));
    WideToUtf8(text.c_str(), text.length(), reinterpret_cast<uint8_t*>(result.data()), result.length());
    return result;
}

}  // namespace dovel
}  // namespace zemlo
