/*
 * Parses the "net" control lines into fault settings and decides, event by event, whether a fault
 * strikes. Each periodic fault keeps its own running count, advanced by one call per event, so the
 * N-th, 2N-th and later events are struck. The mute fault instead remembers the sequence number of
 * the N-th frame it sees and strikes that number from then on.
 */
#include "sim/SimNetFaults.h"

#include "sim/SimSettings.h"

#include <sstream>
#include <vector>

namespace {

// A count must be a whole number of zero or more.
bool Count(const std::string& text, long long& value) {
    return ParseSimInteger(text, value) && value >= 0;
}

} // namespace

bool TSimNetFaults::IsNetControl(const std::string& line) {
    // Only the word "net" itself, or "net " followed by more, is taken; "network" is not a control
    // line.
    return line == "net" || line.rfind("net ", 0) == 0;
}

bool TSimNetFaults::Strikes(long long every, long long& count) {
    if (every <= 0) return false;
    // An off fault does not count events. With every 3, the third, sixth and ninth calls strike,
    // and a changed N keeps the running count.
    return ++count % every == 0;
}

bool TSimNetFaults::MuteFrame(unsigned long sequence) {
    if (muteFrom <= 0) return false;
    // Once a frame is chosen, the counter stops and only resends of that same sequence number are
    // muted.
    if (mutedSequence >= 0) return (unsigned long)mutedSequence == sequence;
    // With N 2 the first frame passes and the second is chosen.
    if (++muteCount < muteFrom) return false;
    mutedSequence = (long long)sequence;
    return true;
}

std::string TSimNetFaults::Apply(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.size() < 2) return "error: net what?";
    const std::string& fault = words[1];
    const std::string value = words.size() > 2 ? words[2] : "";
    long long n = 0;
    // Puts every setting and count back to its start, lateMs included.
    if (fault == "off") {
        *this = TSimNetFaults();
        return "ok";
    }
    if (fault == "bytewise") {
        if (value != "on" && value != "off") return "error: on or off";
        bytewise = value == "on";
        return "ok";
    }
    struct TEvery {
        const char* name;
        long long TSimNetFaults::*every;
    } const table[] = {
        {"crc", &TSimNetFaults::crcEvery},       {"dropack", &TSimNetFaults::dropAckEvery},
        {"late", &TSimNetFaults::lateEvery},     {"cut", &TSimNetFaults::cutEvery},
        {"refuse", &TSimNetFaults::refuseEvery}, {"mute", &TSimNetFaults::muteFrom}};
    for (const TEvery& entry : table) {
        if (fault != entry.name) continue;
        // A missing count means 0, which switches the fault off.
        if (!Count(value.empty() ? "0" : value, n)) return "error: bad count";
        if (fault == "late" && words.size() > 3) {
            long long ms = 0;
            if (!Count(words[3], ms)) return "error: bad time";
            lateMs = int(ms);
        }
        this->*entry.every = n;
        // A new mute count starts over and forgets the chosen frame.
        if (fault == "mute") {
            muteCount = 0;
            mutedSequence = -1;
        }
        return "ok";
    }
    return "error: unknown net fault " + fault;
}
