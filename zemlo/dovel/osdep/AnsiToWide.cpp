/*
 * Widens bytes to code units one for one, after checking the locale and, when there is a
 * destination, its capacity.
 */
#include "zemlo/dovel/osdep/AnsiToWide.h"

#include <cerrno>
#include <cstring>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

uint32_t AnsiToWide(const char* source, uint32_t count, wchar_t* destination, uint32_t capacity, const char* locale) {
    if (locale != nullptr && locale[0] != '\0' && std::strcmp(locale, "US-ASCII") != 0)
        throw exception::InvalidLocale();
    if (destination == nullptr) return count;
    if (capacity < count) throwPosixError("AnsiToWide", ENOSPC);
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed: 0xE9
    // becomes 233.
    for (uint32_t i = 0; i < count; ++i) destination[i] = static_cast<wchar_t>(static_cast<unsigned char>(source[i]));
    return count;
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
