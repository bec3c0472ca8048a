// EthernetAddress: the 6-byte node address of this machine.
//
// nodeAddress() is the hardware address of the first non-loopback network
// interface in name order; when no interface has one, 6 random bytes with
// the multicast bit (0x01 of the first byte) set, so that they can never be
// taken for a real card's address. It is chosen once per process, and may be
// read from any thread.
#pragma once

#include <cstdint>

namespace zemlo {
namespace dovel {
namespace osdep {

struct EthernetAddress {
    uint8_t bytes[6];
};

// The process's node address, chosen on first use.
const EthernetAddress& nodeAddress();

// Reads the hardware address of the first non-loopback interface (in name
// order) that has a 6-byte address other than all zeros. Returns false and
// leaves `address` unchanged when there is none.
bool readInterfaceAddress(EthernetAddress& address);

// 6 random bytes with the multicast bit of the first byte set.
EthernetAddress randomNodeAddress();

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
