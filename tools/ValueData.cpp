/*
 * Maps registry value types to the tool's type names and back, and tells how many elements a value
 * holds. Array kinds have no names of their own: elementType reduces them to their scalar kind,
 * whose name comes from one table, and "[]" marks the array. Parsing goes the other way, through
 * the table and then arrayType. A new type therefore has to be added to the table, both switches
 * and the message text together.
 */
#include "ValueData.h"

namespace corvane_tool {

using namespace zemlo::corvane;

namespace {

struct TypeNameEntry {
    BucketValueType type;
    const char* name;
};

// Searched in both directions, by type in typeName and by name in findTypeName, so types and names
// must each stay unique.
const TypeNameEntry k_ScalarNames[] = {
    {kBOOL, "bool"},       {kINT8, "int8"},     {kUINT8, "uint8"},     {kINT16, "int16"},
    {kUINT16, "uint16"},   {kINT32, "int32"},   {kUINT32, "uint32"},   {kINT64, "int64"},
    {kUINT64, "uint64"},   {kFLOAT32, "float32"}, {kFLOAT64, "float64"}, {kSTRING, "string"},
    {kANSISTRING, "ansistring"}, {kBLOB, "blob"}, {kDIGEST, "digest"},
};

}  // namespace

// Undoes arrayType for the 13 kinds that have an array form; a kind without a case comes back
// unchanged.
BucketValueType elementType(BucketValueType type) {
    switch (type) {
    case kANSISTRINGARRAY: return kANSISTRING;
    case kSTRINGARRAY: return kSTRING;
    case kBOOLARRAY: return kBOOL;
    case kINT8ARRAY: return kINT8;
    case kUINT8ARRAY: return kUINT8;
    case kINT16ARRAY: return kINT16;
    case kUINT16ARRAY: return kUINT16;
    case kINT32ARRAY: return kINT32;
    case kUINT32ARRAY: return kUINT32;
    case kINT64ARRAY: return kINT64;
    case kUINT64ARRAY: return kUINT64;
    case kFLOAT32ARRAY: return kFLOAT32;
    case kFLOAT64ARRAY: return kFLOAT64;
    default: return type;
    }
}

BucketValueType arrayType(BucketValueType element) {
    switch (element) {
    case kANSISTRING: return kANSISTRINGARRAY;
    case kSTRING: return kSTRINGARRAY;
    case kBOOL: return kBOOLARRAY;
    case kINT8: return kINT8ARRAY;
    case kUINT8: return kUINT8ARRAY;
    case kINT16: return kINT16ARRAY;
    case kUINT16: return kUINT16ARRAY;
    case kINT32: return kINT32ARRAY;
    case kUINT32: return kUINT32ARRAY;
    case kINT64: return kINT64ARRAY;
    case kUINT64: return kUINT64ARRAY;
    case kFLOAT32: return kFLOAT32ARRAY;
    case kFLOAT64: return kFLOAT64ARRAY;
    default: return kNOTSET;
    }
}

std::string typeName(BucketValueType type) {
    const BucketValueType element = elementType(type);
    // For kINT32ARRAY the element is kINT32, so the row gives "int32" and the result is "int32[]".
    for (const TypeNameEntry& entry : k_ScalarNames)
        if (entry.type == element) return std::string(entry.name) + (isArrayValueType(type) ? "[]" : "");
    return "notset";
}

// Written by hand and not derived from k_ScalarNames, so it must be kept in step with that table
// and with arrayType.
const char kTypeNameList[] =
    "one of bool int8 uint8 int16 uint16 int32 uint32 int64 uint64 float32 float64 string ansistring blob digest, "
    "or any of these but blob and digest followed by []";

bool findTypeName(const std::string& name, BucketValueType& type) {
    // The size test leaves a bare "[]" as a scalar name, which matches no row.
    const bool array = name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0;
    const std::string scalar = array ? name.substr(0, name.size() - 2) : name;
    for (const TypeNameEntry& entry : k_ScalarNames) {
        if (scalar != entry.name) continue;
        // For "blob[]" the row is found but arrayType gives kNOTSET, so the search runs on and
        // ends in false.
        type = array ? arrayType(entry.type) : entry.type;
        if (type != kNOTSET) return true;
    }
    return false;
}

BucketValueType parseTypeName(const std::string& name) {
    BucketValueType type = kNOTSET;
    if (!findTypeName(name, type)) throw ValueError("unknown type \"" + name + "\" (" + kTypeNameList + ")");
    return type;
}

std::size_t elementCount(const ValueData& value) {
    switch (elementType(value.type)) {
    case kANSISTRING: return value.narrow.size();
    case kSTRING: return value.wide.size();
    // The whole byte list is one element, so even an empty blob counts as 1.
    case kBLOB:
    case kDIGEST: return 1;
    case kNOTSET: return 0;
    default: return value.integers.size();
    }
}

}  // namespace corvane_tool
