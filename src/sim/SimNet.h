#pragma once
// The simulated cutter on the network: the text channel in frames over one
// TCP connection at a time (a new connection replaces the old one, with
// fresh sequence numbers), and the answer to discovery probes on UDP port
// 32001.
#include "sim/SimDispatch.h"
#include "sim/SimFrames.h"
#include "sim/SimNetFaults.h"

#include <memory>
#include <string>

constexpr int SimTelnetPort = 23;
constexpr int SimDiscoveryPort = 32001;
extern const char* const SimAnnouncement;

class TSimNet : private TSimTransport {
public:
    TSimNet(TSimCutter& cutter, TSimFaults& faults, TSimNetFaults& netFaults);
    ~TSimNet();
    TSimNet(const TSimNet&) = delete;
    TSimNet& operator=(const TSimNet&) = delete;

    // Listens on "a.b.c.d" (port 23) or "a.b.c.d:port" (0: any free one);
    // bound becomes the address and port taken. False on failure (errno).
    bool Listen(const std::string& address, std::string& bound);
    // Answers the probe "XOLM GET" on address:32001 ("any" for every
    // address) with the announcement.
    bool AnswerDiscovery(const std::string& address);
    bool OpenLog(const std::string& path);

    // Serves until "quit" or a readable stopFd; control lines as TSimLink
    // takes them, plus the "net" faults. Returns 0 on a normal end.
    int Run(int controlFd, int answerFd, int stopFd);

    std::string announcement = SimAnnouncement;
    int connections = 0;

private:
    void HangUp() override { Drop(); }
    bool Control(const std::string& line, std::string& answer) override;

    void Accept();
    void Drop();
    void OnBytes(const std::string& bytes);
    void OnProbe();
    void Flush();
    bool WriteOut(const std::string& bytes);
    // Milliseconds until the link or the schedule has something to do.
    int Wait() const;

    TSimFaults& faults;
    TSimNetFaults& netFaults;
    TSimDispatch dispatch;
    std::unique_ptr<TSimFrameLink> link;
    int listener = -1;
    int connection = -1;
    int udp = -1;
};
