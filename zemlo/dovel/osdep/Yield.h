// Giving up the processor.
//
// yield() lets other ready threads run before the caller continues; it holds
// no lock and may be called from any thread.
#pragma once

namespace zemlo {
namespace dovel {
namespace osdep {

// Lets other ready threads run; returns when the caller is scheduled again.
void yield();

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
