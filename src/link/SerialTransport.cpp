#include "link/SerialTransport.h"

#include "link/PortNames.h"
#include "link/serial.h"

#include "platform/Clock.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               GetClock().Steady().time_since_epoch())
        .count();
}

} // namespace

TSerialTransport::~TSerialTransport() {
    close();
}

bool TSerialTransport::open(TSerial& port) {
    close();
    path = PortDevicePath(port.port_name());
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    int device = OpenSerialDevice(path);
    if (device < 0) return false;
    // The settings the line runs with are the ones the port keeps.
    port.baud = NormalBaud(port.baud);
    port.data_bits = NormalDataBits(port.data_bits);
    handshake = !port.no_handshake;
    // A fresh tty echoes in canonical mode: set it up and flush before the
    // reader can see a byte.
    ConfigureSerialLine(
        device, {port.baud, port.data_bits, port.parity, port.stop_bits, port.no_handshake});
    if (port.binary_mode) SetLineXon(device, false);
    fd = device;
    thread = std::make_unique<TCommThread>(port, *this, device);
    kick_target = thread.get();
    return true;
}

void TSerialTransport::close() {
    kick_target = nullptr;
    write_deadline_ns = 0;
    if (thread) thread->terminate();
    thread.reset();
    int device = fd.exchange(-1);
    if (device >= 0) ::close(device);
}

void TSerialTransport::set_binary(bool on) {
    const int device = fd.load();
    if (device >= 0) SetLineXon(device, !on);
}

void TSerialTransport::wake_reader() {
    if (TCommThread* reader = kick_target.load()) reader->kick();
}

int TSerialTransport::read(char* buffer, int size) {
    int device = fd.load();
    if (device < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t n = ::read(device, buffer, size_t(size));
    if (n >= 0) return int(n);
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

int TSerialTransport::write(const char* data, int size) {
    int device = fd.load();
    if (device < 0) {
        errno = EBADF;
        return -1;
    }
    if (handshake && DsrHoldsOutput(device)) return finish_write(0, size);
    ssize_t n = ::write(device, data, size_t(size));
    int error = errno;
    // The reader watches for the transmitter to run empty, and for room
    // when the device took less than it was given.
    if (TCommThread* reader = kick_target.load()) reader->kick();
    if (n < 0 && error != EAGAIN && error != EINTR) {
        write_deadline_ns = 0;
        errno = error;
        return -1;
    }
    return finish_write(n < 0 ? 0 : int(n), size);
}

// The bytes a short write leaves come back with the next one, so a write
// lasts from its first short count until the device has taken the rest.
int TSerialTransport::finish_write(int taken, int size) {
    if (taken >= size) {
        write_deadline_ns = 0;
        return taken;
    }
    const int64_t now = SteadyNs();
    const int64_t deadline = write_deadline_ns.load();
    if (deadline == 0) {
        write_deadline_ns = now + int64_t(WriteTimeoutMs(size, write_timeout.load())) * 1000000;
    } else if (now > deadline) {
        write_deadline_ns = 0;
        errno = ETIMEDOUT;
        return -1;
    }
    return taken;
}

bool TSerialTransport::write_overdue() const {
    const int64_t deadline = write_deadline_ns.load();
    return deadline != 0 && SteadyNs() > deadline;
}

bool TSerialTransport::tx_empty() {
    int device = fd.load();
    int queued = 0;
    return device < 0 || ioctl(device, TIOCOUTQ, &queued) != 0 || queued == 0;
}
