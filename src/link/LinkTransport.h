#pragma once
// The device under a port object: a serial line, the network link, a file,
// or an in-memory cutter in the tests. The port object keeps the queues,
// the flags and the protocol; a transport only moves bytes.
#include <string>

class TSerial;

class TLinkTransport {
public:
    virtual ~TLinkTransport() = default;
    // Opens the device from the port's settings and starts the reader that
    // moves its bytes (for a serial line, the TCommThread); false when the
    // device cannot be opened. Called on the user-interface thread.
    virtual bool open(TSerial& port) = 0;
    // Ends and joins the reader, then closes the device. Safe when closed.
    virtual void close() = 0;
    // The device is open (the design's valid handle); asked from any thread.
    virtual bool is_open() const = 0;
    // Reads what the device holds now, at most size bytes, without waiting:
    // the count, 0 when nothing is there, -1 on an error (errno set).
    virtual int read(char* buffer, int size) = 0;
    // Hands bytes to the device: the count taken, which may be short (the
    // port keeps the rest for the next write), -1 on an error (errno set).
    virtual int write(const char* data, int size) = 0;
    // The transmitter has run empty (every byte handed over has left).
    virtual bool tx_empty() = 0;
    // The write time-out, which follows the reply time-out.
    virtual void set_timeouts(int write_timeout_ms) { (void)write_timeout_ms; }
    // A write that the device has not taken whole is past its time-out: the
    // next write fails, so the reader tries one without waiting for room.
    virtual bool write_overdue() const { return false; }
    // The message of the report of a failed write; empty: no report.
    virtual std::string write_error_text() const { return {}; }
    // Receive FIFO tuning before a firmware upload; nothing by default.
    virtual void set_fifo() {}
    // The port's binary mode changed; a serial line lets XON and XOFF
    // through while it is on.
    virtual void set_binary(bool on) { (void)on; }
    // The input queue has room again after it was full: a reader that
    // stopped reading for want of room looks again now.
    virtual void wake_reader() {}
    // A wait of the calling thread for input that moves the device's bytes
    // itself, at most timeout_ms: 1 when bytes wait to be read, 0 when none
    // came, -1 when the transport leaves input to its reader alone.
    virtual int await_input(int timeout_ms) {
        (void)timeout_ms;
        return -1;
    }
};
