/*
 * Reads and checks the text of an NVROM backup and formats one cell's record. CheckNvromText walks
 * the text with ReadHexValue, which leaves p on the next record's first digit, and collects each
 * value into cells. It stops at the first fault with a message naming the line, counting LFs for
 * the line number and quoting at most 16 digits of a bad value.
 */
#include "panel/core/NvromFile.h"

#include <algorithm>
#include <cstdio>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lines end at LF, as an editor counts them.
std::string LineAt(const std::string& text, size_t p) {
    const auto lf = std::count(text.begin(), text.begin() + std::ptrdiff_t(p), '\n');
    return "line " + std::to_string(lf + 1) + ": ";
}

std::string DigitsAt(const std::string& text, size_t p) {
    size_t end = p;
    while (end < text.size() && HexDigit(text[end]) >= 0 && end - p < 16)
        ++end;
    // At most 16 digits are shown, with "..." when more digits follow.
    return text.substr(p, end - p) + (end < text.size() && HexDigit(text[end]) >= 0 ? "..." : "");
}

TNvromCheck Fault(std::string what) {
    return {{}, std::move(what)};
}

} // namespace

std::optional<uint32_t> ReadHexValue(const std::string& text, size_t& p) {
    if (text.empty()) return std::nullopt;
    // A p past the end is pulled back to the last byte, which the loops below never pass.
    if (p >= text.size()) p = text.size() - 1;
    const size_t last = text.size() - 1;
    uint32_t value = 0;
    int digits = 0;
    bool atEnd = false;
    for (int digit; !atEnd && (digit = HexDigit(text[p])) >= 0;) {
        // Digits past the eighth still advance p but no longer change the value, and the count
        // makes the read fail below.
        if (++digits <= 8) value = value * 16 + uint32_t(digit);
        atEnd = p == last;
        if (!atEnd) ++p;
    }
    while (!atEnd && (text[p] == '\n' || text[p] == '\r')) {
        atEnd = p == last;
        if (!atEnd) ++p;
    }
    if (digits == 0 || digits > 8) return std::nullopt;
    return value;
}

bool CellReplyOk(const std::string& reply) {
    if (reply.empty() || reply.size() > 3) return false;
    int value = 0;
    for (const char c : reply) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return NvromCellOk(value);
}

std::string NvromRecord(int32_t value) {
    char text[16];
    // %02X pads to two digits, so 10 gives "0A" then LF and CR, and a negative value prints as its
    // 32-bit pattern.
    std::snprintf(text, sizeof text, "%02X\n\r", unsigned(uint32_t(value)));
    return text;
}

TNvromCheck CheckNvromText(const std::string& text) {
    if (text.size() != NvromFileSize)
        return Fault("it holds " + std::to_string(text.size()) + " bytes, not " +
                     std::to_string(NvromFileSize));
    const char* const lastRecord = "the last record is not two digits, LF and CR";
    TNvromCheck check;
    check.cells.reserve(NvromCells);
    size_t p = 0;
    for (int i = 0; i < NvromCells; ++i) {
        // The last record must start exactly 4 bytes before the end: two digits, LF and CR.
        if (i == NvromCells - 1 && text.size() != p + 4) return Fault(LineAt(text, p) + lastRecord);
        const size_t start = p;
        const std::optional<uint32_t> value = ReadHexValue(text, p);
        if (!value && HexDigit(text[start]) < 0)
            return Fault(LineAt(text, start) + "a record without hex digits");
        if (!value || !NvromCellOk(*value))
            return Fault(LineAt(text, start) + "the value " + DigitsAt(text, start) +
                         " is above FF");
        check.cells.push_back(uint8_t(*value));
    }
    // ReadHexValue stops on the last byte instead of past it, so a whole text ends with p at size
    // minus 1.
    if (p != text.size() - 1) return Fault(LineAt(text, p) + lastRecord);
    return check;
}
