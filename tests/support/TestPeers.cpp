/*
 * Keeps a table of outside programs and Python modules, indexed by EPeer, and checks one on
 * demand. A program counts as present when its path is executable. A module counts as present
 * when, in addition, a spawned interpreter imports it. Results come back as gtest assertion
 * results that name the package.
 */
#include "TestPeers.h"

#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// In the order of EPeer.
const TPeer Peers[] = {
    {"Xvfb", "/usr/bin/Xvfb", nullptr, "xvfb"},
    {"socat", "/usr/bin/socat", nullptr, "socat"},
    {"rx", "/usr/bin/rx", nullptr, "lrzsz"},
    {"sx", "/usr/bin/sx", nullptr, "lrzsz"},
    {"getfacl", "/usr/bin/getfacl", nullptr, "acl"},
    {"setfacl", "/usr/bin/setfacl", nullptr, "acl"},
    {"ip", "/bin/ip", nullptr, "iproute2"},
    {"python3", "/usr/bin/python3", nullptr, "python3"},
    {"the Python module pyte", "/usr/bin/python3", "pyte", "python3-pyte"},
    {"the Python module crcmod", "/usr/bin/python3", "crcmod", "python3-crcmod"},
};

// Whether the interpreter imports the module, its output dropped.
bool Imports(const char* python, const char* module) {
    const std::string statement = std::string("import ") + module;
    const char* argv[] = {python, "-c", statement.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Import errors and any output go to /dev/null so they do not clutter test output; only the
    // exit status counts.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, python, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // Only a normal exit with status 0 means the import worked.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A shell command's standard output.
std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // The command's exit status is not checked; whatever it printed is returned.
    pclose(pipe);
    return out;
}

} // namespace

const TPeer& PeerOf(EPeer peer) {
    // Indexing by the enum's value holds only while the table lists peers in EPeer's order, so a
    // new peer needs the same position in both.
    return Peers[static_cast<int>(peer)];
}

const TPeer* PeersBegin() {
    return std::begin(Peers);
}
const TPeer* PeersEnd() {
    return std::end(Peers);
}

testing::AssertionResult PeerPresent(const TPeer& peer) {
    const bool present =
        access(peer.path, X_OK) == 0 && (!peer.module || Imports(peer.path, peer.module));
    if (present) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << peer.name << " (" << peer.path << ") is missing: install the package " << peer.package
           << " (scripts/setup lists it)";
}

std::string Getfacl(const std::string& path) {
    // EXPECT_TRUE records a failure but goes on, so a missing getfacl yields the shell's error
    // text.
    EXPECT_TRUE(PeerPresent(EPeer::Getfacl));
    // "--" keeps a path starting with "-" from being read as an option, and 2>&1 returns getfacl's
    // error text in place of the list.
    return CommandOutput(std::string(PeerPath(EPeer::Getfacl)) + " -pcn -- '" + path + "' 2>&1");
}
