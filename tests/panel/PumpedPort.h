#pragma once
// A port whose reader thread's part is played on the user-interface
// thread: a read first takes what the scripted cutter has already said.
#include "link/LinkTransport.h"
#include "link/serial.h"
#include "panel/MainForm.h"

#include <functional>
#include <memory>

// The reader thread's part, played on the user-interface thread: a read
// first takes what the cutter has already said.
class TPumpedPort : public TSerial {
public:
    using TSerial::TSerial;
    void read_reply(int max, std::string& reply) override {
        Pump();
        TSerial::read_reply(max, reply);
    }
    void Pump() {
        write_comm();
        // Never more than the queue holds: a full put would block.
        while (input_queue.count() < 18000 && read_comm()) {
        }
        if (terminal_mode.load() && terminal_lent()) {
            int byte;
            while ((byte = input_queue.get()) >= 0)
                terminal_char(byte);
        }
    }
};

// The open command's port maker for pumped ports, each on a transport of its
// own; made() runs first, so that a test can count the ports or refuse one.
inline TMainFrm::TPortMaker PumpedPorts(std::function<std::unique_ptr<TLinkTransport>()> transport,
                                        std::function<void()> made = {}) {
    return [transport, made](const std::string& name, int baud, uint8_t parity, int dataBits,
                             uint8_t stopBits, int bufferSize,
                             bool noHandshake) -> std::shared_ptr<TSerial> {
        if (made) made();
        return MakePort<TPumpedPort>(name, baud, parity, dataBits, stopBits, bufferSize,
                                     noHandshake, transport());
    };
}
