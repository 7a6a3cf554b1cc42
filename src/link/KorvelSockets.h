#pragma once
// The PC's network interfaces as discovery sees them: the IPv4 entries of
// the system's interface list, at most ten, each with its subnet broadcast
// address computed from address and netmask.
#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

constexpr int MaxNetInterfaces = 10;

struct TNetInterface {
    std::string Name;
    uint32_t Address = 0; // host byte order
    std::string AddressText;
    uint32_t Netmask = 0;
    std::string NetmaskText;
    // As the system reports it (not used for probing); 0 when it has none.
    uint32_t ReportedBroadcast = 0;
    std::string ReportedBroadcastText;
    // Address OR NOT netmask.
    uint32_t SubnetBroadcast = 0;
    std::string SubnetBroadcastText;
    bool Up = false;
    bool Broadcast = false;
    bool Loopback = false;
    bool PointToPoint = false;
    bool Multicast = false;
};

extern std::vector<TNetInterface> NetInterfaces;

// Fills NetInterfaces from the system's list; false (logged) on failure,
// which leaves it empty.
bool GetInterfaceInfo();
// The first MaxNetInterfaces IPv4 entries of an interface list.
std::vector<TNetInterface> NetInterfacesFrom(const ifaddrs* list);

// Dotted text of an address in host byte order.
std::string DottedAddress(uint32_t address);
// Parses dotted IPv4 text numerically (no name look-up); false when it is not one.
bool ParseDottedAddress(const std::string& text, uint32_t& address);
