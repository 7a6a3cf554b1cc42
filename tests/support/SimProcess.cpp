/*
 * Runs the simulator as a tied child whose standard input and output are two close-on-exec pipes:
 * control lines go in on one, answer lines come back on the other. The constructor takes the first
 * answer line as the pty path, so a failed start leaves Path() empty. ReadLine keeps unread bytes
 * in buffered between calls, so answers are taken one line at a time in the order they arrive.
 * WaitExit reaps the child itself and sets pid to -1, so the destructor only closes the pipes. The
 * free helpers open a tty raw, read CR-ended replies and derive a loopback address from the
 * process id.
 */
#include "SimProcess.h"
#include "TiedChild.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// GRV_BIN_DIR, or else the bin folder of the build tree that holds the
// running test binary, so a test binary started by hand finds it too.
std::string SimBinDir() {
    if (const char* bin = std::getenv("GRV_BIN_DIR")) return bin;
    std::error_code error;
    // On error dir stays empty and the loop below never runs; otherwise it climbs parent by parent
    // until the root, which has no relative part.
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error);
    for (dir = dir.parent_path(); !error && dir.has_relative_path(); dir = dir.parent_path())
        if (access((dir / "bin" / "cutter-sim").c_str(), X_OK) == 0) return dir / "bin";
    // A relative "bin", resolved against the working folder.
    return "bin";
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 so that poll gets a zero time-out and returns at once; a negative time-out
    // would make poll wait forever.
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

TSimProcess::TSimProcess(const std::vector<std::string>& options, const std::string& log)
    : logPath(log) {
    std::string program = SimBinDir() + "/cutter-sim";
    std::vector<std::string> args = {program, "--log", logPath};
    args.insert(args.end(), options.begin(), options.end());
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    // The child's stdin becomes in[0] and its stdout out[1]; dup2 in the child gives the new
    // descriptors 0 and 1 no close-on-exec flag, so only they survive exec.
    pid = SpawnTiedChild(args, {{in[0], 0}, {out[1], 1}});
    // The parent drops the child's ends so that a read on answers sees end of file once the child
    // exits.
    close(in[0]);
    close(out[1]);
    control = in[1];
    answers = out[0];
    if (pid < 0) return;
    // Empty when no line arrives within five seconds.
    path = ReadLine(std::chrono::seconds(5));
}

TSimProcess::~TSimProcess() {
    if (control >= 0) close(control);
    if (answers >= 0) close(answers);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Returns the next line without its newline, or empty on time-out, end of file or error. Bytes of
// an unfinished line stay in buffered. Example: buffered "ok\nval" returns "ok" and leaves "val".
std::string TSimProcess::ReadLine(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    size_t end;
    while ((end = buffered.find('\n')) == std::string::npos) {
        pollfd fd{answers, POLLIN, 0};
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0) return {};
        char chunk[256];
        ssize_t n = read(answers, chunk, sizeof chunk);
        if (n <= 0) return {};
        buffered.append(chunk, size_t(n));
    }
    std::string line = buffered.substr(0, end);
    buffered.erase(0, end + 1);
    return line;
}

std::string TSimProcess::Control(const std::string& line) {
    std::string text = line + "\n";
    // A short write counts as failure and returns empty without waiting for an answer.
    if (write(control, text.data(), text.size()) != ssize_t(text.size())) return {};
    return ReadLine(std::chrono::seconds(5));
}

std::vector<std::string> TSimProcess::Messages() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int TSimProcess::WaitExit(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (pid > 0) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            // A child killed by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (RemainingMs(deadline) == 0) return -1;
        // Checks again every 10 ms until the deadline.
        usleep(10000);
    }
    return -1;
}

int OpenRawTty(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

std::string ReadReplyLine(int fd, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    std::string line;
    // Dropping LF means the LF after an earlier reply's CR does not start this line. Example:
    // bytes "\nOK\r" return "OK\r". On time-out or end of file the partial line is returned.
    while (line.empty() || line.back() != '\r') {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) return line;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return line;
        if (c != '\n') line += c;
    }
    return line;
}

std::string OwnLoopbackAddress() {
    const unsigned pid = unsigned(getpid());
    return "127." + std::to_string(1 + (pid >> 16) % 254) + "." +
           std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}
