#pragma once
// The port object of the cutter link: the queues, the command and reply
// primitives with their time-outs and retries, the protocol echo, the idle
// close and the terminal emulator. A transport (LinkTransport.h) moves the
// bytes; the main window (MainLink.h) owns the object by shared_ptr.
#include "link/BlockTransfer.h"
#include "link/CharQueue.h"
#include "link/LinkTrace.h"
#include "link/LinkTransport.h"
#include "link/MainLink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The head of a text as the protocol echo shows it.
std::string CutForEcho(const std::string& text);

// Why the last read_reply ended.
enum ReplyEnd : uint8_t { Timeout = 0, TooManyChars = 1, CRReceived = 2 };
extern const char* const ReplyEndNames[3];

// What a page or command shows when the cutter did not take its writes.
extern const char* const LostCommunicationText; // "lost communication with cutter"

// A span of days (one second is 1/86400), as time-outs are kept.
using TDaySpan = double;

// Bits of TSerial::terminal_changes.
enum : int {
    TerminalLineAdded = 1,
    TerminalCharWritten = 2,
    TerminalFirstLineDropped = 4,
    TerminalCleared = 8,
};

// The emulator's own memory bounds, whatever the sender does: a line ends at
// the last column an escape can name, and lines more than the margin beyond
// max_terminal_lines are dropped from the top between the window's trims.
constexpr int TerminalMaxColumn = 9999;
constexpr int TerminalLineMargin = 1000;
// The most lines the emulator keeps for a line limit.
int TerminalLineBound(int max_lines);
// A text this long gets no CR; a longer one its own progress window.
constexpr size_t LongMessage = 5000;

class TSerial : public std::enable_shared_from_this<TSerial> {
public:
    // Stores the settings and makes the queues; opens nothing. Use MakePort,
    // which then runs create() so that a derived class's operations open
    // the port. A null transport is a device that never opens.
    TSerial(const std::string& port_name, int baud, uint8_t parity, int data_bits,
            uint8_t stop_bits, int buffer_size, bool no_handshake,
            std::unique_ptr<TLinkTransport> transport);
    virtual ~TSerial();
    TSerial(const TSerial&) = delete;
    TSerial& operator=(const TSerial&) = delete;

    // The rest of the design's constructor: the 5 s time-out, which opens
    // the port through ensure_open, and the block-transfer time-out.
    virtual void create();

    // ---- overridable operations, transport side
    virtual void open_comm();
    // True when at least one byte was read into the input queue.
    virtual bool read_comm();
    virtual void set_timeout(TDaySpan span);
    // True when bytes were handed to the device (and at once for "none").
    virtual bool write_comm();
    virtual void close_comm();
    virtual void set_fifo();
    virtual void set_comm_timeouts();
    virtual void wait_tx_empty();

    // ---- overridable operations, protocol side
    virtual void read_reply(int max, std::string& reply);
    virtual void read_reply_retry(int max, std::string& reply);
    // Queues and writes the text; CR appended below 5000 bytes.
    virtual void send_text(const std::string& text);
    virtual void send_and_read(const std::string& text, int max, std::string& reply);
    // Like every primitive, refused at once inside another conversation's
    // wait (Conversation.h): empty reply, error flag, error count + 1 and a
    // "busy>" echo for this caller, none of which the outer one sees.
    virtual void send_and_read_retry(const std::string& text, int max, std::string& reply);
    virtual void wait_sent();

    // ---- other operations
    // Restarts the idle interval and opens the port when it is closed.
    void ensure_open();
    // Reads and discards what the cutter has sent, logging it: at most
    // 100 ms or 64 KiB, so a cutter that never stops talking cannot hold it.
    void drain_input();
    // One byte taken from the input queue, waiting at most limit for it:
    // woken as soon as a byte is queued, events processed within 50 ms of
    // each other also while bytes flow. -1 after the limit (at once on a
    // "none" port), -2 when abandoned, InputRefused inside another
    // conversation's wait.
    static constexpr int InputRefused = -3;
    int wait_input_byte(std::chrono::milliseconds limit);
    // One typed key (codes above 255 are ignored).
    void send_char(uint16_t code);
    // The idle timer: the main window calls idle_poll from its timer on the
    // user-interface thread; idle_tick runs when the interval has passed.
    void idle_poll();
    void idle_tick();
    bool idle_running() const { return idle_on.load(); }

    // ---- terminal emulator, run by the reader thread in terminal mode
    void terminal_char(int byte);
    // terminal_char for each byte, under one hold of the terminal lock.
    void terminal_text(std::string_view bytes);
    void clear_log();
    // The design's clear_log on a possibly missing port object.
    static void clear_log(TSerial* port);
    void set_cursor(int column, int line);
    static std::string char_text(unsigned char byte);
    // char_text of the byte appended to text.
    static void append_char_text(std::string& text, unsigned char byte);

    // ---- state seen by the queues, the transports and the waits
    // The wait stops: cancel request, closing, alive flag False, or the
    // main window's port no longer names this object.
    bool abandoned() const;
    bool is_none() const { return none_port.load(); }
    bool handle_valid() const { return transport && transport->is_open(); }
    // Why the last open failed (PortNames.h: OpenFailureText); empty once
    // one succeeded.
    std::string open_failure() const;
    // close_comm is ending the reader.
    bool stopping() const { return stopping_.load(); }
    // Counts the closes: a put blocked on a full queue gives up when the
    // count moves while it waits.
    uint64_t stop_count() const { return stops.load(); }
    bool alive_false() const;
    // Bytes wait in the output queue or in the carry of a short write.
    bool has_output();
    // Another thread is handing bytes to the device: they left the queue,
    // yet are not counted as written until its write returns.
    bool writing_elsewhere() const;
    // Called when the output queue empties, input arrives, the transmitter
    // runs empty or the port closes: wakes a wait at once.
    void wake();
    // The input queue had been full and has room now: its reader reads on.
    void input_room() {
        if (transport) transport->wake_reader();
    }
    // A pause of a wait (also the capture reader's between empty reads):
    // returns early when wake() was called after the generation `seen` was
    // taken; with a fake clock it advances the clock.
    uint64_t wake_generation() const { return wake_gen.load(); }
    void pause(uint64_t seen, std::chrono::milliseconds duration);
    // pause, where the transport lets this thread move the device's bytes
    // itself while it waits (the network link); false when it does not.
    bool await_device(uint64_t seen, std::chrono::milliseconds duration);
    // The transmit-empty event (a reader thread calls it).
    void tx_empty_seen();
    // The main window no longer names this object: its waits stop, its
    // device is closed at once and it never reopens.
    void detach();
    bool detached() const { return detached_.load(); }

    std::string port_name() const;
    // A choice made while the open command waits takes effect here.
    void set_port_name(const std::string& name);

    // Entries of the character log, taken out (oldest first) by the main
    // window under the lock the reader thread adds them under.
    std::vector<std::string> take_received_log();
    std::vector<std::string> take_sent_log();
    // What a read does with the bytes it received: a character-log entry
    // per byte when the log is on and OnText is wired, else in terminal
    // mode the bytes' texts for the log file (write_terminal_log).
    void char_log_received(std::string_view bytes);
    // The character-log entry of a completed write of count bytes.
    void char_log_sent(int count);
    // The texts of received bytes kept so far to the log file, in at most
    // two writes: the file gets what it got when each byte came alone.
    // Called with read_busy held.
    void write_terminal_log();
    // Posts the CharLog notice when a character-log list holds entries.
    void post_char_log();
    // The main window has lent the terminal lines and their lock.
    bool terminal_lent() const { return terminal_lines.load() && terminal_lock.load(); }

    // ---- connection settings, kept
    int baud;
    uint8_t parity;
    int data_bits;
    uint8_t stop_bits;
    int buffer_size;
    bool no_handshake;

    // ---- port state
    std::atomic<bool> is_open{true};
    std::atomic<bool> auto_close{true};
    std::atomic<TDaySpan> reply_timeout{5.0 / 86400};
    int retry_count = 3;
    std::atomic<bool> sending{false};
    std::atomic<bool> write_pending{false};
    std::atomic<int> read_busy{0};
    std::atomic<int> write_busy{0};
    std::atomic<std::thread::id> write_holder{};
    // An outside presence flag; when set and False every wait stops and the
    // reader ends. Never owned.
    std::atomic<const std::atomic<bool>*> alive{nullptr};
    // A binary stream is read by one thread alone (the motor-position
    // capture): while set, every reading exchange of any other thread is
    // refused like a nested one, so nothing else takes from its input
    // queue. Sending still goes out.
    std::atomic<bool> stream_busy{false};
    // Makes the calling thread the stream's reader: its reads pass the
    // refusal, and its waits stop once *stop is set (wake() ends a pause at
    // once). Null makes it an ordinary thread again.
    static void set_stream_reader(const std::atomic<bool>* stop);
    static bool is_stream_reader();
    // A stream held by another thread's reader refuses reading here.
    bool stream_held_elsewhere() const { return stream_busy.load() && !is_stream_reader(); }

    // ---- one conversation at a time: the link's (Conversation.h)
    // A primitive called now would not be refused.
    bool may_talk() const;
    // Terminal mode on or off; False (and unchanged) when refused inside
    // another conversation's wait or while a stream is held.
    bool set_terminal_mode(bool on);
    // What an event handled inside a conversation's wait must leave as it
    // found it: ProcessMessages puts it back.
    struct TPortState {
        bool error_flag;
        int error_count;
        int failures;
        TDaySpan timeout;
        int retry_count;
        bool terminal_mode;
        bool binary_mode;
        bool no_drain;
        bool operator==(const TPortState&) const = default;
    };
    TPortState save_state() const;
    void restore_state(const TPortState& state);

    // ---- queues and buffers
    TCharQueue input_queue;
    TCharQueue output_queue;
    std::string read_buffer;  // 1000 bytes
    std::string terminal_log; // received texts not yet logged; read_busy guards it
    std::string write_buffer; // 4000 bytes
    std::unique_ptr<TLinkTransport> transport;

    // ---- results of the last operations
    std::atomic<bool> error_flag{false};
    // Every byte the device took since the object was made: a sender tells
    // by it whether its text went out whole.
    std::atomic<uint64_t> bytes_written{0};
    // Of those, the bytes the network link gave up unacknowledged or
    // dropped unframed (a cancel request or a close came first).
    std::atomic<uint64_t> bytes_lost{0};
    // Writes the device refused (it went, or took nothing for too long)
    // since the object was made.
    std::atomic<uint64_t> write_failures{0};
    // bytes_lost when the send_text under way began (NoSend: none is): a
    // link that gave up text since frames nothing more of that send.
    static constexpr uint64_t NoSend = UINT64_MAX;
    std::atomic<uint64_t> send_lost_mark{NoSend};
    bool send_lost_text() const {
        const uint64_t mark = send_lost_mark.load();
        return mark != NoSend && bytes_lost.load() != mark;
    }
    // Bytes the cutter sent that the network link took and dropped, since
    // nothing read them for so long that its store was full.
    std::atomic<uint64_t> received_dropped{0};
    std::atomic<int> error_count{0};
    std::atomic<uint8_t> reply_end{CRReceived};

    // ---- modes
    std::atomic<bool> binary_mode{false};
    // Binary mode on or off through the transport too: a serial line passes
    // the XON and XOFF bytes of a binary answer only while it is on.
    void set_binary_mode(bool on);
    std::atomic<bool> no_drain{false};
    std::atomic<bool> terminal_mode{false};
    std::atomic<bool> local_echo{false};
    std::atomic<bool> protocol_echo{false};
    std::atomic<bool> char_log{false};

    // ---- lent by the main window's open command, never owned
    // OnText receives link messages (the main window's AddText); it is
    // called only on the user-interface thread, set it with set_on_text.
    using TOnText = std::function<void(const std::string& text, bool stamped)>;
    void set_on_text(TOnText callback);
    bool has_on_text() const { return on_text_wired.load(); }
    void OnText(const std::string& text, bool stamped);
    std::atomic<TTerminalLines*> terminal_lines{nullptr};
    std::atomic<std::recursive_mutex*> terminal_lock{nullptr};

    // ---- terminal emulator; the first three only under terminal_lock
    int terminal_changes = 0;
    int cursor_column = 1;
    int cursor_line = 0;
    std::atomic<int> max_terminal_lines{100};
    // The reader thread's alone.
    uint8_t escape_state = 0;
    int escape_row = 0;
    int escape_column = 0;

    // ---- block transfer (BlockTransfer.cpp)
    // Sends the image in numbered blocks, each answered before the next;
    // the caption heads the shared progress window.
    TransferResult send_blocks(const std::string& image, const std::string& caption);
    // One block length of ETB, so the loader drops what it half received.
    void flush_receiver();
    TDaySpan ack_timeout = 5.0 / 86400;
    int nak_count = 0;
    int block_number = 0;
    bool big_blocks = false;

    // The progress window of the long message being sent, or null.
    TLinkProgress* progress_form = nullptr;

protected:
    // Keeps the object alive for the duration of a wait (empty when the
    // object is not held by a shared_ptr).
    std::shared_ptr<TSerial> hold() { return weak_from_this().lock(); }
    // The idle interval in milliseconds, from the reply time-out.
    int idle_interval_ms() const { return idle_ms.load(); }
    void restart_idle();
    // The protocol echo: to OnText when protocol_echo is on, else the log.
    void echo(const std::string& text);
    void echo(const std::string& shown, const std::string& logged);
    void report_not_open(const std::string& text);
    // "TSerial.write_comm" with the transport's message; none without one.
    void report_write_failure(const std::string& cause);
    void fail();
    // The refusal of an exchange that may not read now: empty reply, error
    // flag, error count + 1 and a "busy>" echo.
    void refuse(const std::string& text, std::string& reply);
    template <typename Try> void retry(Try attempt);

private:
    void drain_round(std::string& shown, size_t& dropped);
    // Hands bytes to the transport, counting and tracing them; the count
    // it took, or -1 with the cause in fault.
    int write_out(const std::string& bytes, std::string& fault);
    // A write made while this thread's own write waits inside its
    // transport: the queued bytes go at once, in the outer write's link.
    bool write_nested();
    // The link gave up text of a send: the rest queued never goes, and the
    // send fails.
    void lose_rest();
    // ---- the steps of send_text
    // What a send changes for its run and gives back when it ends: the
    // progress window, the sending and idle-close flags, and the mark the
    // link's losses are counted from (lost_before).
    struct TSendScope {
        TSendScope(TSerial& port, size_t length);
        ~TSendScope();
        TSendScope(const TSendScope&) = delete;
        TSendScope& operator=(const TSendScope&) = delete;
        TSerial& port;
        TLinkProgress* const earlier;
        const std::unique_ptr<TLinkProgress> own;
        const bool auto_close;
        const bool sending;
        const uint64_t outer_mark;
        const uint64_t lost_before;
    };
    std::unique_ptr<TLinkProgress> own_progress(size_t length);
    bool lost_since(uint64_t mark) const;
    bool queue_text(const std::string& text, uint64_t lost_before);
    void show_progress(double done);
    void write_queued(const TSendScope& scope);
    void end_message(const std::string& text, uint64_t lost_before);

    bool wait_for_nak();
    // Sends one block and returns its answer: the byte, -1 for none, -2
    // when the wait was abandoned.
    int send_block(const std::string& block);
    int read_block_answer();
    void terminal_char_locked(TTerminalLines& lines, int byte);
    // A run of printable bytes in plain-text state.
    void terminal_write_run(TTerminalLines& lines, std::string_view text);
    void clear_locked(TTerminalLines& lines);
    void terminal_line_feed(TTerminalLines& lines);
    void bound_lines(TTerminalLines& lines);
    void terminal_write(TTerminalLines& lines, int byte);

    mutable std::mutex name_lock;
    std::string port_name_;
    std::string open_failure_; // under name_lock
    // A failing device is reported once per open, not at every write.
    std::atomic<bool> write_failure_told{false};
    std::atomic<bool> none_port{false};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> stops{0};
    std::atomic<bool> detached_{false};
    std::atomic<int> idle_ms{0};
    std::atomic<bool> idle_on{false};
    std::atomic<int64_t> idle_deadline{0}; // steady clock, nanoseconds
    TOnText on_text;
    std::atomic<bool> on_text_wired{false};
    std::string write_carry; // taken from the queue, not yet accepted
    std::atomic<int> carry_size{0};
    std::atomic<std::thread::id> read_holder{};
    std::mutex char_log_lock;
    std::vector<std::string> received_log;
    std::vector<std::string> sent_log;
    std::atomic<int> failures{0}; // every fail(), for the retry forms
    std::atomic<uint64_t> wake_gen{0};
    std::chrono::steady_clock::time_point last_events{}; // wait_input_byte, UI thread
    std::atomic<int> wake_waiters{0};
    std::mutex wake_lock;
    std::condition_variable wake_cv;
};

// Makes a port object and runs its create(), which opens the port.
template <typename T, typename... A> std::shared_ptr<T> MakePort(A&&... args) {
    auto port = std::make_shared<T>(std::forward<A>(args)...);
    port->create();
    return port;
}

// The main window's port object as it is now; null when there is none
// (or no main window).
std::shared_ptr<TSerial> MainComPort();
// Runs the main window's open command when there is no port object.
void EnsurePortOpen();
// How many opens were tried on the user-interface thread with no
// conversation open: every site opens the port inside one (the tests hold
// the panel to a count that does not grow).
uint64_t OpensOutsideConversations();
// EnsurePortOpen, then a 2 s time-out; False when there is still no port.
bool SetShortTimeout();
// Readies the main window's port for a page of requests: error state
// cleared, 2 s time-out; the error flag raised (count 1) when it is still
// not open. Null when there is no port object.
std::shared_ptr<TSerial> PreparePort();
