#pragma once
// The serial line under a port object: the device that the port name maps
// to (PortNames.h), set up with termios, and its reader thread.
#include "link/CommThread.h"
#include "link/LinkTransport.h"
#include "platform/SerialLine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TSerialTransport : public TLinkTransport {
public:
    ~TSerialTransport() override;

    // Maps the port name to its device, opens it, sets the line up, raises
    // DTR and RTS and flushes both directions, then starts the reader.
    bool open(TSerial& port) override;
    void close() override;
    bool is_open() const override { return fd.load() >= 0; }
    int read(char* buffer, int size) override;
    // Holds output back while the line reports DSR low (handshake on);
    // writes what the device takes without waiting.
    int write(const char* data, int size) override;
    bool tx_empty() override;
    void set_timeouts(int write_timeout_ms) override { write_timeout = write_timeout_ms; }
    bool write_overdue() const override;
    std::string write_error_text() const override { return "Error writing to serial port"; }
    std::string device() const override { return path; }
    // IXON off while binary mode is on, so XON and XOFF bytes arrive.
    void set_binary(bool on) override;
    void wake_reader() override;

    // The device path last opened, the descriptor (-1 while closed) and the
    // reader (null while closed), for the tests.
    const std::string& device_path() const { return path; }
    int descriptor() const { return fd.load(); }
    TCommThread* reader() const { return thread.get(); }
    int write_timeout_ms() const { return write_timeout.load(); }

private:
    std::atomic<int> fd{-1};
    std::string path;
    bool handshake = false;
    std::atomic<int> write_timeout{2000};
    // When the write under way must have been taken whole, in steady-clock
    // nanoseconds; 0 while the device took everything it was given.
    std::atomic<int64_t> write_deadline_ns{0};
    // Counts a write the device took only in part; -1 (ETIMEDOUT) once the
    // write's time-out has passed.
    int finish_write(int taken, int size);
    std::unique_ptr<TCommThread> thread;
    // The reader to wake after a write; set once it is fully made.
    std::atomic<TCommThread*> kick_target{nullptr};
};
