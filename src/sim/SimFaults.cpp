/*
 * Runs the simulator's control verbs and holds the faults that act on messages. Apply splits a
 * control line into a verb, a first word and the rest. It then runs the first handler whose verb
 * matches, searching the fault, nvrom, service, engineering and scan tables in that order. Fault
 * handlers mostly set TSimFaults fields that the dispatcher reads for each message (Silenced,
 * ReplyFor, HangUpAfterMessage) or for each outgoing reply line (Frame). Chatter and flood instead
 * start named output streams on the cutter. The backslash escape form used by control arguments
 * and the message log is also here.
 */
#include "sim/SimFaults.h"

#include "sim/SimNvrom.h"

#include "platform/Clock.h"

#include <cstring>
#include <optional>
#include <sstream>

namespace {

constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

using TWords = TSimWords;

// Verb and first are single blank-delimited words, and rest is the remainder with leading blanks
// skipped. For example, "silence * 3" gives "silence", "*" and "3". Missing words are empty.
TWords SplitControl(const std::string& line) {
    TWords words;
    std::istringstream in(line);
    in >> words.verb >> words.first;
    std::getline(in >> std::ws, words.rest);
    return words;
}

// An argument that is a count; "off" and a missing one give fallback.
bool CountArgument(const std::string& text, long long fallback, long long& value) {
    // For the slow fault: alone it gives 1000, "off" gives 0 and "250" gives 250. A negative or
    // non-numeric value fails.
    if (text.empty() || text == "off") {
        value = text == "off" ? 0 : fallback;
        return true;
    }
    return ParseSimInteger(text, value) && value >= 0;
}

const char* const Ok = "ok";
const char* const BadCount = "error: bad count";

std::string Silence(TSimFaults& faults, TSimCutter&, const TWords& w) {
    if (w.first.empty()) return "error: no name";
    if (w.first == "off") {
        faults.silence.clear();
        return Ok;
    }
    long long tries = -1;
    // No count (-1) silences until cleared, a positive count silences that many requests, and 0
    // removes the entry.
    if (!w.rest.empty() && !(ParseSimInteger(w.rest, tries) && tries >= 0)) return BadCount;
    if (tries == 0)
        faults.silence.erase(w.first);
    else
        faults.silence[w.first] = tries;
    return Ok;
}

std::string Reply(TSimFaults& faults, TSimCutter&, const TWords& w) {
    if (w.first.empty()) return "error: no request";
    if (w.first == "off") {
        faults.replies.clear();
        return Ok;
    }
    std::string bytes;
    if (!UnescapeSimText(w.rest, bytes)) return "error: bad escape";
    // The key is matched against a whole message minus any leading ESC (see ReplyFor). A later
    // reply for the same key replaces the earlier one.
    faults.replies[w.first] = bytes;
    return Ok;
}

std::string Slow(TSimFaults& faults, TSimCutter&, const TWords& w) {
    long long ms = 0;
    if (!CountArgument(w.first, 1000, ms)) return BadCount;
    faults.slowMs = int(ms);
    return Ok;
}

std::string Overlong(TSimFaults& faults, TSimCutter&, const TWords& w) {
    long long length = 0;
    if (!CountArgument(w.first, 200, length)) return BadCount;
    faults.overlong = size_t(length);
    return Ok;
}

std::string Garbage(TSimFaults& faults, TSimCutter&, const TWords& w) {
    long long count = 0;
    if (!CountArgument(w.first, 8, count)) return BadCount;
    faults.garbage = size_t(count);
    return Ok;
}

// What a cutter that never stops talking sends, a piece at a time: noise
// bytes (CR and LF among them), text lines, or noise that never holds an
// LF. Flow-control bytes never appear in it.
struct TChatterKind {
    const char* name;
    bool lines;
    bool lineFeeds;
};
const TChatterKind ChatterKinds[] = {
    {"bytes", false, true},
    {"lines", true, true},
    {"nolf", false, false},
};
const char* const ChatterStream = "chatter";
constexpr size_t ChatterPiece = 512;

std::string Chatter(TSimFaults&, TSimCutter& cutter, const TWords& w) {
    if (w.first == "off") {
        cutter.output.StopStream(ChatterStream);
        return Ok;
    }
    const TChatterKind* kind = nullptr;
    // Kind names are distinct, so at most one matches.
    for (const TChatterKind& k : ChatterKinds)
        if (w.first == k.name) kind = &k;
    if (!kind) return "error: bad chatter";
    cutter.output.StartStream(
        ChatterStream, {},
        [kind, noise = 4321u](long long index) mutable -> std::optional<std::string> {
            if (kind->lines) return "chatter line " + std::to_string(index) + "\r\n";
            std::string piece;
            while (piece.size() < ChatterPiece) {
                // A linear congruential step; bits 16..23 give the byte. The seed lives in each
                // new lambda, so every start repeats the same sequence.
                noise = noise * 1103515245u + 12345u;
                const char c = char(noise >> 16);
                // Rejected bytes are simply drawn again, so each piece is exactly ChatterPiece
                // bytes.
                if (c != Xon && c != Xoff && (kind->lineFeeds || c != '\n')) piece += c;
            }
            return piece;
        });
    return Ok;
}

// A flood of BYTES in records of FloodLine bytes, at full speed or RATE
// records a second; it ends by itself. Its kind: text lines (CR LF
// included), LF-only lines, NULs, 0xFF bytes, or a mix of all of them and
// other control bytes (never XON or XOFF, which the line takes for itself).
// The last record of every kind is a text line at the start of a line of
// its own, so a reader sees where the flood ends.
const char* const FloodStream = "flood";
constexpr size_t FloodLine = 100;

std::string FloodText(long long index, const char* end) {
    std::string line = "flood line " + std::to_string(index) + " ";
    // Pads with 'f' (or cuts) so that the line plus its ending is FloodLine bytes; with CR LF, the
    // text part is 98 bytes.
    line.resize(FloodLine - std::strlen(end), 'f');
    return line + end;
}

std::string FloodMixed(long long index) {
    static const char pieces[] = {'a', '\0', '\xff', '\n', '\x07', '\x1b', '[', '\x80', 'z', '\b'};
    std::string record(FloodLine, ' ');
    for (size_t i = 0; i < FloodLine; ++i)
        record[i] = pieces[(size_t(index) * 7 + i * 3 + i / 5) % sizeof pieces];
    return record;
}

struct TFloodKind {
    const char* name;
    std::string (*record)(long long index);
};

const TFloodKind FloodKinds[] = {
    {"text", [](long long i) { return FloodText(i, "\r\n"); }},
    {"lf", [](long long i) { return FloodText(i, "\n"); }},
    {"nul", [](long long) { return std::string(FloodLine, '\0'); }},
    {"ff", [](long long) { return std::string(FloodLine, '\xff'); }},
    {"mixed", FloodMixed},
};

// "kind K" and "rate R", in any order: the error text, or empty.
std::string ParseFloodOptions(const std::string& rest, const TFloodKind*& kind, long long& rate) {
    std::istringstream words(rest);
    for (std::string word, value; words >> word;) {
        // Every option takes a value word. A trailing option without one fails its own check.
        const bool valued = bool(words >> value);
        if (word == "rate") {
            if (!valued || !ParseSimInteger(value, rate) || rate <= 0) return "error: bad rate";
        } else if (word == "kind") {
            // A later "kind" overrides an earlier one.
            kind = nullptr;
            for (const TFloodKind& k : FloodKinds)
                if (valued && value == k.name) kind = &k;
            if (!kind) return "error: bad kind";
        } else {
            return "error: bad flood option";
        }
    }
    return "";
}

std::string Flood(TSimFaults&, TSimCutter& cutter, const TWords& w) {
    if (w.first == "off") {
        cutter.output.StopStream(FloodStream);
        return Ok;
    }
    long long bytes = 0;
    long long rate = 0;
    const TFloodKind* kind = &FloodKinds[0];
    if (!ParseSimInteger(w.first, bytes) || bytes <= 0) return BadCount;
    if (std::string error = ParseFloodOptions(w.rest, kind, rate); !error.empty()) return error;
    const long long line = (long long)FloodLine;
    // The byte count rounds up to whole records: 250 bytes gives 3 records of 100.
    const long long lines = (bytes + line - 1) / line;
    const TSimDelay interval =
        rate > 0 ? TSimDelay(std::chrono::microseconds(1000000 / rate)) : TSimDelay{};
    cutter.output.StartStream(
        FloodStream, interval, [lines, kind](long long index) -> std::optional<std::string> {
            if (index >= lines) return std::nullopt;
            // Every record but the last comes from the kind. For "text", the last record is
            // already a text line at a line start, so it is used as it is.
            if (index + 1 < lines || kind == &FloodKinds[0]) return kind->record(index);
            // CR twice: an escape sequence cut off
            // by the flood swallows one byte.
            return "\r\r\n" + FloodText(index, "\r\n").substr(0, FloodLine - 5) + "\r\n";
        });
    return Ok;
}

std::string HangUp(TSimFaults& faults, TSimCutter&, const TWords& w) {
    long long after = 0;
    // No count, or "off", sets 0 and hangs up at once. N hangs up after the Nth message (see
    // HangUpAfterMessage).
    if (!CountArgument(w.first, 0, after)) return BadCount;
    faults.hangupIn = after;
    return Ok;
}

std::string Send(TSimFaults& faults, TSimCutter&, const TWords& w) {
    std::string bytes;
    // Blanks between the first word and the rest become one blank; blanks within the rest are
    // kept.
    std::string text = w.rest.empty() ? w.first : w.first + " " + w.rest;
    if (!UnescapeSimText(text, bytes)) return "error: bad escape";
    faults.raw += bytes;
    return Ok;
}

std::string Set(TSimFaults&, TSimCutter& cutter, const TWords& w) {
    return cutter.ForceSetting(w.first, w.rest) ? Ok : SimUnknownNameText;
}

std::string Get(TSimFaults&, TSimCutter& cutter, const TWords& w) {
    return FindSimSetting(w.first) ? cutter.ReadSetting(w.first) : SimUnknownNameText;
}

std::string Slewing(TSimFaults&, TSimCutter& cutter, const TWords&) {
    return cutter.jog.Slewing();
}

std::string Plot(TSimFaults&, TSimCutter& cutter, const TWords&) {
    return SimSegmentsText(cutter.head.TakeSegments());
}

std::string Speed(TSimFaults&, TSimCutter& cutter, const TWords& w) {
    long long speed = 0;
    // No argument or "off" restores SimDefaultSpeed; zero or a negative value is rejected.
    if (w.first.empty() || w.first == "off")
        cutter.head.speed = SimDefaultSpeed;
    else if (ParseSimInteger(w.first, speed) && speed > 0)
        cutter.head.speed = double(speed);
    else
        return "error: bad speed";
    return Ok;
}

std::string Moving(TSimFaults&, TSimCutter& cutter, const TWords&) {
    return cutter.head.Moving(GetClock().Steady()) ? "yes" : "no";
}

std::string Motion(TSimFaults&, TSimCutter& cutter, const TWords& w) {
    if (w.first != "stuck" && w.first != "off") return "error: bad fault";
    cutter.head.SetStuck(w.first == "stuck", GetClock().Steady());
    return Ok;
}

std::string Quit(TSimFaults& faults, TSimCutter&, const TWords&) {
    faults.quit = true;
    return Ok;
}

// Verbs match exactly, and a verb in an earlier table hides a same-named verb in later tables.
const TSimControl faultControls[] = {
    {"silence", Silence}, {"slow", Slow},       {"overlong", Overlong}, {"garbage", Garbage},
    {"hangup", HangUp},   {"send", Send},       {"set", Set},           {"get", Get},
    {"quit", Quit},       {"plot", Plot},       {"speed", Speed},       {"moving", Moving},
    {"motion", Motion},   {"slewing", Slewing}, {"chatter", Chatter},   {"reply", Reply},
    {"flood", Flood},
};

// The service tool's streams and answers (SimService.h).
const TSimControl serviceControls[] = {
    {"stream", SimStreamControl}, {"dump", SimDumpControl},   {"line", SimLineControl},
    {"spare", SimSpareControl},   {"motor", SimMotorControl},
};

// The registration-mark scan (SimScan.h).
const TSimControl scanControls[] = {
    {"rectangle", SimRectangleControl},
    {"spot", SimSpotControl},
    {"fooutput", SimFoOutputControl},
};

// Diagnostic 19's gains and motion tests (SimEngineering.h).
const TSimControl engineeringControls[] = {
    {"gains", SimGainsControl},
    {"capture", SimCaptureControl},
};

// Every group of control verbs; a group of its own adds its table here.
const std::span<const TSimControl> controlTables[] = {
    faultControls, SimNvromControls, serviceControls, engineeringControls, scanControls};

} // namespace

std::string TSimFaults::Apply(const std::string& line, TSimCutter& cutter) {
    TWords words = SplitControl(line);
    for (std::span<const TSimControl> table : controlTables)
        for (const TSimControl& entry : table)
            if (words.verb == entry.verb) return entry.apply(*this, cutter, words);
    // An unknown verb, including the empty verb of a blank line, gets an error that names it.
    return "error: unknown control " + words.verb;
}

bool TSimFaults::Silenced(const std::string& requestName) {
    auto found = silence.find(requestName);
    // A "*" entry silences any request that has no entry of its own.
    if (found == silence.end()) found = silence.find("*");
    if (found == silence.end()) return false;
    // A counted entry is removed when its count runs out, so a count of 2 silences two requests.
    // An uncounted entry (-1) stays.
    if (found->second > 0 && --found->second == 0) silence.erase(found);
    return true;
}

std::string TSimFaults::Frame(const std::string& reply) {
    std::string framed;
    // The garbage prefix is printable ASCII 33..126 drawn from the faults' own state, so
    // successive lines get different prefixes.
    for (size_t i = 0; i < garbage; ++i) {
        noise = noise * 1103515245u + 12345u;
        char c = char(33 + (noise >> 16) % 94);
        framed += c;
    }
    std::string body = reply;
    // Pads with repeating digits up to overlong bytes; "OK" with overlong 5 becomes "OK012".
    for (size_t i = 0; body.size() < overlong; ++i)
        body += char('0' + i % 10);
    for (char c : body)
        if (c != Xon && c != Xoff && c != '\r' && c != '\n') framed += c;
    return framed + "\r\n";
}

const std::string* TSimFaults::ReplyFor(const std::string& message) const {
    // substr takes the bool as a start of 1 when the message begins with ESC, or 0 otherwise.
    const auto found = replies.find(message.substr(!message.empty() && message[0] == '\x1b'));
    return found == replies.end() ? nullptr : &found->second;
}

bool TSimFaults::HangUpAfterMessage() {
    // Zero or negative means no pending count. Otherwise the result is true only on the message
    // that brings the count to zero.
    if (hangupIn <= 0) return false;
    return --hangupIn == 0;
}

bool UnescapeSimText(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // A trailing lone backslash fails the whole text.
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case 'r':
            bytes += '\r';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'e':
            bytes += SimEscape;
            break;
        case '\\':
            bytes += '\\';
            break;
        case 'x': {
            // Exactly two hex digits must follow; "\x7f" gives byte 127.
            std::string hex = text.substr(i + 1, 2);
            if (hex.size() != 2 ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return false;
            bytes += char(std::stoi(hex, nullptr, 16));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string EscapeSimText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        // Printable bytes pass through, a backslash is doubled, and every other byte becomes \x
        // with two lowercase hex digits (CR gives "\x0d"). UnescapeSimText restores the bytes
        // exactly.
        if (c == '\\')
            text += "\\\\";
        else if (c >= 32 && c < 127)
            text += char(c);
        else {
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text;
}
