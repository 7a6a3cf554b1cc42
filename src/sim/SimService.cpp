/*
 * Simulates the cutter's service side: an escaped binary stream of motor positions started and
 * stopped by EC, memory dumps, reflectance and spare-input readings, and the control lines that
 * shape them. The stream plan is copied into a record source when the stream starts.
 * SimStreamExpected feeds the same bytes to a reference decoder to count the points, lost steps,
 * missing line ends and bad records a correct reader must see. The xonxoff setting decides whether
 * dump words and counters include or avoid the flow-control bytes.
 */
#include "sim/SimService.h"

#include "platform/Clock.h"
#include "sim/SimCutter.h"
#include "sim/SimFaults.h"
#include "sim/SimPlotter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Coordinates beyond plus or minus this limit make a record bad.
constexpr int32_t PositionLimit = 30480000;
constexpr char StreamName[] = "positions";
// The EC arguments that start and stop the position stream.
constexpr double StreamOn = 32770;
constexpr double StreamOff = 32771;

bool Escaped(unsigned char b) {
    // NUL, LF, CR, XON, XOFF and backslash.
    return b == 0x00 || b == 0x0A || b == 0x0D || b == 0x11 || b == 0x13 || b == 0x5C;
}

void PutValue(std::string& out, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Least significant byte first.
        const auto b = static_cast<unsigned char>(uint32_t(value) >> (8 * i));
        // An escaped byte goes as a backslash and then the byte plus 0x20. CR 0x0D is sent as
        // backslash then 0x2D, so no bare CR or LF falls inside a record.
        if (Escaped(b)) {
            out += '\\';
            out += char(b + 0x20);
        } else {
            out += char(b);
        }
    }
}

// The stream as a correct decoder sees it, written apart from the panel's:
// out of step until a CR, a record's CR and its LF, the limit.
struct TReference {
    long long points = 0, outOfSync = 0, noLineFeed = 0, noReturn = 0, bad = 0;
    // States 0 to 7 take the eight value bytes, 8 wants the CR, 9 the LF, and 10 is out of step.
    // Starting at 10 means the first record only brings the decoder into step and never counts as
    // a point.
    int state = 10;
    bool escape = false;
    unsigned char bytes[8] = {};
    std::string* file = nullptr;

    int32_t Value(int at) const {
        return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                       uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24);
    }
    void Take(unsigned char b) {
        if (state < 8) {
            if (!escape && b == '\\') {
                escape = true;
                return;
            }
            // An escaped byte is restored by taking 32 off.
            bytes[state++] = escape ? static_cast<unsigned char>(b - 32) : b;
            escape = false;
        } else if (state == 8) {
            const int32_t x = Value(0), y = Value(4);
            const bool inside = x >= -PositionLimit && x <= PositionLimit && y >= -PositionLimit &&
                                y <= PositionLimit;
            // A missing CR loses the record and the byte that stood in the CR's place; the decoder
            // stays out of step until the next CR.
            if (b != '\r') {
                ++noReturn;
                state = 10;
            } else if (!inside) {
                ++bad;
                state = 10;
            } else {
                ++points;
                if (file) *file += std::to_string(x) + "\t" + std::to_string(y) + "\r\n";
                state = 9;
            }
        } else if (state == 9) {
            if (b == '\n') {
                state = 0;
            } else {
                // A missing LF uses up the next record's first byte, and the rest of that record
                // counts as out of step.
                ++noLineFeed;
                state = 10;
            }
        } else {
            ++outOfSync;
            // Every byte here counts, the CR included; the LF after that CR puts the decoder back
            // in step.
            if (b == '\r') state = 9;
        }
    }
};

std::optional<long long> Number(const std::string& text) {
    long long value = 0;
    if (!ParseSimInteger(text, value)) return std::nullopt;
    return value;
}

// "NAME VALUE" pairs after the verb's first word.
bool Pairs(const std::string& text, std::map<std::string, long long>& out) {
    std::istringstream in(text);
    std::string name, value;
    while (in >> name) {
        // A name without a value fails, and a name given twice keeps its last value.
        if (!(in >> value)) return false;
        const std::optional<long long> n = Number(value);
        if (!n || *n < 0) return false;
        out[name] = *n;
    }
    return true;
}

void StartStream(TSimCutter& cutter) {
    // Copied, so changes to the plan take effect only when the stream is started again.
    const TSimStreamPlan plan = cutter.service.stream;
    const bool noise = plan.garbage > 0;
    // Rate 100 gives 10000 microseconds. Rate 0, or any rate above a million, gives zero, which is
    // the line's full speed.
    const auto interval =
        plan.rate > 0 ? TSimDelay(std::chrono::microseconds(1000000 / plan.rate)) : TSimDelay{};
    cutter.output.StartStream(StreamName, interval,
                              [plan, noise](long long index) -> std::optional<std::string> {
                                  if (noise && index == 0) return SimStreamGarbage(plan.garbage);
                                  // With garbage, index 0 is the garbage and index k is record k;
                                  // without it, index 0 is record 1. Either way records 1 to
                                  // records are sent, as SimStreamExpected assumes.
                                  const long long k = noise ? index : index + 1;
                                  if (k > plan.records) return std::nullopt;
                                  return SimStreamRecord(plan, k);
                              });
}

// Where the head is now, for the reflectance.
void HeadNow(TSimCutter& cutter, long long& x, long long& y) {
    const TSimPoint at = cutter.HeadPosition();
    x = at.x;
    y = at.y;
}

} // namespace

int32_t SimStreamX(long long k) {
    // For k of 0 or more, X stays from 0 to limit minus 1 and Y from minus (limit minus 1) to 0,
    // so only the limit switch makes a record bad; k 1 gives 2592 and -4461.
    return int32_t((k * 2573 + 19) % PositionLimit);
}

int32_t SimStreamY(long long k) {
    return -int32_t((k * 4444 + 17) % PositionLimit);
}

std::string SimStreamRecord(const TSimStreamPlan& plan, long long k) {
    std::string out;
    // The limit record's X is one past the limit.
    PutValue(out, k == plan.limit ? PositionLimit + 1 : SimStreamX(k));
    PutValue(out, SimStreamY(k));
    // nocr and nolf each drop a line-end byte of that one record only.
    if (k != plan.nocr) out += '\r';
    if (k != plan.nolf) out += '\n';
    return out;
}

std::string SimStreamGarbage(long long count) {
    std::string out;
    // Only lower-case letters, none escaped and no CR, so every garbage byte counts as out of
    // step.
    for (long long i = 0; i < count; ++i)
        out += char('a' + i % 26);
    return out;
}

std::string SimStreamExpected(const TSimStreamPlan& plan, std::string* file) {
    TReference decoder;
    // The file opens with a header line, and each point then adds "x TAB y CR LF".
    if (file) *file = "xs\tys\r\n";
    decoder.file = file;
    // The same bytes, in the same order, that StartStream's source sends.
    std::string bytes = SimStreamGarbage(plan.garbage);
    for (long long k = 1; k <= plan.records; ++k)
        bytes += SimStreamRecord(plan, k);
    for (char c : bytes)
        decoder.Take(static_cast<unsigned char>(c));
    return "points " + std::to_string(decoder.points) + " outofsync " +
           std::to_string(decoder.outOfSync) + " lf " + std::to_string(decoder.noLineFeed) +
           " cr " + std::to_string(decoder.noReturn) + " bad " + std::to_string(decoder.bad);
}

uint32_t SimDumpWord(uint32_t address, bool xonxoff) {
    uint32_t v = address * 2654435761u;
    // With xonxoff, the second byte sent of every word is 0x13 and the third is 0x11; the first
    // and last come from the hash.
    if (xonxoff) return (v & 0xFF0000FFu) | 0x00111300u;
    for (int i = 0; i < 4; ++i) {
        const uint32_t b = (v >> (8 * i)) & 0xFF;
        // Without it, any byte equal to 0x11 or 0x13 becomes 0x12.
        if (b == 0x11 || b == 0x13) v = (v & ~(0xFFu << (8 * i))) | (0x12u << (8 * i));
    }
    return v;
}

std::string SimDumpRecords(uint32_t start, long long words, long long stopAfter, bool xonxoff) {
    // Only whole records of four words are sent: 10 words make 2 records. A stopAfter of 0 or more
    // caps the count.
    long long records = words / 4;
    if (stopAfter >= 0 && records > stopAfter) records = stopAfter;
    std::string out;
    // Each record is 16 word bytes, a counter byte and an LF, 18 bytes in all.
    out.reserve(size_t(records) * 18);
    uint32_t address = start;
    for (long long r = 0; r < records; ++r) {
        for (int w = 0; w < 4; ++w, address += 4) {
            const uint32_t v = SimDumpWord(address, xonxoff);
            for (int i = 0; i < 4; ++i)
                out += char(v >> (8 * i));
        }
        // The counter is the record index modulo 256.
        unsigned char counter = static_cast<unsigned char>(r);
        if (!xonxoff && (counter == 0x11 || counter == 0x13)) counter = 0x12;
        out += char(counter);
        out += '\n';
    }
    return out;
}

long long SimReflectance(const TSimService& service, long long x, long long y,
                         long long intensity) {
    // Intensity 512 gives 200; 256 gives 100.
    const long long full = intensity * 200 / 512;
    if (!service.lineSet) return full;
    const long long half = service.lineWidth / 2;
    // Either band counts: a vertical one around lineX or a horizontal one around lineY. Width 50
    // gives half 25, so with lineX 1000 the band is x from 975 to 1025.
    const bool over = (x >= service.lineX - half && x <= service.lineX + half) ||
                      (y >= service.lineY - half && y <= service.lineY + half);
    // Over the line, the reading drops to a tenth.
    return over ? full / 10 : full;
}

long long SimSpareInput(long long word) {
    static const long long byMux[] = {0x10, 0x98, 0x8C, 0x1C};
    // Bit 15 clear gives 0x14. When it is set, bits 12 and 13 choose the value: 0x9000 picks 0x98.
    if ((word & 0x8000) == 0) return 0x14;
    return byMux[(word >> 12) & 3];
}

TSimPieces SimEcMnemonic(TSimCutter& cutter, const TSimPlotterCommand& command) {
    // EC is ignored unless it has exactly one number.
    if (command.numbers.size() != 1) return {};
    // Motor requests come first; only numbers they do not take reach the stream switches.
    if (TSimPieces plot; SimMotorRequest(cutter, command.numbers[0], plot)) return plot;
    if (command.numbers[0] == StreamOn) {
        cutter.service.streaming = true;
        // With an empty plan only the flag is set, and a later "stream records" line starts the
        // stream.
        if (cutter.service.stream.records > 0 || cutter.service.stream.garbage > 0)
            StartStream(cutter);
        return {};
    }
    if (command.numbers[0] == StreamOff) {
        cutter.service.streaming = false;
        cutter.output.StopStream(StreamName);
        // Stopping answers an empty line; starting answers nothing.
        return SimLine("");
    }
    return {};
}

TSimPieces SimDumpMem(TSimCutter& cutter, const TSimCall& call) {
    // The second number is the word count; the address is taken as 32 bits.
    const long long words = call.numbers[1];
    if (words < 0) return SimLine(SimBadArgumentText);
    return SimRaw(SimDumpRecords(uint32_t(call.numbers[0]), words, cutter.service.dumpStopAfter,
                                 cutter.service.dumpXonXoff));
}

TSimPieces SimInterline(TSimCutter& cutter, const TSimCall& call) {
    long long x = 0, y = 0;
    HeadNow(cutter, x, y);
    // The reading is taken at the head's present position, not its target.
    return SimLine(SimIntegerText(SimReflectance(cutter.service, x, y, call.numbers[0])));
}

TSimPieces SimSpareOut(TSimCutter& cutter, const TSimCall& call) {
    const std::optional<long long>& forced = cutter.service.spareAnswer;
    // A forced answer replaces the computed one, whatever the argument.
    return SimLine(SimIntegerText(forced ? *forced : SimSpareInput(call.numbers[0])));
}

std::string SimStreamControl(TSimFaults&, TSimCutter& cutter, const TSimWords& words) {
    TSimService& service = cutter.service;
    if (words.first == "expect") {
        std::string file;
        const std::string counts = SimStreamExpected(service.stream, &file);
        // The file is written in binary so its CR LF pairs stay as they are.
        if (!words.rest.empty()) {
            std::ofstream out(words.rest, std::ios::binary | std::ios::trunc);
            out << file;
            if (!out) return "error: cannot write " + words.rest;
        }
        // The count is the file's line ends less the header line, so it equals the points count.
        return "lines " + std::to_string(std::count(file.begin(), file.end(), '\n') - 1) + " " +
               counts;
    }
    if (words.first != "records") return "error: stream records N | stream expect [FILE]";
    std::map<std::string, long long> pairs;
    std::istringstream head(words.rest);
    std::string count, rest;
    head >> count;
    std::getline(head, rest);
    const std::optional<long long> records = Number(count);
    // Expects "records N" followed by optional NAME VALUE pairs. Any error leaves the old plan,
    // because the plan is stored only at the end.
    if (!records || *records < 0 || !Pairs(rest, pairs)) return "error: bad stream";
    // A fresh plan, so switches not named take its defaults rather than keeping earlier values.
    TSimStreamPlan plan;
    plan.records = *records;
    for (const auto& [name, value] : pairs) {
        long long* field = name == "rate"      ? &plan.rate
                           : name == "garbage" ? &plan.garbage
                           : name == "nolf"    ? &plan.nolf
                           : name == "nocr"    ? &plan.nocr
                           : name == "limit"   ? &plan.limit
                                               : nullptr;
        if (!field) return "error: unknown stream switch " + name;
        *field = value;
    }
    service.stream = plan;
    // A running stream restarts from record 1 with the new plan; a stopped one waits for the next
    // EC start.
    if (service.streaming) StartStream(cutter);
    return "ok";
}

std::string SimDumpControl(TSimFaults&, TSimCutter& cutter, const TSimWords& words) {
    TSimService& service = cutter.service;
    if (words.first == "stop-after") {
        if (words.rest == "off") {
            // -1 means no cap.
            service.dumpStopAfter = -1;
            return "ok";
        }
        const std::optional<long long> k = Number(words.rest);
        if (!k || *k < 0) return "error: dump stop-after K";
        service.dumpStopAfter = *k;
        return "ok";
    }
    if (words.first == "xonxoff" && (words.rest == "on" || words.rest == "off")) {
        service.dumpXonXoff = words.rest == "on";
        return "ok";
    }
    return "error: dump stop-after K | dump xonxoff on|off";
}

std::string SimLineControl(TSimFaults&, TSimCutter& cutter, const TSimWords& words) {
    TSimService& service = cutter.service;
    if (words.first == "off") {
        service.lineSet = false;
        return "ok";
    }
    std::istringstream in(words.rest);
    std::string y, w, extra;
    in >> y >> w >> extra;
    const std::optional<long long> nx = Number(words.first), ny = Number(y), nw = Number(w);
    // Takes exactly three integers, the width zero or more.
    if (!nx || !ny || !nw || *nw < 0 || !extra.empty()) return "error: line X Y W | line off";
    service.lineSet = true;
    service.lineX = *nx;
    service.lineY = *ny;
    service.lineWidth = *nw;
    return "ok";
}

std::string SimSpareControl(TSimFaults&, TSimCutter& cutter, const TSimWords& words) {
    if (words.first != "answer") return "error: spare answer N | spare answer off";
    if (words.rest == "off") {
        cutter.service.spareAnswer.reset();
        return "ok";
    }
    const std::optional<long long> n = Number(words.rest);
    if (!n) return "error: spare answer N | spare answer off";
    // Any integer is taken, negatives included.
    cutter.service.spareAnswer = *n;
    return "ok";
}
