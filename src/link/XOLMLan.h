#pragma once
// Discovery of cutters on the local network: the probe "XOLM GET" goes by
// UDP from port 32000 to port 32001 at every target four times, and every
// cutter that answers with "XOLM..." is listed once with its address and
// its announcement. The targets are the subnet broadcast addresses of the
// usable interfaces, or the addresses GRV_DISCOVERY_TARGETS lists ("none"
// turns discovery off).
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

struct TNetInterface;

constexpr int XOLMLocalPort = 32000;
constexpr int XOLMRemotePort = 32001;
extern const char* const XOLMProbe; // the 8 bytes "XOLM GET"
// Longest announcement text shown or logged.
constexpr size_t XOLMShownLength = 200;

// One cutter found on the network.
class TXOLMEquipment {
public:
    std::string Address;      // dotted IPv4 address the answer came from
    std::string Announcement; // the answer's bytes, raw
    // The announcement made printable and cut, for windows and the log.
    std::string ShownAnnouncement() const;
};

using TXOLMEquipmentList = std::vector<std::shared_ptr<TXOLMEquipment>>;

class TXOLMLan {
public:
    // Lists the interfaces and fixes the targets; runs no discovery (the
    // getter XOLMLan does).
    TXOLMLan();
    // With the targets given (tests).
    explicit TXOLMLan(std::vector<std::string> targets);
    ~TXOLMLan();
    TXOLMLan(const TXOLMLan&) = delete;
    TXOLMLan& operator=(const TXOLMLan&) = delete;

    // One discovery (1.2 to 1.56 s, processing window events); the list it
    // found replaces the previous one when it ends. A discovery asked for
    // while one runs returns at once and leaves the list alone. Returns at
    // once when there are no targets.
    void discover();
    // The cutters of the last finished discovery, in the order of their
    // first answers. The objects live as long as a caller holds them.
    TXOLMEquipmentList equipment() const;
    // A discovery is running.
    bool discovering() const { return busy.load(); }

    // The targets, dotted texts, in probing order; fixed at creation.
    const std::vector<std::string> targets;

private:
    bool open_socket();
    void send_probes();
    void take_answers(TXOLMEquipmentList& found);

    int udp = -1;
    std::atomic<bool> busy{false};
    mutable std::mutex lock;
    TXOLMEquipmentList list;
    std::minstd_rand random;
};

// The one discovery object, made on first use, which runs a first discovery.
TXOLMLan& XOLMLan();

// The answer filter: a datagram of at least 4 bytes from port 32001 that
// begins "XOLM" adds a cutter, unless its address is listed already. True
// when it added one.
bool AcceptXOLMAnswer(TXOLMEquipmentList& found, const std::string& datagram,
                      const std::string& address, int port);

// The targets of a set of interfaces: the subnet broadcast address of each
// one that is up, broadcast-capable and not loopback.
std::vector<std::string> DiscoveryTargetsOf(const std::vector<TNetInterface>& interfaces);
// The targets a GRV_DISCOVERY_TARGETS value lists ("none": none); entries
// that are not dotted IPv4 addresses are logged and skipped.
std::vector<std::string> DiscoveryTargetsFromText(const std::string& text);
// The targets in force: the variable's when it is set, else the interfaces'.
std::vector<std::string> DiscoveryTargets();
