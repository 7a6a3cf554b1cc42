#include "platform/SerialLine.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct TBaudCode {
    int baud;
    speed_t code;
};

constexpr TBaudCode baudCodes[] = {
    {4800, B4800},   {9600, B9600},   {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};

constexpr tcflag_t sizeCodes[] = {CS5, CS6, CS7, CS8};

speed_t BaudCode(int baud) {
    for (const TBaudCode& entry : baudCodes)
        if (entry.baud == baud) return entry.code;
    return B9600;
}

void MakeRaw(termios& tio) {
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

void SetParity(termios& tio, int parity) {
    switch (parity) {
    case 0:
        tio.c_cflag &= ~(PARENB | PARODD);
        tio.c_iflag &= ~INPCK;
        break;
    case 1:
        tio.c_cflag |= PARENB | PARODD;
        tio.c_iflag |= INPCK;
        break;
    case 2:
        tio.c_cflag = (tio.c_cflag | PARENB) & ~PARODD;
        tio.c_iflag |= INPCK;
        break;
    default:
        break;
    }
}

// termios knows one or two stop bits; a UART sends one and a half when
// asked for two at five data bits, so 1.5 maps to two.
void SetStopBits(termios& tio, int stopBits) {
    if (stopBits == 0)
        tio.c_cflag &= ~CSTOPB;
    else if (stopBits == 1 || stopBits == 2)
        tio.c_cflag |= CSTOPB;
}

} // namespace

int NormalBaud(int baud) {
    for (const TBaudCode& entry : baudCodes)
        if (entry.baud == baud) return baud;
    return 9600;
}

int NormalDataBits(int dataBits) {
    return dataBits >= 5 && dataBits <= 8 ? dataBits : 8;
}

void BuildLineTermios(termios& tio, const TLineSettings& settings) {
    MakeRaw(tio);
    speed_t speed = BaudCode(NormalBaud(settings.baud));
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | sizeCodes[NormalDataBits(settings.data_bits) - 5];
    SetParity(tio, settings.parity);
    SetStopBits(tio, settings.stop_bits);
    tio.c_iflag |= IXON | IXOFF;
    if (settings.no_handshake)
        tio.c_cflag &= ~CRTSCTS;
    else
        tio.c_cflag |= CRTSCTS;
}

bool SetLineXon(int fd, bool on) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    if (on)
        tio.c_iflag |= IXON;
    else
        tio.c_iflag &= ~tcflag_t(IXON);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

int OpenSerialDevice(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!isatty(fd)) {
        close(fd);
        errno = ENOTTY;
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

bool ConfigureSerialLine(int fd, const TLineSettings& settings) {
    termios tio{};
    bool ok = tcgetattr(fd, &tio) == 0;
    if (ok) {
        BuildLineTermios(tio, settings);
        ok = tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
    // Stale input goes. Output is kept: what an earlier open of the line
    // wrote just before closing may still be on its way (a pty holds it
    // until the far end reads), and flushing it would lose the end of a
    // transfer.
    tcflush(fd, TCIFLUSH);
    return ok;
}

bool DsrHoldsOutput(int fd) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) return false;
    return (lines & TIOCM_DSR) == 0;
}

int WriteTimeoutMs(int count, int idleIntervalMs) {
    return std::max(2000, idleIntervalMs) + 2 * std::max(0, count);
}
