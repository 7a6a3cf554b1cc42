/*
 * Implements the interconnect and diagnostic commands as rows of jobCommands, each naming a
 * letter, a command, an argument count and a handler that builds the reply pieces. Handlers read
 * and write the shared cutter: sensors count reads in it, and diagnostics are appended to its list
 * and may reset or rewrite its settings memory. RunSimDiagnostic is called from outside the table
 * and answers with a terminal screen only for numbers listed in diagnosticScreens.
 */
#include "sim/SimJobs.h"

#include <string>

const char* const SimRevisionText = "interconnect rev C";

namespace {

struct TSimDiagnostic {
    long long number;
    const char* title;
};

const TSimDiagnostic diagnosticScreens[] = {
    {2, "Confidence Test"},      {8, "Default Calibration"},
    {21, "Line Sensor"},         {24, "Reed Switch"},
    {29, "LED and HEX Display"}, {31, "Button Diagnostic"},
    {34, "Flag Position"},       {37, "Lift/Lower Continuous"},
    {38, "Lift/Lower Demand"},   {48, "Default Gains"},
    {58, "Flag Setup"},          {64, "Label Mode"},
};

constexpr long long RestoreDefaultsDiagnostic = 43;
constexpr long long DefaultCalibrationDiagnostic = 8;

// A long as ReadMemoryLong reads it: cells address, +2, +4, +6, the most
// significant byte first.
void WriteLong(TSimCutter& cutter, long long address, long long value) {
    // Byte i of the value goes to cell address + 2i, highest byte first: 270300 (0x00041FDC)
    // writes 0x00, 0x04, 0x1F, 0xDC.
    for (int i = 0; i < 4; ++i)
        cutter.settings.WriteCell(address + 2 * i, int((value >> (8 * (3 - i))) & 0xFF));
}

// Clears the screen and places the cursor, so that the panel's emulator
// has both to do.
std::string Screen(long long number, const char* title) {
    const std::string n = std::to_string(number);
    return "\x1b[2J\x1b[1;1H" + std::string(title) + "\x1b[3;1Hdiagnostic " + n +
           "\x1b[5;1Hrunning\r\n";
}

// A switch of the interconnect answers the value it took.
TSimPieces Switch(TSimCutter&, const TSimCall& call) {
    // Only 0 or 1 is accepted; anything else gets the bad-argument line.
    if (call.numbers[0] != 0 && call.numbers[0] != 1) return SimLine(SimBadArgumentText);
    return SimLine(std::to_string(call.numbers[0]));
}

// The eight sensors change from read to read.
template <int Index> TSimPieces Sensor(TSimCutter& cutter, const TSimCall&) {
    // One counter is shared by all eight sensors, so reading any sensor moves every sensor's next
    // value.
    const long long reads = cutter.sensorReads++;
    // With reads at 0 the value is Index * 101, so interbottom gives 202; each read adds 37,
    // wrapping at 1024.
    return SimLine(std::to_string((reads * 37 + Index * 101) % 1024));
}

constexpr int FoLines = 300;

// Without an argument, after a scan: the targets it found (SimScan.h).
TSimPieces FoReport(TSimCutter& cutter, const TSimCall& call) {
    // The scan's answer is used only when there is one; otherwise the empty argument list fails
    // the one-argument check below.
    if (call.texts.empty())
        if (std::optional<TSimPieces> found = SimScanAnswer(cutter)) return *found;
    long long n = 0;
    if (call.texts.size() != 1 || !ParseSimInteger(call.texts[0], n) || n != 1)
        return SimLine(SimBadArgumentText);
    std::string text;
    for (int i = 1; i <= FoLines; ++i)
        text += "fo " + std::to_string(i) + ": " + std::to_string(i * 13 % 977) + "\r\n";
    return SimRaw(text);
}

const TSimCommand jobCommands[] = {
    {'w', "interresetsensor", 0, [](TSimCutter&, const TSimCall&) { return SimLine("0"); }},
    {'w', "intersupply", 1, Switch},
    {'w', "intertakeup", 1, Switch},
    {'w', "rev2set", 1, Switch},
    {'v', "rev2get", 0, [](TSimCutter&, const TSimCall&) { return SimLine(SimRevisionText); }},
    {'v', "dynampresent", 0, [](TSimCutter&, const TSimCall&) { return SimLine("1"); }},
    {'v', "ampstatus", 0,
     [](TSimCutter&, const TSimCall&) {
         // The status comes as two reply lines, with the second appended piece by piece.
         TSimPieces lines = SimLine("amplifier x ok y ok");
         for (const TSimPiece& piece : SimLine("faults 0"))
             lines.push_back(piece);
         return lines;
     }},
    {'v', "intertop", 0, Sensor<0>},
    {'v', "intermiddle", 0, Sensor<1>},
    {'v', "interbottom", 0, Sensor<2>},
    {'v', "intertoptake", 0, Sensor<3>},
    {'v', "intermidtake", 0, Sensor<4>},
    {'v', "interbottomtake", 0, Sensor<5>},
    {'v', "interline", 0, Sensor<6>},
    {'v', "interreed", 0, Sensor<7>},
    {'v', "fooutput", SimTextArguments, FoReport},
};

} // namespace

const std::span<const TSimCommand> SimJobCommands = jobCommands;

TSimPieces RunSimDiagnostic(TSimCutter& cutter, long long n) {
    // Every number is recorded, even one that has no screen.
    cutter.diagnostics.push_back(n);
    if (n == RestoreDefaultsDiagnostic) cutter.settings.RestoreDefaults();
    if (n == DefaultCalibrationDiagnostic) {
        WriteLong(cutter, SimCalibrationXAddress, SimCalibrationX);
        WriteLong(cutter, SimCalibrationYAddress, SimCalibrationY);
    }
    for (const TSimDiagnostic& screen : diagnosticScreens)
        if (screen.number == n) return SimRaw(Screen(n, screen.title));
    // A number without a screen, 43 among them, answers nothing after its effect.
    return {};
}
