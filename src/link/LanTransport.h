#pragma once
// The network frame link under a "lan" port, as the port object sees it:
// the TTelnetSocket of TelnetSocket.h, or what a test's factory makes.
#include "link/CommThread.h"
#include "link/LinkTransport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class TSerial;

class TLanLink {
public:
    virtual ~TLanLink() = default;
    // Connects to the cutter; false (or an exception) when it cannot.
    virtual bool connect(const std::string& host, int port, int timeout_ms) = 0;
    // Lets a pending frame finish (bounded by timeout_ms), then closes.
    virtual void disconnect(int timeout_ms) = 0;
    // From now on no new frame and no resend; a sender waiting on its frame
    // returns. Safe from any thread; disconnect still follows.
    virtual void begin_close() {}
    virtual bool connected() const = 0;
    // Takes up to size bytes of the received text, oldest first.
    virtual int take_received(char* buffer, int size) = 0;
    // Returns once the last frame is handed to the link's state machine.
    virtual void send_data(const std::string& bytes) = 0;
    // Neither a frame is being sent nor the link is busy.
    virtual bool idle() const = 0;
    // Waits until idle() or up to timeout_ms, whichever comes first; true
    // when idle. A link without a notification of its own looks every 1 ms.
    virtual bool wait_idle(int timeout_ms);
    virtual void set_timeout(int timeout_ms) = 0;
    // Readable when received text arrives; -1 when the link has none.
    virtual int notify_fd() const { return -1; }
    // When the cutter was last heard on the link (the epoch: never).
    virtual std::chrono::steady_clock::time_point last_heard() const { return {}; }
    // The calling thread waits for received text, running the link itself
    // meanwhile: as TLinkTransport::await_input.
    virtual int await_received(int timeout_ms) {
        (void)timeout_ms;
        return -1;
    }
};

using TLanLinkFactory = std::function<std::unique_ptr<TLanLink>(TSerial& owner)>;
// A test installs its own link here; an empty factory restores the TTelnetSocket.
void SetLanLinkFactory(TLanLinkFactory factory);

constexpr int LanPort = 23;
constexpr int LanConnectTimeoutMs = 1000;
constexpr int LanDisconnectTimeoutMs = 60000;

class TLanTransport : public TLinkTransport {
public:
    ~TLanTransport() override;

    // A new link to the host named after "lan", tried twice; the reader
    // thread starts once it is connected.
    bool open(TSerial& port) override;
    void close() override;
    bool is_open() const override { return open_; }
    int read(char* buffer, int size) override;
    int write(const char* data, int size) override;
    bool tx_empty() override { return true; }
    void set_timeouts(int) override {}
    void wake_reader() override;
    int await_input(int timeout_ms) override {
        return link ? link->await_received(timeout_ms) : -1;
    }
    std::string write_error_text() const override { return "Error writing to lan port " + host; }

    // The socket's time-out (the idle interval while the link is up).
    void set_link_timeout(int timeout_ms);
    bool link_idle() const { return !link || link->idle(); }
    bool wait_link_idle(int timeout_ms) { return !link || link->wait_idle(timeout_ms); }
    std::chrono::steady_clock::time_point last_heard() const {
        return link ? link->last_heard() : std::chrono::steady_clock::time_point{};
    }
    TLanLink* current_link() const { return link.get(); }

private:
    // Shared with a write under way: a close and a new open inside its
    // event pump (a nested send after a second of silence) replace the
    // link, not the one that write still runs in.
    std::shared_ptr<TLanLink> link;
    // Set before the reader starts, read by it.
    std::string host;
    std::unique_ptr<TCommThread> thread;
    // The reader to wake for room; set once it is fully made.
    std::atomic<TCommThread*> kick_target{nullptr};
    std::atomic<bool> open_{false};
};
