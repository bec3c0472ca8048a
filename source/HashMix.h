// The finishing step of a 64-bit hash: every input bit reaches every output
// bit, so that a table may take the low bits as the slot.
#pragma once

#include <cstdint>

namespace zemlo {
namespace corvane {

inline uint64_t hashMix(uint64_t h) noexcept {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace corvane
}  // namespace zemlo
