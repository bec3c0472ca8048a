// The calendar clock of the operating system as an AbsTime.
//
// CurrentSystemTime() itself is declared with AbsTime (zemlo/dovel/AbsTime.h)
// and defined here, on top of clock_gettime(CLOCK_REALTIME_COARSE): the
// calendar clock at the resolution of the system tick. The conversion
// from the clock's reading is exposed so that it can be checked without the
// clock. Both functions are thread-safe.
#pragma once

#include <cstdint>

#include "zemlo/dovel/AbsTime.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// The AbsTime of a calendar-clock reading: `seconds` since 1970-01-01
// 00:00:00 UTC (negative before it) plus `nanoseconds` in [0, 10^9). The
// fraction is nanoseconds * 2^64 / 10^9 in integer arithmetic, rounded down;
// then the 1970 bias is added.
AbsTime systemTimeFromClock(int64_t seconds, int32_t nanoseconds);

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
