/*
 * Simulates the cutter's diagnostic 19. A start message shows a menu, and a lone ESC while the
 * menu is up enters engineering mode. While that mode is active, messages beginning "S " are
 * parsed as numbered commands until the leave command. The commands read, store or reset each axis
 * code's gains and periods, toggle high gain, or start a motion test. A motion test's record is
 * generated under the current TSimCapturePlan and queued as raw output after SimCaptureDelay. The
 * "gains" and "capture" control handlers let a test inspect the values and shape the next record.
 */
#include "sim/SimEngineering.h"

#include "sim/SimCutter.h"
#include "sim/SimFaults.h"

#include <algorithm>
#include <sstream>

namespace {

// Pushed onto the cutter's diagnostics list when the menu is started.
constexpr long long EngineeringDiagnostic = 19;
// The exact message that leaves engineering mode.
const std::string LeaveCommand = std::string("S") + '\x03' + " S 23 ";

// The motion tests by code, with the name their header carries.
struct TMotionTest {
    long long code;
    const char* name;
};
// Codes absent here and not handled in RunCommand are taken with no answer.
const TMotionTest motionTests[] = {
    {0, "xshoot"},     {1, "yshoot"},      {2, "integration"},   {3, "lastnvect"},
    {18, "circle"},    {21, "pen"},        {22, "diamond"},      {24, "closure"},
    {25, "posupleft"}, {26, "posupright"}, {27, "posdownright"}, {28, "posdownleft"},
    {29, "velupleft"}, {30, "velupright"}, {31, "veldownright"}, {32, "veldownleft"},
    {33, "dacmax"},    {34, "xyplot"},     {37, "xonly"},        {38, "yonly"},
};

const char* const menuLines[] = {
    "Diagnostic 19: engineering tuning",
    "ESC  engineering mode",
    "S 23  back to the menu",
};

// Fills one axis: gains in the first SimGainCount slots, periods after them.
void Defaults(std::array<long long, SimAxisValues>& values, int axis) {
    for (int i = 0; i < SimGainCount; ++i)
        values[size_t(i)] = SimDefaultGain(axis, i);
    for (int j = 0; j < SimPeriodCount; ++j)
        values[size_t(SimGainCount + j)] = SimDefaultPeriod(axis, j);
}

std::string Joined(const long long* values, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + SimIntegerText(values[i]);
    return text;
}

bool Axis(const std::string& text, int& axis) {
    long long value = 0;
    // Anything outside 0..SimAxisCodes-1 is rejected, so the index into values stays in range.
    if (!ParseSimInteger(text, value) || value < 0 || value >= SimAxisCodes) return false;
    axis = int(value);
    return true;
}

// Stores count values from the command's words after the axis; all or none.
void Store(TSimEngineering& eng, const std::vector<std::string>& words, size_t first,
           size_t count) {
    int axis = 0;
    // The word count must be exactly "S", the code, the axis and count values. Parsing into a
    // scratch vector means one bad number leaves the stored values untouched.
    if (words.size() != 3 + count || !Axis(words[2], axis)) return;
    std::vector<long long> numbers(count);
    for (size_t i = 0; i < count; ++i)
        if (!ParseSimInteger(words[3 + i], numbers[i])) return;
    std::copy(numbers.begin(), numbers.end(), eng.values[size_t(axis)].begin() + long(first));
}

TSimPieces ReadBack(const TSimEngineering& eng, const std::vector<std::string>& words) {
    int axis = 0;
    if (words.size() != 3 || !Axis(words[2], axis)) return {};
    const long long* values = eng.values[size_t(axis)].data();
    // With the default split of 30, the first line holds gains 0..29 and the second the other 39
    // values. A split of 69 or more gives one line.
    const size_t first = std::min<size_t>(eng.split, SimAxisValues);
    TSimPieces answer = SimLine(Joined(values, first));
    if (first < SimAxisValues) {
        TSimPieces rest = SimLine(Joined(values + first, SimAxisValues - first));
        answer.insert(answer.end(), rest.begin(), rest.end());
    }
    return answer;
}

TSimPieces MotionTest(const TSimEngineering& eng, const TMotionTest& test,
                      const std::vector<std::string>& words) {
    std::string header = std::string("begin ") + test.name;
    // Words 2 and 3 follow the test name, with "0" filling in any that are missing; "S 18 7" gives
    // "begin circle 7 0".
    for (size_t i = 2; i < 4; ++i)
        header += " " + (i < words.size() ? words[i] : std::string("0"));
    return SimRaw(SimCaptureText(eng.capture, header), SimCaptureDelay);
}

// An engineering command: "S", the code, the arguments, blank-separated.
TSimPieces RunCommand(TSimEngineering& eng, const std::string& message) {
    std::istringstream in(message);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    long long code = -1;
    // Too few words or a non-numeric code gets no answer, but the message still counts as taken.
    if (words.size() < 2 || !ParseSimInteger(words[1], code)) return {};
    switch (code) {
    case 9:
        return ReadBack(eng, words);
    case 6:
        Store(eng, words, 0, SimGainCount);
        return {};
    case 7:
        Store(eng, words, SimGainCount, SimPeriodCount);
        return {};
    case 19: {
        int axis = 0;
        // Defaults are restored only for a well-formed "S 19 A"; other forms are ignored.
        if (words.size() == 3 && Axis(words[2], axis)) Defaults(eng.values[size_t(axis)], axis);
        return {};
    }
    case 36:
        eng.highGain = !eng.highGain;
        return {};
    default:
        break; // 8 (to the eerom) is taken as it is
    }
    for (const TMotionTest& test : motionTests)
        if (test.code == code) return MotionTest(eng, test, words);
    return {};
}

bool Count(const std::string& text, long long low, long long& value) {
    return ParseSimInteger(text, value) && value >= low;
}

} // namespace

TSimEngineering::TSimEngineering() {
    for (int axis = 0; axis < SimAxisCodes; ++axis)
        Defaults(values[size_t(axis)], axis);
}

long long SimDefaultGain(int axis, int index) {
    // Axis 2, gain 3 gives 2000 + 21 + 1 = 2022.
    return axis * 1000LL + index * 7LL + 1;
}

long long SimDefaultPeriod(int axis, int index) {
    // Axis 7, period 0 gives 700 + 0 + 10 = 710.
    return axis * 100LL + index + 10;
}

std::string SimCapturePoint(long long series, long long index) {
    // The inner term runs over -100..100 and is scaled by the series number. Index 0 of series 0
    // gives 11 - 100 = -89, so the point is "1,-89".
    const long long y = (series + 1) * ((index * 37 + 11) % 201 - 100);
    return SimIntegerText(index + 1) + "," + SimIntegerText(y);
}

std::vector<long long> SimCaptureCounts(const TSimCapturePlan& plan) {
    const long long separators = std::min(plan.series - 1, plan.lines);
    const long long points = plan.lines - separators;
    std::vector<long long> counts(size_t(plan.series), points / plan.series);
    for (long long s = 0; s < points % plan.series; ++s)
        ++counts[size_t(s)];
    return counts;
}

std::string SimCaptureText(const TSimCapturePlan& plan, const std::string& header) {
    std::string text;
    for (long long k = 1; k <= plan.noise; ++k)
        text += "noise " + SimIntegerText(k) + "\r\n";
    if (plan.begin) text += header + "\r\n";
    const std::vector<long long> counts = SimCaptureCounts(plan);
    long long lines = 0;
    for (size_t s = 0; s < counts.size() && lines < plan.lines; ++s) {
        if (s > 0) {
            text += "0,0\r\n";
            ++lines;
        }
        for (long long i = 0; i < counts[s]; ++i, ++lines)
            text += SimCapturePoint(static_cast<long long>(s), i) + "\r\n";
    }
    if (plan.eof) text += "eof\r\n";
    return text;
}

bool TakeEngineeringMessage(TSimCutter& cutter, const std::string& message, TSimPieces& answer) {
    TSimEngineering& eng = cutter.engineering;
    // The start message records diagnostic 19, shows the menu and replaces any answer with the
    // menu lines.
    if (message == std::string(1, SimEscape) + ".cdiag_run;19:") {
        cutter.diagnostics.push_back(EngineeringDiagnostic);
        eng.menu = true;
        answer.clear();
        for (const char* line : menuLines) {
            TSimPieces piece = SimLine(line);
            answer.insert(answer.end(), piece.begin(), piece.end());
        }
        return true;
    }
    // A lone ESC enters the mode only while the menu is up; otherwise it falls through.
    if (eng.menu && message == std::string(1, SimEscape)) {
        eng.menu = false;
        eng.active = true;
        answer = SimLine("engineering mode");
        return true;
    }
    if (!eng.active) return false;
    if (message == LeaveCommand) {
        eng.active = false;
        answer = {};
        return true;
    }
    // In the mode, every message starting "S " is taken, whether it is answered or not; other
    // messages are left to other hooks.
    if (message.rfind("S ", 0) != 0) return false;
    answer = RunCommand(eng, message);
    return true;
}

std::string SimGainsControl(TSimFaults&, TSimCutter& cutter, const TSimWords& words) {
    TSimEngineering& eng = cutter.engineering;
    long long value = 0;
    if (words.first == "split") {
        if (!Count(words.rest, 1, value)) return "error: bad count";
        eng.split = size_t(value);
        return "ok";
    }
    int axis = 0;
    // Anything after the axis is rejected. The answer is all 69 values on one line, whatever split
    // is.
    if (!words.rest.empty() || !Axis(words.first, axis)) return "error: bad axis";
    return Joined(eng.values[size_t(axis)].data(), SimAxisValues);
}

std::string SimCaptureControl(TSimFaults&, TSimCutter& cutter, const TSimWords& words) {
    TSimCapturePlan& plan = cutter.engineering.capture;
    if (words.first == "off") {
        // Restores every default, including begin and eof.
        plan = {};
        return "ok";
    }
    if (words.first == "no-begin" || words.first == "no-eof") {
        (words.first == "no-begin" ? plan.begin : plan.eof) = false;
        return "ok";
    }
    if (words.first != "lines") return "error: bad capture";
    std::istringstream in(words.rest);
    // Changes build on a copy and are stored only when the whole line parses, so a bad option
    // leaves the plan as it was.
    TSimCapturePlan next = plan;
    std::string text, name;
    if (!(in >> text) || !Count(text, 0, next.lines)) return "error: bad count";
    while (in >> name) {
        long long value = 0;
        if (!(in >> text) || !Count(text, name == "series" ? 1 : 0, value))
            return "error: bad count";
        // A series above 8 falls to the last branch and is answered as a bad capture option.
        if (name == "series" && value <= 8)
            next.series = value;
        else if (name == "noise")
            next.noise = value;
        else
            return "error: bad capture " + name;
    }
    plan = next;
    return "ok";
}
