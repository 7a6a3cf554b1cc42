/*
 * Lists the PC's IPv4 interfaces for discovery. GetInterfaceInfo takes the system's list with
 * getifaddrs, and NetInterfacesFrom turns each IPv4 entry into a TNetInterface with its flags,
 * addresses and dotted texts. That result replaces the global NetInterfaces. Addresses are kept in
 * host byte order, and the dotted helpers convert to and from network order only at the system
 * calls.
 */
#include "link/KorvelSockets.h"

#include "shared/LogOutput.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<TNetInterface> NetInterfaces;

namespace {

uint32_t AddressOf(const sockaddr* address) {
    // Anything but IPv4, or no address at all, gives 0, so a missing netmask or broadcast shows as
    // 0.0.0.0.
    if (!address || address->sa_family != AF_INET) return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

} // namespace

std::string DottedAddress(uint32_t address) {
    in_addr in{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

bool ParseDottedAddress(const std::string& text, uint32_t& address) {
    in_addr in{};
    if (inet_pton(AF_INET, text.c_str(), &in) != 1) return false;
    address = ntohl(in.s_addr);
    return true;
}

std::vector<TNetInterface> NetInterfacesFrom(const ifaddrs* list) {
    std::vector<TNetInterface> result;
    // The cap counts only the kept entries, so skipped non-IPv4 entries do not use up any of the
    // MaxNetInterfaces places.
    for (const ifaddrs* entry = list; entry && result.size() < size_t(MaxNetInterfaces);
         entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        TNetInterface item;
        const unsigned flags = entry->ifa_flags;
        item.Name = entry->ifa_name ? entry->ifa_name : "";
        item.Up = flags & IFF_UP;
        item.Broadcast = flags & IFF_BROADCAST;
        item.Loopback = flags & IFF_LOOPBACK;
        item.PointToPoint = flags & IFF_POINTOPOINT;
        item.Multicast = flags & IFF_MULTICAST;
        item.Address = AddressOf(entry->ifa_addr);
        item.Netmask = AddressOf(entry->ifa_netmask);
        // The same field holds the peer's address on a point-to-point link.
        if (item.Broadcast) item.ReportedBroadcast = AddressOf(entry->ifa_broadaddr);
        item.SubnetBroadcast = item.Address | ~item.Netmask;
        item.AddressText = DottedAddress(item.Address);
        item.NetmaskText = DottedAddress(item.Netmask);
        item.ReportedBroadcastText = DottedAddress(item.ReportedBroadcast);
        item.SubnetBroadcastText = DottedAddress(item.SubnetBroadcast);
        result.push_back(item);
    }
    return result;
}

bool GetInterfaceInfo() {
    // The list is cleared first, so a failed getifaddrs leaves it empty rather than stale.
    NetInterfaces.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        GetLog()->Write("getinterfaceinfo:getifaddrs fails with error " + std::to_string(errno),
                        true, true);
        return false;
    }
    NetInterfaces = NetInterfacesFrom(list);
    freeifaddrs(list);
    return true;
}
