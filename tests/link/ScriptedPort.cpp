/*
 * Implements the scripted cutter and the fake main window. Say queues bytes with due times, and
 * Read hands them out once the test clock reaches them. Write records the bytes, splits them into
 * CR-ended messages and calls answer after the lock is released. A threaded cutter runs ReaderLoop
 * to move the port's bytes in real time, and the fake main window's pump does the same work on the
 * test's own thread. One mutex guards all cutter state, and changed wakes the reader when bytes
 * are queued or a stop is asked.
 */
#include "ScriptedPort.h"

#include "platform/Clock.h"

#include <cerrno>
#include <utility>

using namespace std::chrono_literals;

void TScriptedCutter::Say(const std::string& bytes, std::chrono::milliseconds delay,
                          std::chrono::milliseconds spacing) {
    std::lock_guard g(lock);
    // Say("ab", 10ms, 5ms) makes 'a' due 10 ms from now and 'b' due at 15 ms.
    auto due = GetClock().Steady() + delay;
    for (char c : bytes) {
        outgoing.emplace_back(due, c);
        due += spacing;
    }
    changed.notify_all();
}

std::string TScriptedCutter::Written() {
    std::lock_guard g(lock);
    return written;
}

std::vector<std::string> TScriptedCutter::Messages() {
    std::lock_guard g(lock);
    return messages;
}

int TScriptedCutter::Opens() {
    std::lock_guard g(lock);
    return opens;
}

bool TScriptedCutter::IsOpen() {
    std::lock_guard g(lock);
    return open;
}

bool TScriptedCutter::Open(TSerial& port) {
    {
        std::lock_guard g(lock);
        ++opens;
        if (fail_open) return false;
        open = true;
        stop = false;
    }
    // The thread holds the port by reference, so Close must join it before the port goes away.
    if (threaded) reader = std::thread([this, &port] { ReaderLoop(port); });
    return true;
}

void TScriptedCutter::Close() {
    {
        std::lock_guard g(lock);
        stop = true;
        changed.notify_all();
    }
    // The join happens outside the lock because ReaderLoop takes the same lock.
    if (reader.joinable()) reader.join();
    std::lock_guard g(lock);
    open = false;
    // A closed line loses what was on its way, as the real port's open flush does.
    outgoing.clear();
}

int TScriptedCutter::Read(char* buffer, int size) {
    std::unique_lock g(lock);
    auto now = GetClock().Steady();
    // The lock is released during the sleep so that Say and Write are not blocked, and ceil keeps
    // the sleep from ending just short of the due time.
    if (read_waits && !outgoing.empty() && outgoing.front().first > now) {
        const auto due = outgoing.front().first;
        g.unlock();
        GetClock().SleepFor(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        g.lock();
        now = GetClock().Steady();
    }
    int n = 0;
    // A threaded cutter ignores due times and hands over every queued byte.
    while (n < size && !outgoing.empty() && (threaded || outgoing.front().first <= now)) {
        buffer[n++] = outgoing.front().second;
        outgoing.pop_front();
    }
    return n;
}

int TScriptedCutter::Write(const char* data, int size) {
    // A capped write returns a short count, so the port must send the rest itself.
    if (write_limit > 0 && size > write_limit) size = write_limit;
    if (write_waits) write_waits();
    std::vector<std::string> done;
    {
        std::lock_guard g(lock);
        if (!open || fail_writes) {
            errno = EIO;
            return -1;
        }
        written.append(data, size);
        for (int i = 0; i < size; ++i) {
            if (data[i] == '\r') {
                messages.push_back(partial);
                done.push_back(std::exchange(partial, {}));
            } else {
                partial += data[i];
            }
        }
    }
    // answer runs outside the lock because it may call Say, which takes the same lock.
    if (answer)
        for (const auto& message : done)
            answer(*this, message);
    return size;
}

// What a reader thread does: moves the port's bytes as soon as there are
// any, and at least every 50 ms.
void TScriptedCutter::ReaderLoop(TSerial& port) {
    for (;;) {
        {
            std::unique_lock lk(lock);
            // The reader wakes on a stop or on queued bytes, and at the latest after 50 ms.
            changed.wait_for(lk, 50ms, [&] { return stop || !outgoing.empty(); });
            if (stop) return;
        }
        if (port.alive_false()) return;
        if (!port.sending.load()) port.write_comm();
        while (port.read_comm()) {
        }
        if (port.terminal_mode.load() && port.terminal_lent()) {
            int byte;
            // Terminal mode is checked again before each byte, so turning it off stops the handing
            // out midway.
            while (port.terminal_mode.load() && (byte = port.input_queue.get()) >= 0)
                port.terminal_char(byte);
        }
    }
}

std::shared_ptr<TSerial> MakeScriptedPort(std::shared_ptr<TScriptedCutter> cutter,
                                          const std::string& name, int buffer_size) {
    return MakePort<TSerial>(name, 9600, uint8_t{0}, 8, uint8_t{0}, buffer_size, false,
                             std::make_unique<TScriptedTransport>(std::move(cutter)));
}

void TFakeMainLink::OpenPort() {
    ++opens;
    SetComPort(nullptr);
    if (!make_port) return;
    std::shared_ptr<TSerial> port = make_port();
    // Texts from the port go into texts, the way the main window shows them.
    port->set_on_text([this](const std::string& text, bool stamped) { AddText(text, stamped); });
    port->terminal_lines.store(&TerminalLines);
    port->terminal_lock.store(&TerminalLock);
    SetComPort(port);
}

void TFakeMainLink::ProcessPendingEvents() {
    ++pumps;
    // pumps is incremented first, so the first pump runs the at_pump entry numbered 1.
    if (auto event = at_pump.find(pumps); event != at_pump.end()) event->second();
    if (each_pump) each_pump();
    std::shared_ptr<TSerial> port = pumped ? pumped : ComPort();
    if (!port || !pump_moves) return;
    port->write_comm();
    while (port->read_comm()) {
    }
}

void TFakeMainLink::AddText(const std::string& text, bool) {
    texts.push_back(text);
}

void TFakeMainLink::PostNotice(TLinkNotice notice) {
    std::lock_guard g(noticeLock);
    notices.push_back(notice);
}

namespace {
class TRecordingProgress : public TLinkProgress {
public:
    explicit TRecordingProgress(std::shared_ptr<TFakeMainLink::TMadeProgress> r)
        : record(std::move(r)) {}
    // The shared record keeps the window's state and marks it freed, so a test can check it after
    // the window is gone.
    ~TRecordingProgress() override { record->freed = true; }
    void SetCaption(const std::string& c) override { record->caption = c; }
    bool IsShown() const override { return record->shown; }
    void Show() override { record->shown = true; }
    void Hide() override { record->shown = false; }
    void SetProgress(double f) override { record->fractions.push_back(f); }

private:
    std::shared_ptr<TFakeMainLink::TMadeProgress> record;
};
} // namespace

std::unique_ptr<TLinkProgress> TFakeMainLink::MakeProgressBelowShared() {
    made_progress.push_back(std::make_shared<TMadeProgress>());
    return std::make_unique<TRecordingProgress>(made_progress.back());
}
