#include "zemlo/dovel/AbsTime.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace zemlo {
namespace dovel {
namespace {

constexpr int64_t k_INT64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t k_INT64_MIN = std::numeric_limits<int64_t>::min();
constexpr uint64_t k_FILETIME_UNITS_PER_SECOND = 10000000;

double fractionAsDouble(const AbsTime& t) { return std::ldexp(static_cast<double>(t.fractionPart()), -64); }

// The fraction is so close to a whole second that a double cannot tell it apart.
bool roundsToOne(double f) { return std::fabs(f - 1.0) <= DBL_EPSILON * std::fmax(1.0, f); }

// floor(fraction * multiplier / 2^64) from 32-bit pieces.
// Requires: multiplier < 2^32.
uint64_t scaleFraction(uint64_t fraction, uint64_t multiplier) {
    const uint64_t high = (fraction >> 32) * multiplier;
    const uint64_t low = (fraction & 0xFFFFFFFFu) * multiplier;
    return (high + (low >> 32)) >> 32;
}

}  // namespace

int64_t wholeSeconds(const AbsTime& t) {
    const int64_t integer = t.integerPart();
    if (roundsToOne(fractionAsDouble(t)) && integer < k_INT64_MAX) return integer + 1;
    return integer;
}

double fractionalSeconds(const AbsTime& t) {
    const double f = fractionAsDouble(t);
    return roundsToOne(f) ? 0.0 : f;
}

int64_t toFileTime(const AbsTime& t) {
    // Seconds since 1601, kept in 64 bits: beyond +-922,337,203,687 s the
    // result is clamped anyway, so the sum is limited before it can overflow.
    constexpr int64_t kLimit = k_INT64_MAX / static_cast<int64_t>(k_FILETIME_UNITS_PER_SECOND) + 2;
    const int64_t integer = t.integerPart();
    const int64_t bias = -k_1601_TO_1904_BIAS.integerPart();
    if (integer > kLimit - bias) return k_INT64_MAX;
    const int64_t seconds = integer + bias;
    if (seconds < -kLimit) return k_INT64_MIN;

    const uint64_t below = scaleFraction(t.fractionPart(), k_FILETIME_UNITS_PER_SECOND);
    if (seconds >= 0) {
        const uint64_t units = static_cast<uint64_t>(seconds) * k_FILETIME_UNITS_PER_SECOND + below;
        return units > static_cast<uint64_t>(k_INT64_MAX) ? k_INT64_MAX : static_cast<int64_t>(units);
    }
    // Negative: -(|seconds| * 10^7 - below), with |seconds| >= 1 > below / 10^7.
    const uint64_t magnitude = static_cast<uint64_t>(-seconds) * k_FILETIME_UNITS_PER_SECOND - below;
    // 2^63 itself is exactly the smallest value; anything beyond is clamped to it.
    if (magnitude > static_cast<uint64_t>(k_INT64_MAX)) return k_INT64_MIN;
    return -static_cast<int64_t>(magnitude);
}

}  // namespace dovel
}  // namespace zemlo
