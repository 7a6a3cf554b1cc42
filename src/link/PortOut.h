#pragma once
// The port object of the program: a TSerial whose transport follows from
// the port name (PortNames.h): a serial line, the network link, a printer
// device or file, or "none". Every member exists in every mode, so typing,
// draining and the windows that read the queues work on any port.
#include "link/PortNames.h"
#include "link/serial.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class TLanTransport;

class TPortOut : public TSerial {
public:
    TPortOut(const std::string& port_name, int baud, uint8_t parity, int data_bits,
             uint8_t stop_bits, int buffer_size, bool no_handshake);
    ~TPortOut() override;

    // Opens the port: the file at once in file mode, else through the 5 s
    // time-out as every port does.
    void create() override;

    void open_comm() override;
    bool read_comm() override;
    void set_timeout(TDaySpan span) override;
    void close_comm() override;
    void set_fifo() override;
    void set_comm_timeouts() override;
    void wait_tx_empty() override;
    void read_reply(int max, std::string& reply) override;
    void read_reply_retry(int max, std::string& reply) override;
    void send_text(const std::string& text) override;
    void send_and_read(const std::string& text, int max, std::string& reply) override;
    void send_and_read_retry(const std::string& text, int max, std::string& reply) override;
    void wait_sent() override;

    const TPortMode mode;
    const bool lan_mode;
    const bool file_mode;
    // A LAN send after more than this much silence goes on a new connection.
    const std::chrono::milliseconds lan_idle_limit{1000};
    // The socket's time-out once it is connected.
    const int socket_timeout = 1000;
    // The last send_text or non-empty reply; the creation time at first.
    std::chrono::steady_clock::time_point last_traffic() const;

private:
    void touch_traffic();
    // File mode: the text's bytes as they are, no CR.
    void write_file(const std::string& text);
    void wait_lan_idle();
    // More than lan_idle_limit without traffic either way.
    bool lan_quiet() const;
    TLanTransport* lan() const;

    std::atomic<int64_t> last_traffic_ns;
    bool file_tried = false;
};
