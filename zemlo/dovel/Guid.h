// Guid: a 128-bit token, the owner token of the registry lock.
//
// A default-constructed Guid is a new value from osdep::MakeGUID(), unique
// within the process as long as the clock does not run backwards. The null
// GUID is a fixed value (not all zeros) that means "nobody". Values are
// 16 bytes in memory order, copied and compared as raw bytes.
//
// A Guid is a plain value: distinct objects may be used from any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "zemlo/dovel/Export.h"

namespace zemlo {
namespace dovel {

class CORVANE_EXPORT Guid {
public:
    static constexpr uint32_t kSize = 16;

    // A new value from MakeGUID().
    Guid();
    Guid(const Guid& other) = default;
    Guid& operator=(const Guid& other) = default;

    // A Guid holding the 16 bytes at `bytes`, in memory order.
    static Guid fromBytes(const uint8_t* bytes);
    // The null GUID.
    static Guid null();

    void setNull();
    bool isNull() const;

    // The 16 bytes in memory order.
    const uint8_t* bytes() const { return bytes_; }

    friend bool operator==(const Guid& a, const Guid& b) { return std::memcmp(a.bytes_, b.bytes_, kSize) == 0; }
    friend bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

private:
    struct NoValue {};
    explicit Guid(NoValue) : bytes_() {}

    uint8_t bytes_[kSize];
};

}  // namespace dovel
}  // namespace zemlo
