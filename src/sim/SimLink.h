#pragma once
// The simulated cutter's end of a serial line: a pty it creates or a tty
// device it opens, the message log, the control channel and the loop that
// answers messages with the faults switched on.
#include "sim/SimCutter.h"
#include "sim/SimFaults.h"
#include "sim/SimLoader.h"

#include <chrono>
#include <string>

class TSimLink {
public:
    TSimLink(TSimCutter& cutter, TSimFaults& faults);
    ~TSimLink();
    TSimLink(const TSimLink&) = delete;
    TSimLink& operator=(const TSimLink&) = delete;

    // Creates a pty and returns the path of its far end, empty on failure.
    // The simulator keeps the far end open too, so the panel may close and
    // reopen it without the line going away.
    std::string OpenPty();
    bool OpenDevice(const std::string& path, int baud);
    // Appends every message received, one escaped line each, written before
    // the message is answered.
    bool OpenLog(const std::string& path);

    // Answers until a "quit", a hang-up, the end of the line or a readable
    // stopFd (-1 for none). Control lines come from controlFd (-1 for none),
    // their answers go to answerFd. Returns 0 on a normal end.
    int Run(int controlFd, int answerFd, int stopFd);

private:
    void OnLineBytes(const char* bytes, size_t count);
    void OnMessage(const std::string& message);
    void OnControlBytes(const char* bytes, size_t count, int answerFd);
    void Queue(const std::string& bytes);
    // Writes what may go now; the time left until the next slow byte.
    int Flush();
    void HangUp();

    TSimCutter& cutter;
    TSimFaults& faults;
    TSimLoader loader;
    int line = -1;
    int farEnd = -1;
    int log = -1;
    std::string message;
    std::string control;
    std::string pending;
    bool paused = false;
    std::chrono::steady_clock::time_point nextByte{};
};
