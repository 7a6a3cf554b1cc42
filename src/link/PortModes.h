#pragma once
// The port's modes that a command or window changes for its own run: the
// reply time-out, binary, terminal and protocol echo. What it changed is
// given back when the scope ends (a return, an exception) or at Restore,
// and nothing else: the error flag and count, which callers test after
// the call, stay as the run left them. A time-out that a command sets for
// the rest of the run goes through TSerial::set_timeout itself and says so.
#include "link/serial.h"

#include <cstdint>
#include <memory>

class TPortModes {
public:
    // Nothing happens without a port. The scope does not keep the object
    // alive: a port that went gets nothing back.
    explicit TPortModes(const std::shared_ptr<TSerial>& port);
    // With a reply time-out at once.
    TPortModes(const std::shared_ptr<TSerial>& port, TDaySpan timeout);
    ~TPortModes();
    TPortModes(const TPortModes&) = delete;
    TPortModes& operator=(const TPortModes&) = delete;

    void Timeout(TDaySpan span);
    // Through the transport too (TSerial::set_binary_mode).
    void Binary(bool on);
    void Terminal(bool on);
    void Echo(bool on);
    // Gives back now what was changed since the scope began, through the
    // port's own setters as a command sets them; a second call, or the
    // scope's end after it, gives back nothing more.
    void Restore();

private:
    enum : uint8_t { TimeoutMode = 1, BinaryMode = 2, TerminalMode = 4, EchoMode = 8 };
    std::shared_ptr<TSerial> Changing(uint8_t mode);

    std::weak_ptr<TSerial> port;
    TSerial::TPortState saved{};
    bool savedEcho = false;
    uint8_t changed = 0;
};
