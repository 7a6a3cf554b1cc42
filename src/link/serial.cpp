#include "link/serial.h"

#include "link/Conversation.h"
#include "link/LinkWait.h"
#include "link/PortNames.h"
#include "shared/Dialogs.h"
#include "shared/EventNesting.h"
#include "shared/ExceptionReporting.h"
#include "shared/LogOutput.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

const char* const ReplyEndNames[3] = {"Timeout", "TooManyChars", "CRReceived"};
const char* const LostCommunicationText = "lost communication with cutter";

namespace {
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int ReadChunk = 1000;
// Received text kept for the log before its file is opened.
constexpr size_t TerminalLogBatch = 65536;
constexpr int WriteChunk = 4000;
constexpr size_t EchoLength = 200;
constexpr std::chrono::milliseconds PollRound = 50ms;
// Due well under 50 ms apart, so that a late wake-up still keeps the
// events of a byte-wise reception within 50 ms of each other.
constexpr std::chrono::milliseconds InputEventRound = 30ms;
// The transmitter empties without an event on some devices: look often.
constexpr std::chrono::milliseconds TxRound = 1ms;
constexpr std::chrono::milliseconds DeviceSlice = 5ms;
// Escape numbers stop here: a column beyond it would only pad lines with
// blanks at the sender's command.
constexpr int MaxEscapeNumber = TerminalMaxColumn;
// A drain never holds an exchange longer than this, nor takes more bytes;
// it logs only the head of what it dropped.
constexpr std::chrono::milliseconds DrainTime = 100ms;
constexpr size_t DrainBytes = 64 * 1024;
constexpr size_t DrainShown = 1024;
constexpr std::chrono::milliseconds DrainEventRound = 20ms;
// Line feeds a reply may hold beyond its length; the time-out runs on
// through them, so that the whole exchange has a time and a byte bound.
constexpr int StrayLineFeeds = 8;
// Opens with no conversation open (OpensOutsideConversations).
std::atomic<uint64_t> opens_outside{0};

Steady::time_point Now() {
    return GetClock().Steady();
}

Steady::duration DaysToDuration(TDaySpan span) {
    return std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(span * 86400));
}

// Milliseconds of the span's time of day, as the idle timer counts them.
int TimeOfDayMs(TDaySpan span) {
    const double fraction = span - std::floor(span);
    const long long ms = std::llround(fraction * 86400000.0);
    return ms >= 86400000 ? 0 : int(ms);
}

// MakePrintable works run by run, so the printable form of a prefix that
// ends at a run boundary begins the printable form of the whole: a long
// text is made printable only as far as the echo shows it.
std::string PrintableHead(const std::string& text, size_t length) {
    for (size_t cut = length; cut < text.size(); cut *= 2) {
        const size_t end = text.find_first_not_of(text[cut - 1], cut);
        if (end == std::string::npos) break;
        std::string shown = MakePrintable(text.substr(0, end));
        if (shown.size() >= length) return shown.substr(0, length);
    }
    return MakePrintable(text).substr(0, length);
}

int Accumulate(int number, int digit) {
    return std::min(MaxEscapeNumber, number * 10 + digit);
}

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

// The stop flag of the stream reader running on this thread, or null.
thread_local const std::atomic<bool>* streamStop = nullptr;

// Clears a flag however the scope ends.
struct TFlagRelease {
    std::atomic<int>& flag;
    ~TFlagRelease() { flag.store(0); }
};
} // namespace

std::string CutForEcho(const std::string& text) {
    std::string shown = PrintableHead(text, EchoLength);
    if (text.size() > EchoLength) shown += "...";
    return shown;
}

// ---- construction

TSerial::TSerial(const std::string& name, int baud_, uint8_t parity_, int data_bits_,
                 uint8_t stop_bits_, int buffer_size_, bool no_handshake_,
                 std::unique_ptr<TLinkTransport> transport_)
    : baud(baud_), parity(parity_), data_bits(data_bits_), stop_bits(stop_bits_),
      buffer_size(buffer_size_), no_handshake(no_handshake_), input_queue(true, buffer_size_),
      output_queue(false, buffer_size_), read_buffer(ReadChunk, '\0'),
      write_buffer(WriteChunk, '\0'), transport(std::move(transport_)) {
    set_port_name(name);
    LinkTraceEvents.store(DefaultTraceEvents);
    input_queue.owner = this;
    output_queue.owner = this;
}

TSerial::~TSerial() {
    idle_on.store(false);
    TSerial::close_comm();
}

void TSerial::create() {
    set_timeout(TimeTextToDays("00:00:05"));
    ack_timeout = 5 * OneSecond;
}

std::string TSerial::port_name() const {
    std::lock_guard g(name_lock);
    return port_name_;
}

void TSerial::set_port_name(const std::string& name) {
    std::lock_guard g(name_lock);
    port_name_ = name;
    none_port.store(name == "none");
}

void TSerial::set_on_text(TOnText callback) {
    on_text = std::move(callback);
    on_text_wired.store(bool(on_text));
}

void TSerial::OnText(const std::string& text, bool stamped) {
    if (on_text) on_text(text, stamped);
}

// ---- the abort rule and the waits

bool TSerial::alive_false() const {
    const std::atomic<bool>* flag = alive.load();
    return flag && !flag->load();
}

bool TSerial::abandoned() const {
    if (alive_false() || detached()) return true;
    if (streamStop && streamStop->load()) return true;
    const TMainLink* link = GetMainLink();
    return link && !link->StopsGoing.load() &&
           (link->CancelRequested.load() || link->Closing.load());
}

void TSerial::detach() {
    detached_.store(true);
    // A wait further down the stack may hold the object for a while; the
    // device is released now, so that its successor can open it.
    close_comm();
}

void TSerial::wake() {
    wake_gen.fetch_add(1);
    if (wake_waiters.load() > 0) {
        { std::lock_guard g(wake_lock); }
        wake_cv.notify_all();
    }
}

bool TSerial::await_device(uint64_t seen, std::chrono::milliseconds duration) {
    if (!transport) return false;
    const auto until = Now() + duration;
    while (wake_gen.load() == seen) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
        if (left <= std::chrono::milliseconds(0)) break;
        // In short slices: a byte the reader thread queues meanwhile, or a
        // wake for the abort rule, is seen between them.
        const int got = transport->await_input(int(std::min(left, DeviceSlice).count()));
        if (got < 0) return false;
        // The reader thread holds the read: its bytes wake the pause.
        if (got > 0 && !read_comm()) return false;
    }
    return true;
}

void TSerial::pause(uint64_t seen, std::chrono::milliseconds duration) {
    if (wake_gen.load() != seen) return;
    if (!LinkRealTime()) {
        GetClock().SleepFor(duration);
        return;
    }
    wake_waiters.fetch_add(1);
    {
        std::unique_lock lk(wake_lock);
        wake_cv.wait_for(lk, duration, [&] { return wake_gen.load() != seen; });
    }
    wake_waiters.fetch_sub(1);
}

bool TSerial::has_output() {
    return carry_size.load() > 0 || !output_queue.is_empty();
}

bool TSerial::writing_elsewhere() const {
    return write_busy.load() != 0 && write_holder.load() != std::this_thread::get_id();
}

void TSerial::tx_empty_seen() {
    write_pending.store(false);
    wake();
}

void TSerial::set_stream_reader(const std::atomic<bool>* stop) {
    streamStop = stop;
}

bool TSerial::is_stream_reader() {
    return streamStop != nullptr;
}

// ---- one conversation at a time

bool TSerial::may_talk() const {
    return !stream_held_elsewhere() && LinkTalk().MayTalk();
}

TSerial::TPortState TSerial::save_state() const {
    return {error_flag.load(), error_count.load(),   failures.load(),    reply_timeout.load(),
            retry_count,       terminal_mode.load(), binary_mode.load(), no_drain.load()};
}

void TSerial::restore_state(const TPortState& state) {
    error_flag.store(state.error_flag);
    error_count.store(state.error_count);
    failures.store(state.failures);
    retry_count = state.retry_count;
    terminal_mode.store(state.terminal_mode);
    no_drain.store(state.no_drain);
    if (binary_mode.load() != state.binary_mode) set_binary_mode(state.binary_mode);
    if (reply_timeout.load() != state.timeout) {
        reply_timeout.store(state.timeout);
        idle_ms.store(TimeOfDayMs(state.timeout));
        set_comm_timeouts();
    }
}

bool TSerial::set_terminal_mode(bool on) {
    if (!may_talk()) {
        Log(std::string("busy>terminal mode ") + (on ? "on" : "off"));
        return false;
    }
    terminal_mode.store(on);
    return true;
}

void TSerial::set_binary_mode(bool on) {
    binary_mode.store(on);
    if (transport) transport->set_binary(on);
}

void TSerial::refuse(const std::string& text, std::string& reply) {
    reply.clear();
    error_flag.store(true);
    error_count.fetch_add(1);
    echo("busy>" + CutForEcho(text));
}

void TSerial::fail() {
    failures.fetch_add(1);
    error_flag.store(true);
    error_count.fetch_add(1);
}

template <typename Try> void TSerial::retry(Try attempt) {
    // A try fails by its own failures: a nested exchange refused inside its
    // wait raises the flag for the nested caller, not for this one.
    const int before = error_count.load();
    for (int i = 0; i < retry_count; ++i) {
        error_flag.store(false);
        error_count.store(before);
        const int mark = failures.load();
        attempt();
        if (failures.load() == mark) {
            error_flag.store(false);
            break;
        }
    }
}

// ---- idle close

void TSerial::restart_idle() {
    const int ms = idle_ms.load();
    if (ms <= 0) {
        idle_on.store(false);
        return;
    }
    const auto deadline = Now() + std::chrono::milliseconds(ms);
    idle_deadline.store(deadline.time_since_epoch().count());
    idle_on.store(true);
}

void TSerial::idle_poll() {
    if (!idle_on.load()) return;
    if (Now().time_since_epoch().count() >= idle_deadline.load()) idle_tick();
}

void TSerial::idle_tick() {
    idle_on.store(false);
    // Closing empties the input queue: an answer still unread there, or one
    // a running conversation waits for, would be lost.
    if (has_output() || write_pending.load() || !input_queue.is_empty() ||
        LinkTalk().InConversation()) {
        restart_idle();
        return;
    }
    if (auto_close.load()) close_comm();
}

void TSerial::ensure_open() {
    if (alive_false()) return;
    // Only the user-interface thread opens, and never a detached object.
    if (!handle_valid() && !detached() && OnUiThread()) open_comm();
    restart_idle();
}

void TSerial::set_timeout(TDaySpan span) {
    reply_timeout.store(span);
    idle_ms.store(TimeOfDayMs(span));
    if (alive_false()) return;
    ensure_open();
    set_comm_timeouts();
}

// ---- transport side

void TSerial::open_comm() {
    if (OnUiThread() && !LinkTalk().InConversation()) opens_outside.fetch_add(1);
    is_open.store(true);
    if (is_none() || handle_valid()) return;
    errno = 0;
    if (!transport || !transport->open(*this)) {
        const int error = errno;
        is_open.store(false);
        const std::string why =
            OpenFailureText(port_name(), transport ? transport->device() : std::string(), error);
        {
            std::lock_guard g(name_lock);
            open_failure_ = why;
        }
        fail();
        return;
    }
    {
        std::lock_guard g(name_lock);
        open_failure_.clear();
    }
    write_failure_told.store(false);
    set_comm_timeouts();
}

uint64_t OpensOutsideConversations() {
    return opens_outside.load();
}

std::string TSerial::open_failure() const {
    std::lock_guard g(name_lock);
    return open_failure_;
}

void TSerial::set_comm_timeouts() {
    if (is_none() || !handle_valid()) return;
    transport->set_timeouts(std::max(2000, idle_ms.load()));
}

void TSerial::set_fifo() {
    if (transport) transport->set_fifo();
}

void TSerial::close_comm() {
    idle_on.store(false);
    // A reader blocked on a full queue must see the stop before the join.
    stopping_.store(true);
    stops.fetch_add(1);
    input_queue.release_waiters();
    output_queue.release_waiters();
    if (transport) transport->close();
    if (read_busy.exchange(1) == 0) {
        write_terminal_log();
        read_busy.store(0);
    }
    input_queue.reset(buffer_size);
    output_queue.reset(buffer_size);
    if (write_busy.exchange(1) == 0) {
        write_carry.clear();
        carry_size.store(0);
        write_busy.store(0);
    }
    is_open.store(false);
    stopping_.store(false);
    wake();
}

bool TSerial::read_comm() {
    if (alive_false() || is_none() || !transport) return false;
    // A read held lower on this thread's own stack would never be released.
    if (read_holder.load() == std::this_thread::get_id()) return false;
    // The user-interface thread never spins on the reader thread's read: a
    // reader blocked on a full queue lets go only once the queue is taken from.
    if (read_busy.exchange(1) != 0) {
        if (OnUiThread()) return false;
        const auto start = Now();
        while (read_busy.exchange(1) != 0) {
            if (abandoned() || Now() - start > DaysToDuration(reply_timeout.load())) return false;
            std::this_thread::yield();
        }
    }
    read_holder.store(std::this_thread::get_id());
    bool got = false;
    {
        TFlagRelease release{read_busy};
        // Let go before the flag, also when the device's read throws, or
        // this thread could never read again.
        struct TReleaseHolder {
            std::atomic<std::thread::id>& holder;
            ~TReleaseHolder() { holder.store(std::thread::id{}); }
        } holder{read_holder};
        // No more than fits: in terminal mode the reader thread itself
        // empties this queue, as the user-interface thread does in an
        // exchange, and a put would wait for room only its caller can make.
        const int want = std::min(ReadChunk, input_queue.free_room());
        if (want <= 0) {
            write_terminal_log();
            return false;
        }
        TraceLink(TraceEvent::STReadStart, want, "");
        const int n = handle_valid() ? transport->read(read_buffer.data(), want) : 0;
        if (n > 0) {
            ensure_open();
            if (LinkTracing(TraceEvent::STReadComplete))
                TraceLink(TraceEvent::STReadComplete, n, read_buffer.substr(0, n));
            if (!stopping()) {
                input_queue.put_run(read_buffer.data(), size_t(n));
                char_log_received(std::string_view(read_buffer.data(), size_t(n)));
            }
            got = true;
        } else if (n < 0) {
            const int code = errno;
            TraceLink(TraceEvent::STReadError, code, std::strerror(code));
        }
        // The log file is opened once for a run of full reads, not per read.
        if (n < want || terminal_log.size() >= TerminalLogBatch) write_terminal_log();
        post_char_log();
    }
    return got;
}

bool TSerial::write_comm() {
    if (is_none() || alive_false()) return true;
    if (write_busy.exchange(1) != 0) {
        // Taken lower on this thread's own stack, by a write whose transport
        // runs events while it waits for the cutter (a long network send):
        // the handler's bytes (Pause, Cancel Job) go out between its frames.
        return write_holder.load() == std::this_thread::get_id() && write_nested();
    }
    write_holder.store(std::this_thread::get_id());
    bool took = false;
    int written = 0;
    bool failed = false;
    std::string fault;
    {
        struct TWriteRelease {
            TSerial& port;
            const bool& took;
            ~TWriteRelease() {
                port.write_holder.store({});
                port.write_busy.store(0);
                // A wait_sent on another thread looks again now.
                if (took) port.wake();
            }
        } release{*this, took};
        if ((carry_size.load() == 0 && output_queue.is_empty()) || !handle_valid()) return false;
        // Bytes a short write left behind go first, so nothing is lost.
        if (write_carry.empty()) {
            const int n = output_queue.get_all(write_buffer);
            write_carry.assign(write_buffer, 0, n);
        }
        if (!write_carry.empty()) {
            took = true;
            written = write_out(write_carry, fault);
            failed = written < 0;
            if (failed)
                write_carry.clear();
            else
                write_carry.erase(0, written);
            carry_size.store(int(write_carry.size()));
            if (write_carry.empty()) wake();
        }
        post_char_log();
    }
    // Events run only after the flag is free, so a handler can write too;
    // the same holds for the report, whose window may run them.
    if (failed) report_write_failure(fault);
    if (written > 100 && OnUiThread()) ProcessMessages();
    return took;
}

int TSerial::write_out(const std::string& bytes, std::string& fault) {
    ensure_open();
    const int size = int(bytes.size());
    if (LinkTracing(TraceEvent::STWriteStart)) TraceLink(TraceEvent::STWriteStart, size, bytes);
    write_pending.store(true);
    int written;
    try {
        written = transport->write(bytes.data(), size);
    } catch (const std::exception& e) {
        fault = e.what();
        written = -1;
        errno = EIO;
    }
    if (written >= 0) {
        bytes_written.fetch_add(uint64_t(written));
        TraceLink(TraceEvent::STWriteComplete, written, "");
        if (written < size) TraceLink(TraceEvent::STWriteCntError, size, "");
        char_log_sent(written);
    } else {
        const int code = errno;
        TraceLink(TraceEvent::STWriteError, code, std::strerror(code));
        write_failures.fetch_add(1);
        fail();
        if (fault.empty()) fault = std::strerror(code);
    }
    return written;
}

bool TSerial::write_nested() {
    if (output_queue.is_empty() || !handle_valid()) return false;
    // The outer write's carry and buffer are still its own.
    std::string bytes(write_buffer.size(), '\0');
    bytes.resize(size_t(output_queue.get_all(bytes)));
    if (bytes.empty()) return false;
    std::string fault;
    const int written = write_out(bytes, fault);
    if (written >= 0 && written < int(bytes.size())) {
        // No carry of its own to keep them in: told as lost, not dropped
        // unseen.
        bytes_lost.fetch_add(bytes.size() - size_t(written));
        fail();
    }
    if (written >= 0) wake();
    post_char_log();
    if (written < 0) report_write_failure(fault);
    return true;
}

void TSerial::report_write_failure(const std::string& cause) {
    const std::string message = transport ? transport->write_error_text() : std::string();
    if (message.empty()) return;
    const std::string device = transport->device();
    const std::string text =
        port_name() + (device.empty() ? std::string() : " (" + device + ")") + ": " + cause;
    // A device that went fails every write after: one report says it.
    if (write_failure_told.exchange(true)) {
        TraceLink(TraceEvent::STWriteError, 0, text);
        return;
    }
    const std::runtime_error error(text);
    ReportException("TSerial.write_comm", message, &error, 0);
}

void TSerial::wait_tx_empty() {
    const auto start = Now();
    const auto limit = DaysToDuration(reply_timeout.load());
    while (write_pending.load()) {
        const uint64_t seen = wake_generation();
        if (transport && transport->tx_empty()) break;
        ProcessMessages();
        if (abandoned() || Now() - start > limit) break;
        pause(seen, TxRound);
    }
    write_pending.store(false);
}

// ---- character log

void TSerial::char_log_received(std::string_view bytes) {
    if (char_log.load() && has_on_text()) {
        std::lock_guard g(char_log_lock);
        for (char c : bytes)
            received_log.push_back("<" + char_text(static_cast<unsigned char>(c)) + "!");
    } else if (terminal_mode.load()) {
        // Bytes that are their own text go over in runs.
        auto own = [](char c) { return (c >= 32 && c <= 126) || c == '\r' || c == '\n'; };
        for (size_t i = 0; i < bytes.size();) {
            size_t end = i;
            while (end < bytes.size() && own(bytes[end]))
                ++end;
            terminal_log.append(bytes.data() + i, end - i);
            if (end < bytes.size())
                append_char_text(terminal_log, static_cast<unsigned char>(bytes[end++]));
            i = end;
        }
    }
}

void TSerial::write_terminal_log() {
    if (terminal_log.empty()) return;
    // The log writes a text with a CR whole: what follows the last CR is
    // held apart, as it was when each byte came on its own.
    const size_t cr = terminal_log.rfind('\r');
    const size_t through_cr = cr == std::string::npos ? 0 : cr + 1;
    TLogOutput& log = *GetLog();
    if (through_cr > 0) log.Write(terminal_log.substr(0, through_cr), false, false);
    if (through_cr < terminal_log.size()) log.Write(terminal_log.substr(through_cr), false, false);
    terminal_log.clear();
}

void TSerial::char_log_sent(int count) {
    if (!char_log.load() || !has_on_text()) return;
    std::lock_guard g(char_log_lock);
    sent_log.push_back("> " + std::to_string(count) + " sent");
}

void TSerial::post_char_log() {
    bool any;
    {
        std::lock_guard g(char_log_lock);
        any = !received_log.empty() || !sent_log.empty();
    }
    TMainLink* link = GetMainLink();
    if (any && link) link->PostNotice(TLinkNotice::CharLog);
}

std::vector<std::string> TSerial::take_received_log() {
    std::lock_guard g(char_log_lock);
    return std::exchange(received_log, {});
}

std::vector<std::string> TSerial::take_sent_log() {
    std::lock_guard g(char_log_lock);
    return std::exchange(sent_log, {});
}

// ---- protocol echo

void TSerial::echo(const std::string& text) {
    echo(text, text);
}

void TSerial::echo(const std::string& shown, const std::string& logged) {
    if (protocol_echo.load() && has_on_text() && OnUiThread())
        OnText(shown, true);
    else
        Log(logged);
}

void TSerial::report_not_open(const std::string& text) {
    if (!has_on_text()) return;
    if (OnUiThread())
        OnText(text, true);
    else
        Log(text);
}

// ---- protocol side

void TSerial::send_text(const std::string& text) {
    const auto self = hold();
    const TPrimitiveTalk talking(this, text, TTalk::Send);
    if (!talking) {
        echo("busy>" + CutForEcho(text));
        return fail();
    }
    ensure_open();
    if (!is_open.load()) {
        report_not_open("not open>" + text);
        return fail();
    }
    const TSendScope scope(*this, text.size());
    const bool whole = queue_text(text, scope.lost_before);
    write_queued(scope);
    if (!whole) return;
    if (lost_since(scope.lost_before)) return lose_rest();
    end_message(text, scope.lost_before);
}

// A long text gets a progress window of its own, unless one is shown for
// this send already.
std::unique_ptr<TLinkProgress> TSerial::own_progress(size_t length) {
    TMainLink* link = GetMainLink();
    if (length <= LongMessage || !link || !link->SharedProgress() || progress_form) return nullptr;
    std::unique_ptr<TLinkProgress> own = link->MakeProgressBelowShared();
    if (!own) return nullptr;
    own->SetCaption("Send Message Progress");
    if (!own->IsShown()) {
        own->SetProgress(0);
        own->Show();
    }
    progress_form = own.get();
    return own;
}

TSerial::TSendScope::TSendScope(TSerial& port, size_t length)
    : port(port), earlier(port.progress_form), own(port.own_progress(length)),
      auto_close(port.auto_close.load()), sending(port.sending.load()),
      outer_mark(port.send_lost_mark.exchange(port.bytes_lost.load())),
      lost_before(port.send_lost_mark.load()) {
    port.sending.store(true);
    port.auto_close.store(false);
}

TSerial::TSendScope::~TSendScope() {
    port.progress_form = earlier;
    port.send_lost_mark.store(outer_mark);
}

// Text the network link gave up since the mark ends a send: what follows
// would reach the cutter after a hole.
bool TSerial::lost_since(uint64_t mark) const {
    return bytes_lost.load() != mark;
}

// Queues the text in runs that end where the byte-wise loop would look up:
// at each echo length (events, progress) and where the queue holds a chunk
// (written and waited for). False when the send was abandoned; it stops
// early, true, once the link gave text up.
bool TSerial::queue_text(const std::string& text, uint64_t lost_before) {
    const size_t length = text.size();
    for (size_t i = 0; i < length;) {
        if (abandoned()) return false;
        const size_t room = size_t(std::max(1, WriteChunk - output_queue.count()));
        const size_t run = std::min({length - i, EchoLength - i % EchoLength, room});
        const size_t taken = output_queue.put_run(text.data() + i, run);
        i += taken;
        if (taken < run) continue; // abandoned: seen at the top
        if (i % EchoLength == 0) show_progress(double(i) / double(length));
        if (output_queue.count() >= WriteChunk) {
            write_comm();
            wait_sent();
            if (lost_since(lost_before)) break;
        }
    }
    return true;
}

void TSerial::show_progress(double done) {
    ProcessMessages();
    if (progress_form && progress_form->IsShown()) {
        progress_form->SetProgress(done);
        ensure_open();
    }
}

// What is still queued goes out. A nested send (Pause, Continue, Cancel
// Job) leaves the outer one's flags as it found them.
void TSerial::write_queued(const TSendScope& scope) {
    sending.store(scope.sending);
    if (!lost_since(scope.lost_before)) {
        write_comm();
        wait_sent();
    }
    auto_close.store(scope.auto_close);
}

// The echo of the whole text, then its CR when it is not a long one.
void TSerial::end_message(const std::string& text, uint64_t lost_before) {
    echo(">" + CutForEcho(text));
    if (text.size() < LongMessage) output_queue.put('\r');
    write_comm();
    wait_sent();
    ensure_open();
    if (lost_since(lost_before)) fail();
}

void TSerial::lose_rest() {
    std::string rest(size_t(WriteChunk), '\0');
    while (output_queue.get_all(rest) > 0) {
    }
    fail();
}

void TSerial::wait_sent() {
    if (is_none()) return;
    const auto self = hold();
    const auto start = Now();
    const auto limit = DaysToDuration(reply_timeout.load());
    ensure_open();
    // Bytes the reader thread is writing count as not yet sent: the caller
    // reads the written count once this returns.
    const auto pending = [this] { return has_output() || writing_elsewhere(); };
    while (pending()) {
        const uint64_t seen = wake_generation();
        write_comm();
        if (!pending()) break;
        ProcessMessages();
        if (abandoned()) return;
        if (Now() - start > limit) break;
        pause(seen, PollRound);
        if (abandoned()) return;
    }
    if (abandoned()) return;
    wait_tx_empty();
}

void TSerial::read_reply(int max, std::string& reply) {
    const auto self = hold();
    reply_end.store(CRReceived);
    reply.clear();
    const TPrimitiveTalk talking(this, "", TTalk::Read);
    if (!talking) return refuse("", reply);
    if (is_none() || abandoned()) return;
    int position = 0;
    int line_feeds = 0;
    auto last = Now();
    ensure_open();
    if (!is_open.load()) {
        report_not_open(": not open <");
        fail();
        return;
    }
    const bool binary = binary_mode.load();
    const auto limit = DaysToDuration(reply_timeout.load());
    ReplyEnd end = Timeout;
    bool ended = false;
    while (!ended && Now() - last < limit && position < max) {
        ensure_open();
        // Closed under the read and not to be opened again (its device
        // went): nothing more can come, so it fails now.
        if (!is_open.load()) break;
        const uint64_t seen = wake_generation();
        const int byte = input_queue.get();
        if (byte < 0) {
            // Never past the time-out, and woken as soon as a byte is queued.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - (Now() - last));
            const auto round = std::clamp(left, std::chrono::milliseconds(1), PollRound);
            if (!await_device(seen, round)) pause(seen, round);
            if (abandoned()) return;
            // A round without a byte: what the request has logged goes
            // out now rather than after a long wait (TLogHold).
            if (wake_generation() == seen) GetLog()->Flush();
            ProcessMessages();
        } else if (!binary && byte == '\n') {
            // Neither in the reply nor a restart of the time-out, but
            // counted: line feeds without end end the exchange by its bound.
            if (++line_feeds > max + StrayLineFeeds) {
                end = TooManyChars;
                ended = true;
                fail();
            }
        } else {
            last = Now();
            if (binary) {
                reply += char(byte);
                ++position;
            } else if (byte == '\r') {
                end = CRReceived;
                ended = true;
            } else {
                reply += char(byte);
                if (++position >= max) {
                    end = TooManyChars;
                    ended = true;
                    fail();
                }
            }
        }
        if (abandoned()) return;
    }
    if (!ended) fail();
    if (abandoned()) return;
    reply_end.store(end);
    const std::string head = std::string(":") + ReplyEndNames[end] + "<";
    if (binary) {
        echo(head + std::to_string(reply.size()) + " binary bytes received");
    } else {
        echo(head + reply, head + MakePrintable(reply));
    }
}

void TSerial::read_reply_retry(int max, std::string& reply) {
    const auto self = hold();
    const TPrimitiveTalk talking(this, "", TTalk::Read);
    if (!talking) return refuse("", reply);
    retry([&] { read_reply(max, reply); });
}

void TSerial::send_and_read(const std::string& text, int max, std::string& reply) {
    const auto self = hold();
    const TPrimitiveTalk talking(this, text, TTalk::Read);
    if (!talking) return refuse(text, reply);
    if (abandoned()) return;
    const TLogHold echoes(*GetLog());
    ensure_open();
    const bool terminal = terminal_mode.exchange(false);
    if (!no_drain.load()) drain_input();
    const uint64_t refused = write_failures.load();
    send_text(text);
    if (abandoned()) return;
    wait_sent();
    // A text the device did not take is answered by nothing: waiting out
    // the time-out on a device that went would hold the port that long.
    if (write_failures.load() != refused) {
        reply.clear();
        reply_end.store(Timeout);
    } else {
        read_reply(max, reply);
    }
    if (detached() || alive_false()) return;
    terminal_mode.store(terminal);
    if (!no_drain.load()) drain_input();
}

void TSerial::send_and_read_retry(const std::string& text, int max, std::string& reply) {
    const auto self = hold();
    // Entered from an event inside another exchange's wait: the outer one
    // can only resume after this one returns, so waiting would hang.
    const TPrimitiveTalk talking(this, text, TTalk::Read);
    if (!talking) return refuse(text, reply);
    retry([&] { send_and_read(text, max, reply); });
}

void TSerial::drain_input() {
    const auto self = hold();
    // The input queue belongs to a stream's reader, or to the conversation
    // whose wait this runs in.
    const TPrimitiveTalk talking(this, "", TTalk::Read);
    if (!talking) return;
    const auto start = Now();
    auto events = start;
    std::string shown;
    size_t dropped = 0;
    ProcessMessages();
    while (!abandoned()) {
        const size_t before = dropped;
        drain_round(shown, dropped);
        const auto now = Now();
        if (now - events >= DrainEventRound) {
            events = now;
            ProcessMessages();
        }
        if (dropped == before || dropped >= DrainBytes || now - start >= DrainTime) break;
    }
    if (dropped == 0 || shown == "\n") return;
    std::string line = "empty buffer(ignored)>" + MakePrintable(shown);
    if (dropped > shown.size()) line += " (+" + std::to_string(dropped - shown.size()) + " bytes)";
    Log(line);
}

void TSerial::drain_round(std::string& shown, size_t& dropped) {
    read_comm();
    for (int byte; dropped < DrainBytes && (byte = input_queue.get()) >= 0; ++dropped)
        if (shown.size() < DrainShown) shown += char(byte);
}

int TSerial::wait_input_byte(std::chrono::milliseconds limit) {
    const auto self = hold();
    const TPrimitiveTalk talking(this, "", TTalk::Read);
    if (!talking) {
        echo("busy>");
        return InputRefused;
    }
    // A "none" port has nothing to wait for: every reply is empty at once.
    if (is_none()) return -1;
    const auto start = Now();
    for (;;) {
        const uint64_t seen = wake_generation();
        const int byte = input_queue.get();
        const auto now = Now();
        if (now - last_events >= InputEventRound) {
            last_events = now;
            ProcessMessages();
        }
        if (byte >= 0) return byte;
        if (abandoned()) return -2;
        const auto elapsed = now - start;
        if (elapsed >= limit) return -1;
        // Never past the next round, or a queue that runs dry just before
        // one would hold the events back a whole pause longer.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::min(limit - elapsed, last_events + InputEventRound - now));
        pause(seen, std::clamp(left, std::chrono::milliseconds(1), InputEventRound));
        if (abandoned()) return -2;
    }
}

void TSerial::send_char(uint16_t code) {
    if (TMainLink* link = GetMainLink()) link->CancelRequested.store(false);
    set_timeout(TimeTextToDays("00:00:30"));
    if (code > 255) return;
    // Kept for a port that will not open (its device went), the key would
    // go out once it opens again, ahead of the stops owed there and glued
    // to the next message.
    if (!is_none() && !is_open.load()) {
        report_not_open("not open>" + char_text(static_cast<unsigned char>(code)));
        fail();
        return;
    }
    output_queue.put(static_cast<unsigned char>(code));
    write_comm();
    if (local_echo.load()) input_queue.put(static_cast<unsigned char>(code));
}

// ---- terminal emulator

std::string TSerial::char_text(unsigned char byte) {
    std::string text;
    append_char_text(text, byte);
    return text;
}

void TSerial::append_char_text(std::string& text, unsigned char byte) {
    if ((byte >= 32 && byte <= 126) || byte == '\r' || byte == '\n') {
        text += char(byte);
        return;
    }
    text += '#';
    if (byte >= 100) text += char('0' + byte / 100);
    if (byte >= 10) text += char('0' + byte / 10 % 10);
    text += char('0' + byte % 10);
}

void TSerial::terminal_char(int byte) {
    std::recursive_mutex* lock = terminal_lock.load();
    TTerminalLines* lines = terminal_lines.load();
    if (!lock || !lines) return;
    std::lock_guard g(*lock);
    terminal_char_locked(*lines, byte);
}

void TSerial::terminal_text(std::string_view bytes) {
    std::recursive_mutex* lock = terminal_lock.load();
    TTerminalLines* lines = terminal_lines.load();
    if (!lock || !lines) return;
    std::lock_guard g(*lock);
    for (size_t i = 0; i < bytes.size();) {
        size_t end = i;
        if (escape_state == 0)
            while (end < bytes.size() && bytes[end] >= 32 && bytes[end] <= 126)
                ++end;
        if (end - i > 1) {
            terminal_write_run(*lines, bytes.substr(i, end - i));
            i = end;
        } else {
            terminal_char_locked(*lines, static_cast<unsigned char>(bytes[i++]));
        }
    }
}

void TSerial::terminal_write_run(TTerminalLines& lines, std::string_view text) {
    // As terminal_write of each byte, in one step.
    if (int(lines.size()) <= cursor_line) {
        while (int(lines.size()) <= cursor_line)
            lines.emplace_back();
        bound_lines(lines);
    }
    std::string& line = lines[cursor_line];
    const int room = std::max(0, TerminalMaxColumn - cursor_column + 1);
    const size_t count = std::min(text.size(), size_t(room));
    if (count > 0) {
        const size_t start = size_t(cursor_column - 1);
        if (line.size() < start + count) line.resize(start + count, ' ');
        line.replace(start, count, text.data(), count);
        cursor_column += int(count);
    }
    terminal_changes |= TerminalCharWritten;
}

void TSerial::terminal_char_locked(TTerminalLines& lines, int byte) {
    const bool digit = byte >= '0' && byte <= '9';
    switch (escape_state) {
    case 0:
        switch (byte) {
        case '\n':
            terminal_line_feed(lines);
            break;
        case '\r':
            cursor_column = 1;
            break;
        case 8:
            cursor_column = std::max(1, cursor_column - 1);
            break;
        case 27:
            escape_row = 0;
            escape_column = 0;
            escape_state = 1;
            break;
        default:
            terminal_write(lines, byte);
        }
        break;
    case 1:
        escape_state = byte == '[' ? 2 : 0;
        break;
    case 2:
        if (digit) {
            escape_row = Accumulate(escape_row, byte - '0');
        } else {
            escape_state = byte == ';' ? 3 : 0;
            if (byte == 'J') clear_locked(lines);
        }
        break;
    case 3:
        if (digit) {
            escape_column = Accumulate(escape_column, byte - '0');
            break;
        }
        if (byte == 'H') {
            cursor_column = std::max(1, escape_column);
            cursor_line = std::clamp(escape_row - 1, 0, std::max(0, max_terminal_lines.load() - 1));
        }
        escape_state = 0;
        break;
    default:
        escape_state = 0;
    }
}

int TerminalLineBound(int max_lines) {
    return std::clamp(max_lines, 0, INT_MAX - TerminalLineMargin) + TerminalLineMargin;
}

void TSerial::bound_lines(TTerminalLines& lines) {
    const size_t bound = size_t(TerminalLineBound(max_terminal_lines.load()));
    if (lines.size() <= bound) return;
    // Dropped from the top as the window's trim would; the cursor stays on its line.
    const size_t excess = lines.size() - bound;
    lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(excess));
    cursor_line = std::max(0, cursor_line - int(excess));
    terminal_changes |= TerminalFirstLineDropped;
}

void TSerial::terminal_line_feed(TTerminalLines& lines) {
    const int limit = max_terminal_lines.load();
    if (++cursor_line >= limit) {
        cursor_line = std::max(0, limit - 1);
        if (!lines.empty()) {
            lines.pop_front();
            terminal_changes |= TerminalFirstLineDropped;
        }
    }
    lines.emplace_back();
    terminal_changes |= TerminalLineAdded;
    bound_lines(lines);
}

void TSerial::terminal_write(TTerminalLines& lines, int byte) {
    if (int(lines.size()) <= cursor_line) {
        while (int(lines.size()) <= cursor_line)
            lines.emplace_back();
        bound_lines(lines);
    }
    std::string& line = lines[cursor_line];
    auto put = [&](char c) {
        if (cursor_column > TerminalMaxColumn) return;
        if (int(line.size()) < cursor_column) line.resize(cursor_column, ' ');
        line[cursor_column - 1] = c;
        ++cursor_column;
    };
    if (byte >= 32 && byte <= 126) {
        put(char(byte));
    } else {
        put('#');
        if (byte > 100) put(char('0' + byte / 100));
        if (byte > 10) put(char('0' + byte / 10 % 10));
        put(char('0' + byte % 10));
    }
    terminal_changes |= TerminalCharWritten;
}

void TSerial::clear_locked(TTerminalLines& lines) {
    lines.clear();
    cursor_column = 1;
    cursor_line = 0;
    terminal_changes = TerminalCleared;
}

void TSerial::clear_log() {
    std::recursive_mutex* lock = terminal_lock.load();
    TTerminalLines* lines = terminal_lines.load();
    if (!lock || !lines) return;
    std::lock_guard g(*lock);
    clear_locked(*lines);
}

void TSerial::clear_log(TSerial* port) {
    if (port)
        port->clear_log();
    else
        GetDialogs().ShowMessage("Must open serial port to clear log", TDialogKind::Information);
}

void TSerial::set_cursor(int column, int line) {
    // Within the bounds an escape or a line feed keeps: never before a line's
    // start, never beyond what the emulator keeps.
    column = std::clamp(column, 1, TerminalMaxColumn);
    line = std::clamp(line, 0, TerminalLineBound(max_terminal_lines.load()) - 1);
    std::recursive_mutex* lock = terminal_lock.load();
    if (!lock) {
        cursor_column = column;
        cursor_line = line;
        return;
    }
    std::lock_guard g(*lock);
    cursor_column = column;
    cursor_line = line;
}

// ---- the main window's port

std::shared_ptr<TSerial> MainComPort() {
    TMainLink* link = GetMainLink();
    return link ? link->ComPort() : nullptr;
}

void EnsurePortOpen() {
    TMainLink* link = GetMainLink();
    if (link && !link->ComPort()) link->OpenPort();
}

bool SetShortTimeout() {
    EnsurePortOpen();
    const std::shared_ptr<TSerial> port = MainComPort();
    if (!port) return false;
    // It stays so afterwards: the requests that follow run under it.
    port->set_timeout(2 * OneSecond);
    return true;
}

std::shared_ptr<TSerial> PreparePort() {
    EnsurePortOpen();
    std::shared_ptr<TSerial> port = MainComPort();
    if (!port) return nullptr;
    port->error_count.store(0);
    port->error_flag.store(false);
    SetShortTimeout();
    if (!port->is_open.load()) {
        port->error_flag.store(true);
        port->error_count.store(1);
    }
    return port;
}
