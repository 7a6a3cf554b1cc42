/*
 * Finds cutters on the local network over one UDP socket, bound once and kept until destruction.
 * discover runs several passes, and each pass probes every target, then polls the socket and
 * processes window events until a randomised deadline. Answers pass through AcceptXOLMAnswer into
 * a local list, which replaces the shared list under the mutex only when all passes end. The busy
 * flag keeps discoveries from overlapping, and XOLMLan makes the single instance and starts its
 * first discovery.
 */
#include "link/XOLMLan.h"

#include "link/KorvelSockets.h"
#include "link/MainLink.h"
#include "platform/Clock.h"
#include "shared/LogOutput.h"
#include "shared/StringUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const char* const XOLMProbe = "XOLM GET";

namespace {

constexpr int Passes = 4;
constexpr auto PassWait = std::chrono::milliseconds(300);
constexpr auto RandomStep = std::chrono::milliseconds(10);
// recvfrom discards the excess of a longer datagram, so a stored announcement holds at most this
// many bytes.
constexpr size_t AnswerBytes = 1500;

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

// Strips spaces only, not tabs; "  a b " gives "a b", and all-space text gives empty.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The signature of every answer, compared exactly.
const std::string AnswerStart = "XOLM";

} // namespace

std::string TXOLMEquipment::ShownAnnouncement() const {
    return MakePrintable(Announcement).substr(0, XOLMShownLength);
}

bool AcceptXOLMAnswer(TXOLMEquipmentList& found, const std::string& datagram,
                      const std::string& address, int port) {
    if (datagram.size() < AnswerStart.size() || port != XOLMRemotePort ||
        datagram.compare(0, AnswerStart.size(), AnswerStart) != 0)
        return false;
    // Duplicates are judged by address alone: the first answer from an address is kept, and later
    // ones are ignored even if their text differs.
    for (const auto& known : found)
        if (known->Address == address) return false;
    auto equipment = std::make_shared<TXOLMEquipment>();
    equipment->Address = address;
    equipment->Announcement = datagram;
    found.push_back(std::move(equipment));
    return true;
}

std::vector<std::string> DiscoveryTargetsOf(const std::vector<TNetInterface>& interfaces) {
    std::vector<std::string> targets;
    for (const TNetInterface& item : interfaces)
        if (item.Up && item.Broadcast && !item.Loopback)
            targets.push_back(item.SubnetBroadcastText);
    return targets;
}

std::vector<std::string> DiscoveryTargetsFromText(const std::string& text) {
    std::vector<std::string> targets;
    if (Trimmed(text) == "none") return targets;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = Trimmed(text.substr(start, end - start));
        uint32_t address = 0;
        // The stored target is re-rendered from the parsed value, so it is always the
        // DottedAddress form.
        if (ParseDottedAddress(item, address))
            targets.push_back(DottedAddress(address));
        else if (!item.empty())
            Log("discovery: target " + MakePrintable(item) + " is not an IPv4 address, skipped");
        start = end + 1;
    }
    return targets;
}

std::vector<std::string> DiscoveryTargets() {
    // When the variable is set, the interfaces are never consulted.
    if (const char* value = std::getenv("GRV_DISCOVERY_TARGETS"))
        return DiscoveryTargetsFromText(value);
    // Failing to list interfaces leaves no targets, so discover returns at once.
    if (!GetInterfaceInfo()) return {};
    return DiscoveryTargetsOf(NetInterfaces);
}

TXOLMLan::TXOLMLan() : TXOLMLan(DiscoveryTargets()) {}

TXOLMLan::TXOLMLan(std::vector<std::string> targets)
    : targets(std::move(targets)), random(unsigned(GetClock().Wall().time_since_epoch().count())) {}

TXOLMLan::~TXOLMLan() {
    if (udp >= 0) close(udp);
}

TXOLMEquipmentList TXOLMLan::equipment() const {
    std::lock_guard hold(lock);
    return list;
}

// Made at the first discovery and kept; a port that another program holds
// is tried again by the next discovery.
bool TXOLMLan::open_socket() {
    if (udp >= 0) return true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Log(std::string("discovery: no UDP socket: ") + std::strerror(errno));
        return false;
    }
    int on = 1;
    // Without SO_BROADCAST, sendto to a subnet broadcast address is refused by the kernel.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(XOLMLocalPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // A failed bind closes the descriptor and leaves udp at -1, so the next discover tries again.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Log("discovery: UDP port " + std::to_string(XOLMLocalPort) +
            " not available: " + std::strerror(errno));
        close(fd);
        return false;
    }
    udp = fd;
    return true;
}

void TXOLMLan::send_probes() {
    const size_t length = std::strlen(XOLMProbe);
    for (const std::string& target : targets) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(XOLMRemotePort);
        // Interface-derived texts are not checked elsewhere; an unparsable one is skipped
        // silently.
        if (inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1) continue;
        if (sendto(udp, XOLMProbe, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&remote),
                   sizeof remote) < 0)
            Log("discovery: probe to " + target + " failed: " + std::strerror(errno));
    }
}

void TXOLMLan::take_answers(TXOLMEquipmentList& found) {
    char buffer[AnswerBytes];
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t n =
            recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        // The socket is non-blocking, so an empty queue (EAGAIN) ends the drain, as any other
        // error does.
        if (n < 0) return;
        const std::string address = DottedAddress(ntohl(from.sin_addr.s_addr));
        const std::string datagram(buffer, size_t(n));
        // Only a newly added cutter is logged, and found.back() is that cutter.
        if (AcceptXOLMAnswer(found, datagram, address, ntohs(from.sin_port)))
            Log("discovery: " + address + "   " + found.back()->ShownAnnouncement());
    }
}

void TXOLMLan::discover() {
    // exchange sets the flag and returns its old value, so a second caller sees true and leaves.
    // TRelease clears the flag on every return path below.
    if (targets.empty() || busy.exchange(true)) return;
    struct TRelease {
        std::atomic<bool>& flag;
        ~TRelease() { flag = false; }
    } release{busy};
    // Without a socket the list is emptied, so equipment() shows no cutters.
    if (!open_socket()) {
        std::lock_guard hold(lock);
        list.clear();
        return;
    }
    TXOLMEquipmentList found;
    std::uniform_int_distribution<int> draw(0, 9);
    for (int pass = 0; pass < Passes; ++pass) {
        // With draw in 0..9, each pass waits 300 to 390 ms.
        const auto deadline = GetClock().Steady() + PassWait + draw(random) * RandomStep;
        send_probes();
        for (;;) {
            // Answers are taken before the deadline check, so one last read happens after the wait
            // ends.
            take_answers(found);
            if (GetClock().Steady() >= deadline) break;
            GetClock().SleepFor(std::chrono::milliseconds(1));
            // Events processed here may call discover again; the busy flag makes that call return
            // at once.
            ProcessMessages();
        }
    }
    std::lock_guard hold(lock);
    // Callers of equipment() get copies of the shared pointers, so earlier lists stay valid after
    // this replacement.
    list = std::move(found);
}

// The first discovery runs outside the static's initialisation, so that a
// call made from the events it processes finds the object.
TXOLMLan& XOLMLan() {
    // Allocated and never deleted, so the destructor that closes the socket does not run at exit.
    static TXOLMLan* const lan = new TXOLMLan();
    static std::atomic<bool> first{true};
    // Only the caller that flips the flag runs the first discovery. A concurrent caller gets the
    // object at once, with an empty list until that discovery ends.
    if (first.exchange(false)) lan->discover();
    return *lan;
}
