#pragma once
// A window's conversation with the cutter on the main window's port, for a
// command's whole run. It is asked for before the port is opened or
// prepared: a refused one (another conversation runs) leaves the port's
// error state and time-out alone. When the open command makes a port, the
// conversation goes on on that one.
#include "link/Conversation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TSerial;

class TCutterTalk {
public:
    // What the port needs before the conversation's first request.
    enum class TReady : uint8_t {
        AsItIs,  // the port as found; none is opened
        Opened,  // EnsurePortOpen
        Prepared // PreparePort: error state cleared, 2 s time-out
    };
    TCutterTalk(std::string name, TReady ready, TTalk kind = TTalk::Command);
    TCutterTalk(const TCutterTalk&) = delete;
    TCutterTalk& operator=(const TCutterTalk&) = delete;

    // Granted, with a port to talk on.
    explicit operator bool() const { return port != nullptr; }
    // Another conversation runs: nothing was done (a command's refusal shown).
    bool refused() const { return wasRefused; }
    const std::shared_ptr<TSerial>& Port() const { return port; }
    // Readies the port later in the run (a command that asks for its file
    // first opens no port before); null when there is none or refused.
    const std::shared_ptr<TSerial>& Ready(TReady ready);

private:
    std::string name;
    TTalk kind;
    std::optional<TConversation> found;
    std::optional<TConversation> made;
    std::shared_ptr<TSerial> port;
    bool wasRefused = false;
};
