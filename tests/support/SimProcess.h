#pragma once
// A cutter-sim child of the test, on a pty of its own, with its control
// channel and message log; stopped by its process id when the object goes,
// and killed by the kernel when the thread that made it ends.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class TSimProcess {
public:
    // Starts build/bin/cutter-sim (found through GRV_BIN_DIR, else beside
    // the test binary's build tree) with these
    // options plus --log into logPath; Path() is empty when it failed.
    TSimProcess(const std::vector<std::string>& options, const std::string& logPath);
    ~TSimProcess();
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    pid_t Pid() const { return pid; }
    // The far end of the simulator's pty.
    const std::string& Path() const { return path; }
    // Sends one control line and returns its answer ("ok", a value, "error: ...").
    std::string Control(const std::string& line);
    // The message log, one escaped message a line.
    std::vector<std::string> Messages() const;
    // Waits for the child to end by itself; its exit status, -1 on time-out.
    int WaitExit(std::chrono::milliseconds limit);

private:
    std::string ReadLine(std::chrono::milliseconds limit);

    pid_t pid = -1;
    int control = -1;
    int answers = -1;
    std::string buffered;
    std::string path;
    std::string logPath;
};

// A loopback address of this process's own for a simulator on port 23:
// 127.a.b.c with a from 1, never 127.0.0.x, unique among running processes.
std::string OwnLoopbackAddress();
// Opens a tty raw for reading and writing, non-blocking; -1 on failure.
int OpenRawTty(const std::string& path);
// Reads up to and including the first CR (LFs dropped), at most limit long.
std::string ReadReplyLine(int fd, std::chrono::milliseconds limit);
