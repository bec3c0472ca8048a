/*
 * Turns command-line texts into ValueData and ValueData into printed text. parseValue and
 * formatValue handle the scalar or array shape and pass each element to a switch on its kind,
 * which picks the list to fill or read. Integers are parsed as a sign and a 64-bit magnitude and
 * then range-checked by fitInteger, which the JSON reader uses too. Floats travel as IEEE bits in
 * the integer list, so they are copied between the two types with memcpy.
 */
#include "ValueText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "TextCodec.h"

namespace corvane_tool {

using namespace zemlo::corvane;

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Reads digits from `at` to the end of the text, the caller having skipped any minus sign. False
// for no digits, a foreign character or a number above 64 bits; `magnitude` may then hold a
// partial result.
bool parseMagnitude(const std::string& text, std::size_t at, uint64_t& magnitude) {
    unsigned base = 10;
    // At least one character must follow the prefix. A bare "0x" is read as decimal and fails at
    // the x.
    if (text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= text.size()) return false;
    magnitude = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Tests before multiplying, as unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a final digit 5 still fits and gives the uint64 maximum, while a 6
        // is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) return false;
        magnitude = magnitude * base + digit;
    }
    return true;
}

uint64_t parseIntegerElement(BucketValueType type, const std::string& text) {
    // Only one minus is skipped, so "--5" fails in parseMagnitude, as does "+5".
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    uint64_t bits = 0;
    if (!parseMagnitude(text, negative ? 1 : 0, magnitude))
        throw ValueError(quoted(text) + " is not an integer");
    if (!fitInteger(type, negative, magnitude, bits))
        throw ValueError(quoted(text) + " does not fit " + typeName(type));
    return bits;
}

uint64_t parseBoolElement(const std::string& text) {
    if (text == "true" || text == "1") return 1;
    if (text == "false" || text == "0") return 0;
    throw ValueError(quoted(text) + " is not a bool (true, false, 1 or 0)");
}

template <typename Float>
Float parseFloatText(const std::string& text, BucketValueType type) {
    // strtof and strtod skip leading white space by themselves, so " 1" has to be refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        throw ValueError(quoted(text) + " is not a number");
    // The conversion functions set errno only on failure, so an old ERANGE would otherwise be
    // taken for this text's.
    errno = 0;
    char* end = nullptr;
    // float32 uses strtof so that the text is rounded once; going through double could round twice
    // and end on a neighbouring float.
    const Float value = sizeof(Float) == 4 ? static_cast<Float>(std::strtof(text.c_str(), &end))
                                           : static_cast<Float>(std::strtod(text.c_str(), &end));
    // Refuses text with no number at its start as well as text with something left over, such as
    // "1.5x".
    if (end == text.c_str() || *end != '\0') throw ValueError(quoted(text) + " is not a number");
    // Both conditions are needed. The text "inf" is infinite without ERANGE and is accepted, while
    // an underflow may set ERANGE with a finite result and is accepted too; 1e39 as a float32
    // meets both and is refused.
    if (errno == ERANGE && std::isinf(value)) throw ValueError(quoted(text) + " does not fit " + typeName(type));
    return value;
}

uint64_t parseFloatElement(BucketValueType type, const std::string& text) {
    if (type == kFLOAT32) {
        const float value = parseFloatText<float>(text, type);
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        // The 32 bits are zero-extended, and readers cast back to uint32_t before use.
        return bits;
    }
    const double value = parseFloatText<double>(text, type);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void parseElement(BucketValueType element, const std::string& text, ValueData& into) {
    switch (element) {
    case kBOOL: into.integers.push_back(parseBoolElement(text)); return;
    case kFLOAT32:
    case kFLOAT64: into.integers.push_back(parseFloatElement(element, text)); return;
    case kANSISTRING: into.narrow.push_back(text); return;
    case kSTRING: {
        std::u16string units;
        if (!utf8ToUtf16(text, units)) throw ValueError(quoted(text) + " is not valid UTF-8 text");
        into.wide.push_back(units);
        return;
    }
    case kBLOB:
        if (!fromHex(text, into.bytes)) throw ValueError(quoted(text) + " is not an even number of hex digits");
        return;
    case kDIGEST:
        // The length is checked first, so a text of the wrong size is refused before anything is
        // decoded.
        if (text.size() != 64 || !fromHex(text, into.bytes)) throw ValueError(quoted(text) + " is not 64 hex digits");
        return;
    default: into.integers.push_back(parseIntegerElement(element, text)); return;
    }
}

// The counterpart of parseElement for one element; strings come out quoted and escaped, so this
// text is not always valid input for parsing.
std::string formatElement(const ValueData& value, BucketValueType element, std::size_t index) {
    switch (element) {
    case kBOOL: return value.integers[index] != 0 ? "true" : "false";
    case kINT8:
    case kINT16:
    case kINT32:
    case kINT64: return std::to_string(static_cast<int64_t>(value.integers[index]));
    case kFLOAT32: return formatFloat32(static_cast<uint32_t>(value.integers[index]));
    case kFLOAT64: return formatFloat64(value.integers[index]);
    case kANSISTRING: return quoteBytes(value.narrow[index]);
    case kSTRING: return quoteUnits(value.wide[index]);
    case kBLOB:
    case kDIGEST: return toHex(value.bytes);
    case kNOTSET: return "";
    default: return std::to_string(value.integers[index]);
    }
}

template <typename Float, typename Bits>
std::string formatFloat(Bits bits) {
    Float value;
    std::memcpy(&value, &bits, sizeof(value));
    const bool negative = std::signbit(value);
    // The payload is not shown: all NaNs of one sign print alike, and only the JSON form keeps
    // them apart.
    if (std::isnan(value)) return negative ? "-nan" : "nan";
    if (std::isinf(value)) return negative ? "-inf" : "inf";
    char text[64];
    // Without a precision to_chars gives the shortest text that reads back to the same value, at
    // most 24 characters for a double. It writes no terminating null, so the string is cut at
    // result.ptr.
    const std::to_chars_result result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

}  // namespace

// `maximum` is the largest positive value of the kind. Types that are not bool or an integer kind
// give false, and `bits` is written only on success.
bool fitInteger(BucketValueType type, bool negative, uint64_t magnitude, uint64_t& bits) {
    uint64_t maximum = 0;
    bool isSigned = true;
    switch (type) {
    case kBOOL: maximum = 1; isSigned = false; break;
    case kINT8: maximum = 0x7F; break;
    case kUINT8: maximum = 0xFF; isSigned = false; break;
    case kINT16: maximum = 0x7FFF; break;
    case kUINT16: maximum = 0xFFFF; isSigned = false; break;
    case kINT32: maximum = 0x7FFFFFFF; break;
    case kUINT32: maximum = 0xFFFFFFFF; isSigned = false; break;
    case kINT64: maximum = 0x7FFFFFFFFFFFFFFF; break;
    case kUINT64: maximum = 0xFFFFFFFFFFFFFFFF; isSigned = false; break;
    default: return false;
    }
    if (negative) {
        // Minus zero passes for unsigned kinds and is stored as 0.
        if (!isSigned && magnitude != 0) return false;
        // Two's complement reaches one further below zero: int8 allows magnitude 128, so -128 fits
        // and -129 does not.
        if (magnitude > maximum + 1) return false;
        // For int8 -128 this gives 0xFFFFFFFFFFFFFF80, the sign-extended form that printing casts
        // back to int64_t.
        bits = 0 - magnitude;  // two's complement, sign-extended
        return true;
    }
    if (magnitude > maximum) return false;
    bits = magnitude;
    return true;
}

ValueData parseValue(BucketValueType type, const std::vector<std::string>& arguments) {
    ValueData value;
    value.type = type;
    const bool array = isArrayValueType(type);
    // Blob and digest count as scalars here, so their hex digits must come in one argument.
    if (!array && arguments.size() != 1)
        throw ValueError("type " + typeName(type) + " takes exactly one value, " + std::to_string(arguments.size()) +
                         " given");
    const BucketValueType element = elementType(type);
    for (const std::string& argument : arguments) parseElement(element, argument, value);
    return value;
}

std::string formatValue(const ValueData& value) {
    const BucketValueType element = elementType(value.type);
    // A scalar prints bare, while an array with one element keeps its brackets, so 5 and [5] stay
    // distinct.
    if (!isArrayValueType(value.type)) return formatElement(value, element, 0);
    std::string out = "[";
    const std::size_t count = elementCount(value);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += ", ";
        out += formatElement(value, element, i);
    }
    return out + "]";
}

std::string formatFloat32(uint32_t bits) { return formatFloat<float>(bits); }
std::string formatFloat64(uint64_t bits) { return formatFloat<double>(bits); }

}  // namespace corvane_tool
