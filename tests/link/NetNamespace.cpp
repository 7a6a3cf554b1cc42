/*
 * Runs test code inside a private network namespace. RunInNetNamespace checks that the ip tool is
 * present, forks a child that enters the namespaces through EnterNamespaces, and reads one tagged
 * reply back over a pipe: "R" and the body's text, or "F" and the reason it could not start. The
 * parent reads until end of file or the time limit, kills the child on a timeout and reaps it.
 * RunShell uses the same bounded read for a shell script's output, and VisibleInterfaces lists the
 * interface names a body can check.
 */
#include "NetNamespace.h"

#include "TestPeers.h"
#include "TiedChild.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The stream's state after the flush is the result, because a proc map file rejects a bad
    // mapping when the bytes are written.
    return bool(out.flush());
}

// What `unshare -rn` does: a user namespace in which we are root, and a
// network namespace owned by it.
std::string EnterNamespaces() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        // Its result is not checked, so a refusal here shows up at the gid_map write below.
        WriteFile("/proc/self/setgroups", "deny");
        // Maps root inside the namespace to the caller's real id, one id each: uid 1000 gives "0
        // 1000 1".
        if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return "cannot map the user";
    } else if (unshare(CLONE_NEWNET) != 0) {
        // A sanitizer's helper thread forbids a new user namespace; root
        // needs none for a network namespace.
        return std::string("unshare: ") + std::strerror(errno);
    }
    // Loopback starts down in a new network namespace, and the ip run by RunShell inherits this
    // process's namespace.
    std::string ignored;
    if (!RunShell("ip link set lo up", ignored)) return "cannot bring lo up";
    return {};
}

// Reads until end of file, a read error or the deadline, and timed_out tells the caller which of
// these ended it.
std::string ReadAll(int fd, int limit_seconds, bool& timed_out) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            return text;
        }
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or interruption loops back, and the next pass finds the deadline passed
        // and reports the timeout.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file, or a read error, returns what came so far without marking a timeout.
        if (n <= 0) return text;
        text.append(buffer, size_t(n));
    }
}

} // namespace

bool RunShell(const std::string& script, std::string& output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = SpawnTiedChild({"/bin/sh", "-c", script}, {{out[1], 1}});
    // The parent's write end is closed at once so that end of file arrives only when the child's
    // copy closes.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return false;
    }
    bool timed_out = false;
    output = ReadAll(out[0], 60, timed_out);
    close(out[0]);
    // Killing first keeps the wait below from blocking on a hung script.
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Success needs no timeout, a normal exit and status 0.
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TNamespaceRun RunInNetNamespace(const std::function<std::string()>& body, int limit_seconds) {
    TNamespaceRun run;
    if (const testing::AssertionResult ip = PeerPresent(EPeer::Ip); !ip) {
        run.failure = ip.message();
        return run;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.failure = "pipe";
        return run;
    }
    // Flushing stdio buffers before the fork keeps buffered output from being written twice, once
    // by each process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        run.failure = "fork";
        return run;
    }
    if (pid == 0) {
        // The child is killed if the test process dies, so it cannot outlive the run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(pipeFds[0]);
        std::string failure = EnterNamespaces();
        std::string text = failure.empty() ? "R" + body() : "F" + failure;
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(pipeFds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        // _exit skips the exit handlers and stdio buffers the child inherited from the test
        // process.
        _exit(0);
    }
    close(pipeFds[1]);
    bool timed_out = false;
    std::string text = ReadAll(pipeFds[0], limit_seconds, timed_out);
    close(pipeFds[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        run.failure = "timed out";
    } else if (text.empty()) {
        run.failure = "the child ended without a word";
    } else if (text[0] == 'F') {
        run.failure = text.substr(1);
    } else {
        run.ran = true;
        run.output = text.substr(1);
    }
    return run;
}

std::set<std::string> VisibleInterfaces() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return names;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if (entry->ifa_name) names.insert(entry->ifa_name);
    freeifaddrs(list);
    return names;
}
