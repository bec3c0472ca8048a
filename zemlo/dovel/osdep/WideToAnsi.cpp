/*
 * Narrows wide text in two passes: the first counts the bytes, the second writes them. Both take
 * the extra byte of a supplementary character from bytesFor(), so the second cannot write more
 * than the first counted.
 */
#include "zemlo/dovel/osdep/WideToAnsi.h"

#include <cerrno>
#include <cstring>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

// Bytes one element turns into: a supplementary character is two units on a
// 16-bit target.
inline uint32_t bytesFor(uint32_t unit) { return (unit > 0xFFFFu && unit <= 0x10FFFFu) ? 2u : 1u; }

}  // namespace

uint32_t WideToAnsi(const wchar_t* source, uint32_t count, char* destination, uint32_t size, const char* locale) {
    if (locale != nullptr && locale[0] != '\0' && std::strcmp(locale, "US-ASCII") != 0)
        throw exception::InvalidLocale();
    // Kept in 64 bits because 0xFFFFFFFF elements of two bytes each would overflow 32 bits.
    uint64_t needed = 0;
    for (uint32_t i = 0; i < count; ++i) needed += bytesFor(static_cast<uint32_t>(source[i]));
    if (needed > 0xFFFFFFFFu) throw exception::OutOfRange();
    if (destination == nullptr) return static_cast<uint32_t>(needed);
    // Tested before the first byte is written, so a buffer that is too small stays untouched.
    if (size < needed) throwPosixError("WideToAnsi", ENOSPC);
    char* out = destination;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t unit = static_cast<uint32_t>(source[i]);
        if (unit <= 0xFFu) {
            *out++ = static_cast<char>(static_cast<unsigned char>(unit));
        } else {
            *out++ = '?';
            if (bytesFor(unit) == 2) *out++ = '?';
        }
    }
    return static_cast<uint32_t>(out - destination);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
