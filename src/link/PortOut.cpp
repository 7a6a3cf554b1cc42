/*
 * The port object picks its transport from the port name and adjusts TSerial's behaviour for each
 * mode. In file mode, the file is opened once at creation and never reopened. Replies are faked as
 * empty CR-terminated lines, and text is written in chunks. In LAN mode, the time of the last
 * traffic is kept in an atomic. A send after silence first closes the link, and wait_sent also
 * waits for the link to go idle. Serial-only settings are skipped in the other modes.
 */
#include "link/PortOut.h"

#include "link/FileTransport.h"
#include "link/LanTransport.h"
#include "link/MainLink.h"
#include "link/SerialTransport.h"
#include "platform/Clock.h"

#include <algorithm>

namespace {

// File writes flush the output queue every time 4000 bytes have been queued.
constexpr int ChunkBytes = 4000;
constexpr auto LanIdleWait = std::chrono::seconds(5);
constexpr int LanIdleRoundMs = 20;

std::unique_ptr<TLinkTransport> MakeTransport(TPortMode mode) {
    switch (mode) {
    case TPortMode::Serial:
        return std::make_unique<TSerialTransport>();
    case TPortMode::File:
        return std::make_unique<TFileTransport>();
    case TPortMode::Lan:
        return std::make_unique<TLanTransport>();
    case TPortMode::None:
        break;
    }
    // "none" gets a null transport.
    return nullptr;
}

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               GetClock().Steady().time_since_epoch())
        .count();
}

// Posts the exchange notice however the exchange ends.
struct TExchangeNotice {
    ~TExchangeNotice() {
        if (TMainLink* main = GetMainLink()) main->PostNotice(TLinkNotice::ExchangeDone);
    }
};

} // namespace

TPortOut::TPortOut(const std::string& port_name, int baud, uint8_t parity, int data_bits,
                   uint8_t stop_bits, int buffer_size, bool no_handshake)
    : TSerial(port_name, baud, parity, data_bits, stop_bits, buffer_size, no_handshake,
              MakeTransport(PortModeOf(port_name))),
      mode(PortModeOf(port_name)), lan_mode(mode == TPortMode::Lan),
      file_mode(mode == TPortMode::File), last_traffic_ns(SteadyNs()) {}

// The reader calls the overrides: it must end while they still exist.
TPortOut::~TPortOut() {
    // The call is qualified so that a file, whose close_comm override does nothing, is also closed
    // here.
    TSerial::close_comm();
}

void TPortOut::create() {
    TSerial::create();
    if (file_mode) open_comm();
}

std::chrono::steady_clock::time_point TPortOut::last_traffic() const {
    // The time is kept as steady-clock nanoseconds in an atomic so that other threads can read it.
    // This rebuilds the time_point.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_traffic_ns.load()));
}

void TPortOut::touch_traffic() {
    last_traffic_ns = SteadyNs();
}

// Traffic is whatever shows the link in use: a write under way (a send made
// inside it, Pause during a long copy, must not close the link that write
// still runs on), a frame awaiting its answer or coming in, and the cutter's
// own frames, so a cutter still talking is never cut off.
bool TPortOut::lan_quiet() const {
    if (write_busy.load() != 0 || !lan()->link_idle()) return false;
    const auto heard = std::max(last_traffic(), lan()->last_heard());
    // Example: with the 1000 ms limit, a last send 1.2 s ago and nothing heard since, the link is
    // quiet.
    return GetClock().Steady() - heard > lan_idle_limit;
}

TLanTransport* TPortOut::lan() const {
    return lan_mode ? static_cast<TLanTransport*>(transport.get()) : nullptr;
}

// A file is opened once: reopening would empty it again.
void TPortOut::open_comm() {
    if (file_mode) {
        if (file_tried) return;
        // The flag is set before the attempt, so a failed open is not retried either.
        file_tried = true;
    }
    TSerial::open_comm();
}

bool TPortOut::read_comm() {
    return file_mode ? false : TSerial::read_comm();
}

void TPortOut::set_timeout(TDaySpan span) {
    if (file_mode) {
        // A file has no transport time-outs; only the reply time-out is kept.
        reply_timeout = span;
        return;
    }
    TSerial::set_timeout(span);
    // After each change the LAN link's time-out follows idle_interval_ms.
    if (TLanTransport* link = lan()) link->set_link_timeout(idle_interval_ms());
}

void TPortOut::close_comm() {
    if (!file_mode) TSerial::close_comm();
}

void TPortOut::set_fifo() {
    if (mode == TPortMode::Serial) TSerial::set_fifo();
}

void TPortOut::set_comm_timeouts() {
    if (!lan_mode && !file_mode) TSerial::set_comm_timeouts();
}

void TPortOut::wait_tx_empty() {
    if (!lan_mode && !file_mode) TSerial::wait_tx_empty();
}

void TPortOut::read_reply(int max, std::string& reply) {
    if (file_mode) {
        reply.clear();
        // The fake empty reply ends as if a CR arrived, so callers see a complete answer.
        reply_end = CRReceived;
        return;
    }
    TSerial::read_reply(max, reply);
    // Only a non-empty reply counts as traffic.
    if (!reply.empty()) touch_traffic();
}

void TPortOut::read_reply_retry(int max, std::string& reply) {
    if (file_mode) {
        reply.clear();
        reply_end = CRReceived;
        return;
    }
    TSerial::read_reply_retry(max, reply);
    if (!reply.empty()) touch_traffic();
}

void TPortOut::write_file(const std::string& text) {
    const auto self = hold();
    ensure_open();
    if (!is_open) {
        report_not_open("not open>" + text);
        fail();
        return;
    }
    for (char byte : text) {
        if (abandoned()) break;
        output_queue.put(static_cast<unsigned char>(byte));
        // Example: 10000 bytes are written at 4000 and 8000 queued bytes. The last 2000 are left
        // to wait_sent.
        if (output_queue.count() >= ChunkBytes) write_comm();
    }
    // The call is qualified because this class's wait_sent returns at once in file mode.
    TSerial::wait_sent();
}

void TPortOut::send_text(const std::string& text) {
    if (file_mode) {
        write_file(text);
    } else {
        // Closing first means the send below starts from a closed link, not one idle past
        // lan_idle_limit.
        if (lan_mode && lan_quiet()) close_comm();
        TSerial::send_text(text);
    }
    touch_traffic();
}

void TPortOut::send_and_read(const std::string& text, int max, std::string& reply) {
    if (!file_mode) {
        TSerial::send_and_read(text, max, reply);
        return;
    }
    send_text(text);
    reply.clear();
    // Files give no answer, so the reply ends empty at once.
    reply_end = CRReceived;
}

void TPortOut::send_and_read_retry(const std::string& text, int max, std::string& reply) {
    TExchangeNotice notice;
    TSerial::send_and_read_retry(text, max, reply);
}

void TPortOut::wait_sent() {
    if (file_mode) return;
    TSerial::wait_sent();
    // LAN mode also waits for the frames to be acknowledged, up to LanIdleWait.
    if (lan_mode) wait_lan_idle();
}

// Wakes on the acknowledgement; events still run every round.
void TPortOut::wait_lan_idle() {
    auto start = GetClock().Steady();
    TMainLink* main = GetMainLink();
    while (!lan()->link_idle() && GetClock().Steady() - start < LanIdleWait) {
        // A cancel or closing ends the wait early unless StopsGoing is set.
        if (main && !main->StopsGoing && (main->CancelRequested || main->Closing)) return;
        ProcessMessages();
        if (lan()->wait_link_idle(LanIdleRoundMs)) return;
    }
}
