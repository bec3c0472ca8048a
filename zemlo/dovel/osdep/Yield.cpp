#include "zemlo/dovel/osdep/Yield.h"

#include <sched.h>

namespace zemlo {
namespace dovel {
namespace osdep {

void yield() { sched_yield(); }

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
