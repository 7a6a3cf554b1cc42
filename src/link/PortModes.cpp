#include "link/PortModes.h"

#include <utility>

TPortModes::TPortModes(const std::shared_ptr<TSerial>& p) : port(p) {
    if (!p) return;
    saved = p->save_state();
    savedEcho = p->protocol_echo.load();
}

TPortModes::TPortModes(const std::shared_ptr<TSerial>& p, TDaySpan timeout) : TPortModes(p) {
    Timeout(timeout);
}

TPortModes::~TPortModes() {
    Restore();
}

std::shared_ptr<TSerial> TPortModes::Changing(uint8_t mode) {
    std::shared_ptr<TSerial> p = port.lock();
    if (p) changed |= mode;
    return p;
}

void TPortModes::Timeout(TDaySpan span) {
    if (const auto p = Changing(TimeoutMode)) p->set_timeout(span);
}

void TPortModes::Binary(bool on) {
    if (const auto p = Changing(BinaryMode)) p->set_binary_mode(on);
}

void TPortModes::Terminal(bool on) {
    if (const auto p = Changing(TerminalMode)) p->terminal_mode.store(on);
}

void TPortModes::Echo(bool on) {
    if (const auto p = Changing(EchoMode)) p->protocol_echo.store(on);
}

void TPortModes::Restore() {
    const uint8_t modes = std::exchange(changed, 0);
    const std::shared_ptr<TSerial> p = port.lock();
    if (!p || modes == 0) return;
    // Not restore_state: that puts back the flags and counts too, as a
    // nested round must, and stores the time-out without reopening the
    // port or telling the network link.
    if (modes & BinaryMode) p->set_binary_mode(saved.binary_mode);
    if (modes & TerminalMode) p->terminal_mode.store(saved.terminal_mode);
    if (modes & EchoMode) p->protocol_echo.store(savedEcho);
    if (modes & TimeoutMode) p->set_timeout(saved.timeout);
}
