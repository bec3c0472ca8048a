/*
 * Writes values and key-value pairs as JSON and reads them back. Both directions go from pair to
 * value to single element, where the element kind selects the JSON form and the ValueData list
 * that holds it. What plain JSON cannot carry, such as ill-formed text and NaN bits, takes a
 * tagged hex form, so each writer and its reader must change together. Readers extend the JsonPath
 * as they descend and stop at the first fault through refuse; integer ranges are left to
 * fitInteger.
 */
#include "ValueJson.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "TextCodec.h"
#include "ValueText.h"

namespace corvane_tool {

using namespace zemlo::corvane;

namespace {

// The one bit pattern per width written as "NaN"; with the sign bit set as well it is "-NaN".
// Changing either constant changes what JSON already written reads back to.
constexpr uint32_t k_QuietNan32 = 0x7FC00000u;
constexpr uint64_t k_QuietNan64 = 0x7FF8000000000000ull;

// A JSON string has to be valid UTF-8, so a lone byte 0xFF goes out as {"hex": "ff"} instead.
Json narrowToJson(const std::string& bytes) {
    if (isValidUtf8(bytes)) return Json(bytes);
    return Json{{"hex", toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())}};
}

// The string of the object {"<member>": "<string>"}; null for any other
// element.
const std::string* onlyMember(const Json& json, const char* member) {
    // The size test refuses objects with extra members, which would otherwise be dropped silently.
    // The returned pointer refers into `json` and lives only as long as it does.
    if (!json.is_object() || json.size() != 1) return nullptr;
    const auto found = json.find(member);
    if (found == json.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Takes either form whatever the writer would have chosen, so hex that happens to spell valid
// UTF-8 is accepted too.
std::string narrowFromJson(const Json& json, const JsonPath& at) {
    if (json.is_string()) return json.get<std::string>();
    if (const std::string* hex = onlyMember(json, "hex")) {
        std::vector<uint8_t> bytes;
        if (fromHex(*hex, bytes)) return std::string(bytes.begin(), bytes.end());
    }
    // Reached for a wrong JSON type and for bad hex digits alike. refuse must not return, as no
    // return statement follows it.
    refuse(at, describe(json) + " is not a narrow string (a JSON string or {\"hex\": \"...\"})");
}

// Non-finite floats as strings; `bits` are the IEEE bits of the width.
template <typename Float, typename Bits>
Json floatToJson(Bits bits, Bits quietNan) {
    Float value;
    std::memcpy(&value, &bits, sizeof(value));
    // Widening a float to double is exact, so the reader's cast back to float gives the same
    // value.
    if (std::isfinite(value)) return Json(static_cast<double>(value));
    if (std::isinf(value)) return Json(value < 0 ? "-Infinity" : "Infinity");
    // The top bit of the width: 0x80000000 for 32 bits, which makes "-NaN" the pattern 0xFFC00000.
    const Bits sign = static_cast<Bits>(Bits(1) << (sizeof(Bits) * 8 - 1));
    if (bits == quietNan) return Json("NaN");
    if (bits == (quietNan | sign)) return Json("-NaN");
    char text[32];
    // Two digits per byte, the exact length the reader demands: the float bits 0x7F800001 become
    // "NaN:0x7f800001".
    std::snprintf(text, sizeof(text), "NaN:0x%0*" PRIx64, static_cast<int>(sizeof(Bits) * 2),
                  static_cast<uint64_t>(bits));
    return Json(text);
}

// Gives the IEEE bits of a JSON number or of one of the strings floatToJson writes. The NaN forms
// return their bits directly; the other forms set `value` and are copied to bits at the end.
template <typename Float, typename Bits>
Bits floatFromJson(const Json& json, Bits quietNan, BucketValueType type, const JsonPath& at) {
    const Bits sign = static_cast<Bits>(Bits(1) << (sizeof(Bits) * 8 - 1));
    Float value;
    if (json.is_number()) {
        const double number = json.get<double>();
        value = static_cast<Float>(number);
        // For float32, 1e39 is finite as a double but infinite after the cast, so it is refused. A
        // number too small for the type rounds towards zero and is accepted.
        if (std::isinf(value) && std::isfinite(number))
            refuse(at, describe(json) + " does not fit " + typeName(type));
    } else if (json.is_string()) {
        const std::string text = json.get<std::string>();
        if (text == "Infinity") value = std::numeric_limits<Float>::infinity();
        else if (text == "-Infinity") value = -std::numeric_limits<Float>::infinity();
        else if (text == "NaN") return quietNan;
        else if (text == "-NaN") return quietNan | sign;
        else if (text.compare(0, 6, "NaN:0x") == 0 && text.size() == 6 + sizeof(Bits) * 2) {
            std::vector<uint8_t> bytes;
            if (!fromHex(text.substr(6), bytes)) refuse(at, describe(json) + " is not a NaN's bits in hex");
            Bits bits = 0;
            // The first hex pair ends up as the highest byte, matching the printed order on any
            // host: 7f 80 00 01 gives 0x7F800001.
            for (uint8_t byte : bytes) bits = static_cast<Bits>((bits << 8) | byte);
            Float check;
            std::memcpy(&check, &bits, sizeof(check));
            // Without this test "NaN:0x3f800000" would pass as a second spelling of 1.0.
            if (!std::isnan(check)) refuse(at, describe(json) + " is not a NaN");
            // The integer is returned, not the Float copy, so the payload stays exactly as
            // written.
            return bits;
        } else {
            refuse(at, describe(json) + " is not a number");
        }
    } else {
        refuse(at, describe(json) + " is not a number");
    }
    Bits bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint64_t integerFromJson(BucketValueType type, const Json& json, const JsonPath& at) {
    // Only JSON true and false are taken; the numbers 1 and 0, which the command line accepts for
    // a bool, are refused here.
    if (type == kBOOL) {
        if (!json.is_boolean()) refuse(at, describe(json) + " is not a bool");
        return json.get<bool>() ? 1 : 0;
    }
    if (type == kFLOAT32) return floatFromJson<float, uint32_t>(json, k_QuietNan32, type, at);
    if (type == kFLOAT64) return floatFromJson<double, uint64_t>(json, k_QuietNan64, type, at);
    bool negative = false;
    uint64_t magnitude = 0;
    // Tested before the signed case because is_number_integer also holds for unsigned numbers, and
    // values above the int64 maximum would turn negative in get<int64_t>.
    if (json.is_number_unsigned()) {
        magnitude = json.get<uint64_t>();
    } else if (json.is_number_integer()) {
        const int64_t number = json.get<int64_t>();
        negative = number < 0;
        // Subtracting in unsigned arithmetic avoids overflow for the lowest int64, whose magnitude
        // 2^63 has no positive int64.
        magnitude = negative ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    } else {
        refuse(at, describe(json) + " is not an integer");
    }
    uint64_t bits = 0;
    if (!fitInteger(type, negative, magnitude, bits)) refuse(at, describe(json) + " does not fit " + typeName(type));
    return bits;
}

// `index` selects from the integer and string lists; a blob or digest is a single element and
// ignores it.
Json elementToJson(const ValueData& value, BucketValueType element, std::size_t index) {
    switch (element) {
    case kBOOL: return Json(value.integers[index] != 0);
    case kINT8:
    case kINT16:
    case kINT32:
    // Signed kinds are kept sign-extended to 64 bits, so this one cast serves all four widths;
    // without it -1 would be written as 18446744073709551615.
    case kINT64: return Json(static_cast<int64_t>(value.integers[index]));
    case kFLOAT32:
        return floatToJson<float, uint32_t>(static_cast<uint32_t>(value.integers[index]), k_QuietNan32);
    case kFLOAT64: return floatToJson<double, uint64_t>(value.integers[index], k_QuietNan64);
    case kANSISTRING: return narrowToJson(value.narrow[index]);
    case kSTRING: return wideToJson(value.wide[index]);
    case kBLOB:
    case kDIGEST: return Json(toHex(value.bytes));
    default: return Json(value.integers[index]);
    }
}

// Appends one element to the list its kind uses, so calls must come in array order.
void elementFromJson(BucketValueType element, const Json& json, ValueData& into, const JsonPath& at) {
    switch (element) {
    case kANSISTRING: into.narrow.push_back(narrowFromJson(json, at)); return;
    case kSTRING: into.wide.push_back(wideFromJson(json, at)); return;
    case kBLOB:
    case kDIGEST:
        // The digest length is checked after decoding: 64 hex digits give 32 bytes.
        if (!json.is_string() || !fromHex(json.get<std::string>(), into.bytes) ||
            (element == kDIGEST && into.bytes.size() != 32))
            refuse(at, describe(json) + (element == kDIGEST ? " is not 64 hex digits" : " is not hex bytes"));
        return;
    default: into.integers.push_back(integerFromJson(element, json, at)); return;
    }
}

}  // namespace

Json wideToJson(const std::u16string& units) {
    if (isValidUtf16(units)) return Json(utf16ToUtf8(units));
    return Json{{"utf16", unitsToHex(units)}};
}

// Either form may give the units. A malformed one falls through to the shared refusal, so partly
// decoded units are never returned.
std::u16string wideFromJson(const Json& json, const JsonPath& at) {
    std::u16string units;
    if (json.is_string()) {
        if (utf8ToUtf16(json.get_ref<const std::string&>(), units)) return units;
    } else if (const std::string* hex = onlyMember(json, "utf16")) {
        if (unitsFromHex(*hex, units)) return units;
    }
    refuse(at, describe(json) + " is not a text (a JSON string or {\"utf16\": \"...\"})");
}

Json valueToJson(const ValueData& value) {
    const BucketValueType element = elementType(value.type);
    if (!isArrayValueType(value.type)) return elementToJson(value, element, 0);
    Json array = Json::array();
    const std::size_t count = elementCount(value);
    for (std::size_t i = 0; i < count; ++i) array.push_back(elementToJson(value, element, i));
    return array;
}

// The type comes from the caller because the payload does not tell it: the number 5 may be an int8
// or a float64. An empty JSON array gives an array value with no elements.
ValueData valueFromJson(BucketValueType type, const Json& json, const JsonPath& at) {
    ValueData value;
    value.type = type;
    const BucketValueType element = elementType(type);
    if (!isArrayValueType(type)) {
        elementFromJson(element, json, value, at);
        return value;
    }
    if (!json.is_array()) refuse(at, describe(json) + " is not an array, as the value of a " + typeName(type) + " is");
    // The index goes into the path, so a fault names the element and not just the array.
    for (std::size_t i = 0; i < json.size(); ++i) elementFromJson(element, json[i], value, at.index(i));
    return value;
}

Json pairToJson(const std::u16string& key, const ValueData& value) {
    return Json{{"key", wideToJson(key)}, {"type", typeName(value.type)}, {"value", valueToJson(value)}};
}

void pairFromJson(const Json& json, std::u16string& key, ValueData& value, const JsonPath& at) {
    if (!json.is_object())
        refuse(at, describe(json) + " is not a value (an object with \"key\", \"type\" and \"value\")");
    // All three members are looked up before any is decoded, so a missing one is reported ahead of
    // a malformed one.
    const Json& keyJson = requiredMember(json, "key", at);
    const Json& typeJson = requiredMember(json, "type", at);
    const Json& valueJson = requiredMember(json, "value", at);
    key = wideFromJson(keyJson, at.member("key"));
    if (key.empty()) refuse(at.member("key"), "a key must not be empty");
    BucketValueType type = kNOTSET;
    if (!typeJson.is_string() || !findTypeName(typeJson.get_ref<const std::string&>(), type))
        refuse(at.member("type"), describe(typeJson) + " is not a type (" + kTypeNameList + ")");
    // Assigned last: when reading fails, `value` is unchanged, though `key` may already hold the
    // new key.
    value = valueFromJson(type, valueJson, at.member("value"));
}

}  // namespace corvane_tool
