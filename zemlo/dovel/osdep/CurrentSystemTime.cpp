#include "zemlo/dovel/osdep/CurrentSystemTime.h"

#include <time.h>

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

// 2^64 = k_FractionPerNanosecond * 10^9 + k_FractionRemainder: the fraction of
// n nanoseconds, n * 2^64 / 10^9, split so that every product fits 64 bits
// for n below 10^9.
constexpr uint64_t k_FractionPerNanosecond = 18446744073u;
constexpr uint64_t k_FractionRemainder = 709551616u;
constexpr uint64_t k_NanosecondsPerSecond = 1000000000u;

// The calendar clock read at its tick, which is several times cheaper than the
// exact reading; registry times need no finer resolution than the tick.
#ifdef CLOCK_REALTIME_COARSE
constexpr clockid_t k_CalendarClock = CLOCK_REALTIME_COARSE;
#else
constexpr clockid_t k_CalendarClock = CLOCK_REALTIME;
#endif

}  // namespace

AbsTime systemTimeFromClock(int64_t seconds, int32_t nanoseconds) {
    const uint64_t n = static_cast<uint64_t>(nanoseconds);
    const uint64_t fraction = n * k_FractionPerNanosecond + n * k_FractionRemainder / k_NanosecondsPerSecond;
    AbsTime t = AbsTime::fromParts(seconds, fraction);
    t += k_1970_TO_1904_BIAS;
    return t;
}

}  // namespace osdep

AbsTime CurrentSystemTime() {
    timespec now{};
    if (clock_gettime(osdep::k_CalendarClock, &now) != 0) return k_1970_TO_1904_BIAS;
    return osdep::systemTimeFromClock(static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec));
}

}  // namespace dovel
}  // namespace zemlo
