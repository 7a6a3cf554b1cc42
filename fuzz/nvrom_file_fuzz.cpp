// The check of "eerom.dat" before a restore writes any cell: any text is
// judged without a fault; what it takes is 3000 cells of 0 to 255 from a
// file of the one size, which, written back as records, it takes again
// unchanged; what it refuses it says why. What it takes is also read again
// here without the parser, so that a value above FF or a cell out of its
// place cannot pass for a sound file.
#include "panel/core/NvromFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The runs of hex digits of a text of nothing but digits, LF and CR that
// starts with a digit; empty for any other text.
std::vector<std::string> DigitRuns(const std::string& text) {
    std::vector<std::string> runs;
    if (text.empty() || !IsHexDigit(text[0])) return {};
    for (size_t at = 0; at < text.size();) {
        if (!IsHexDigit(text[at])) {
            if (text[at] != '\n' && text[at] != '\r') return {};
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && IsHexDigit(text[end]))
            ++end;
        runs.push_back(text.substr(at, end - at));
        at = end;
    }
    return runs;
}

// The cells a sound file gives: one run per cell, of at most 8 digits and a
// value of at most FF. The last record is the file's last four bytes, and
// the parser stops on the last byte, so a digit there may be left over.
bool TakenAsWritten(std::string text, const std::vector<uint8_t>& cells) {
    // The parser stops on the last byte and reads it only as a digit or a
    // line end, so any other byte there is never part of a cell.
    if (!text.empty() && !IsHexDigit(text.back()) && text.back() != '\n' && text.back() != '\r')
        text.pop_back();
    std::vector<std::string> runs = DigitRuns(text);
    if (runs.size() == cells.size() + 1 && runs.back().size() == 1 && IsHexDigit(text.back()) &&
        !IsHexDigit(text[text.size() - 2]))
        runs.pop_back();
    if (runs.size() != cells.size()) return false;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].size() > 8) return false;
        if (std::strtoul(runs[i].c_str(), nullptr, 16) != cells[i]) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TNvromCheck check = CheckNvromText(text);
    if (!check.fault.empty()) {
        if (!check.cells.empty()) std::abort();
        return 0;
    }
    if (text.size() != NvromFileSize || check.cells.size() != size_t(NvromCells)) std::abort();
    if (!TakenAsWritten(text, check.cells)) std::abort();
    std::string records;
    for (const uint8_t cell : check.cells)
        records += NvromRecord(cell);
    const TNvromCheck again = CheckNvromText(records);
    if (!again.fault.empty() || again.cells != check.cells) std::abort();
    return 0;
}
