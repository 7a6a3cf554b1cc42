// The terminal emulator on any byte stream and any cursor the window sets:
// its lines stay within the emulator's own memory bounds at every byte.
#include "link/serial.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Two bytes that make the next eight a set_cursor call instead of text.
constexpr uint8_t CursorMark[] = {0xFF, 0xFE};

void CheckBounds(const TTerminalLines& lines, int limit) {
    if (lines.size() > size_t(TerminalLineBound(limit))) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto port =
        std::make_shared<TSerial>("none", 9600, uint8_t{0}, 8, uint8_t{0}, 100, false, nullptr);
    TTerminalLines lines;
    std::recursive_mutex lock;
    port->terminal_lines = &lines;
    port->terminal_lock = &lock;
    const int limit = data[0] % 64;
    port->max_terminal_lines = limit;
    for (size_t i = 1; i < size; ++i) {
        if (i + 10 <= size && std::memcmp(data + i, CursorMark, 2) == 0) {
            int32_t column, line;
            std::memcpy(&column, data + i + 2, 4);
            std::memcpy(&line, data + i + 6, 4);
            port->set_cursor(column, line);
            i += 9;
        } else {
            port->terminal_char(data[i]);
        }
        CheckBounds(lines, limit);
    }
    for (const std::string& line : lines)
        if (line.size() > size_t(TerminalMaxColumn)) std::abort();
    port->terminal_lines = nullptr;
    port->terminal_lock = nullptr;
    return 0;
}
