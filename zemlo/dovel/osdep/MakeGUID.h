// MakeGUID: the generator of new Guid values, in the manner of version-1 UUIDs.
//
// A value is built from a clock of 100-nanosecond intervals since
// 1601-01-01 UTC (the system time captured at first use, then advanced by the
// monotonic counter, so later changes of the system clock do not affect it),
// a random 14-bit clock sequence and this machine's node address. Layout, in
// memory order, multi-byte fields most significant byte first:
//   0  4  time low: bits 0-31 of the timestamp
//   4  2  time mid: bits 32-47
//   6  2  time high: bits 48-63, or-ed with 0x1000 (version 1)
//   8  1  clock sequence bits 8-13, or-ed with 0x80 (variant)
//   9  1  clock sequence bits 0-7
//  10  6  node address
// where the timestamp is the clock value plus 0x00146CBC68AC8000.
//
// Thread-safe: the generator's state is guarded by a lock of its own. Two
// values of one process never share a clock value unless the counter runs
// backwards. The clock sequence comes from rand(), which the bucket manager
// seeds.
#pragma once

#include <cstdint>

#include "zemlo/dovel/Guid.h"
#include "zemlo/dovel/osdep/EthernetAddress.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// A new value; waits (yielding) while the clock has not advanced since the
// previous one.
Guid MakeGUID();

// The 16 bytes for clock value `clock`, clock sequence `clockSeq` (low 14
// bits used) and node address `node`, laid out as above.
Guid formatGUID(int64_t clock, uint16_t clockSeq, const EthernetAddress& node);

// The clock value of a value made by MakeGUID() (its timestamp less the
// constant), for checks of the clock's progress.
int64_t clockOfGUID(const Guid& value);

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
