#pragma once
// One conversation with the cutter at a time. The link's waits process
// events, so a click, a timer or another window could start talking to the
// cutter inside another command's wait; the two exchanges would then share
// one input queue. Whatever talks to the cutter opens a conversation on the
// port for its whole run. It is refused when it is asked for from an event
// handled inside another conversation's wait (a deeper event nesting, see
// shared/EventNesting.h), so no window needs a flag of its own. Every
// primitive of TSerial opens one too, so a caller that opened none is
// guarded all the same. The state lives on the port and is the
// user-interface thread's; on other threads a conversation always passes.
#include <cstdint>
#include <memory>
#include <string>

class TSerial;

// True on the user-interface thread, or when there is no main link.
bool OnUiThread();

enum class TTalk : uint8_t {
    Command,   // a menu command or a button: a refusal names what is busy
    SendOnly,  // a command that only sends (Send File): a capture's stream lets it go
    Poll,      // a timer's round: a refusal skips it silently
    Interject, // Pause, Continue, Cancel Job: may send inside another's wait
    Read,      // the link's own reading primitives
    Send,      // the link's own send_text
};

// While cut data goes out in pieces, a stop asked for waits for its end:
// bytes of its own between two pieces would land inside an instruction of
// the cut. Stops queued before go out when it is made; when it goes, the
// ones held go out as the next bytes.
class THeldStops {
public:
    explicit THeldStops(TSerial& port);
    ~THeldStops();
    THeldStops(const THeldStops&) = delete;
    THeldStops& operator=(const THeldStops&) = delete;

private:
    TSerial& port;
};

class TConversation {
public:
    TConversation(const std::shared_ptr<TSerial>& port, std::string name,
                  TTalk kind = TTalk::Command);
    TConversation(TSerial* port, std::string name, TTalk kind = TTalk::Command);
    ~TConversation();
    TConversation(const TConversation&) = delete;
    TConversation& operator=(const TConversation&) = delete;

    // False: another conversation runs. The caller does nothing, takes it as
    // a failure and changes no flag; a command's refusal has been shown.
    explicit operator bool() const { return role != TRole::Refused; }
    bool refused() const { return role == TRole::Refused; }

private:
    enum class TRole : uint8_t { Free, Opened, Joined, Interjected, Refused };
    void Open(std::string name);
    void Refuse(const std::string& name);

    std::shared_ptr<TSerial> held;
    TSerial* port;
    TTalk kind;
    TRole role = TRole::Free;
    int outerInterjection = -1;
};
