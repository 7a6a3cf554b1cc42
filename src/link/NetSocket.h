#pragma once
// A TCP client as the network frame link uses it: the POSIX socket of
// TcpSocket.h in the program, an in-memory peer in the tests. Like a link
// transport it only moves bytes; reads never wait.
#include <memory>
#include <string>

class TNetSocket {
public:
    virtual ~TNetSocket() = default;
    // Connects to host (dotted IPv4, never a name) within timeout_ms; false
    // when it cannot (errno set). A connected socket is closed first.
    virtual bool connect(const std::string& host, int port, int timeout_ms) = 0;
    virtual bool connected() const = 0;
    // Sends every byte within timeout_ms; false when the time ran out or the
    // connection failed (the socket is then no longer connected).
    virtual bool send(const char* data, int size, int timeout_ms) = 0;
    // What has arrived, at most size bytes: the count, 0 when nothing is
    // there, -1 when the peer closed or the connection failed (the socket is
    // then no longer connected).
    virtual int read(char* buffer, int size) = 0;
    // Waits at most timeout_ms for bytes to read (or for the connection to
    // end); true when a read would return at once. Any thread may wait.
    virtual bool wait_readable(int timeout_ms) = 0;
    // Ends the waits of wait_readable now.
    virtual void wake() {}
    // Shuts the sending direction down.
    virtual void shutdown_send() = 0;
    // Closes at once; the peer sees a reset, not a lingering close.
    virtual void close() = 0;
};

std::unique_ptr<TNetSocket> MakeTcpSocket();
