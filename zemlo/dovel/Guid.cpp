/*
 * Creates Guid values and handles the null one, a fixed byte pattern that null(), setNull() and
 * isNull() share.
 */
#include "zemlo/dovel/Guid.h"

#include "zemlo/dovel/osdep/MakeGUID.h"

namespace zemlo {
namespace dovel {

namespace {

const uint8_t k_NullGuidBytes[Guid::kSize] = {0x5D, 0xCB, 0x16, 0x16, 0x8A, 0xDE, 0x44, 0x96,
                                              0x8D, 0x70, 0x89, 0x5D, 0x84, 0x03, 0x4A, 0x17};

}  // namespace

Guid::Guid() : Guid(osdep::MakeGUID()) {}

Guid Guid::fromBytes(const uint8_t* bytes) {
    // The NoValue constructor zeroes the bytes and avoids generating a GUID that the copy would
    // overwrite at once.
    Guid value{NoValue()};
    std::memcpy(value.bytes_, bytes, kSize);
    return value;
}

Guid Guid::null() { return fromBytes(k_NullGuidBytes); }

void Guid::setNull() { std::memcpy(bytes_, k_NullGuidBytes, kSize); }

bool Guid::isNull() const { return std::memcmp(bytes_, k_NullGuidBytes, kSize) == 0; }

}  // namespace dovel
}  // namespace zemlo
