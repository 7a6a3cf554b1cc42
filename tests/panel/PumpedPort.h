#pragma once
// A port whose reader thread's part is played on the user-interface
// thread: a read first takes what the scripted cutter has already said.
#include "link/serial.h"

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
