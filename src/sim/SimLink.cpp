#include "sim/SimLink.h"

#include "platform/Clock.h"
#include "platform/SerialLine.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;
// A longer run without CR (a cut file) is logged in pieces and not answered.
constexpr size_t MaxMessage = 65536;

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

TSimLink::TSimLink(TSimCutter& cutter, TSimFaults& faults) : cutter(cutter), faults(faults) {}

TSimLink::~TSimLink() {
    HangUp();
    CloseFd(log);
}

std::string TSimLink::OpenPty() {
    char name[PATH_MAX] = {};
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return {};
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
    return name;
}

bool TSimLink::OpenDevice(const std::string& path, int baud) {
    line = OpenSerialDevice(path);
    if (line < 0) return false;
    ConfigureSerialLine(line, {baud, 8, 0, 0, true});
    return true;
}

bool TSimLink::OpenLog(const std::string& path) {
    log = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return log >= 0;
}

void TSimLink::HangUp() {
    CloseFd(line);
    CloseFd(farEnd);
}

void TSimLink::Queue(const std::string& bytes) {
    pending += bytes;
}

int TSimLink::Flush() {
    while (!pending.empty() && !paused && line >= 0) {
        size_t count = pending.size();
        if (faults.slowMs > 0) {
            auto now = GetClock().Steady();
            if (now < nextByte)
                return int(std::chrono::ceil<std::chrono::milliseconds>(nextByte - now).count());
            nextByte = now + std::chrono::milliseconds(faults.slowMs);
            count = 1;
        }
        ssize_t n = write(line, pending.data(), count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        pending.erase(0, size_t(n));
    }
    return -1;
}

void TSimLink::OnMessage(const std::string& text) {
    if (log >= 0) WriteAll(log, EscapeSimText(text) + "\n");
    if (faults.HangUpAfterMessage()) {
        HangUp();
        return;
    }
    if (TSimLoader::IsLoadCommand(text)) {
        Queue(loader.Enter());
        return;
    }
    std::string name = SimRequestName(text);
    std::optional<std::string> reply = cutter.Answer(text);
    if (reply && !faults.Silenced(name)) Queue(faults.Frame(*reply));
}

void TSimLink::OnLineBytes(const char* bytes, size_t count) {
    for (size_t i = 0; i < count && line >= 0; ++i) {
        if (loader.Active()) {
            // The loader takes the line raw, flow-control bytes included.
            size_t used = 0;
            Queue(loader.Feed(bytes + i, count - i, &used));
            i += used - 1;
            continue;
        }
        char c = bytes[i];
        if (c == Xoff || c == Xon) {
            paused = c == Xoff;
        } else if (c == '\r') {
            OnMessage(message);
            message.clear();
        } else if (c != '\n') {
            message += c;
            if (message.size() >= MaxMessage) {
                if (log >= 0) WriteAll(log, EscapeSimText(message) + "\n");
                message.clear();
            }
        }
    }
}

void TSimLink::OnControlBytes(const char* bytes, size_t count, int answerFd) {
    control.append(bytes, count);
    size_t end;
    while ((end = control.find('\n')) != std::string::npos) {
        std::string text = control.substr(0, end);
        control.erase(0, end + 1);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        std::string answer;
        if (!loader.ApplyControl(text, answer)) answer = faults.Apply(text, cutter);
        Queue(faults.raw);
        faults.raw.clear();
        if (faults.hangupIn == 0) HangUp();
        if (answerFd >= 0) WriteAll(answerFd, answer + "\n");
    }
}

int TSimLink::Run(int controlFd, int answerFd, int stopFd) {
    char buffer[4096];
    while (line >= 0 && !faults.quit) {
        int wait = Flush();
        pollfd fds[3] = {{line, short(POLLIN | (pending.empty() || paused ? 0 : POLLOUT)), 0},
                         {controlFd, POLLIN, 0},
                         {stopFd, POLLIN, 0}};
        if (poll(fds, 3, wait) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[2].revents) break;
        if (fds[1].revents) {
            ssize_t n = read(controlFd, buffer, sizeof buffer);
            if (n > 0)
                OnControlBytes(buffer, size_t(n), answerFd);
            else if (n == 0 || errno != EINTR)
                controlFd = -1; // no more control lines; keep answering
        }
        if (line >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(line, buffer, sizeof buffer);
            if (n > 0)
                OnLineBytes(buffer, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                HangUp();
        }
    }
    return 0;
}
