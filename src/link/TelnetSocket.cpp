#include "link/TelnetSocket.h"

#include "link/LinkTrace.h"
#include "link/LinkWait.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "platform/Clock.h"
#include "shared/LogOutput.h"
#include "shared/utils.h"

#include <algorithm>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr int PassSocketTimeoutMs = 1000;
constexpr int TickerWaitMs = 15;
constexpr auto DisconnectLimit = 15s;
constexpr int MaxRetries = 20;
constexpr int MaxFirstFrameRetries = 3;
constexpr int FlushChunk = 1000;
// Room for a whole frame and one byte more: a read that does not fill it
// left the socket empty.
constexpr int IdleReadBytes = LanFrameMax + 1;
// With no frame to send, a lost connection is sought again at most this
// often: a cutter that is gone must not cost a connect every pass.
constexpr auto IdleReconnectPause = 1s;
// A sender whose frame waits for a connection looks again this often; the
// next try is paced by the resend time-out, so nothing is missed.
constexpr int UnconnectedWaitMs = 20;

// The port object as the link's owner.
class TPortOwner : public TLanOwner {
public:
    explicit TPortOwner(TSerial& port) : port(port) {}
    bool open() const override { return port.is_open.load(); }
    bool stopped() const override { return port.abandoned(); }
    void keep_open() override { port.ensure_open(); }
    void text_lost(size_t bytes) override {
        port.bytes_lost.fetch_add(bytes);
        port.error_flag.store(true);
    }
    // Not written, as a serial line's unsent bytes are not; the abort rule
    // raises no error flag.
    void text_dropped(size_t bytes) override { port.bytes_lost.fetch_add(bytes); }
    bool send_failed() const override { return port.send_lost_text(); }
    void received_dropped(const std::string& text) override {
        port.received_dropped.fetch_add(text.size());
        port.error_flag.store(true);
        GetLog()->Write("lan input full>" + std::to_string(text.size()) +
                            " bytes dropped: " + CutForEcho(text),
                        true, true);
    }

private:
    TSerial& port;
};

auto Now() {
    return GetClock().Steady();
}

// The link whose await_received runs on this thread, or null.
thread_local const TTelnetSocket* awaitingHere = nullptr;

void Put16(uint8_t* at, unsigned value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

unsigned Get16(const uint8_t* at) {
    return at[0] | unsigned(at[1]) << 8;
}

uint32_t Get32(const uint8_t* at) {
    return at[0] | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint16_t FrameCrc(uint8_t* frame, int size) {
    Put16(frame + 6, 0);
    return GetCrc().Calculate(frame, size_t(size));
}

std::chrono::microseconds SizeTime(int size, std::chrono::microseconds least) {
    return std::max(std::chrono::microseconds(size * 400), least);
}

} // namespace

const TLanFrameClass& LanClassForRemaining(size_t remaining) {
    for (const TLanFrameClass& c : LanFrameClasses)
        if (size_t(c.size) > remaining) return c;
    return LanFrameClasses.back();
}

const TLanFrameClass* LanClassOfFirstByte(uint8_t byte) {
    for (const TLanFrameClass& c : LanFrameClasses)
        if (byte >= c.code - 2 && byte <= c.code) return &c;
    return nullptr;
}

std::chrono::microseconds LanResendTimeout(int size) {
    return SizeTime(size, 200000us);
}

std::chrono::microseconds LanReceiveTimeout(int size) {
    return SizeTime(size, 166667us);
}

// ---- life

TTelnetSocket::TTelnetSocket(TSerial& port_object)
    : TTelnetSocket(port_object, MakeTcpSocket(), true) {}

TTelnetSocket::TTelnetSocket(TSerial& port_object, std::unique_ptr<TNetSocket> on, bool ticker)
    : TTelnetSocket(nullptr, std::move(on), ticker) {
    own_owner = std::make_unique<TPortOwner>(port_object);
    owner = own_owner.get();
}

TTelnetSocket::TTelnetSocket(TLanOwner* owner, std::unique_ptr<TNetSocket> socket, bool ticker)
    : owner(owner), socket(std::move(socket)), with_ticker(ticker),
      notify(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    for (int i = 0; i < LanFrameMax; ++i)
        tx_frame[i] = rx_frame[i] = uint8_t(i);
}

TTelnetSocket::~TTelnetSocket() {
    closing = true;
    stop_ticker();
    socket->close();
    if (notify >= 0) close(notify);
}

void TTelnetSocket::start_ticker() {
    if (!with_ticker || ticker.joinable()) return;
    ticker_stop = false;
    ticker = std::thread([this] { ticker_loop(); });
}

void TTelnetSocket::stop_ticker() {
    ticker_stop = true;
    { std::lock_guard hold(ticker_lock); }
    ticker_cv.notify_all();
    if (ticker.joinable() && ticker.get_id() != std::this_thread::get_id()) ticker.join();
}

void TTelnetSocket::ticker_loop() {
    while (!ticker_stop && !closing) {
        // Text a waiting thread received but did not take (its read was
        // refused, or it stopped) is the reader thread's.
        if (drivers.load() == 0) signal_left();
        if (drivers.load() > 0) {
            // A thread that waits on the link runs the passes itself: no
            // wake-up of ours between the socket and it.
            std::unique_lock hold(ticker_lock);
            ticker_cv.wait_for(hold, std::chrono::milliseconds(TickerWaitMs),
                               [this] { return ticker_stop.load() || closing.load(); });
            continue;
        }
        socket->wait_readable(TickerWaitMs);
        if (ticker_stop || closing) break;
        if (drivers.load() > 0) continue;
        // A pass held elsewhere (or none allowed now) must not make us spin
        // on bytes that wait for it.
        if (!pump()) wait_pass_end();
    }
}

bool TTelnetSocket::connected() const {
    return socket->connected();
}

bool TTelnetSocket::connect(const std::string& to_host, int to_port, int timeout_ms) {
    while (running.exchange(1) != 0)
        GetClock().SleepFor(1ms);
    host = to_host;
    port = to_port;
    closing = false;
    connect_tries.fetch_add(1);
    const bool ok = socket->connect(host, port, timeout_ms);
    if (ok) restart_sequences();
    running = 0;
    if (ok) start_ticker();
    return ok;
}

void TTelnetSocket::restart_sequences() {
    // The old connection's held frame is kept, never answered on the new one.
    if (held) take_held(false);
    released = false;
    rx_expected = 0;
    tx_sequence = 0;
    if (link_state != 1) link_state = 0;
    rx_length = 0;
    if (tx_state == 1) {
        // The frame still to go is the first of the new connection; its
        // tries so far still count, or a cutter that drops every connection
        // would be tried for ever.
        Put32(tx_frame.data() + 8, tx_sequence++);
        Put16(tx_frame.data() + 6, FrameCrc(tx_frame.data(), tx_size));
    }
}

void TTelnetSocket::disconnect(int) {
    closing = true;
    stop_ticker();
    const auto deadline = Now() + DisconnectLimit;
    while (!idle() && Now() < deadline && !owner_stopped()) {
        run_pass(true);
        wait_socket(1, [this] { return idle(); });
    }
    if (tx_state == 1 && owner) {
        // Never answered: given up when its time ran out; left by the
        // abort rule, which raises no error.
        const unsigned payload = Get16(tx_frame.data() + 4);
        if (owner_stopped())
            owner->text_dropped(payload);
        else
            owner->text_lost(payload);
    }
    socket->close();
    tx_state = 0;
    link_state = 0;
    notify_idle();
}

void TTelnetSocket::begin_close() {
    closing = true;
    notify_idle();
    // Also a reply wait on the socket returns now.
    socket->wake();
    { std::lock_guard hold(ticker_lock); }
    ticker_cv.notify_all();
}

void TTelnetSocket::abort() {
    if (!socket->connected()) return;
    socket->shutdown_send();
    socket->close();
}

bool TTelnetSocket::owner_stopped() const {
    return owner && owner->stopped();
}

// ---- received text

void TTelnetSocket::deliver(const char* bytes, int count) {
    std::lock_guard hold(received_lock);
    received.append(bytes, size_t(count));
    // A thread that waits for received text takes it itself: a wake-up of
    // the reader thread would only race it for the text.
    if (awaitingHere != this)
        signal_received();
    else if (!notified)
        untold = true;
}

void TTelnetSocket::signal_received() {
    // Signalled until a take empties the text: once is enough.
    if (notified || notify < 0) return;
    notified = true;
    untold = false;
    uint64_t one = 1;
    if (write(notify, &one, sizeof one) < 0) {
        // The counter is full: the reader is due to look anyway.
    }
}

void TTelnetSocket::signal_left() {
    // Asked at every round of the ticker: the lock only when there is
    // something to tell, or the reader would meet it at every take.
    if (!untold.load()) return;
    std::lock_guard hold(received_lock);
    if (!received.empty()) signal_received();
    untold = false;
}

int TTelnetSocket::take_received(char* buffer, int size) {
    int n;
    {
        std::lock_guard hold(received_lock);
        n = std::min(size, int(received.size()));
        received.copy(buffer, size_t(n));
        received.erase(0, size_t(n));
        if (received.empty()) untold = false;
        if (received.empty() && notified) {
            notified = false;
            uint64_t count;
            if (read(notify, &count, sizeof count) < 0) {
                // Nothing was signalled.
            }
        }
    }
    // The held frame is answered as soon as its text has room.
    if (n > 0 && holding.load()) socket->wake();
    return n;
}

bool TTelnetSocket::room_for(unsigned length, size_t limit) const {
    std::lock_guard hold(received_lock);
    return received.size() + length <= limit;
}

std::string TTelnetSocket::received_text() const {
    std::lock_guard hold(received_lock);
    return received;
}

// ---- sending

void TTelnetSocket::close_frame() {
    const TLanFrameClass& c = *LanClassOfFirstByte(tx_frame[0]);
    tx_frame[1] = uint8_t(c.code - 1);
    tx_frame[2] = uint8_t(c.code - 2);
    tx_frame[3] = LanDataFrame;
    Put16(tx_frame.data() + 4, unsigned(tx_count));
    Put32(tx_frame.data() + 8, tx_sequence++);
    Put16(tx_frame.data() + 6, FrameCrc(tx_frame.data(), tx_size));
    tx_count = 0;
    retry_count = 0;
    tx_state = 1;
}

void TTelnetSocket::send_data(const std::string& text) {
    size_t next = 0;
    const uint64_t lost = given_up.load();
    const auto dropped = [&] {
        if (!owner_stopped() && !closing) return false;
        if (owner) owner->text_dropped(text.size() - next);
        return true;
    };
    while (next < text.size()) {
        if (dropped()) return;
        if (given_up.load() != lost) {
            if (owner) owner->text_lost(text.size() - next);
            return;
        }
        ProcessMessages();
        // A close handled in the pump leaves no frame built on a link that
        // no longer sends; after a cancel one waits for its end, as a frame
        // under way does.
        if (closing && dropped()) return;
        if (tx_state == 1) {
            const TDriving driving(drivers);
            pump();
            wait_socket(socket->connected() ? 1 : UnconnectedWaitMs,
                        [this] { return tx_state != 1; });
            continue;
        }
        // No pass may run on a half-built frame.
        if (running.exchange(1) != 0) {
            wait_pass_end();
            continue;
        }
        // Asked with no pass running, so a frame given up meanwhile is seen.
        if (owner && owner->send_failed()) {
            release_pass(false);
            owner->text_lost(text.size() - next);
            return;
        }
        const TLanFrameClass& c = LanClassForRemaining(text.size() - next);
        tx_size = c.size;
        resend_timeout = LanResendTimeout(c.size);
        tx_frame[0] = c.code;
        tx_count = int(std::min(text.size() - next, size_t(c.capacity())));
        std::memcpy(tx_frame.data() + LanHeaderSize, text.data() + next, size_t(tx_count));
        next += size_t(tx_count);
        close_frame();
        release_pass(false);
        // Out at once, not at the ticker's next round.
        if (!pump()) socket->wake();
    }
}

// ---- the passes

bool TTelnetSocket::pump() {
    if (closing) return false;
    return run_pass(false);
}

bool TTelnetSocket::run_pass(bool closing_pass) {
    if (!owner || !owner->open()) return false;
    if (link_state != 0 && !closing) owner->keep_open();
    if (running.exchange(1) != 0) return false;
    TraceLink(TraceEvent::STLanTimer, 0, "");
    const bool was_idle = idle();
    pass_ended = false;
    bool progress = true;
    while (progress && !pass_ended) {
        if (owner_stopped() || !owner->open()) break;
        if (closing && !closing_pass) break;
        const bool answered = step_held();
        if (pass_ended) break;
        progress = step() || answered;
    }
    release_pass(!was_idle && idle());
    return true;
}

bool TTelnetSocket::step() {
    switch (link_state.load()) {
    case 0:
        return step_idle();
    case 1:
        return step_awaiting();
    case 2:
        return step_receiving();
    default:
        return step_complete();
    }
}

void TTelnetSocket::give_up() {
    link_state = 0;
    tx_state = 0;
}

void TTelnetSocket::drop_frame() {
    const unsigned payload = Get16(tx_frame.data() + 4);
    give_up();
    given_up.fetch_add(1);
    if (owner) owner->text_lost(payload);
}

void TTelnetSocket::release_pass(bool became_idle) {
    running = 0;
    if (became_idle) {
        notify_idle();
    } else if (pass_waiters.load() > 0) {
        { std::lock_guard hold(idle_lock); }
        idle_cv.notify_all();
    }
}

void TTelnetSocket::wait_pass_end() {
    if (!LinkRealTime()) {
        GetClock().SleepFor(1ms);
        return;
    }
    std::unique_lock hold(idle_lock);
    ++pass_waiters;
    idle_cv.wait_for(hold, 1ms, [this] { return running.load() == 0; });
    --pass_waiters;
}

void TTelnetSocket::notify_idle() {
    { std::lock_guard hold(idle_lock); }
    idle_cv.notify_all();
    // A wake-up made for nobody would end the next wait of whoever runs
    // the passes at once, for nothing.
    if (socket_waiters.load() > 0) socket->wake();
}

template <typename Done> void TTelnetSocket::wait_socket(int timeout_ms, const Done& done) {
    // Counted before done() is asked: a pass that gets there meanwhile
    // wakes this wait.
    ++socket_waiters;
    if (!done()) socket->wait_readable(timeout_ms);
    --socket_waiters;
}

// The waiting thread reads the answer itself, woken by the socket.
bool TTelnetSocket::wait_idle(int timeout_ms) {
    if (!LinkRealTime()) return TLanLink::wait_idle(timeout_ms);
    const auto until = Now() + std::chrono::milliseconds(timeout_ms);
    const TDriving driving(drivers);
    while (!idle()) {
        if (closing || owner_stopped()) return idle();
        if (!pump()) wait_pass_end();
        if (idle()) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
        if (left <= std::chrono::milliseconds(0)) return false;
        wait_socket(int(std::min<std::chrono::milliseconds::rep>(left.count(), 1)),
                    [this] { return idle(); });
    }
    return true;
}

int TTelnetSocket::await_received(int timeout_ms) {
    if (!LinkRealTime() || closing) return -1;
    const TDriving driving(drivers);
    struct TAwaiting {
        explicit TAwaiting(const TTelnetSocket* link) : outer(awaitingHere) { awaitingHere = link; }
        ~TAwaiting() { awaitingHere = outer; }
        const TTelnetSocket* outer;
    } awaiting(this);
    const auto waiting = [this] {
        std::lock_guard hold(received_lock);
        return !received.empty();
    };
    for (int round = 0; round < 2; ++round) {
        if (waiting()) return 1;
        if (!pump()) wait_pass_end();
        if (waiting()) return 1;
        if (round == 0) socket->wait_readable(timeout_ms);
    }
    return 0;
}

bool TTelnetSocket::socket_ready() {
    if (socket->connected()) return true;
    pass_ended = true;
    if (closing) {
        // A close never reconnects: what was under way is given up.
        if (tx_state == 1)
            drop_frame();
        else
            give_up();
        return false;
    }
    // A frame half received went with the connection.
    link_state = tx_state == 1 ? 1 : 0;
    rx_length = 0;
    if (tx_state == 1) return reconnect_for_frame();
    if (Now() < next_connect) return false;
    next_connect = Now() + IdleReconnectPause;
    connect_tries.fetch_add(1);
    if (socket->connect(host, port, PassSocketTimeoutMs)) restart_sequences();
    return false;
}

bool TTelnetSocket::reconnect_for_frame() {
    pass_ended = true;
    // A connect that carried nothing (refused, or lost before the frame
    // went on it) was a try of the frame.
    if (unused_connect) ++retry_count;
    // On a new connection the frame is the first, with the fewer tries.
    if (retry_count >= MaxFirstFrameRetries) {
        drop_frame();
        return false;
    }
    unused_connect = true;
    last_send = Now();
    next_connect = last_send + IdleReconnectPause;
    connect_tries.fetch_add(1);
    if (socket->connect(host, port, PassSocketTimeoutMs)) restart_sequences();
    return false;
}

bool TTelnetSocket::count_try() {
    const int limit = Get32(tx_frame.data() + 8) == 0 ? MaxFirstFrameRetries : MaxRetries;
    if (++retry_count <= limit) return true;
    drop_frame();
    return false;
}

void TTelnetSocket::heard() {
    last_heard_ns = Now().time_since_epoch().count();
}

std::chrono::steady_clock::time_point TTelnetSocket::last_heard() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_heard_ns.load()));
}

bool TTelnetSocket::send_frame() {
    last_send = Now();
    unused_connect = false;
    if (!socket->send(reinterpret_cast<const char*>(tx_frame.data()), tx_size, PassSocketTimeoutMs))
        abort();
    // The pass ends: the one that reads the answer runs as soon as the
    // caller looks, or once the socket is readable.
    pass_ended = true;
    return true;
}

void TTelnetSocket::flush_input() {
    char buffer[FlushChunk];
    int total = 0;
    for (;;) {
        if (owner_stopped() || running.load() == 0) break;
        const int n = socket->read(buffer, sizeof buffer);
        if (n <= 0) break;
        total += n;
    }
    TraceLink(TraceEvent::STEmptyBuffer, total, "");
}

void TTelnetSocket::start_frame(uint8_t first) {
    const TLanFrameClass& c = *LanClassOfFirstByte(first);
    rx_size = c.size;
    rx_timeout = LanReceiveTimeout(c.size);
    rx_start = Now();
    TraceLink(TraceEvent::STIncoming, c.size, "");
}

bool TTelnetSocket::step_idle() {
    rx_length = 0;
    if (tx_state == 1) {
        TraceLink(TraceEvent::STArcReady, int(Get16(tx_frame.data() + 4)), "");
        link_state = 1;
        // Its first try: a connect it needs first paces the resend too.
        last_send = Now();
        unused_connect = false;
        if (!socket_ready()) return false;
        flush_input();
        return send_frame();
    }
    if (!socket_ready()) return false;
    char bytes[IdleReadBytes];
    const int n = socket->read(bytes, sizeof bytes);
    if (n <= 0) return false;
    heard();
    int first = 0;
    while (first < n && uint8_t(bytes[first]) < LanFirstCode) {
        TraceLink(TraceEvent::STIncoming, 0, "");
        ++first;
    }
    if (first == n) return true; // noise only; more may follow
    start_frame(uint8_t(bytes[first]));
    // What came after a whole frame is what its flush drops.
    rx_length = std::min(n - first, rx_size);
    std::memcpy(rx_frame.data(), bytes + first, size_t(rx_length));
    rx_drained = n < IdleReadBytes;
    link_state = rx_length == rx_size ? 3 : 2;
    return true;
}

bool TTelnetSocket::step_awaiting() {
    if (!socket->connected()) {
        // After a connect that carried nothing the next comes when a resend
        // would; one the frame went on is sought again at once.
        if (unused_connect && !closing && Now() - last_send <= resend_timeout) return false;
        return socket_ready();
    }
    char byte = ' ';
    if (socket->read(&byte, 1) == 1)
        heard();
    else
        byte = ' ';
    const uint32_t sequence = Get32(tx_frame.data() + 8);
    const uint8_t answer = uint8_t(byte);
    if (answer == LanAck) {
        TraceLink(TraceEvent::STAck, int32_t(sequence), "");
        give_up(); // done
        // Whoever waits on the frame goes on now; the next pass reads what
        // the cutter sends after it.
        pass_ended = true;
        return true;
    }
    if (answer == LanNak) {
        TraceLink(TraceEvent::STNak, int32_t(sequence), "");
        if (!count_try()) return true;
        flush_input();
        return send_frame();
    }
    if (answer >= LanFirstCode) {
        // The cutter starts a frame of its own: ours counts as answered.
        tx_state = 0;
        start_frame(answer);
        rx_frame[0] = answer;
        rx_length = 1;
        link_state = 2;
        return true;
    }
    if (Now() - last_send <= resend_timeout) return false;
    if (!count_try()) return true;
    flush_input();
    TraceLink(TraceEvent::STResendTimeOut, int32_t(sequence), "");
    return send_frame();
}

void TTelnetSocket::hold(uint32_t sequence, const char* payload, unsigned length) {
    TraceLink(TraceEvent::STInputFull, int32_t(sequence), "");
    held = THeld{sequence, std::string(payload, length), Now(), LanResendTimeout(rx_size)};
    holding = true;
}

bool TTelnetSocket::hold_ran_out() const {
    const int limit = held->sequence == 0 ? FirstHoldResends : HoldResends;
    return held->resends >= limit || Now() - held->since > limit * held->resend_time;
}

bool TTelnetSocket::step_held() {
    // Never while a frame comes in: its answer would follow the held one's
    // and answer the cutter's next frame too.
    if (!held || link_state == 2 || link_state == 3) return false;
    if (!room_for(unsigned(held->text.size())) && !hold_ran_out()) return false;
    if (!socket_ready()) return false;
    take_held(true);
    return true;
}

void TTelnetSocket::take_held(bool answer) {
    THeld taken = std::move(*held);
    held.reset();
    holding = false;
    rx_expected = taken.sequence + 1;
    if (room_for(unsigned(taken.text.size()), ReceivedStoreLimit)) {
        deliver(taken.text.data(), int(taken.text.size()));
    } else {
        dropped_in.fetch_add(taken.text.size());
        if (owner) owner->received_dropped(taken.text);
    }
    if (!answer) return;
    released = true;
    released_sequence = taken.sequence;
    const char ack = char(LanAck);
    if (!socket->send(&ack, 1, PassSocketTimeoutMs)) abort();
}

bool TTelnetSocket::step_receiving() {
    if (!socket_ready()) return false;
    bool progress = false;
    const int n =
        socket->read(reinterpret_cast<char*>(rx_frame.data()) + rx_length, rx_size - rx_length);
    if (n > 0) {
        rx_drained = false;
        heard();
        rx_length += n;
        progress = true;
        TraceLink(TraceEvent::STReceiveMore, rx_length, "");
        if (rx_length == rx_size) link_state = 3;
    }
    if (Now() - rx_start > rx_timeout) {
        TraceLink(TraceEvent::STReadTimeout, rx_length, "");
        link_state = 0;
        rx_length = 0;
        rx_start = Now();
        progress = true;
    }
    return progress;
}

bool TTelnetSocket::step_complete() {
    if (!socket_ready()) return false;
    if (std::exchange(rx_drained, false))
        TraceLink(TraceEvent::STEmptyBuffer, 0, ""); // nothing there to flush
    else
        flush_input();
    uint8_t* frame = rx_frame.data();
    const unsigned crc = Get16(frame + 6);
    const uint32_t sequence = Get32(frame + 8);
    const unsigned length = Get16(frame + 4);
    const bool good = FrameCrc(frame, rx_size) == crc;
    Put16(frame + 6, crc);
    // A length beyond the frame's capacity is refused like a bad CRC.
    if (good && length <= unsigned(rx_size - LanHeaderSize)) {
        TraceLink(TraceEvent::STCRCGood, int32_t(sequence), "");
        const bool fresh = sequence >= rx_expected && frame[3] == LanDataFrame;
        if (fresh && held) {
            if (held->sequence == sequence) {
                // Sent again while held: its answer is still to come.
                ++held->resends;
                rx_length = 0;
                link_state = 0;
                return true;
            }
            // The cutter went on: what it sent first comes first.
            take_held(false);
        }
        if (fresh && !room_for(length)) {
            hold(sequence, reinterpret_cast<const char*>(frame + LanHeaderSize), length);
            rx_length = 0;
            link_state = 0;
            return true;
        }
        if (sequence < rx_expected) {
            TraceLink(TraceEvent::STDuplicateRecord, int32_t(sequence), "");
            // A resend of a frame answered late crossed that answer: a
            // second one would answer the cutter's next frame, unseen.
            if (released && sequence == released_sequence) {
                link_state = 0;
                return true;
            }
        } else {
            rx_expected = sequence + 1;
            if (frame[3] == LanDataFrame) {
                const char* payload = reinterpret_cast<const char*>(frame + LanHeaderSize);
                deliver(payload, int(length));
                if (LinkTracing(TraceEvent::STInputQueue))
                    TraceLink(TraceEvent::STInputQueue, int32_t(received_text().size()),
                              std::string(payload, length));
            }
        }
        if (frame[3] == LanDataFrame) {
            const char ack = char(LanAck);
            if (!socket->send(&ack, 1, PassSocketTimeoutMs)) abort();
            // The cutter's next frame follows the answer: the next pass
            // reads it, once the socket is readable.
            pass_ended = true;
        }
    } else {
        TraceLink(TraceEvent::STCRCError, int32_t(sequence), "");
        const char nak = char(LanNak);
        if (!socket->send(&nak, 1, PassSocketTimeoutMs)) abort();
        rx_length = 0;
        rx_start = Now();
    }
    link_state = 0;
    return true;
}
