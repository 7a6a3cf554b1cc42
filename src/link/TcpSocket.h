#pragma once
// The POSIX TCP client under the network frame link: a non-blocking
// connect bounded by its time-out, no Nagle delay, MSG_NOSIGNAL on every
// send (a reset peer must not end the program) and a zero linger, so that
// a close resets the connection at once.
#include "link/NetSocket.h"

#include <atomic>
#include <shared_mutex>

class TTcpSocket : public TNetSocket {
public:
    TTcpSocket();
    ~TTcpSocket() override;
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    bool connect(const std::string& host, int port, int timeout_ms) override;
    bool connected() const override { return up.load(); }
    bool send(const char* data, int size, int timeout_ms) override;
    int read(char* buffer, int size) override;
    bool wait_readable(int timeout_ms) override;
    void wake() override;
    void shutdown_send() override;
    void close() override;

private:
    void lost();

    // Waits hold the lock shared; the descriptor is made and closed only
    // under it alone, after wake_fd has woken the waits, so that no wait
    // ever polls a descriptor that is closed or reused.
    std::shared_mutex lock;
    std::atomic<int> fd{-1};
    std::atomic<bool> up{false};
    int wake_fd = -1;
};
