#pragma once
// The network frame link of a "lan" port: the cutter's text channel over
// TCP port 23, cut into frames of six fixed sizes, each with a CRC-16 and a
// sequence number and answered by one ACK or NAK byte before the next goes
// out (stop and wait). A state machine does the work in short passes, run
// by a ticker thread of the link's own (woken by the socket, at least every
// 15 ms) and by the sender while its frame waits; one pass at a time.
#include "link/LanTransport.h"
#include "link/NetSocket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TSerial;

// ---- frames on the wire (all numbers little-endian)
//   0..2  size code c, c - 1, c - 2     3  type (7: data)
//   4..5  payload length n             6..7  CRC-16 with this field 0
//   8..11 sequence number              12..  payload, then filler
struct TLanFrameClass {
    uint8_t code;
    int size;
    int capacity() const { return size - 12; }
};
constexpr std::array<TLanFrameClass, 6> LanFrameClasses{{
    {240, 80},
    {243, 256},
    {246, 512},
    {249, 1012},
    {252, 2012},
    {255, 4012},
}};
constexpr int LanFrameMax = 4012;
constexpr int LanHeaderSize = 12;
constexpr uint8_t LanDataFrame = 7;
constexpr uint8_t LanAck = 0x06;
constexpr uint8_t LanNak = 0x15;
constexpr uint8_t LanFirstCode = 238; // no byte below can begin a frame

// The class for R bytes still to send: the first whose frame is larger
// than R, else the largest.
const TLanFrameClass& LanClassForRemaining(size_t remaining);
// The class a first byte announces (238..255); null below 238.
const TLanFrameClass* LanClassOfFirstByte(uint8_t byte);
// max(size x 0.4 ms, 200 ms) and max(size x 0.4 ms, 1/6 s).
std::chrono::microseconds LanResendTimeout(int size);
std::chrono::microseconds LanReceiveTimeout(int size);

// What the link asks of the port object that owns it.
class TLanOwner {
public:
    virtual ~TLanOwner() = default;
    virtual bool open() const = 0;
    // A cancel request, closing, or the port given up: passes stop.
    virtual bool stopped() const = 0;
    // Restarts the port's idle interval, so it does not close mid-frame.
    virtual void keep_open() = 0;
    // Text handed to the link that the cutter never acknowledged: a frame
    // given up after its retries, and the rest of its send.
    virtual void text_lost(size_t bytes) { (void)bytes; }
    // Text handed to the link that a cancel request or a close left
    // unframed: it never goes, though no fault of the link's.
    virtual void text_dropped(size_t bytes) { (void)bytes; }
    // The send under way already lost text: the rest would follow a hole.
    virtual bool send_failed() const { return false; }
    // Text the cutter sent that the link acknowledged and dropped: nothing
    // took received text for so long that its store was full.
    virtual void received_dropped(const std::string& text) { (void)text; }
};

class TTelnetSocket : public TLanLink {
public:
    // The link of a port object, on a TCP socket, with its ticker.
    explicit TTelnetSocket(TSerial& port);
    // The link of a port object on any socket.
    TTelnetSocket(TSerial& port, std::unique_ptr<TNetSocket> socket, bool ticker);
    // The link on any socket; without the ticker only pump() runs passes.
    TTelnetSocket(TLanOwner* owner, std::unique_ptr<TNetSocket> socket, bool ticker);
    ~TTelnetSocket() override;
    TTelnetSocket(const TTelnetSocket&) = delete;
    TTelnetSocket& operator=(const TTelnetSocket&) = delete;

    // ---- TLanLink
    // Connects (both sequence numbers restart) and starts the ticker.
    bool connect(const std::string& host, int port, int timeout_ms) override;
    // No new frames and no reconnecting from now on; the frame in flight
    // may still be answered (at most 15 s, no resends); then the ticker
    // ends and the socket is closed.
    void disconnect(int timeout_ms) override;
    void begin_close() override;
    bool connected() const override;
    int take_received(char* buffer, int size) override;
    // Cuts the text into frames and hands them to the state machine one by
    // one; returns when the last one is built, or at once on a cancel
    // request, closing or disconnect (what it did not frame is dropped), or
    // once one of its frames was given up (what it did not frame is then
    // lost with it).
    void send_data(const std::string& bytes) override;
    bool idle() const override { return tx_state.load() == 0 && link_state.load() == 0; }
    // Wakes on the acknowledgement of the last frame, not on a poll.
    bool wait_idle(int timeout_ms) override;
    void set_timeout(int timeout_ms) override { TimeOut = timeout_ms; }
    // Readable while received text waits, but for text that a thread in
    // await_received received itself: that thread takes it, and the ticker
    // makes it readable at its next round when it did not.
    int notify_fd() const override { return notify; }
    // Woken by the socket, the waiting thread reads the cutter's frame
    // itself, so its text is there without a wake-up of the ticker or the
    // reader thread; on the test clock the link leaves it to them.
    int await_received(int timeout_ms) override;

    // ---- the state machine
    // One pass; returns at once when another one runs. False when it did
    // not run.
    bool pump();
    // Reads and discards what the socket holds.
    void flush_input();
    // A socket operation ran out of time: the connection is reset at once;
    // a pending frame goes out again on a new one.
    void abort();
    // A copy of the received text not yet taken.
    std::string received_text() const;
    // Frames given up after their retries since the link was made.
    uint64_t frames_given_up() const { return given_up.load(); }
    // Connects tried since the link was made, refused ones included.
    uint64_t connects_tried() const { return connect_tries.load(); }
    // When the cutter was last heard: a frame or an answer from it.
    std::chrono::steady_clock::time_point last_heard() const override;
    // Received text answered at once while no more than this is held; a
    // fresh frame past it is held unanswered, and answered as soon as the
    // port takes text. The hold ends before the cutter could give the frame
    // up: after HoldResends of its resends, or that many resend times of its
    // size (FirstHoldResends for the first frame of a connection, which the
    // cutter gives up after three). Its text then goes into the store, up
    // to ReceivedStoreLimit of received text; beyond that it is answered
    // and dropped, counted and said.
    static constexpr size_t ReceivedLimit = 2 * LanFrameMax;
    static constexpr size_t ReceivedStoreLimit = 16 * LanFrameMax;
    static constexpr int HoldResends = 8;
    static constexpr int FirstHoldResends = 2;
    // Received bytes dropped past the store since the link was made.
    uint64_t received_dropped() const { return dropped_in.load(); }

    // The states: 0 no frame pending, 1 a built frame waits to be sent or
    // answered; 0 idle, 1 awaiting ACK, 2 receiving, 3 frame complete.
    std::atomic<uint8_t> tx_state{0};
    std::atomic<uint8_t> link_state{0};
    // The socket's time-out as the port object sets it, in milliseconds;
    // passes bound their socket operations by 1000 ms.
    std::atomic<int> TimeOut{1000};

private:
    bool run_pass(bool closing_pass);
    bool step();
    bool step_idle();
    bool step_awaiting();
    bool step_receiving();
    bool step_complete();
    // The socket is connected; otherwise connects (a connect ends the pass)
    // or, while closing, gives the work up.
    bool socket_ready();
    // The connection went under the pending frame: a new one, paced by the
    // resend time-out; a connect that fails is a try of the frame.
    bool reconnect_for_frame();
    // One more try of the pending frame; false when it was given up.
    bool count_try();
    void heard();
    bool send_frame();
    void give_up();
    // Gives the pending frame up after its retries: a failure of its send.
    void drop_frame();
    bool room_for(unsigned length, size_t limit = ReceivedLimit) const;
    // A fresh frame past the bound: held unanswered.
    void hold(uint32_t sequence, const char* payload, unsigned length);
    bool hold_ran_out() const;
    // The held frame goes now when the text has room or its hold ran out.
    bool step_held();
    // Takes the held frame's text (into the store, or dropped past it);
    // answers it when answer is set.
    void take_held(bool answer);
    void restart_sequences();
    void start_frame(uint8_t first);
    void close_frame();
    bool owner_stopped() const;
    void deliver(const char* bytes, int count);
    // Makes notify readable; received_lock held.
    void signal_received();
    // Makes notify readable when received text waits.
    void signal_left();
    // Wakes wait_idle and a sender waiting on the socket.
    void notify_idle();
    // Ends a pass (or a frame's building) and wakes who waits for it.
    void release_pass(bool became_idle);
    // Waits until no pass runs, at most 1 ms.
    void wait_pass_end();
    // Waits at most timeout_ms for the socket, unless done() already holds;
    // woken by a pass that makes the link idle.
    template <typename Done> void wait_socket(int timeout_ms, const Done& done);
    void ticker_loop();
    void start_ticker();
    void stop_ticker();

    std::unique_ptr<TLanOwner> own_owner;
    TLanOwner* owner;
    std::unique_ptr<TNetSocket> socket;
    std::string host;
    int port = LanPort;
    bool with_ticker;

    // The rest of the state is touched only while running is held.
    std::atomic<int> running{0};
    bool pass_ended = false;
    std::array<uint8_t, LanFrameMax> tx_frame;
    int tx_count = 0;
    int tx_size = 0;
    uint32_t tx_sequence = 0;
    std::chrono::microseconds resend_timeout{200000};
    std::chrono::steady_clock::time_point last_send{};
    int retry_count = 0;
    std::array<uint8_t, LanFrameMax> rx_frame;
    int rx_length = 0;
    int rx_size = 0;
    uint32_t rx_expected = 0;
    std::chrono::microseconds rx_timeout{166667};
    std::chrono::steady_clock::time_point rx_start{};
    // The read that completed the frame left the socket empty.
    bool rx_drained = false;
    struct THeld {
        uint32_t sequence;
        std::string text;
        std::chrono::steady_clock::time_point since;
        std::chrono::microseconds resend_time;
        int resends = 0;
    };
    std::optional<THeld> held;
    // The last frame answered after a hold.
    bool released = false;
    uint32_t released_sequence = 0;
    // Set while a frame is held: a take of received text wakes a pass.
    std::atomic<bool> holding{false};
    std::atomic<uint64_t> dropped_in{0};
    std::chrono::steady_clock::time_point next_connect{};
    // The last connect made for the pending frame has not carried it yet.
    bool unused_connect = false;

    // Threads in wait_socket.
    std::atomic<int> socket_waiters{0};

    std::atomic<bool> closing{false};
    std::mutex idle_lock;
    std::condition_variable idle_cv;
    std::atomic<int> pass_waiters{0};
    mutable std::mutex received_lock;
    std::string received;
    int notify = -1;
    bool notified = false; // under received_lock
    // Received text a waiting thread has not taken yet, not signalled.
    std::atomic<bool> untold{false};
    std::atomic<uint64_t> given_up{0};
    std::atomic<uint64_t> connect_tries{0};
    std::atomic<std::chrono::steady_clock::rep> last_heard_ns{0};

    std::atomic<bool> ticker_stop{false};
    // Threads that wait on the link and run its passes meanwhile; the
    // ticker leaves the socket to them.
    std::atomic<int> drivers{0};
    struct TDriving {
        explicit TDriving(std::atomic<int>& count) : count(count) { ++count; }
        ~TDriving() { --count; }
        std::atomic<int>& count;
    };
    std::mutex ticker_lock;
    std::condition_variable ticker_cv;
    std::thread ticker;
};
