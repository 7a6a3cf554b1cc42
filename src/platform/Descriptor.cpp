#include "platform/Descriptor.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

int TFd::release() noexcept {
    return std::exchange(fd, -1);
}

void TFd::reset(int other) noexcept {
    // A close interrupted by a signal has closed the descriptor all the
    // same on Linux: closing it again could close one opened meanwhile.
    if (fd >= 0) ::close(fd);
    fd = other;
}

bool WriteAll(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}
