#include "ini/IniNames.h"

namespace zemlo {
namespace dovel {
namespace {

unsigned char fold(char c, bool caseSensitive) {
    const unsigned char u = static_cast<unsigned char>(c);
    return !caseSensitive && u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

// The end of `s` without its trailing white space.
const char* trimmedEnd(const char* s) {
    const char* end = s;
    while (*end != '\0') ++end;
    while (end != s && isIniSpace(end[-1])) --end;
    return end;
}

}  // namespace

int iniCompareNames(const char* a, const char* b, bool caseSensitive) {
    // The trimmed texts are compared, so that the order is one order: a
    // trailing space compared with a byte below it would otherwise order
    // "ab " after "ab\x03" though it equals "ab", and a sorted search would
    // miss what a walk finds.
    while (isIniSpace(*a)) ++a;
    while (isIniSpace(*b)) ++b;
    const char* const aEnd = trimmedEnd(a);
    const char* const bEnd = trimmedEnd(b);
    for (;; ++a, ++b) {
        if (a == aEnd) return b == bEnd ? 0 : -1;
        if (b == bEnd) return 1;
        const unsigned char ca = fold(*a, caseSensitive);
        const unsigned char cb = fold(*b, caseSensitive);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

}  // namespace dovel
}  // namespace zemlo
