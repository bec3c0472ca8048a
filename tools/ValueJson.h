// JSON forms of values, keys and names, used by `export`, `import` and
// `get --json`. Every form reads back to exactly the value it came from.
//
//   bool, integers   JSON true/false and integers (all 64 bits exact)
//   float32/64       JSON numbers when finite; otherwise the strings
//                    "Infinity", "-Infinity", "NaN", "-NaN" (the quiet NaN
//                    of that width), or "NaN:0x<bits in hex>" for any other
//                    NaN
//   blob, digest     lowercase hex strings
//   string           a JSON string when the units are valid UTF-16,
//                    otherwise {"utf16": "<four hex digits per unit>"}
//   ansistring       a JSON string when the bytes are valid UTF-8,
//                    otherwise {"hex": "<two hex digits per byte>"}
//   arrays           JSON arrays of their elements' forms
// Keys and bucket names are wide strings and take the string form.
//
// Readers take `at`, the path of the element they read, and throw
// ValueError with one line: that path (of the very element at fault, inside
// `at`) and the reason, naming the element by its type (JsonPath.h), never
// printing it whole. Stateless; thread-safe.
#pragma once

#include <string>

#include "JsonPath.h"
#include "ValueData.h"

namespace corvane_tool {

// The form of a wide string (a key, a name or a string element).
Json wideToJson(const std::u16string& units);
std::u16string wideFromJson(const Json& json, const JsonPath& at = JsonPath());

// The form of a value's payload (without its type).
Json valueToJson(const ValueData& value);
// The value of `type` whose payload form is `json`.
ValueData valueFromJson(zemlo::corvane::BucketValueType type, const Json& json, const JsonPath& at = JsonPath());

// One pair: {"key": ..., "type": "<type name>", "value": ...}.
Json pairToJson(const std::u16string& key, const ValueData& value);
void pairFromJson(const Json& json, std::u16string& key, ValueData& value, const JsonPath& at = JsonPath());

}  // namespace corvane_tool
