/*
 * Forks a child that asks the kernel for SIGKILL when the parent thread ends. The child then moves
 * descriptors, redirects standard error, changes folder and execs. Any failed step ends it with
 * status 127, which the parent sees only when it waits. UnshardedEnvironment builds a pointer list
 * over environ's own strings.
 */
#include "TiedChild.h"

#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace {

// Between fork and exec only calls that are safe in a child of a
// threaded process.
[[noreturn]] void RunChild(char* const* argv, char* const* envp, const TChildSetup& setup,
                           pid_t parent) {
    // The getppid check catches a parent that ended between fork and prctl, when the death signal
    // could no longer arrive.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    for (const auto& [from, to] : setup.dups) {
        // dup2 of a descriptor onto itself changes nothing and would leave close-on-exec set, so
        // the flag is cleared here instead.
        if (from == to) {
            fcntl(to, F_SETFD, 0);
        } else if (dup2(from, to) < 0) {
            _exit(127);
        }
    }
    if (!setup.errorFile.empty()) {
        const int err = open(setup.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0) _exit(127);
    }
    if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
}

} // namespace

pid_t SpawnTiedChild(const std::vector<std::string>& args, const TChildSetup& setup,
                     char* const* envp) {
    // A copy, since execve wants non-const char* and args is const.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // fork's -1 on failure is returned as it is.
    if (pid == 0) RunChild(argv.data(), envp ? envp : environ, setup, parent);
    return pid;
}

std::vector<char*> UnshardedEnvironment() {
    std::vector<char*> kept;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        if (text.starts_with("GTEST_SHARD_INDEX=") || text.starts_with("GTEST_TOTAL_SHARDS="))
            continue;
        // The entry pointer is kept, not the text, which is why the list is valid only while the
        // environment stays unchanged.
        kept.push_back(*entry);
    }
    kept.push_back(nullptr);
    return kept;
}
