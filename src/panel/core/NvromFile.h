#pragma once
// The NVROM backup "eerom.dat": one record per memory cell 0 to 2999, the
// cell's value in upper-case hexadecimal of at least two digits, then LF,
// then CR; no header, nothing after the last record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int NvromCells = 3000;
constexpr int32_t NvromBase = 0x60000000;
// 3000 records of the cells' values 0 to 255: the one size a restore takes.
constexpr size_t NvromFileSize = 12000;

// One record from position p (0 for the first byte): the run of hex digits,
// then the run of LF and CR after it; p never moves past the last byte. No
// value without a digit or with more than 8 digits.
std::optional<uint32_t> ReadHexValue(const std::string& text, size_t& p);
// A cell's value that a record of the restore holds: 0 to 255.
constexpr bool NvromCellOk(int64_t value) {
    return value >= 0 && value <= 255;
}
// A cell's reply as the cutter writes its value: one to three digits, no
// sign, 0 to 255.
bool CellReplyOk(const std::string& reply);
// The record of one cell's value.
std::string NvromRecord(int32_t value);

struct TNvromCheck {
    std::vector<uint8_t> cells; // all 3000 when the text is sound, else none
    std::string fault;          // what is wrong, naming its line; empty when sound
};
// The whole text checked before any cell is written: its size, 3000
// records, the last of exactly two digits, LF and CR, each value 0 to 255.
TNvromCheck CheckNvromText(const std::string& text);
