/*
 * Turns each message from the line into the simulated cutter's answer pieces. Message hooks are
 * tried first, then dot-commands through the command tables and the settings, then plotter
 * mnemonics, engineering lines and the prompt. Plotter text is queued in plotter.held and runs
 * until a WA finds the head busy; TakeDue answers that WA once the head rests, then resumes the
 * queue. SettleHead writes each finished motion into the "position" setting, so reads and motions
 * start from where the last one ended.
 */
#include "sim/SimCutter.h"

#include "sim/SimNvrom.h"

#include "platform/Clock.h"
#include "sim/SimJobs.h"

#include <span>

const char* const SimVersionText = "cutter-sim 1.0";
const char* const SimUnknownNameText = "error: unknown name";
const char* const SimSyntaxText = "error: syntax";
const char* const SimReadOnlyText = "error: read only";
const char* const SimBadArgumentText = "error: bad argument";
const char* const SimPromptText = "cutter-sim>";

namespace {

// Engineering commands begin with a capital letter and get no answer;
// what a person types does.
bool IsEngineeringText(const std::string& message) {
    return !message.empty() && message[0] >= 'A' && message[0] <= 'Z';
}

// A typed word can cut into two-letter mnemonics too ("help").
bool IsPlotterText(const std::string& message, const std::vector<TSimPlotterCommand>& commands) {
    // A ';' or any digit is enough; otherwise at least one parsed mnemonic must be known.
    if (message.find_first_of(";0123456789") != std::string::npos) return true;
    for (const TSimPlotterCommand& command : commands)
        if (FindSimMnemonic(command.mnemonic)) return true;
    return false;
}

bool IntegerArguments(const std::vector<std::string>& arguments, size_t count,
                      std::vector<long long>& numbers) {
    // The count must match exactly, and every text must parse as a whole number, or the call is
    // refused.
    if (arguments.size() != count) return false;
    numbers.assign(count, 0);
    for (size_t i = 0; i < count; ++i)
        if (!ParseSimInteger(arguments[i], numbers[i])) return false;
    return true;
}

const TSimCommand coreCommands[] = {
    {'c', "loadsetup", 1,
     [](TSimCutter& cutter, const TSimCall& call) {
         if (!cutter.settings.LoadSetup(call.numbers[0])) return SimLine(SimBadArgumentText);
         return SimLine(SimIntegerText(call.numbers[0]));
     }},
    {'c', "d", 2,
     [](TSimCutter& cutter, const TSimCall& call) {
         return SimLine(SimIntegerText(cutter.settings.ReadCell(call.numbers[1])));
     }},
    {'c', "w", 3,
     [](TSimCutter& cutter, const TSimCall& call) {
         cutter.settings.WriteCell(call.numbers[1], int(call.numbers[2]));
         // The answer is read back after the write, so it shows what the cell holds rather than
         // the number sent.
         return SimLine(SimIntegerText(cutter.settings.ReadCell(call.numbers[1])));
     }},
    // A diagnostic only starts: the panel waits for nothing, and its
    // screen runs into the terminal.
    {'c', "diag_run", 1,
     [](TSimCutter& cutter, const TSimCall& call) {
         return RunSimDiagnostic(cutter, call.numbers[0]);
     }},
};

// The service tool's requests (SimService.h).
const TSimCommand serviceCommands[] = {
    {'c', "dump_mem", 2, SimDumpMem},
    {'w', "interline", 1, SimInterline},
    {'w', "spareout", 1, SimSpareOut},
};

// Every group of dot-commands; a group of its own adds its table here.
const std::span<const TSimCommand> commandTables[] = {
    coreCommands, SimNvromCommands, SimJobCommands, SimJogCommands(), serviceCommands};

// Modes that take messages before any other reading.
const TSimMessageHook messageHooks[] = {{TakeNvromMessage}, {TakeEngineeringMessage}};

bool Matches(const TSimCommand& entry, const TDotCommand& command) {
    return entry.letter == command.letter && command.name == entry.name;
}

} // namespace

bool ParseDotCommand(const std::string& message, TDotCommand& command) {
    // Needs at least ESC, '.' and a letter; anything shorter or different goes back to Respond as
    // non-dot text.
    if (message.size() < 3 || message[0] != SimEscape || message[1] != '.') return false;
    command = {};
    command.letter = message[2];
    std::string rest = message.substr(3);
    // For ESC ".cd;1;2:" the letter is 'c', closed is true, the name is "d" and the arguments are
    // "1;2".
    command.closed = !rest.empty() && rest.back() == ':';
    if (command.closed) rest.pop_back();
    size_t split = rest.find(';');
    command.name = rest.substr(0, split);
    if (split != std::string::npos) command.arguments = rest.substr(split + 1);
    return true;
}

std::string SimRequestName(const std::string& message) {
    TDotCommand command;
    if (!ParseDotCommand(message, command)) return {};
    return command.letter == 'a' ? std::string("a") : command.name;
}

std::vector<std::string> SplitSimArguments(const std::string& arguments) {
    std::vector<std::string> parts;
    if (arguments.empty()) return parts;
    size_t start = 0;
    while (true) {
        size_t end = arguments.find(';', start);
        // Empty parts are kept: "1;;2" gives "1", "" and "2", and a final ';' adds an empty last
        // part.
        parts.push_back(arguments.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

TSimPieces TSimCutter::Respond(const std::string& message) {
    // Hooks are tried in order, NVROM before engineering, and the first that takes the message
    // answers it alone.
    for (const TSimMessageHook& hook : messageHooks) {
        TSimPieces answer;
        if (hook.take && hook.take(*this, message, answer)) return answer;
    }
    TDotCommand command;
    if (!ParseDotCommand(message, command)) {
        std::vector<TSimPlotterCommand> commands;
        // Parsed mnemonics run only when IsPlotterText also agrees.
        if (ParseSimPlotterText(message, commands) && IsPlotterText(message, commands))
            return RunPlotterText(commands);
        if (IsEngineeringText(message)) return {};
        return SimLine(SimPromptText);
    }
    if (command.letter == 'a') return SimLine(SimVersionText);
    if (!command.closed) return SimLine(SimSyntaxText);
    // Table rows come before the settings, so a 'v' or 'w' row takes its name from them.
    if (std::optional<TSimPieces> answer = RunTable(command)) return *answer;
    if (command.name.empty()) return SimLine(SimSyntaxText);
    switch (command.letter) {
    case 'v':
        return SimLine(ReadValue(command));
    case 'w':
        return SimLine(WriteValue(command));
    default:
        return SimLine(SimUnknownNameText);
    }
}

std::optional<std::string> TSimCutter::Answer(const std::string& message) {
    for (const TSimPiece& piece : Respond(message))
        if (piece.framed && piece.delay == TSimDelay{}) return piece.bytes;
    return std::nullopt;
}

TSimPieces TSimCutter::RunPlotterText(const std::vector<TSimPlotterCommand>& commands) {
    plotter.held.insert(plotter.held.end(), commands.begin(), commands.end());
    return RunHeld();
}

TSimPieces TSimCutter::RunHeld() {
    TSimPieces answer;
    // The loop stops once a handler sets plotter.waiting (WaitForHead), leaving the rest held for
    // TakeDue.
    while (!plotter.waiting && !plotter.held.empty()) {
        TSimPlotterCommand command = std::move(plotter.held.front());
        plotter.held.pop_front();
        const TSimMnemonic* entry = FindSimMnemonic(command.mnemonic);
        // An unknown mnemonic is kept with its parameters in plotter.ignored and skipped.
        if (!entry) {
            plotter.ignored.push_back(command.mnemonic + command.parameters);
            continue;
        }
        TSimPieces pieces = entry->run(*this, command);
        answer.insert(answer.end(), pieces.begin(), pieces.end());
    }
    return answer;
}

TSimPieces TSimCutter::TakeDue(TSimTime now, size_t room) {
    // Settling first writes an ended motion's end point to "position" before the idle test below.
    SettleHead(now);
    TSimPieces due;
    if (plotter.waiting && !head.Stuck() && !head.Moving(now)) {
        plotter.waiting = false;
        // The empty line answering the waiting WA goes first, ahead of all other output.
        due.push_back({"", {}, true});
        output.Queue(RunHeld(), now);
        SettleHead(now);
    }
    TSimPieces scheduled = output.TakeDue(now, room);
    due.insert(due.end(), std::make_move_iterator(scheduled.begin()),
               std::make_move_iterator(scheduled.end()));
    return due;
}

std::optional<TSimTime> TSimCutter::NextDue() const {
    std::optional<TSimTime> next = output.NextDue();
    // The loop wakes when a motion ends, to settle the head and answer WA.
    if (std::optional<TSimTime> end = head.EndsAt(); end && (!next || *end < *next)) next = end;
    return next;
}

TSimPoint TSimCutter::RestingPosition() const {
    TSimPoint point;
    ParseSimPoint(settings.Read("position"), point);
    return point;
}

void TSimCutter::SettleHead(TSimTime now) {
    // Only a motion that has ended gives a point; it is forced into the settings so later motions
    // and reads start from it.
    if (std::optional<TSimPoint> end = head.Settle(now))
        settings.Force("position", SimPointText(*end));
}

TSimPoint TSimCutter::HeadPosition() {
    const TSimTime now = GetClock().Steady();
    SettleHead(now);
    return head.Position(RestingPosition(), now);
}

TSimPoint TSimCutter::HeadTarget() const {
    return head.Target(RestingPosition());
}

void TSimCutter::MoveHead(TSimPoint to) {
    head.MoveTo(RestingPosition(), to, GetClock().Steady());
}

TSimPieces TSimCutter::WaitForHead() {
    // An idle head answers at once; otherwise plotter.waiting stops RunHeld until TakeDue finds
    // the head neither moving nor stuck.
    if (!head.Stuck() && !head.Moving(GetClock().Steady())) return SimLine("");
    plotter.waiting = true;
    return {};
}

std::string TSimCutter::ReadSetting(const std::string& name) {
    if (name == "position") {
        jog.Settle(*this);
        return SimPointText(HeadPosition());
    }
    return settings.Read(name);
}

bool TSimCutter::ForceSetting(const std::string& name, const std::string& value) {
    // Both kinds of motion are settled first, so one that had already ended cannot later overwrite
    // the forced value.
    SettleHead(GetClock().Steady());
    jog.Settle(*this);
    return settings.Force(name, value);
}

std::string TSimCutter::ReadValue(const TDotCommand& command) {
    // A read takes no arguments: ESC ".vposition;1:" is a syntax error before the name is looked
    // up.
    if (!command.arguments.empty()) return SimSyntaxText;
    if (!FindSimSetting(command.name)) return SimUnknownNameText;
    return ReadSetting(command.name);
}

std::string TSimCutter::WriteValue(const TDotCommand& command) {
    const TSimSetting* setting = FindSimSetting(command.name);
    if (!setting) return SimUnknownNameText;
    if (!setting->writable) return SimReadOnlyText;
    if (setting->kind == TSimKind::Table) {
        // The answer is the count of points taken.
        const std::string table = SimTableText(command.arguments, setting->high);
        // SimTableText checks the points against setting->high; an empty result means they failed
        // and nothing is written.
        if (table.empty()) return SimBadArgumentText;
        settings.Write(*setting, command.arguments);
        // The answer is the text before the first ',', or all of it when there is none.
        return table.substr(0, table.find(','));
    }
    return settings.Write(*setting, command.arguments);
}

const TSimCommand* TSimCutter::FindCommand(const TDotCommand& command) const {
    // extraCommands are searched first, then commandTables in order; the first matching row wins
    // and hides any later duplicate.
    for (const TSimCommand& entry : extraCommands)
        if (Matches(entry, command)) return &entry;
    for (std::span<const TSimCommand> table : commandTables)
        for (const TSimCommand& entry : table)
            if (Matches(entry, command)) return &entry;
    return nullptr;
}

std::optional<TSimPieces> TSimCutter::RunTable(const TDotCommand& command) {
    const TSimCommand* entry = FindCommand(command);
    if (!entry) return std::nullopt;
    TSimCall call{command, SplitSimArguments(command.arguments), {}};
    // With a fixed count, ESC ".cd;5:" gives "d" one argument of two and gets the bad-argument
    // line.
    if (entry->argumentCount != SimTextArguments &&
        !IntegerArguments(call.texts, size_t(entry->argumentCount), call.numbers))
        return SimLine(SimBadArgumentText);
    return entry->run(*this, call);
}
