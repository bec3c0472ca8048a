// CallQPC: the high-resolution counter.
//
// An object reads the counter frequency once at creation; now() converts the
// current count into units of a given length. The counter itself is the
// monotonic clock (zemloTimestamp64, counts since an arbitrary start, and
// zemloTimestampFreq, counts per second). Objects are immutable after
// creation and may be used from any thread.
#pragma once

#include <cstdint>

namespace zemlo {
namespace dovel {
namespace osdep {

// The unit length, in nanoseconds, of the 100-nanosecond intervals of file times.
constexpr uint64_t k_FILETIME = 100;

// The current count of the monotonic clock.
uint64_t zemloTimestamp64();
// Counts per second of zemloTimestamp64(): 1,000,000,000.
uint64_t zemloTimestampFreq();

class CallQPC {
public:
    // Reads the frequency from zemloTimestampFreq().
    CallQPC();
    // Uses the given frequency instead of the counter's own.
    // Requires: frequency > 0.
    explicit CallQPC(uint64_t frequency);

    // The current count in units of `resolution` nanoseconds.
    // Requires: resolution > 0.
    uint64_t now(uint64_t resolution) const;

    // count * (10^9 / resolution) / frequency, the product formed in 128 bits;
    // the low 64 bits of the quotient.
    // Requires: resolution > 0, frequency > 0.
    static uint64_t toUnits(uint64_t count, uint64_t frequency, uint64_t resolution);

    uint64_t frequency() const { return frequency_; }

private:
    uint64_t frequency_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
