/*
 * Starts a child for a test through SpawnTiedChild with this process's environment plus the extra
 * entries, an optional descriptor mapped to 3 and an optional working folder, and keeps its pid.
 * Stop sends SIGTERM and polls waitpid every 20 ms for up to 500 rounds (10 s), then sends SIGKILL
 * and reaps the child. WaitStatus polls until its deadline and stops the child if it is still
 * running then. pid becomes -1 once the child is reaped, so later Stop calls and the destructor do
 * nothing.
 */
#include "TestChild.h"

#include "TiedChild.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TChild::TChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
               int keepFd, const std::string& folder) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    // envp points into the strings held by environment, which must stay alive until SpawnTiedChild
    // returns.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    TChildSetup setup;
    if (keepFd >= 0) setup.dups.push_back({keepFd, 3});
    setup.folder = folder;
    pid = SpawnTiedChild(args, setup, envp.data());
}

TChild::~TChild() {
    Stop();
}

// A child that holds SIGTERM back (or hangs in its close) is killed
// after a while, so the test never waits for it without end.
void TChild::Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int round = 0; round < 500; ++round) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

int TChild::WaitStatus(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return status;
        }
        usleep(20000);
    }
    Stop();
    return -1;
}

int TChild::Wait(std::chrono::milliseconds limit) {
    const int status = WaitStatus(limit);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
