/*
 * Writes a port's bytes to the path its name maps to and never reads. The descriptor is atomic:
 * close exchanges it for -1, so only one caller ever closes it while write may be loading it.
 */
#include "link/FileTransport.h"

#include "link/PortNames.h"
#include "link/serial.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TFileTransport::~TFileTransport() {
    close();
}

bool TFileTransport::open(TSerial& port) {
    close();
    path = PortDevicePath(port.port_name());
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // O_TRUNC empties a regular file and leaves devices and FIFOs alone.
    int device = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_TRUNC);
    if (device < 0) return false;
    fd = device;
    return true;
}

void TFileTransport::close() {
    int device = fd.exchange(-1);
    if (device >= 0) ::close(device);
}

int TFileTransport::write(const char* data, int size) {
    int device = fd.load();
    if (device < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t n = ::write(device, data, size_t(size));
    // A full non-blocking device or an interrupted call counts as nothing taken, not as an error,
    // so the port keeps the bytes for its next write.
    if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return int(n);
}
