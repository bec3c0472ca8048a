#include "ini/IniNames.h"

namespace zemlo {
namespace dovel {
namespace {

unsigned char fold(char c, bool caseSensitive) {
    const unsigned char u = static_cast<unsigned char>(c);
    return !caseSensitive && u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

bool onlySpace(const char* s) {
    while (*s != '\0' && isIniSpace(*s)) ++s;
    return *s == '\0';
}

}  // namespace

int iniCompareNames(const char* a, const char* b, bool caseSensitive) {
    while (isIniSpace(*a)) ++a;
    while (isIniSpace(*b)) ++b;
    for (;; ++a, ++b) {
        if (*a == '\0') return onlySpace(b) ? 0 : -1;
        if (*b == '\0') return onlySpace(a) ? 0 : 1;
        const unsigned char ca = fold(*a, caseSensitive);
        const unsigned char cb = fold(*b, caseSensitive);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

}  // namespace dovel
}  // namespace zemlo
