/*
 * Resolves the backslash escapes of a value in one pass, writing to a separate buffer; the output
 * index never overtakes the input, since an escape yields one byte for at least two read.
 */
#include "ini/IniUnescape.h"

namespace zemlo {
namespace dovel {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

size_t iniUnescape(const char* value, char* out) {
    size_t n = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p != '\\' || p[1] == '\0') {
            out[n++] = *p;
            continue;
        }
        ++p;
        switch (*p) {
            case 'n':
                out[n++] = '\n';
                break;
            case 't':
                out[n++] = '\t';
                break;
            case 'x': {
                const int high = hexDigit(p[1]);
                // The second digit is read only after the first proved valid, so the terminating
                // NUL is not passed. "\x41" gives 4 * 16 + 1 = 65, while "\x4g" gives "x4g".
                const int low = high < 0 ? -1 : hexDigit(p[2]);
                if (low < 0) {
                    out[n++] = 'x';
                } else {
                    out[n++] = static_cast<char>(static_cast<unsigned char>(high * 16 + low));
                    p += 2;
                }
                break;
            }
            default:  // "\\", "\"" and every other character: kept without the backslash
                out[n++] = *p;
                break;
        }
    }
    out[n] = '\0';
    return n;
}

}  // namespace dovel
}  // namespace zemlo
