#pragma once
// A child process of the test, tied to it (it dies with the test) and
// stopped by its id when the object goes.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class TChild {
public:
    // args[0] is the program; env is added to this process's environment;
    // keepFd, when given, is the child's descriptor 3; folder, when given,
    // its working folder.
    TChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
           int keepFd = -1, const std::string& folder = "");
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    void Stop();
    // The exit status, or -1 when it did not end in time (it is then
    // stopped) or ended by a signal.
    int Wait(std::chrono::milliseconds limit);
    // The wait status as waitpid gives it, or -1 when it did not end in
    // time (it is then stopped).
    int WaitStatus(std::chrono::milliseconds limit);
    pid_t pid = -1;
};
