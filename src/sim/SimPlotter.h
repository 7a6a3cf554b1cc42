#pragma once
// Plotter text: two-letter mnemonics, upper or lower case, run together or
// separated by ";", each with its numbers ("PD10160,0 0,10160;"). The
// mnemonics the cutter knows are rows of a table; the rest are ignored.
#include "sim/SimOutput.h"

#include <deque>
#include <string>
#include <vector>

struct TSimPlotterCommand {
    std::string mnemonic;        // upper case
    std::string parameters;      // as sent
    std::vector<double> numbers; // separated by "," or blanks
};

// False when the text is not plotter text at all (a typed line).
bool ParseSimPlotterText(const std::string& text, std::vector<TSimPlotterCommand>& commands);

class TSimCutter;

struct TSimMnemonic {
    const char* mnemonic; // upper case
    TSimPieces (*run)(TSimCutter& cutter, const TSimPlotterCommand& command);
};

// Nothing for a mnemonic the cutter does not know.
const TSimMnemonic* FindSimMnemonic(const std::string& mnemonic);

// What the plotter text left behind besides the head.
struct TSimPlotterState {
    bool relative = false; // PR: points relative to the head
    // A WA answer owed for when the head is idle; the plotter text after
    // it waits for it, as on a cutter that works its input in order.
    bool waiting = false;
    std::deque<TSimPlotterCommand> held;
    // Mnemonics taken without an effect of their own (AP, BJ, FO, PG),
    // with their parameters ("PG0").
    std::vector<std::string> recorded;
    // Unknown mnemonics with their parameters, until the log takes them.
    std::vector<std::string> ignored;
};
