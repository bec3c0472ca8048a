/*
 * Picks a 6-byte node address once and keeps it for the life of the process. nodeAddress() runs
 * chooseNodeAddress() on its first call, which tries the network interfaces and falls back to
 * random bytes when none qualifies. The result is then shared by reference and stays constant.
 */
#include "zemlo/dovel/osdep/EthernetAddress.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zemlo {
namespace dovel {
namespace osdep {

bool readInterfaceAddress(EthernetAddress& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    std::string bestName;
    EthernetAddress best{};
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can appear once per address family; the AF_PACKET entries carry the
        // hardware address.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || entry->ifa_name == nullptr) continue;
        const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) continue;
        static const uint8_t kZero[6] = {0, 0, 0, 0, 0, 0};
        if (std::memcmp(link->sll_addr, kZero, 6) == 0) continue;
        // The list order is not relied on: the smallest name in byte order wins, so "eth10" comes
        // before "eth2".
        if (found && std::strcmp(entry->ifa_name, bestName.c_str()) >= 0) continue;
        found = true;
        // Name and address are copied, because freeifaddrs() releases the memory behind the entry.
        bestName = entry->ifa_name;
        std::memcpy(best.bytes, link->sll_addr, 6);
    }
    freeifaddrs(list);
    if (found) address = best;
    return found;
}

EthernetAddress randomNodeAddress() {
    EthernetAddress address{};
    if (getentropy(address.bytes, sizeof address.bytes) != 0) {
        // No entropy source: mix the clocks and the process id instead.
        timespec wall;
        timespec mono;
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        uint64_t mix = static_cast<uint64_t>(wall.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(wall.tv_sec) ^
                       (static_cast<uint64_t>(mono.tv_nsec) << 20) ^ (static_cast<uint64_t>(getpid()) << 40);
        for (uint8_t& byte : address.bytes) {
            mix ^= mix >> 29;
            mix *= 0xBF58476D1CE4E5B9u;
            // The top byte is taken because the high bits of a product depend on the lower bits of
            // its input.
            byte = static_cast<uint8_t>(mix >> 56);
        }
    }
    address.bytes[0] |= 0x01;
    return address;
}

namespace {

EthernetAddress chooseNodeAddress() {
    EthernetAddress address;
    if (!readInterfaceAddress(address)) address = randomNodeAddress();
    return address;
}

}  // namespace

// The local static is initialized exactly once even when several threads make the first call
// together; later calls return the same object.
const EthernetAddress& nodeAddress() {
    static const EthernetAddress address = chooseNodeAddress();
    return address;
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
