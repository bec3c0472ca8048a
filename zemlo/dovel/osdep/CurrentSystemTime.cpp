#include "zemlo/dovel/osdep/CurrentSystemTime.h"

#include <time.h>

namespace zemlo {
namespace dovel {
namespace osdep {

AbsTime systemTimeFromClock(int64_t seconds, int32_t nanoseconds) {
    AbsTime t = AbsTime::fromParts(seconds, 0);
    t += AbsTime::fromDouble(static_cast<double>(nanoseconds) / 1e9);
    t += k_1970_TO_1904_BIAS;
    return t;
}

}  // namespace osdep

AbsTime CurrentSystemTime() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return k_1970_TO_1904_BIAS;
    return osdep::systemTimeFromClock(static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec));
}

}  // namespace dovel
}  // namespace zemlo
