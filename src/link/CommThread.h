#pragma once
// The reader thread of an open port: one std::thread that wakes on input,
// on room for output, on a kick from a write and on close (an eventfd),
// and never later than the 50 ms cycle. It moves bytes between the device
// and the port's queues, sees the transmitter run empty and, in terminal
// mode, feeds received bytes to the terminal emulator.
#include <atomic>
#include <chrono>
#include <thread>

class TSerial;
class TLinkTransport;

class TCommThread {
public:
    // Starts at once. fd is the device to wait on, -1 for a transport that
    // has none (it then runs on the cycle and on kicks).
    TCommThread(TSerial& port, TLinkTransport& transport, int fd);
    // Ends and joins the thread.
    ~TCommThread();
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

    // Asks the thread to end and waits for it; safe to call twice.
    void terminate();
    // Wakes the thread now (bytes were handed to the device).
    void kick();
    // The thread has ended (asked to, or because the alive flag read False).
    bool finished() const { return done.load(); }
    // The device hung up or went away; the thread stopped waiting on it.
    bool hung_up() const { return hung.load(); }

    // The longest wait of one cycle, for every reader of the process
    // (50 ms). A test lengthens it so that only a wake can end a wait.
    static void set_cycle_length(std::chrono::milliseconds length);
    static std::chrono::milliseconds cycle_length();
    // How many cycle waits of every reader of the process ran their full
    // length, nothing having woken them.
    static unsigned long waits_run_out();

    TSerial& port;

private:
    void execute();
    void cycle();
    int wait_events(bool want_output);
    bool read_all();
    void see_tx_empty();
    void feed_terminal();

    TLinkTransport& transport;
    int device;
    int event_fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<bool> hung{false};
    bool output_stalled = false;
    std::thread thread;
};
