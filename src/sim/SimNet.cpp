/*
 * Serves the simulated cutter over TCP and UDP from one poll loop in Run. Each round Flush moves
 * due output from the dispatch through the frame link to the socket, Wait picks the poll timeout,
 * and the dispatch polls the sockets together with the control channel. Received bytes are
 * unframed by the link and fed byte by byte to the dispatch. A new connection drops the old one
 * and gets a fresh link. Discovery probes are answered on the UDP socket.
 */
#include "sim/SimNet.h"

#include "platform/Clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const char* const SimAnnouncement = "XOLM cutter-sim 1.0";

namespace {

constexpr int WriteLimitMs = 2000;
// Stream records taken from the schedule in one round.
constexpr size_t StreamRoom = 65536;
constexpr long long IdleWaitMs = 100;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool ParseEndpoint(const std::string& text, int defaultPort, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    std::string host = text;
    int port = defaultPort;
    // Without a colon the default port is used; the port must be 0 to 65535, and the host must be
    // "any" or a dotted IPv4 address, since inet_pton does not resolve names.
    if (size_t colon = text.find(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        long long value = 0;
        if (!ParseSimInteger(text.substr(colon + 1), value) || value < 0 || value > 65535)
            return false;
        port = int(value);
    }
    address.sin_port = htons(uint16_t(port));
    if (host == "any") {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

std::string EndpointText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

long long MillisecondsUntil(TSimTime due, TSimTime now) {
    return std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
}

} // namespace

TSimNet::TSimNet(TSimCutter& cutter, TSimFaults& faults, TSimNetFaults& netFaults)
    : faults(faults), netFaults(netFaults), dispatch(cutter, faults, *this) {}

TSimNet::~TSimNet() {
    Drop();
    CloseFd(listener);
    CloseFd(udp);
}

bool TSimNet::Listen(const std::string& text, std::string& bound) {
    sockaddr_in address;
    if (!ParseEndpoint(text, SimTelnetPort, address)) {
        errno = EINVAL;
        return false;
    }
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return false;
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // getsockname reads back the port the kernel chose, so asking for port 0 still yields the real
    // address in bound.
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        CloseFd(listener);
        return false;
    }
    bound = EndpointText(address);
    return true;
}

bool TSimNet::AnswerDiscovery(const std::string& text) {
    sockaddr_in address;
    if (!ParseEndpoint(text, SimDiscoveryPort, address)) {
        errno = EINVAL;
        return false;
    }
    udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (udp < 0) return false;
    if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        CloseFd(udp);
        return false;
    }
    return true;
}

bool TSimNet::OpenLog(const std::string& path) {
    return dispatch.OpenLog(path);
}

void TSimNet::Accept() {
    int made = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (made < 0) return;
    // A failed accept keeps the old connection. A successful one gets a new frame link and drops
    // any half-received message in the dispatch.
    Drop(); // a new connection replaces the old one
    int on = 1;
    setsockopt(made, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection = made;
    link = std::make_unique<TSimFrameLink>(netFaults);
    dispatch.ClearMessage();
    ++connections;
}

void TSimNet::Drop() {
    CloseFd(connection);
    link.reset();
}

void TSimNet::OnBytes(const std::string& bytes) {
    std::string text;
    link->Receive(bytes, GetClock().Steady(), text);
    // The answer goes before the text is worked on, as a cutter's would.
    Flush();
    for (char c : text) {
        // Handling a byte may hang up, which resets link; the rest of the text is then discarded.
        if (!link) return; // a hang-up
        dispatch.OnTextByte(c);
    }
}

void TSimNet::OnProbe() {
    char buffer[512];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n;
    // Drains every waiting datagram until the non-blocking socket has none. size is reset each
    // round because recvfrom overwrites it; only the exact text "XOLM GET" is answered.
    while ((n = recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                         &size)) >= 0) {
        if (std::string(buffer, size_t(n)) == "XOLM GET")
            sendto(udp, announcement.data(), announcement.size(), 0,
                   reinterpret_cast<sockaddr*>(&from), size);
        size = sizeof from;
    }
}

bool TSimNet::WriteOut(const std::string& bytes) {
    // The bytewise fault makes each send carry a single byte.
    const size_t chunk = netFaults.bytewise ? 1 : bytes.size();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(connection, bytes.data() + done, std::min(chunk, bytes.size() - done),
                         MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer is waited on for up to two seconds; a timeout or any other error
        // returns false and the caller drops the connection.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{connection, POLLOUT, 0};
            if (poll(&p, 1, WriteLimitMs) > 0) continue;
        }
        return false;
    }
    return true;
}

void TSimNet::Flush() {
    if (!link) return;
    const auto now = GetClock().Steady();
    // A stream at full speed is taken no faster than the frames carry it.
    const size_t queued = link->Queued();
    for (const TSimPiece& piece :
         dispatch.TakeDue(now, queued < StreamRoom ? StreamRoom - queued : 0))
        link->Send(piece.bytes);
    link->Tick(now);
    std::string out = link->TakeOutput(now);
    if (!out.empty() && !WriteOut(out)) {
        Drop();
        return;
    }
    // The link can ask to close the connection once its output is written.
    if (link->CutAfterOutput()) Drop();
}

bool TSimNet::Control(const std::string& text, std::string& answer) {
    if (TSimNetFaults::IsNetControl(text))
        answer = netFaults.Apply(text);
    else if (text == "connections")
        answer = std::to_string(connections);
    else
        return false;
    return true;
}

int TSimNet::Wait() const {
    if (!link) return int(IdleWaitMs);
    const auto now = GetClock().Steady();
    long long wait = MillisecondsUntil(link->NextDue(now), now);
    std::optional<TSimTime> next = dispatch.NextDue();
    // The schedule only shortens the wait while there is room for it, matching Flush. Rounding up
    // avoids a zero timeout that would spin before a due time.
    if (next && link->Queued() < StreamRoom) wait = std::min(wait, MillisecondsUntil(*next, now));
    // The clamp wakes the loop at least every 100 ms.
    return int(std::clamp<long long>(wait, 0, IdleWaitMs));
}

int TSimNet::Run(int controlFd, int answerFd, int stopFd) {
    char buffer[8192];
    TSimDispatch::TChannels channels{controlFd, answerFd, stopFd};
    while (!faults.quit) {
        Flush();
        int wait = Wait();
        // Sockets still at -1 are skipped by poll, so unopened ones need no special case.
        pollfd fds[3] = {{listener, POLLIN, 0}, {connection, POLLIN, 0}, {udp, POLLIN, 0}};
        const TSimDispatch::TPoll polled = dispatch.Poll(fds, wait, channels);
        if (polled == TSimDispatch::TPoll::Again) continue;
        if (polled == TSimDispatch::TPoll::Stopped) break;
        if (polled == TSimDispatch::TPoll::Failed) return 1;
        if (fds[2].revents) OnProbe();
        if (connection >= 0 && fds[1].revents) {
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n > 0)
                OnBytes(std::string(buffer, size_t(n)));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                Drop();
        }
        // Accept comes after the read, so bytes already waiting on the old connection are handled
        // before it is replaced.
        if (fds[0].revents) Accept();
    }
    return 0;
}
