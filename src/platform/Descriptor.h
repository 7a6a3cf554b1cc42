#pragma once
// A file descriptor owned by one object and closed when it goes, and the
// one loop that writes a whole text to a descriptor. Both are safe in a
// signal handler: no allocation, no lock.
#include <string_view>

class TFd {
public:
    explicit TFd(int f = -1) noexcept : fd(f) {}
    ~TFd() { reset(); }
    TFd(TFd&& other) noexcept : fd(other.release()) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int get() const noexcept { return fd; }
    explicit operator bool() const noexcept { return fd >= 0; }
    // The descriptor handed over; this object owns none after it.
    int release() noexcept;
    // Closes the descriptor held, if any, and holds other instead.
    void reset(int other = -1) noexcept;

private:
    int fd;
};

// Writes all of data, again after a partial write or an interrupt; false
// when a write failed or wrote nothing (errno tells why).
bool WriteAll(int fd, std::string_view data) noexcept;
