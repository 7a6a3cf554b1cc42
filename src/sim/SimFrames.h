#pragma once
// The cutter's side of the network frame protocol, kept apart from the
// panel's code on purpose: frames of 80, 256, 512, 1012, 2012 or 4012
// bytes, header c, c-1, c-2, type 7, payload length, CRC-16/ARC (taken with
// its own field zero), sequence number (little-endian), payload, filler;
// every frame is answered by ACK (0x06) or NAK (0x15). The CRC is the
// simulator's own (SimLoader.h).
#include <chrono>
#include <cstdint>
#include <string>

class TSimNetFaults;

// The frame size a first byte announces; 0 below 238.
int SimFrameSizeOf(unsigned char first);
// The frame size for a text of this many bytes still to send.
int SimFrameSizeFor(size_t remaining);
// A whole frame (payload at most size - 12 bytes), filler zero.
std::string SimBuildFrame(uint32_t sequence, const std::string& payload, int size);

struct TSimFrame {
    uint8_t type = 0;
    uint32_t sequence = 0;
    std::string payload;
};
// False when the CRC is wrong or the length does not fit the frame.
bool SimParseFrame(const std::string& frame, TSimFrame& parsed);

// One connection's protocol: stop and wait for the cutter's own frames
// (with its resends), answers for the panel's frames (an ACK for a
// duplicate too, whose text is not delivered again), and the network
// faults. Byte streams in, byte streams out; the caller owns the socket.
class TSimFrameLink {
public:
    using TTime = std::chrono::steady_clock::time_point;
    explicit TSimFrameLink(TSimNetFaults& faults);

    // Bytes from the panel; the text of new frames is appended to text.
    void Receive(const std::string& bytes, TTime now, std::string& text);
    // Text for the panel, sent in frames one after the other.
    void Send(const std::string& text);
    // Text sent and not yet in a frame.
    size_t Queued() const { return pendingText.size(); }
    // Resends and time-outs due at now.
    void Tick(TTime now);
    // What may go on the wire now (nothing while an answer is held back).
    std::string TakeOutput(TTime now);
    // A fault wants the connection closed once the output taken is written.
    bool CutAfterOutput() const { return cut; }
    // When Tick or TakeOutput next has something to do.
    TTime NextDue(TTime now) const;

    int resends = 0;

private:
    void ReceiveByte(unsigned char byte, TTime now, std::string& text);
    void FrameComplete(std::string& text, TTime now);
    void Answer(char answer);
    void NextFrame(TTime now);
    void Transmit(TTime now, bool first);

    TSimNetFaults& faults;
    std::string rxFrame;
    int rxSize = 0;
    TTime rxStart{};
    uint32_t rxExpected = 0;

    std::string pendingText;
    std::string txFrame; // the frame in flight, empty when none
    uint32_t txSequence = 0;
    TTime txSent{};
    int txRetries = 0;

    std::string output;
    TTime holdUntil{};
    bool cut = false;
};
