/*
 * Makes Guid values from a running clock, a clock sequence and the node address. MakeGUID does its
 * work on the shared state under one lock: it sets up the clock and the sequence at first use,
 * waits for a new clock value, and passes the result to formatGUID. clockOfGUID reverses the
 * timestamp part of that layout.
 */
#include "zemlo/dovel/osdep/MakeGUID.h"

#include <pthread.h>

#include <cstdlib>

#include "zemlo/dovel/AbsTime.h"
#include "zemlo/dovel/osdep/CallQPC.h"
#include "zemlo/dovel/osdep/Yield.h"

namespace zemlo {
namespace dovel {
namespace osdep {

namespace {

const uint64_t k_TimestampOffset = 0x00146CBC68AC8000u;

// The generator's state, created on first use; everything below is read and
// written only under g_stateLock, held for the whole of one MakeGUID() so that
// each call sees the clock value of the one before.
pthread_mutex_t g_stateLock = PTHREAD_MUTEX_INITIALIZER;
CallQPC* g_qpc = nullptr;
int64_t g_baseFT = 0;
int64_t g_offsetQPC = 0;
int64_t g_last = 0;
uint16_t g_clockSeq = 0;

// Requires g_qpc to be set. Reads in the same unit as g_baseFT, so the two can be added.
int64_t counterNow() { return static_cast<int64_t>(g_qpc->now(k_FILETIME)); }

class StateGuard {
public:
    StateGuard() { pthread_mutex_lock(&g_stateLock); }
    ~StateGuard() { pthread_mutex_unlock(&g_stateLock); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
};

}  // namespace

// Clock 0 gives the bytes 68 AC 80 00 6C BC 10 14, and clockSeq 0x3FFF gives BF FF.
Guid formatGUID(int64_t clock, uint16_t clockSeq, const EthernetAddress& node) {
    const uint64_t timestamp = static_cast<uint64_t>(clock) + k_TimestampOffset;
    const uint32_t timeLow = static_cast<uint32_t>(timestamp);
    const uint16_t timeMid = static_cast<uint16_t>(timestamp >> 32);
    const uint16_t timeHigh = static_cast<uint16_t>((timestamp >> 48) | 0x1000u);
    uint8_t bytes[Guid::kSize];
    bytes[0] = static_cast<uint8_t>(timeLow >> 24);
    bytes[1] = static_cast<uint8_t>(timeLow >> 16);
    bytes[2] = static_cast<uint8_t>(timeLow >> 8);
    bytes[3] = static_cast<uint8_t>(timeLow);
    bytes[4] = static_cast<uint8_t>(timeMid >> 8);
    bytes[5] = static_cast<uint8_t>(timeMid);
    bytes[6] = static_cast<uint8_t>(timeHigh >> 8);
    bytes[7] = static_cast<uint8_t>(timeHigh);
    bytes[8] = static_cast<uint8_t>(((clockSeq >> 8) & 0x3F) | 0x80);
    bytes[9] = static_cast<uint8_t>(clockSeq);
    for (int i = 0; i < 6; ++i) bytes[10 + i] = node.bytes[i];
    return Guid::fromBytes(bytes);
}

int64_t clockOfGUID(const Guid& value) {
    const uint8_t* b = value.bytes();
    // The mask drops the version bits that formatGUID or-ed in, so the clock comes back exactly as
    // long as the timestamp fits in 60 bits.
    const uint64_t timestamp = (static_cast<uint64_t>(b[6] & 0x0F) << 56) | (static_cast<uint64_t>(b[7]) << 48) |
                               (static_cast<uint64_t>(b[4]) << 40) | (static_cast<uint64_t>(b[5]) << 32) |
                               (static_cast<uint64_t>(b[0]) << 24) | (static_cast<uint64_t>(b[1]) << 16) |
                               (static_cast<uint64_t>(b[2]) << 8) | static_cast<uint64_t>(b[3]);
    return static_cast<int64_t>(timestamp - k_TimestampOffset);
}

Guid MakeGUID() {
    const EthernetAddress& node = nodeAddress();
    StateGuard guard;
    if (g_qpc == nullptr) {
        g_qpc = new CallQPC;
        g_baseFT = toFileTime(CurrentSystemTime());
        // With a base of 10000 and a counter at 500 the offset is 9500; a later reading of 620
        // then gives 10120, the base plus the time elapsed.
        g_offsetQPC = g_baseFT - counterNow();
    }
    // Zero means that no clock sequence has been chosen yet.
    if (g_last == 0) {
        // Shifted unsigned: rand() << 8 may overflow an int, and only bits 8-15 are kept.
        const uint32_t high = static_cast<uint32_t>(std::rand());
        const uint32_t low = static_cast<uint32_t>(std::rand());
        // Each rand() value supplies one byte: 0x12AB and 0x34CD give 0xABCD, which the 14-bit
        // mask turns into 0x2BCD.
        g_clockSeq = static_cast<uint16_t>(((high << 8) & 0xFF00u) + (low & 0xFFu));
        g_clockSeq &= 0x3FFF;
        // One less than the current reading, so that the first value need not wait for the next
        // tick.
        g_last = counterNow() + g_offsetQPC - 1;
    }
    int64_t now = counterNow() + g_offsetQPC;
    // The lock stays held while yielding, so other callers wait here too.
    while (now == g_last) {
        yield();
        now = counterNow() + g_offsetQPC;
    }
    // When the clock has gone back, a clock value may repeat; the next sequence number keeps the
    // new Guid different. 0x3FFF wraps to 0.
    if (g_last > now) g_clockSeq = static_cast<uint16_t>((g_clockSeq + 1) % 0x4000);
    g_last = now;
    return formatGUID(now, g_clockSeq, node);
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
