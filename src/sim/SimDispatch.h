#pragma once
// The part of the simulator that the pty and the network side share: text
// cut into messages, the message log, the faults that act on messages, the
// cutter's answers put on its schedule, and the control channel. The
// transport feeds it text and takes from it what is due.
#include "sim/SimCutter.h"
#include "sim/SimFaults.h"

#include <poll.h>
#include <span>
#include <string>

// What differs between the transports.
class TSimTransport {
public:
    virtual ~TSimTransport() = default;
    virtual void HangUp() = 0;
    // A message the transport answers itself (the loader's command).
    virtual bool TakeMessage(const std::string&) { return false; }
    // A control line of the transport's own, with its answer.
    virtual bool Control(const std::string&, std::string&) { return false; }
};

class TSimDispatch {
public:
    TSimDispatch(TSimCutter& cutter, TSimFaults& faults, TSimTransport& transport);
    ~TSimDispatch();
    TSimDispatch(const TSimDispatch&) = delete;
    TSimDispatch& operator=(const TSimDispatch&) = delete;

    // Appends every message received, one escaped line each, written before
    // the message is answered (TakeDue), before a control line is answered
    // and before the transport waits again (WriteLog), so a cut file costs
    // one write per read rather than one per message.
    bool OpenLog(const std::string& path);
    void WriteLog();

    // One byte of text from the panel: CR ends a message, LF is dropped.
    void OnTextByte(char c) {
        ++received;
        if (c == '\r')
            OnMessage();
        else if (c != '\n')
            AddToMessage(c);
    }
    // A partial message is dropped (a new connection).
    void ClearMessage() { message.clear(); }

    // Bytes of the control channel; the answers of the complete lines, one
    // line each.
    std::string OnControlBytes(const char* bytes, size_t count);

    // What a transport's loop serves besides its own descriptors: control
    // lines in (-1 once they end; the loop keeps answering), their answers
    // out (-1 for none), and a descriptor whose readability ends the loop.
    struct TChannels {
        int control = -1;
        int answers = -1;
        int stop = -1;
    };
    // How one wait of the loop ended: Again after an interrupt.
    enum class TPoll { Ready, Again, Stopped, Failed };
    // One wait of a transport's loop, at most wait ms (-1: unbounded): the
    // log written, then the transport's descriptors (their revents set) and
    // the channels polled; the control lines that came are answered.
    TPoll Poll(std::span<pollfd> own, int wait, TChannels& channels);

    // What falls due at now, framed pieces as they go on the line (with the
    // faults), up to about room bytes of stream records.
    TSimPieces TakeDue(TSimTime now, size_t room);
    std::optional<TSimTime> NextDue() const { return cutter.NextDue(); }

private:
    void OnMessage();
    void AddToMessage(char c);
    void Log(const std::string& text);
    std::string OnControl(const std::string& line);

    TSimCutter& cutter;
    TSimFaults& faults;
    TSimTransport& transport;
    int log = -1;
    std::string logged; // not yet written
    std::string message;
    std::string control;
    // Text bytes since the last "received" control: what a cut file sent.
    unsigned long long received = 0;
};
