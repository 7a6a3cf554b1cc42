#pragma once
// The simulated cutter's end of a serial line: a pty it creates or a tty
// device it opens, the message log, the control channel and the loop that
// answers messages with the faults switched on.
#include "sim/SimDispatch.h"
#include "sim/SimLoader.h"

#include <chrono>
#include <deque>
#include <string>

class TSimLink : private TSimTransport {
public:
    TSimLink(TSimCutter& cutter, TSimFaults& faults);
    ~TSimLink();
    TSimLink(const TSimLink&) = delete;
    TSimLink& operator=(const TSimLink&) = delete;

    // Creates a pty and returns the path of its far end, empty on failure.
    // The simulator keeps the far end open too, so the panel may close and
    // reopen it without the line going away.
    std::string OpenPty();
    // Keeps a symbolic link at path to the pty's far end, as a USB
    // adapter's stable name points at its node; false when something else
    // is there. The simulator removes it when it ends.
    bool KeepLink(const std::string& path);
    bool OpenDevice(const std::string& path, int baud);
    // Appends every message received, one escaped line each, written before
    // the message is answered.
    bool OpenLog(const std::string& path);

    // Answers until a "quit", a hang-up, the end of the line or a readable
    // stopFd (-1 for none). Control lines come from controlFd (-1 for none),
    // their answers go to answerFd. Returns 0 on a normal end.
    int Run(int controlFd, int answerFd, int stopFd);

private:
    void HangUp() override;
    bool TakeMessage(const std::string& message) override;
    bool Control(const std::string& line, std::string& answer) override;

    // The pty goes as an unplugged device does, the cutter behind it
    // running on; plugged back, it is a fresh pty at the kept link.
    std::string Unplug();
    std::string Replug();
    bool PointLink(const std::string& target);

    void OnLineBytes(const char* bytes, size_t count);
    void Queue(const std::string& bytes, bool framed = false);
    void DropPending();
    // The loader's bytes, with its late ENQs and its chatter on the schedule.
    void QueueLoader(const std::string& bytes);
    // Takes what is due and writes what may go now; the time until more
    // may go (-1: nothing waits for time).
    int Flush();
    int Write();

    TSimCutter& cutter;
    TSimFaults& faults;
    TSimDispatch dispatch;
    TSimLoader loader;
    int line = -1;
    int farEnd = -1;
    bool pty = false;
    bool unplugged = false;
    std::string farEndPath;
    std::string link; // kept at the pty's far end; empty for none
    // Output not yet written; reply lines go byte by byte under "slow".
    // Pieces of one kind next to each other are joined.
    std::deque<TSimPiece> pending;
    size_t pendingBytes = 0;
    size_t frontDone = 0; // bytes of the first piece already written
    bool paused = false;
    std::chrono::steady_clock::time_point nextByte{};
};
