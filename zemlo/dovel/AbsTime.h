// AbsTime: an absolute point in time, in seconds since 1904-01-01 00:00:00
// UTC, held as a signed 64.64 fixed-point number. The value 0 is that
// instant; earlier instants are negative.
//
// AbsTime is a plain value (see tFixedPoint128 for arithmetic, comparison
// and thread safety). The functions below are pure and may be called from
// any thread.
#pragma once

#include <cstdint>

#include "zemlo/dovel/Export.h"
#include "zemlo/dovel/FixedPoint128.h"

namespace zemlo {
namespace dovel {

using AbsTime = tFixedPoint128<64, true>;

// 1970-01-01 00:00:00 UTC: 2,082,844,800 seconds after 1904-01-01.
constexpr AbsTime k_1970_TO_1904_BIAS = AbsTime::fromParts(2082844800LL, 0);
// 1601-01-01 00:00:00 UTC, the origin of file times: 9,561,628,800 seconds before 1904-01-01.
constexpr AbsTime k_1601_TO_1904_BIAS = AbsTime::fromParts(-9561628800LL, 0);

// The current calendar time. Defined by the operating-system layer
// (osdep/CurrentSystemTime.cpp). Never fails: an unreadable clock gives 1970-01-01.
AbsTime CurrentSystemTime();

// The integer part of `t`. When the fraction is so close to one second that
// it converts to a double within one double epsilon of 1.0, that second is
// carried in: the result is the integer part plus 1 (limited to the largest
// 64-bit value), for negative times too, since their integer part is the floor. Together with fractionalSeconds(),
// whose result is 0.0 in that case, this splits `t` into whole seconds and a fraction in [0, 1).
CORVANE_EXPORT int64_t wholeSeconds(const AbsTime& t);

// The fraction of `t` as a double in [0, 1); a fraction that converts to a
// double within one double epsilon of 1.0 gives 0.0 (see wholeSeconds()).
CORVANE_EXPORT double fractionalSeconds(const AbsTime& t);

// The number of whole 100-nanosecond intervals from 1601-01-01 00:00:00 UTC
// to `t`, rounded down (towards the earlier instant), limited to the signed
// 64-bit range.
CORVANE_EXPORT int64_t toFileTime(const AbsTime& t);

}  // namespace dovel
}  // namespace zemlo
