/*
 * Reads the monotonic clock as one nanosecond count and converts counts into units of a chosen
 * length. now() passes the reading and the stored frequency to toUnits(), which turns the unit
 * length into units per second, multiplies, then divides by the frequency. multiply() and
 * divideLow() carry the product in two 64-bit halves, since a count times the multiplier can
 * exceed 64 bits.
 */
#include "zemlo/dovel/osdep/CallQPC.h"

#include <time.h>

#include <cassert>

namespace zemlo {
namespace dovel {
namespace osdep {

uint64_t zemloTimestamp64() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t zemloTimestampFreq() { return 1000000000u; }

namespace {

// 64 x 64 -> 128 bits from 32-bit halves; 32-bit targets have no 128-bit type.
void multiply(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
    const uint64_t aLow = a & 0xFFFFFFFFu;
    const uint64_t aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu;
    const uint64_t bHigh = b >> 32;
    const uint64_t ll = aLow * bLow;
    const uint64_t lh = aLow * bHigh;
    const uint64_t hl = aHigh * bLow;
    const uint64_t hh = aHigh * bHigh;
    // Each of the three terms is below 2^32, so the sum cannot overflow; what exceeds 32 bits is
    // carried into high.
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    low = (middle << 32) | (ll & 0xFFFFFFFFu);
    high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

// The low 64 bits of (high:low) / divisor, by binary long division.
uint64_t divideLow(uint64_t high, uint64_t low, uint64_t divisor) {
    uint64_t remainder = 0;
    uint64_t quotient = 0;
    for (int bit = 127; bit >= 0; --bit) {
        // The remainder stays below the divisor between steps, so one subtraction per step is
        // enough. The shift can still push out its top bit, which has to be noted beforehand.
        const bool carry = (remainder >> 63) != 0;
        const uint64_t next = bit >= 64 ? (high >> (bit - 64)) & 1u : (low >> bit) & 1u;
        remainder = (remainder << 1) | next;
        if (carry || remainder >= divisor) {
            remainder -= divisor;  // wraps back below the divisor when carry was set
            if (bit < 64) quotient |= uint64_t{1} << bit;
        }
    }
    return quotient;
}

}  // namespace

CallQPC::CallQPC() : CallQPC(zemloTimestampFreq()) {}

CallQPC::CallQPC(uint64_t frequency) : frequency_(frequency) { assert(frequency_ > 0); }

uint64_t CallQPC::now(uint64_t resolution) const { return toUnits(zemloTimestamp64(), frequency_, resolution); }

uint64_t CallQPC::toUnits(uint64_t count, uint64_t frequency, uint64_t resolution) {
    assert(resolution > 0 && frequency > 0);
    uint64_t multiplier;
    // The multiplier is units per second. With resolution 100 and a frequency of 10^9, a count of
    // 2,500 gives 2,500 * 10^7 / 10^9 = 25 units.
    switch (resolution) {
        case 100:
            multiplier = 10000000u;
            break;
        case 1000:
            multiplier = 1000000u;
            break;
        case 1000000:
            multiplier = 1000u;
            break;
        case 1000000000:
            multiplier = 1u;
            break;
        default:
            multiplier = 1000000000u / resolution;
            break;
    }
    uint64_t high;
    uint64_t low;
    multiply(count, multiplier, high, low);
    return divideLow(high, low, frequency);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
