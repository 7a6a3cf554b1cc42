#pragma once
// The firmware block transfer of the port object (TSerial::send_blocks and
// TSerial::flush_receiver): 128-byte blocks with an 8-bit sum, or 3968-byte
// blocks with an escaped CRC-16 and CR LF, each answered before the next.
#include <cstdint>
#include <string>

enum TransferResult : uint8_t {
    TransferSuccess = 0,
    TransferNoNak = 1,
    TransferNoAck = 2,
    TransferNoAckAtEof = 3,
    TransferNoEnq = 4,
};
extern const char* const TransferResultNames[5];

namespace BlockBytes {
constexpr unsigned char SOH = 0x01, EOT = 0x04, ENQ = 0x05, ACK = 0x06, NAK = 0x15, ETB = 0x17,
                        CAN = 0x18, Padding = 0x7E, Escape = 0x5C;
}

constexpr size_t SmallBlockSize = 128;
constexpr size_t BigBlockSize = 3968;
constexpr int SmallFlushLength = 132;
constexpr int BigFlushLength = 3973;

// The number after `number`; in big mode a low byte of 0xFF is skipped
// together with the 0x00 after it.
int NextBlockNumber(int number, bool big);
// A CRC byte as it goes on the wire.
std::string EscapeCrcByte(uint8_t byte);
// The whole block `number` with the data of image from `position`
// (0x7E past its end). check receives the sum or the CRC.
std::string BuildBlock(const std::string& image, size_t position, int number, bool big,
                       unsigned* check = nullptr);
