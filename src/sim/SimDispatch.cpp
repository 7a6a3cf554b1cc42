/*
 * Sits between a transport and the simulated cutter. Text bytes are gathered into messages that
 * end at CR. Each message is logged, checked against the hang-up and reply faults, offered to the
 * transport, then answered by the cutter and put on its output schedule. Log lines wait in memory
 * and are written in one batch at each Poll, TakeDue and control read, and when the dispatcher is
 * destroyed. Reply lines are framed with the faults only in TakeDue, as they leave.
 */
#include "sim/SimDispatch.h"

#include "platform/Clock.h"
#include "platform/Descriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// A longer run without CR (a cut file) is logged in pieces and not answered.
constexpr size_t MaxMessage = 65536;
// Log lines held back at most, between the points where they are written.
constexpr size_t MaxLogged = 65536;

bool HasFramed(const TSimPieces& pieces) {
    for (const TSimPiece& piece : pieces)
        if (piece.framed) return true;
    return false;
}

} // namespace

TSimDispatch::TSimDispatch(TSimCutter& cutter, TSimFaults& faults, TSimTransport& transport)
    : cutter(cutter), faults(faults), transport(transport) {}

// Writes held log lines before the descriptor closes, so lines logged since the last wait are
// kept.
TSimDispatch::~TSimDispatch() {
    WriteLog();
    if (log >= 0) close(log);
}

bool TSimDispatch::OpenLog(const std::string& path) {
    // Append mode keeps earlier runs' lines. A failed open leaves log at -1, and Log then drops
    // every line.
    log = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return log >= 0;
}

void TSimDispatch::Log(const std::string& text) {
    if (log < 0) return;
    logged += EscapeSimText(text);
    logged += '\n';
    // Writes early once the buffer reaches MaxLogged, which bounds memory when many messages come
    // between waits.
    if (logged.size() >= MaxLogged) WriteLog();
}

void TSimDispatch::WriteLog() {
    if (logged.empty()) return;
    WriteAll(log, logged);
    logged.clear();
}

void TSimDispatch::AddToMessage(char c) {
    message += c;
    if (message.size() >= MaxMessage) {
        Log(message);
        message.clear();
    }
}

void TSimDispatch::OnMessage() {
    std::string text;
    // Swapping empties message for the next bytes and takes its contents without a copy.
    text.swap(message);
    Log(text);
    // The log is written first so the message that triggers the hang-up is on disk before the line
    // drops; that message gets no answer.
    if (faults.HangUpAfterMessage()) {
        WriteLog();
        transport.HangUp();
        return;
    }
    if (transport.TakeMessage(text)) return;
    TSimPieces pieces = cutter.Respond(text);
    // Plotter commands the cutter did not handle are reported once, then cleared.
    for (const std::string& ignored : cutter.plotter.ignored)
        fprintf(stderr, "cutter-sim: ignored plotter command %s\n", EscapeSimText(ignored).c_str());
    cutter.plotter.ignored.clear();
    // A reply set for the message takes the place of its reply lines.
    if (const std::string* reply = faults.ReplyFor(text)) {
        std::erase_if(pieces, [](const TSimPiece& piece) { return piece.framed; });
        TSimPieces line = SimLine(*reply);
        pieces.insert(pieces.begin(), line.begin(), line.end());
    }
    if (pieces.empty()) return;
    // A silenced request loses its reply lines, not its raw output.
    if (HasFramed(pieces) && faults.Silenced(SimRequestName(text)))
        std::erase_if(pieces, [](const TSimPiece& piece) { return piece.framed; });
    cutter.output.Queue(pieces, GetClock().Steady());
}

std::string TSimDispatch::OnControl(const std::string& line) {
    std::string answer;
    // Returns the text-byte count since the previous query and resets it; for example, 300 bytes
    // sent gives "300", then "0".
    if (line == "received") return std::to_string(std::exchange(received, 0));
    // The transport's own controls take precedence over the shared fault table.
    if (!transport.Control(line, answer)) answer = faults.Apply(line, cutter);
    if (!faults.raw.empty()) {
        cutter.output.Queue(SimRaw(faults.raw), GetClock().Steady());
        faults.raw.clear();
    }
    // A hangupIn of 0 means hang up now; setting it to -1 makes it fire once.
    if (faults.hangupIn == 0) {
        transport.HangUp();
        faults.hangupIn = -1;
    }
    return answer;
}

std::string TSimDispatch::OnControlBytes(const char* bytes, size_t count) {
    WriteLog();
    control.append(bytes, count);
    std::string answers;
    size_t end;
    while ((end = control.find('\n')) != std::string::npos) {
        std::string line = control.substr(0, end);
        control.erase(0, end + 1);
        // A CR before the LF is stripped, and blank lines get no answer line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) answers += OnControl(line) + "\n";
    }
    return answers;
}

TSimDispatch::TPoll TSimDispatch::Poll(std::span<pollfd> own, int wait, TChannels& channels) {
    WriteLog();
    // Only the first six own descriptors fit; the last two slots are kept for control and stop.
    std::array<pollfd, 8> fds{};
    const size_t count = std::min(own.size(), fds.size() - 2);
    std::copy_n(own.begin(), count, fds.begin());
    fds[count] = {channels.control, POLLIN, 0};
    fds[count + 1] = {channels.stop, POLLIN, 0};
    // Poll ignores a negative descriptor, so an ended control channel or an absent stop channel is
    // harmless.
    if (poll(fds.data(), nfds_t(count + 2), wait) < 0)
        return errno == EINTR ? TPoll::Again : TPoll::Failed;
    std::copy_n(fds.begin(), count, own.begin());
    // Stop wins over pending control input.
    if (fds[count + 1].revents) return TPoll::Stopped;
    if (fds[count].revents) {
        char buffer[4096];
        const ssize_t n = read(channels.control, buffer, sizeof buffer);
        if (n > 0) {
            const std::string answers = OnControlBytes(buffer, size_t(n));
            if (channels.answers >= 0) WriteAll(channels.answers, answers);
        } else if (n == 0 || errno != EINTR) {
            channels.control = -1; // no more control lines; keep answering
        }
    }
    return TPoll::Ready;
}

TSimPieces TSimDispatch::TakeDue(TSimTime now, size_t room) {
    WriteLog();
    // Framing at send time means garbage and overlong faults set after a reply was queued still
    // apply to it.
    TSimPieces due = cutter.TakeDue(now, room);
    for (TSimPiece& piece : due)
        if (piece.framed) piece.bytes = faults.Frame(piece.bytes);
    return due;
}
