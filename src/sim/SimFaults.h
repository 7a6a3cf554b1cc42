#pragma once
// Faults the simulated cutter injects on request, and the control lines
// that switch them (from the command line and from the control channel).
#include "sim/SimCutter.h"

#include <map>
#include <span>
#include <string>

class TSimFaults;

// A control line cut into its verb, its first argument and the rest.
struct TSimWords {
    std::string verb;
    std::string first;
    std::string rest; // everything after the first argument
};

// One control verb: a row in a table listed in controlTables (SimFaults.cpp).
// The answer is "ok", a value, or "error: " and the reason.
struct TSimControl {
    const char* verb;
    std::string (*apply)(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
};

class TSimFaults {
public:
    // Applies one control line; the answer is "ok", a value, or "error: "
    // and the reason. Lines may change the cutter's settings ("set") and
    // queue raw bytes for the line ("send").
    std::string Apply(const std::string& line, TSimCutter& cutter);

    // Whether a request of this name goes unanswered; counts one try.
    bool Silenced(const std::string& requestName);
    // The bytes that go on the line for one reply: garbage first, the reply
    // padded when over-long, CR and the stray LF a real cutter sends. Flow
    // control bytes never appear in it.
    std::string Frame(const std::string& reply);
    // The reply set for this message (its leading ESC aside), if any.
    const std::string* ReplyFor(const std::string& message) const;
    // Counts one received message; true when it is the one to hang up after.
    bool HangUpAfterMessage();

    int slowMs = 0;          // >0: one reply byte every slowMs
    size_t overlong = 0;     // >0: replies padded to this length
    size_t garbage = 0;      // >0: noise bytes before every reply
    long long hangupIn = -1; // messages until the line is dropped; 0 drop now
    bool quit = false;
    std::string raw; // bytes queued by "send", sent as they are
    // Request name ("*" for all) to tries left unanswered, -1 for ever.
    std::map<std::string, long long> silence;
    // Request text (without ESC) to the reply line sent in place of its own.
    std::map<std::string, std::string> replies;

private:
    unsigned noise = 12345;
};

// "\r", "\n", "\e", "\\" and "\xHH" in a control text.
bool UnescapeSimText(const std::string& text, std::string& bytes);
// A message as one log line: printable bytes as they are, "\\" for a
// backslash, "\xHH" for the rest.
std::string EscapeSimText(const std::string& bytes);
