/*
 * Splits plotter text into two-letter commands with their numbers and runs the known ones against
 * the cutter through a lookup table. Movement commands first set the pen or the coordinate mode,
 * then move the head through each pair of numbers. Recorded commands only keep their text, and the
 * scan and motor commands go to their own handlers.
 */
#include "sim/SimPlotter.h"

#include "sim/SimCutter.h"

#include <charconv>
#include <cmath>

namespace {

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Blanks and commas count as parameter characters, so "PD10160,0 0,10160" keeps all four numbers
// in one command.
bool IsParameter(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' || c == ' ' ||
           c == '\t';
}

bool IsSeparator(char c) {
    return c == ',' || c == ' ' || c == '\t';
}

bool ParseNumbers(const std::string& text, std::vector<double>& numbers) {
    size_t i = 0;
    while (i < text.size()) {
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        const char* first = text.data() + i;
        // from_chars takes no leading plus sign, so it is skipped here.
        if (*first == '+') ++first;
        double value = 0;
        auto [stop, error] = std::from_chars(first, text.data() + end, value);
        // The whole token must be one number: "1-2" or "5x" fails the parse.
        if (error != std::errc() || stop != text.data() + end) return false;
        numbers.push_back(value);
        i = end;
    }
    return true;
}

char Upper(char c) {
    // Only ASCII letters change.
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Every pair of numbers is a point the head goes to, absolute or relative.
TSimPieces Move(TSimCutter& cutter, const TSimPlotterCommand& command) {
    // Numbers go in pairs; an odd last number is ignored, and no numbers means no move.
    for (size_t i = 0; i + 1 < command.numbers.size(); i += 2) {
        TSimPoint to{std::llround(command.numbers[i]), std::llround(command.numbers[i + 1])};
        if (cutter.plotter.relative) {
            // Relative points add to HeadTarget, where the head is bound, rather than to where it
            // is now.
            TSimPoint from = cutter.HeadTarget();
            to = {from.x + to.x, from.y + to.y};
        }
        cutter.MoveHead(to);
    }
    return {};
}

TSimPieces PenUp(TSimCutter& cutter, const TSimPlotterCommand& command) {
    // The pen state changes before any move, so "PU" alone only lifts the pen.
    cutter.head.penDown = false;
    return Move(cutter, command);
}

TSimPieces PenDown(TSimCutter& cutter, const TSimPlotterCommand& command) {
    cutter.head.penDown = true;
    return Move(cutter, command);
}

TSimPieces Absolute(TSimCutter& cutter, const TSimPlotterCommand& command) {
    cutter.plotter.relative = false;
    return Move(cutter, command);
}

TSimPieces Relative(TSimCutter& cutter, const TSimPlotterCommand& command) {
    cutter.plotter.relative = true;
    return Move(cutter, command);
}

TSimPieces Record(TSimCutter& cutter, const TSimPlotterCommand& command) {
    cutter.plotter.recorded.push_back(command.mnemonic + command.parameters);
    return {};
}

TSimPieces Wait(TSimCutter& cutter, const TSimPlotterCommand&) {
    return cutter.WaitForHead();
}

TSimPieces OutputPosition(TSimCutter& cutter, const TSimPlotterCommand&) {
    // The position the head is at now, which may lag its target while it moves.
    return SimLine(SimPointText(cutter.HeadPosition()));
}

const TSimMnemonic mnemonics[] = {
    {"PU", PenUp},
    {"PD", PenDown},
    {"PA", Absolute},
    {"PR", Relative},
    {"WA", Wait},
    {"OC", OutputPosition},
    {"AP", Record},
    {"BJ", Record},
    // The registration-mark scan (SimScan.h).
    {"FO", SimFoMnemonic},
    {"PG", Record},
    // The motor-position stream (SimService.h).
    {"EC", SimEcMnemonic},
};

} // namespace

bool ParseSimPlotterText(const std::string& text, std::vector<TSimPlotterCommand>& commands) {
    commands.clear();
    size_t i = 0;
    while (i < text.size()) {
        // Semicolons and blanks between commands are skipped.
        if (text[i] == ';' || IsSeparator(text[i])) {
            ++i;
            continue;
        }
        // A lone letter, or a character that is neither a letter nor a parameter character, makes
        // the text a typed line; commands parsed before it stay in the vector.
        if (i + 1 >= text.size() || !IsLetter(text[i]) || !IsLetter(text[i + 1])) return false;
        TSimPlotterCommand command;
        command.mnemonic = {Upper(text[i]), Upper(text[i + 1])};
        i += 2;
        const size_t start = i;
        // Parameters run to the first letter or other character, so "PAPU" gives PA with none and
        // then PU.
        while (i < text.size() && IsParameter(text[i]))
            ++i;
        command.parameters = text.substr(start, i - start);
        if (!ParseNumbers(command.parameters, command.numbers)) return false;
        commands.push_back(std::move(command));
    }
    // Text made only of separators is not plotter text.
    return !commands.empty();
}

const TSimMnemonic* FindSimMnemonic(const std::string& mnemonic) {
    // A linear search in table order; the mnemonic must already be upper case.
    for (const TSimMnemonic& entry : mnemonics)
        if (mnemonic == entry.mnemonic) return &entry;
    return nullptr;
}
