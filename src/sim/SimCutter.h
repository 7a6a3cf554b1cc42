#pragma once
// What the simulated cutter answers to one message: the dot-commands
// ESC "." letter name [";" arguments] ":", the version request ESC ".a",
// and a prompt for a bare CR or a typed line. An answer is a list of
// pieces (SimOutput.h); pieces due later, and streams, wait in the
// cutter's schedule until the line takes them.
//
// Adding a command
//   A dot-command: one row in a command table (SimCutter.cpp has the core
//   table; a group of its own may keep its table in its own unit and list
//   it in commandTables there):
//       {'c', "dump_mem", 2, [](TSimCutter& cutter, const TSimCall& call) {
//            return SimRaw(Records(call.numbers[0], call.numbers[1]));
//        }},
//   The letter is 'c' for a command; 'v' or 'w' takes a name before the
//   settings table does (a read with arguments, a write without a value).
//   argumentCount whole numbers are checked before the handler runs
//   (call.numbers); SimTextArguments leaves the texts to it (call.texts).
//   The handler returns the pieces: SimLine(text) for a reply line,
//   SimRaw(bytes) for raw bytes, {} for no answer, several joined, each
//   with a delay if it is due later.
//   A timed stream: cutter.output.StartStream(name, interval, source)
//   sends source(0), source(1) ... one every interval until the source
//   returns nothing or a stop command calls cutter.output.StopStream(name).
//   SimAtRate(records, interval) gives a finite list of timed pieces.
//   A plotter mnemonic: a row {"EC", handler} in the table of SimPlotter.cpp;
//   the handler gets the mnemonic's numbers (TSimPlotterCommand) and
//   returns pieces the same way.
//   A mode that takes messages before anything else (an engineering mode):
//   a TSimMessageHook in messageHooks.
//   A control line: a row in a TSimControl table (SimFaults.cpp).
//   The head: HeadPosition() where it is now, MoveHead(to) queues a motion;
//   reads of "position" follow it (ReadSetting).
//   A test's own command: a row in cutter.extraCommands.
#include "sim/SimEngineering.h"
#include "sim/SimHead.h"
#include "sim/SimJog.h"
#include "sim/SimOutput.h"
#include "sim/SimPlotter.h"
#include "sim/SimScan.h"
#include "sim/SimService.h"
#include "sim/SimSettings.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr char SimEscape = 27;

struct TDotCommand {
    char letter = 0;
    std::string name;
    std::string arguments; // ";"-separated, without the final ":"
    bool closed = false;   // ended by ":"
};

// False when the message is not a dot-command (plotter text, engineering
// commands, an empty line).
bool ParseDotCommand(const std::string& message, TDotCommand& command);

// The name a fault switch matches: the request's name, "a" for the version
// request, empty for anything that is not a dot-command.
std::string SimRequestName(const std::string& message);

// An empty text gives no arguments.
std::vector<std::string> SplitSimArguments(const std::string& arguments);

extern const char* const SimVersionText;
extern const char* const SimUnknownNameText;
extern const char* const SimSyntaxText;
extern const char* const SimReadOnlyText;
extern const char* const SimBadArgumentText;
// The answer to a bare CR and to a line that is neither a dot-command nor
// plotter text (mnemonics with at least one known, a ";" or a number) nor
// begins with a capital letter (an engineering command).
extern const char* const SimPromptText;

class TSimCutter;

// One dot-command as its handler sees it.
struct TSimCall {
    TDotCommand command;
    std::vector<std::string> texts; // the arguments
    std::vector<long long> numbers; // the same as whole numbers, when checked
};

using TSimCommandHandler = TSimPieces (*)(TSimCutter&, const TSimCall&);

// argumentCount for a command that reads its texts itself.
constexpr int SimTextArguments = -1;

struct TSimCommand {
    char letter;
    const char* name;
    int argumentCount;
    TSimCommandHandler run;
};

// The head moves of the jog window (SimJog.cpp).
std::span<const TSimCommand> SimJogCommands();

// Takes a message before any other reading when it returns true, with the
// answer in answer.
struct TSimMessageHook {
    bool (*take)(TSimCutter& cutter, const std::string& message, TSimPieces& answer);
};

class TSimCutter {
public:
    TSimPieces Respond(const std::string& message);
    // For tests in-process: the text of the first reply line the message
    // gets at once (what a dot-command answers), nothing when none.
    std::optional<std::string> Answer(const std::string& message);

    // What falls due at now, up to about room bytes of stream records.
    TSimPieces TakeDue(TSimTime now, size_t room);
    std::optional<TSimTime> NextDue() const;

    // A setting as a read sees it now: "position" follows the head.
    std::string ReadSetting(const std::string& name);
    // The control channel's "set": a motion that ended first leaves its
    // position, so the value set stays.
    bool ForceSetting(const std::string& name, const std::string& value);

    // The head in plotter units, at the time of the clock (GetClock).
    TSimPoint HeadPosition();
    // Where the motions queued end.
    TSimPoint HeadTarget() const;
    void MoveHead(TSimPoint to);
    // WA: an empty line now when the head is idle, else when it becomes so.
    TSimPieces WaitForHead();

    TSimSettings settings;
    TSimSchedule output;
    TSimHead head;
    TSimPlotterState plotter;
    // The stream, dump, line and spare rules' state (SimService.h).
    TSimService service;
    // Rows looked up before the tables: a test's own commands.
    std::vector<TSimCommand> extraCommands;
    TSimJog jog;
    TSimScan scan;
    // Diagnostic 19's engineering mode, gains and motion tests (SimEngineering.h).
    TSimEngineering engineering;
    // Numbers of the diagnostics started, in order.
    std::vector<long long> diagnostics;
    // Reads of the interconnect's sensors so far (their values move).
    long long sensorReads = 0;
    // The NVROM checksum initialised, then written to flash.
    bool nvromChecksum = false;
    bool nvromFlashed = false;

private:
    std::string ReadValue(const TDotCommand& command);
    TSimPieces RunPlotterText(const std::vector<TSimPlotterCommand>& commands);
    // Runs the plotter text held, up to a WA that must wait.
    TSimPieces RunHeld();
    // The position the settings hold: where the head rests.
    TSimPoint RestingPosition() const;
    void SettleHead(TSimTime now);
    std::string WriteValue(const TDotCommand& command);
    std::optional<TSimPieces> RunTable(const TDotCommand& command);
    const TSimCommand* FindCommand(const TDotCommand& command) const;
};
