/*
 * Converts text between UTF-8, UTF-16 and hexadecimal, and quotes it for printing. The UTF-8
 * readers step through their input with decodeUtf8, whose result 0 marks a malformed sequence:
 * isValidUtf8 and utf8ToUtf16 stop there, while quoteBytes prints the byte and goes on.
 * utf8ToUtf16 and the hex decoders report bad input by returning false; the quoting functions take
 * any input and escape what is malformed.
 */
#include "TextCodec.h"

#include <cstdio>

namespace corvane_tool {

namespace {

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the well-formed sequence at `at` and its code point; 0 when
// the bytes there are not one.
std::size_t decodeUtf8(const std::string& bytes, std::size_t at, uint32_t& codePoint) {
    // `at` must lie below the size, since the lead byte is read without a check.
    const std::size_t left = bytes.size() - at;
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length;
    uint32_t minimum;
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards only values beyond 0x10FFFF,
    // so they end in the refusing branch along with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    // Catches what the byte ranges let through: E0 80 80 gives 0, below its minimum of 0x800; ED
    // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    // Room for the longest form in use: a backslash, a `u`, four digits and the closing zero make
    // seven. snprintf would cut off anything beyond eight.
    char text[8];
    std::snprintf(text, sizeof(text), format, value);
    out += text;
}

// Appends the quoted form of one character; false when it needs no escape.
bool appendEscaped(std::string& out, uint32_t codePoint) {
    switch (codePoint) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: break;
    }
    if (codePoint < 0x20 || codePoint == 0x7F) {
        appendEscape(out, "\\u%04x", codePoint);
        return true;
    }
    return false;
}

}  // namespace

bool isValidUtf8(const std::string& bytes) {
    uint32_t codePoint;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = decodeUtf8(bytes, at, codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

bool utf8ToUtf16(const std::string& bytes, std::u16string& out) {
    // After a failure `out` still holds the units decoded before the bad byte, so it counts only
    // when the result is true.
    out.clear();
    uint32_t codePoint;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = decodeUtf8(bytes, at, codePoint);
        if (length == 0) return false;
        at += length;
        if (codePoint >= 0x10000) {
            // 0x1F600 leaves 0xF600, whose upper ten bits are 0x3D and lower ten 0x200, giving the
            // pair D83D DE00.
            codePoint -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            out += static_cast<char16_t>(codePoint);
        }
    }
    return true;
}

bool isValidUtf16(const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (isHighSurrogate(units[i])) {
            if (i + 1 >= units.size() || !isLowSurrogate(units[i + 1])) return false;
            // Skips the low half, which on its own would be refused as stray.
            ++i;
        } else if (isLowSurrogate(units[i])) {
            return false;
        }
    }
    return true;
}

std::string utf16ToUtf8(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint32_t unit = units[i];
        // An unpaired surrogate goes to appendUtf8 as it stands and becomes three bytes that
        // decodeUtf8 refuses, so the result is valid UTF-8 only for valid UTF-16.
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        }
        appendUtf8(out, unit);
    }
    return out;
}

std::string toHex(const uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) { return toHex(bytes.data(), bytes.size()); }

bool fromHex(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// Puts the high byte first whatever the machine's byte order: 0x20AC gives "20ac".
std::string unitsToHex(const std::u16string& units) {
    std::string out;
    for (char16_t unit : units) {
        const uint8_t pair[2] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit & 0xFF)};
        out += toHex(pair, 2);
    }
    return out;
}

bool unitsFromHex(const std::string& text, std::u16string& out) {
    out.clear();
    std::vector<uint8_t> bytes;
    // Four digits make one unit, so the length test also guarantees the loop below an even number
    // of bytes.
    if (text.size() % 4 != 0 || !fromHex(text, bytes)) return false;
    for (std::size_t i = 0; i < bytes.size(); i += 2) out += static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    return true;
}

std::string quoteUnits(const std::u16string& units) {
    std::string out = "\"";
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint32_t unit = units[i];
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendEscape(out, "\\u%04x", unit);
        } else if (!appendEscaped(out, unit)) {
            appendUtf8(out, unit);
        }
    }
    return out + "\"";
}

std::string displayUnits(const std::u16string& units) {
    // Valid text is returned unquoted, with its control characters as they are; quoting is the
    // fallback that keeps lone surrogates visible.
    return isValidUtf16(units) ? utf16ToUtf8(units) : quoteUnits(units);
}

std::string quoteBytes(const std::string& bytes) {
    std::string out = "\"";
    uint32_t codePoint;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = decodeUtf8(bytes, at, codePoint);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes at the next: E2 82 41 prints as
            // \xe2\x82A. The cast to uint8_t prevents sign extension, which would turn 0xE2 into
            // eight digits.
            appendEscape(out, "\\x%02x", static_cast<uint8_t>(bytes[at]));
            ++at;
            continue;
        }
        if (!appendEscaped(out, codePoint)) out.append(bytes, at, length);
        at += length;
    }
    return out + "\"";
}

}  // namespace corvane_tool
