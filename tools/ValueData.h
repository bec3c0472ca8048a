// ValueData: one registry value as the tool parses, prints and converts it,
// independent of the library's value objects.
//
// `type` is a registry value type. Exactly one of the element lists is used,
// as the type says; a scalar has one element, an array any number:
//   bool and integer kinds   integers, the value's bits (signed kinds
//                            sign-extended to 64 bits, bool 0 or 1)
//   float32, float64         integers, the IEEE bits (32 or 64), so NaN
//                            payloads and signs survive
//   ansistring kinds         narrow, the bytes as stored
//   string kinds             wide, the 16-bit code units as stored
//   blob, digest             bytes (a digest has 32)
//
// A plain value; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BucketValueType.h"
#include "ToolError.h"

namespace corvane_tool {

struct ValueData {
    zemlo::corvane::BucketValueType type = zemlo::corvane::kNOTSET;
    std::vector<uint64_t> integers;
    std::vector<std::string> narrow;
    std::vector<std::u16string> wide;
    std::vector<uint8_t> bytes;

    bool operator==(const ValueData& other) const {
        return type == other.type && integers == other.integers && narrow == other.narrow && wide == other.wide &&
               bytes == other.bytes;
    }
};

// A text or file that does not give a valid value of its type, or names no
// type. The tool reports it with exit code 2.
class ValueError : public ToolError {
public:
    explicit ValueError(const std::string& message) : ToolError(kExitBadInput, message) {}
};

// The element kind of an array kind (kINT8ARRAY gives kINT8); scalar kinds
// give themselves.
zemlo::corvane::BucketValueType elementType(zemlo::corvane::BucketValueType type);
// The array kind of a scalar kind; kNOTSET for blob, digest and kNOTSET.
zemlo::corvane::BucketValueType arrayType(zemlo::corvane::BucketValueType element);

// The tool's name of a type: "int32", "int32[]", "blob", "digest";
// "notset" for kNOTSET and unknown codes.
std::string typeName(zemlo::corvane::BucketValueType type);
// The type a name gives; throws ValueError naming the accepted names when
// there is none.
zemlo::corvane::BucketValueType parseTypeName(const std::string& name);
// The same without the throw: false, `type` unspecified, for no type.
bool findTypeName(const std::string& name, zemlo::corvane::BucketValueType& type);
// The accepted names, for messages: "one of bool int8 ... followed by []".
extern const char kTypeNameList[];

// The number of elements `value` holds (1 for a scalar).
std::size_t elementCount(const ValueData& value);

}  // namespace corvane_tool
