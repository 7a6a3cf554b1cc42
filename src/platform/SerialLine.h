#pragma once
// The serial line on a tty device: opening, the line settings in termios,
// the modem lines, and the write deadline. Stands in for the comm API the
// port object was designed against.
#include <string>
#include <termios.h>

// Line settings as the port object keeps them: parity 0 none, 1 odd,
// 2 even; stop bits 0 one, 1 one and a half, 2 two.
struct TLineSettings {
    int baud = 9600;
    int data_bits = 8;
    int parity = 0;
    int stop_bits = 0;
    bool no_handshake = false;
};

// The baud rates the line runs at; anything else becomes 9600.
int NormalBaud(int baud);
// 5 to 8 data bits; anything else becomes 8.
int NormalDataBits(int dataBits);

// Writes the line settings into a termios that holds what the device
// reported: raw bytes, no echo, reads that return at once, XON/XOFF both
// ways, CTS output handshake unless no_handshake. A parity or stop-bit code
// outside the table leaves that part as it was.
void BuildLineTermios(termios& tio, const TLineSettings& settings);

// Turns output flow control by received XON/XOFF (IXON) on or off, so that
// binary data may carry those bytes; false when the device refused.
bool SetLineXon(int fd, bool on);

// Opens a tty for reading and writing without making it the controlling
// terminal, non-blocking; -1 with errno on failure. Other openers are shut
// out while it is open.
int OpenSerialDevice(const std::string& path);

// Applies the line settings, raises DTR and RTS and discards what either
// direction holds. Each step may fail on its own (a pty has no modem lines);
// the result tells whether the settings themselves took.
bool ConfigureSerialLine(int fd, const TLineSettings& settings);

// Whether the line reports DSR and reads it low. A device without modem
// lines (a pty) reports nothing and never holds output back.
bool DsrHoldsOutput(int fd);

// How long a write of count bytes may wait for the line: 2 ms a byte on top
// of the larger of 2 s and the idle interval.
int WriteTimeoutMs(int count, int idleIntervalMs);
