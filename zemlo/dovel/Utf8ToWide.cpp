/*
 * Decoding happens one character at a time in decodeOne, which both checks the bytes and returns
 * where the next character starts. Utf8ToWideLength runs it only to count units, while the buffer
 * overload of Utf8ToWide stores them. The string overload does both, so it decodes its input twice
 * to size the result exactly.
 */
#include "zemlo/dovel/Utf8ToWide.h"

#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace dovel {

namespace {

inline bool isContinuation(uint8_t b) { return (b & 0xC0u) == 0x80u; }

// Decodes the character at `p` (before `end`) into `unit`; returns the byte
// after it.
inline const uint8_t* decodeOne(const uint8_t* p, const uint8_t* end, uint32_t& unit) {
    const uint8_t b0 = p[0];
    if (b0 < 0x80u) {
        unit = b0;
        return p + 1;
    }
    // 0xC0 and 0xC1 are left out because they could only spell values below 0x80. The bytes C3 A9
    // give (3 << 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2u && b0 <= 0xDFu) {
        if (end - p < 2 || !isContinuation(p[1])) throw exception::InvalidSequence();
        unit = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        return p + 2;
    }
    if (b0 >= 0xE0u && b0 <= 0xEFu) {
        // The length test comes first so that p[1] and p[2] are read only when they lie before
        // `end`.
        if (end - p < 3 || !isContinuation(p[1]) || !isContinuation(p[2]) || (b0 == 0xE0u && p[1] < 0xA0u))
            throw exception::InvalidSequence();
        unit = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return p + 3;
    }
    throw exception::InvalidSequence();
}

}  // namespace

uint32_t Utf8ToWideLength(const uint8_t* source, uint32_t count) {
    const uint8_t* const end = source + count;
    uint32_t n = 0;
    uint32_t unit;
    for (const uint8_t* p = source; p != end; ++n) p = decodeOne(p, end, unit);
    return n;
}

uint32_t Utf8ToWide(const uint8_t* source, uint32_t count, wchar_t* destination, wchar_t* destinationEnd) {
    if (destination == nullptr || destinationEnd == nullptr || destinationEnd < destination)
        throw exception::InvalidArgument();
    const uint8_t* const end = source + count;
    wchar_t* out = destination;
    uint32_t unit;
    for (const uint8_t* p = source; p != end;) {
        // Checked only while input remains, so a destination of exactly the right size succeeds.
        if (out == destinationEnd) throw exception::BufferOverflow();
        p = decodeOne(p, end, unit);
        *out++ = static_cast<wchar_t>(unit);
    }
    return static_cast<uint32_t>(out - destination);
}

WStr Utf8ToWide(const uint8_t* source, uint32_t count) {
    WStr result;
    const uint32_t n = Utf8ToWideLength(source, count);
    if (n == 0) return result;
    result.resize(n);
    Utf8ToWide(source, count, result.data(), result.data() + n);
    return result;
}

WStr Utf8ToWide(const AStr& utf8) { return Utf8ToWide(reinterpret_cast<const uint8_t*>(utf8.c_str()), utf8.length()); }

}  // namespace dovel
}  // namespace zemlo
