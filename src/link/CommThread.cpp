#include "link/CommThread.h"

#include "link/serial.h"
#include "shared/ExceptionReporting.h"

#include <cstdint>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int CycleMs = 50;
std::atomic<int> cycle_ms{CycleMs};
std::atomic<unsigned long> run_out{0};
// While written bytes are still leaving, the transmitter is looked at this
// often, so a reply wait learns of the empty transmitter at once.
constexpr int TxPollMs = 2;
// The reader thread writes between messages, and during one only when the
// sender has queued more than a chunk.
constexpr int ChunkBytes = 4000;
constexpr int TerminalFeedBytes = 1000;

enum : int { Input = 1, Output = 2, HangUp = 4 };

} // namespace

TCommThread::TCommThread(TSerial& port, TLinkTransport& transport, int fd)
    : port(port), transport(transport), device(fd) {
    event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread = std::thread([this] { execute(); });
}

TCommThread::~TCommThread() {
    terminate();
    if (event_fd >= 0) close(event_fd);
}

void TCommThread::terminate() {
    stop = true;
    kick();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void TCommThread::kick() {
    uint64_t one = 1;
    if (event_fd >= 0 && write(event_fd, &one, sizeof one) < 0) {
        // The counter is full: the thread is due to wake anyway.
    }
}

void TCommThread::set_cycle_length(std::chrono::milliseconds length) {
    cycle_ms = int(length.count());
}

std::chrono::milliseconds TCommThread::cycle_length() {
    return std::chrono::milliseconds(cycle_ms.load());
}

unsigned long TCommThread::waits_run_out() {
    return run_out.load();
}

void TCommThread::execute() {
    port.escape_row = 0;
    port.escape_column = 0;
    while (!stop && !port.alive_false()) {
        try {
            cycle();
        } catch (const std::exception& e) {
            // Shown by the user-interface thread; the reader goes on.
            ReportException("TCommThread.execute", "Error reading from serial port", &e, 0);
        } catch (...) {
            ReportException("TCommThread.execute", "Error reading from serial port", nullptr, 0);
        }
    }
    done = true;
}

bool TCommThread::read_all() {
    bool any = false;
    // The terminal takes each read before the next, so the queue it drains
    // never fills under a steady stream.
    while (!stop && !port.abandoned() && port.read_comm()) {
        any = true;
        feed_terminal();
    }
    return any;
}

void TCommThread::see_tx_empty() {
    if (!port.write_pending || !transport.tx_empty()) return;
    TraceLink(TraceEvent::STWriteEvent, 0, "");
    port.tx_empty_seen();
    if (port.has_output()) port.write_comm();
}

int TCommThread::wait_events(bool want_output) {
    // A full input queue is not read: the device keeps its bytes (and its
    // sender waits) until a take from the queue wakes this thread.
    const bool want_input = port.input_queue.free_room() > 0;
    const bool watch = device >= 0 && !hung && (want_input || want_output);
    pollfd fds[2] = {
        {event_fd, POLLIN, 0},
        {watch ? device : -1, short((want_input ? POLLIN : 0) | (want_output ? POLLOUT : 0)), 0}};
    bool draining = port.write_pending && !transport.tx_empty();
    const int ready = poll(fds, 2, draining ? TxPollMs : cycle_ms.load());
    if (ready == 0 && !draining) ++run_out;
    if (ready <= 0) return 0;
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        if (read(event_fd, &count, sizeof count) < 0) {
            // Nothing to take: another wake-up took it.
        }
    }
    short got = fds[1].revents;
    return (got & POLLIN ? Input : 0) | (got & POLLOUT ? Output : 0) |
           (got & (POLLHUP | POLLERR | POLLNVAL) ? HangUp : 0);
}

void TCommThread::feed_terminal() {
    if (!port.terminal_mode || !port.terminal_lent() || port.input_queue.is_empty()) return;
    port.ensure_open();
    std::string bytes(TerminalFeedBytes, '\0');
    while (port.terminal_mode && !stop && !port.alive_false()) {
        const int n = port.input_queue.get_run(bytes.data(), TerminalFeedBytes);
        if (n <= 0) break;
        port.terminal_text(std::string_view(bytes.data(), size_t(n)));
    }
}

void TCommThread::cycle() {
    // While a message is being queued only its sender writes, except the
    // rest of a short write, which goes as soon as the device takes it.
    auto may_write = [this] {
        if (!port.has_output()) return false;
        int queued = port.output_queue.count();
        return !port.sending || queued > ChunkBytes || queued == 0;
    };
    bool want_output = may_write() && !output_stalled;
    output_stalled = false;
    int ready = wait_events(want_output);
    if (stop || port.alive_false()) return;
    if (ready & Input) {
        TraceLink(TraceEvent::STReadEvent, 0, "");
        read_all();
    }
    if ((ready & HangUp) && port.input_queue.free_room() > 0 && !read_all()) hung = true;
    see_tx_empty();
    // A device that takes nothing more never says it has room: the write
    // that has waited too long is tried again so that it fails.
    if (may_write() && (device < 0 || (ready & Output) || transport.write_overdue()))
        output_stalled = !port.write_comm();
    else if (device < 0 && port.input_queue.is_empty())
        port.read_comm();
    feed_terminal();
}
