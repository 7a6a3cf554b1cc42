#pragma once
// Starting a child of the test that dies with it: the kernel kills it when
// the thread that started it ends, even when the test binary is killed.
// Start it from the thread that outlives it (a test's own thread).
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct TChildSetup {
    std::vector<std::pair<int, int>> dups; // dup2(first, second) in the child
    std::string folder;                    // its working folder, if any
    std::string errorFile;                 // its standard error, if any
};

// The child's id, -1 when it could not start. args[0] is the program;
// envp is the environment (environ when null).
pid_t SpawnTiedChild(const std::vector<std::string>& args, const TChildSetup& setup = {},
                     char* const* envp = nullptr);
// The same with only these descriptors set up.
inline pid_t SpawnTiedChild(const std::vector<std::string>& args,
                            const std::vector<std::pair<int, int>>& dups) {
    TChildSetup setup;
    setup.dups = dups;
    return SpawnTiedChild(args, setup);
}

// This process's environment without the test framework's shard variables:
// a test that runs its own binary again for one test gets that test run,
// whichever shard the test itself ran in. Valid while the environment is
// not changed.
std::vector<char*> UnshardedEnvironment();
