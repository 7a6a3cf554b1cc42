/*
 * Moves bytes between the serial line, which is a device or a pty the simulator opens, and the
 * cutter's dispatch and loader. Run loops: Flush gathers loader output and due scheduled pieces
 * into the pending queue and writes what the line takes, then the poll waits on the line and the
 * control channels, and bytes read go to OnLineBytes. Incoming XON and XOFF pause and resume
 * writing, while an active loader takes the raw bytes instead. Unplug and Replug close and
 * recreate the pty without ending the run, and the optional symlink follows it.
 */
#include "sim/SimLink.h"

#include <optional>

#include "platform/Clock.h"
#include "platform/SerialLine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;
const char* const ChattyStream = "loader-chatty";
// Stream records are taken from the schedule while less than this waits.
constexpr size_t MaxPending = 65536;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

TSimLink::TSimLink(TSimCutter& cutter, TSimFaults& faults)
    : cutter(cutter), faults(faults), dispatch(cutter, faults, *this) {}

// The link is removed only when KeepLink set one.
TSimLink::~TSimLink() {
    HangUp();
    if (!link.empty()) unlink(link.c_str());
}

std::string TSimLink::OpenPty() {
    char name[PATH_MAX] = {};
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return {};
    // Non-blocking, so write and read return at once when the line is full or empty; the slave
    // stays open as the far end.
    fcntl(master, F_SETFL, O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Until the panel sets its line up, nothing the simulator sends is echoed.
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    line = master;
    farEnd = slave;
    farEndPath = name;
    pty = true;
    return name;
}

bool TSimLink::PointLink(const std::string& target) {
    // In one step, as the device manager makes it: the link is never
    // seen pointing nowhere.
    const std::string made = link + ".new";
    // A stale .new left by an earlier attempt would make symlink fail.
    unlink(made.c_str());
    if (symlink(target.c_str(), made.c_str()) != 0) return false;
    // rename replaces the old link in one step; on failure the .new link is removed and errno is
    // kept for the caller.
    if (rename(made.c_str(), link.c_str()) == 0) return true;
    const int error = errno;
    unlink(made.c_str());
    errno = error;
    return false;
}

bool TSimLink::KeepLink(const std::string& path) {
    struct stat info {};
    // Only a link of an earlier run is replaced.
    if (lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        errno = EEXIST;
        return false;
    }
    // There is a far end to point at only when OpenPty made one.
    if (farEnd < 0) {
        errno = ENOTTY;
        return false;
    }
    link = path;
    if (PointLink(farEndPath)) return true;
    link.clear();
    return false;
}

std::string TSimLink::Unplug() {
    if (!pty) return "error: only a pty of the simulator's own unplugs";
    if (unplugged) return "error: unplugged already";
    // The device fails at once; its node and its link go after, as the
    // device manager takes them away.
    CloseFd(line);
    CloseFd(farEnd);
    // unplugged keeps Run looping with no line, so the control channel still answers.
    unplugged = true;
    DropPending();
    // A message cut by the unplug never ends.
    dispatch.ClearMessage();
    // The link path stays recorded, so Replug can point it at the new pty.
    if (!link.empty()) unlink(link.c_str());
    return "ok";
}

std::string TSimLink::Replug() {
    if (!unplugged) return "error: not unplugged";
    const std::string name = OpenPty();
    if (name.empty()) return std::string("error: cannot create a pty: ") + strerror(errno);
    if (!link.empty() && !PointLink(name))
        return "error: cannot point " + link + " at " + name + ": " + strerror(errno);
    unplugged = false;
    return name;
}

bool TSimLink::OpenDevice(const std::string& path, int baud) {
    line = OpenSerialDevice(path);
    if (line < 0) return false;
    ConfigureSerialLine(line, {baud, 8, 0, 0, true});
    return true;
}

bool TSimLink::OpenLog(const std::string& path) {
    return dispatch.OpenLog(path);
}

void TSimLink::HangUp() {
    CloseFd(line);
    CloseFd(farEnd);
    // Clearing unplugged lets Run's loop end once the line is closed.
    unplugged = false;
}

void TSimLink::DropPending() {
    pending.clear();
    pendingBytes = 0;
    frontDone = 0;
}

void TSimLink::Queue(const std::string& bytes, bool framed) {
    if (bytes.empty()) return;
    // Only reply lines under "slow" need to stay apart.
    framed = framed && faults.slowMs > 0;
    // A piece holds bytes of one kind only, so under slow the reply bytes are paced while other
    // bytes go out at once.
    if (pending.empty() || pending.back().framed != framed)
        pending.push_back({std::string(), {}, framed});
    std::string& back = pending.back().bytes;
    // A stream that never pauses keeps adding to the piece being written:
    // what went out is dropped, or the piece would hold the whole stream.
    if (pending.size() == 1 && frontDone > 0 && frontDone >= back.size() / 2) {
        // For example, one piece of 1000 bytes with 600 written is cut to its last 400 before the
        // new bytes join it.
        back.erase(0, frontDone);
        frontDone = 0;
    }
    back += bytes;
    pendingBytes += bytes.size();
}

void TSimLink::QueueLoader(const std::string& bytes) {
    Queue(bytes);
    const auto now = GetClock().Steady();
    // ENQs held by the loader go on the cutter's timed output, each after EnqDelayMs.
    for (; loader.heldEnqs > 0; --loader.heldEnqs)
        cutter.output.Queue(SimRaw("\x05", std::chrono::milliseconds(loader.faults.EnqDelayMs)),
                            now);
    if (!loader.faults.Chatty || !loader.Active() || cutter.output.Streaming(ChattyStream)) return;
    // The stream's callback gives no text once chatty is off or the loader is no longer active.
    cutter.output.StartStream(ChattyStream, {}, [this](long long index) {
        std::optional<std::string> text;
        if (loader.faults.Chatty && loader.Active())
            text = "loader text " + std::to_string(index) + "\r\n";
        return text;
    });
}

int TSimLink::Write() {
    while (!pending.empty() && !paused && line >= 0) {
        TSimPiece& front = pending.front();
        size_t count = front.bytes.size() - frontDone;
        // Under slow, framed pieces go out one byte per call, and the return value is the
        // milliseconds until the next byte may go.
        if (front.framed && faults.slowMs > 0) {
            auto now = GetClock().Steady();
            if (now < nextByte)
                return int(std::chrono::ceil<std::chrono::milliseconds>(nextByte - now).count());
            nextByte = now + std::chrono::milliseconds(faults.slowMs);
            count = 1;
        }
        ssize_t n = write(line, front.bytes.data() + frontDone, count);
        if (n < 0 && errno == EINTR) continue;
        // When nothing is written, this call ends with -1 and Run polls again.
        if (n <= 0) return -1;
        frontDone += size_t(n);
        pendingBytes -= size_t(n);
        if (frontDone == front.bytes.size()) {
            pending.pop_front();
            frontDone = 0;
        }
    }
    return -1;
}

int TSimLink::Flush() {
    Queue(loader.Tick());
    const auto now = GetClock().Steady();
    // Only this much more is taken from the schedule: 60000 bytes pending leave room for 5536.
    size_t room = pendingBytes < MaxPending ? MaxPending - pendingBytes : 0;
    if (room > 0)
        for (TSimPiece& piece : dispatch.TakeDue(now, room))
            Queue(piece.bytes, piece.framed);
    // Unplugged, the cutter talks into nothing.
    if (unplugged) DropPending();
    int wait = Write();
    // A full queue waits for the line, not for the schedule.
    std::optional<TSimTime> next = dispatch.NextDue();
    // The loader's silence deadline takes over when it comes before the schedule's.
    if (auto silence = loader.NextDeadline(); silence && (!next || *silence < *next))
        next = silence;
    // A full queue ignores the schedule and waits only on Write's answer, which is -1 when nothing
    // is paced.
    if (!next || pendingBytes >= MaxPending) return wait;
    long long due =
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
    // When both are timed, the sooner wins: due in 30 ms with a slow byte due in 5 gives 5.
    return wait < 0 ? int(std::min<long long>(due, INT_MAX)) : int(std::min<long long>(due, wait));
}

bool TSimLink::TakeMessage(const std::string& text) {
    if (!TSimLoader::IsLoadCommand(text)) return false;
    QueueLoader(loader.Enter());
    return true;
}

bool TSimLink::Control(const std::string& text, std::string& answer) {
    std::istringstream in(text);
    std::string verb, rest;
    in >> verb >> rest;
    // Only the first two words are read, so any second word rejects unplug or replug.
    if ((verb == "unplug" || verb == "replug") && !rest.empty()) {
        answer = "error: " + verb + " takes no argument";
        return true;
    }
    if (verb == "unplug") {
        answer = Unplug();
        return true;
    }
    if (verb == "replug") {
        answer = Replug();
        return true;
    }
    // Any other verb goes to the loader, whose result says whether the verb was handled.
    return loader.ApplyControl(text, answer);
}

void TSimLink::OnLineBytes(const char* bytes, size_t count) {
    for (size_t i = 0; i < count && line >= 0; ++i) {
        if (loader.Active()) {
            // The loader takes the line raw, flow-control bytes included.
            size_t used = 0;
            QueueLoader(loader.Feed(bytes + i, count - i, &used));
            // Skips the bytes the loader used; the loop's ++i then moves past the last of them.
            i += used - 1;
            continue;
        }
        char c = bytes[i];
        // Flow-control bytes pause and resume output and never reach the dispatcher.
        if (c == Xoff || c == Xon)
            paused = c == Xoff;
        else
            dispatch.OnTextByte(c);
    }
}

int TSimLink::Run(int controlFd, int answerFd, int stopFd) {
    char buffer[4096];
    TSimDispatch::TChannels channels{controlFd, answerFd, stopFd};
    // An unplugged link has no line but keeps looping until a replug or a quit.
    while ((line >= 0 || unplugged) && !faults.quit) {
        int wait = Flush();
        // POLLOUT is asked for only when there is something to write and the panel has not paused.
        pollfd fds[1] = {{line, short(POLLIN | (pending.empty() || paused ? 0 : POLLOUT)), 0}};
        const TSimDispatch::TPoll polled = dispatch.Poll(fds, wait, channels);
        if (polled == TSimDispatch::TPoll::Again) continue;
        if (polled == TSimDispatch::TPoll::Stopped) break;
        if (polled == TSimDispatch::TPoll::Failed) return 1;
        if (line >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(line, buffer, sizeof buffer);
            // End of file or a real error hangs up; with no line and not unplugged, the loop then
            // ends.
            if (n > 0)
                OnLineBytes(buffer, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                HangUp();
        }
    }
    return 0;
}
