// BucketValueType: the type code of a bucket value.
//
// The codes are written into every value record on disk, so their numbers
// must never change. Codes 1 to 15 are scalar kinds, 16 to 28 array kinds;
// any other code read from a file is kept but treated as kNOTSET.
#pragma once

#include <cstdint>

namespace zemlo {
namespace corvane {

enum BucketValueType : int32_t {
    kNOTSET = 0,
    kDIGEST = 1,
    kANSISTRING = 2,
    kSTRING = 3,
    kBLOB = 4,
    kBOOL = 5,
    kINT8 = 6,
    kUINT8 = 7,
    kINT16 = 8,
    kUINT16 = 9,
    kINT32 = 10,
    kUINT32 = 11,
    kINT64 = 12,
    kUINT64 = 13,
    kFLOAT32 = 14,
    kFLOAT64 = 15,
    kANSISTRINGARRAY = 16,
    kSTRINGARRAY = 17,
    kBOOLARRAY = 18,
    kINT8ARRAY = 19,
    kUINT8ARRAY = 20,
    kINT16ARRAY = 21,
    kUINT16ARRAY = 22,
    kINT32ARRAY = 23,
    kUINT32ARRAY = 24,
    kINT64ARRAY = 25,
    kUINT64ARRAY = 26,
    kFLOAT32ARRAY = 27,
    kFLOAT64ARRAY = 28,
};

// Kinds 1 to 15.
constexpr bool isScalarValueType(int32_t type) noexcept { return type >= kDIGEST && type <= kFLOAT64; }
// Kinds 16 to 28.
constexpr bool isArrayValueType(int32_t type) noexcept { return type >= kANSISTRINGARRAY && type <= kFLOAT64ARRAY; }

}  // namespace corvane
}  // namespace zemlo
