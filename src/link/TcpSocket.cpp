/*
 * Implements TNetSocket over a nonblocking IPv4 TCP socket. An eventfd lets wake() and close()
 * interrupt a thread blocked in wait_readable. A shared mutex keeps close and connect from
 * swapping the descriptor while a wait polls it. The flag up is cleared and the wait is woken
 * before close takes the lock exclusively. Any send or read failure calls lost(), which closes the
 * socket, so connected() turns false after the first error.
 */
#include "link/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point deadline) {
    // Rounding up means 0.3 ms left gives 1 ms, not a zero-time poll before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Polls one descriptor until the deadline; the revents, 0 on time-out.
short PollUntil(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, MsLeft(deadline));
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        // An interrupted poll is retried with the time that remains. Other poll failures are
        // reported as POLLERR.
        if (errno != EINTR) return POLLERR;
    }
}

} // namespace

std::unique_ptr<TNetSocket> MakeTcpSocket() {
    return std::make_unique<TTcpSocket>();
}

// A single nonblocking eventfd lasts the object's life and serves every connection.
TTcpSocket::TTcpSocket() : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TTcpSocket::~TTcpSocket() {
    close();
    if (wake_fd >= 0) ::close(wake_fd);
}

bool TTcpSocket::connect(const std::string& host, int port, int timeout_ms) {
    close();
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(port));
    // Numeric only: a typed name must never cause a look-up.
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &remote.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    int made = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (made < 0) return false;
    int on = 1;
    // Small frames are sent at once, without Nagle delays.
    setsockopt(made, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    linger reset{1, 0};
    // Linger on with a zero time makes close send a reset.
    setsockopt(made, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);

    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    int result = ::connect(made, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    if (result != 0 && errno == EINPROGRESS) {
        short got = PollUntil(made, POLLOUT, deadline);
        int error = ETIMEDOUT;
        socklen_t size = sizeof error;
        // On time-out got is 0 and the error stays ETIMEDOUT. Otherwise SO_ERROR holds the result
        // of the connect.
        if (got && getsockopt(made, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        result = error == 0 ? 0 : -1;
        errno = error;
    }
    if (result != 0) {
        const int error = errno;
        ::close(made);
        errno = error;
        return false;
    }
    // The exclusive lock waits until no wait_readable is polling, then publishes the new
    // descriptor.
    std::unique_lock hold(lock);
    fd = made;
    up = true;
    return true;
}

bool TTcpSocket::send(const char* data, int size, int timeout_ms) {
    const int s = fd.load();
    if (s < 0 || !up) {
        errno = ENOTCONN;
        return false;
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    int done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE rather than SIGPIPE.
        ssize_t n = ::send(s, data + done, size_t(size - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short got = PollUntil(s, POLLOUT, deadline);
            if (got & POLLOUT) continue;
            // Readiness without POLLOUT means an error or hang-up (EPIPE); nothing by the deadline
            // means ETIMEDOUT.
            errno = got ? EPIPE : ETIMEDOUT;
        }
        const int error = errno;
        lost();
        errno = error;
        return false;
    }
    return true;
}

int TTcpSocket::read(char* buffer, int size) {
    const int s = fd.load();
    if (s < 0 || !up) return -1;
    for (;;) {
        // recv returns 0 when the peer has closed, which falls through to lost() and -1.
        ssize_t n = recv(s, buffer, size_t(size), MSG_DONTWAIT);
        if (n > 0) return int(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        lost();
        return -1;
    }
}

bool TTcpSocket::wait_readable(int timeout_ms) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    // Without a connection the lock is left to whoever connects or closes.
    std::shared_lock hold(lock, std::defer_lock);
    if (up) {
        hold.lock();
        // up is checked again under the lock, since close may have started in between.
        if (up) fds[1].fd = fd.load();
    }
    // With fds[1].fd at -1, poll ignores that entry, so an unconnected wait only ends on a wake or
    // time-out.
    int n = poll(fds, 2, timeout_ms);
    if (n <= 0) return false;
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        // Reading resets the eventfd counter so that later waits block again.
        if (::read(wake_fd, &count, sizeof count) < 0) {
            // Another wait took the wake-up.
        }
    }
    // Any event on the socket counts, including a hang-up or error, because read then returns -1
    // at once.
    return fds[1].revents != 0;
}

void TTcpSocket::shutdown_send() {
    const int s = fd.load();
    // Only the sending direction is shut; bytes can still be read.
    if (s >= 0) shutdown(s, SHUT_WR);
}

void TTcpSocket::lost() {
    close();
}

void TTcpSocket::wake() {
    uint64_t one = 1;
    if (wake_fd >= 0 && write(wake_fd, &one, sizeof one) < 0) {
        // The counter is full: the waits are due to wake anyway.
    }
}

void TTcpSocket::close() {
    up = false;
    // Clearing up and waking before taking the lock makes a blocked poll return and release its
    // shared lock. Without this, close would wait out the poll's time-out.
    wake();
    std::unique_lock hold(lock);
    // The exchange makes a second close find -1 and close nothing.
    const int s = fd.exchange(-1);
    if (s >= 0) ::close(s);
}
