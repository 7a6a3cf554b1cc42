#include "sim/SimCutter.h"

const char* const SimVersionText = "cutter-sim 1.0";
const char* const SimUnknownNameText = "error: unknown name";
const char* const SimSyntaxText = "error: syntax";
const char* const SimReadOnlyText = "error: read only";
const char* const SimBadArgumentText = "error: bad argument";
const char* const SimPromptText = "cutter-sim>";

namespace {

// Plotter texts and engineering commands begin with a capital letter and
// get no answer; what a person types does.
bool IsPlotterText(const std::string& message) {
    return !message.empty() && message[0] >= 'A' && message[0] <= 'Z';
}

// The diagnostic that sets every setting to its default.
constexpr long long RestoreDefaultsDiagnostic = 43;

bool IntegerArguments(const std::vector<std::string>& arguments, size_t count,
                      std::vector<long long>& numbers) {
    if (arguments.size() != count) return false;
    numbers.assign(count, 0);
    for (size_t i = 0; i < count; ++i)
        if (!ParseSimInteger(arguments[i], numbers[i])) return false;
    return true;
}

using TCommandHandler = std::optional<std::string> (*)(TSimCutter&, const std::vector<long long>&);

struct TSimCommand {
    const char* name;
    size_t argumentCount;
    TCommandHandler run;
};

const TSimCommand commands[] = {
    {"loadsetup", 1,
     [](TSimCutter& cutter, const std::vector<long long>& a) -> std::optional<std::string> {
         if (!cutter.settings.LoadSetup(int(a[0]))) return SimBadArgumentText;
         return SimIntegerText(a[0]);
     }},
    {"d", 2,
     [](TSimCutter& cutter, const std::vector<long long>& a) -> std::optional<std::string> {
         return SimIntegerText(cutter.settings.ReadCell(a[1]));
     }},
    {"w", 3,
     [](TSimCutter& cutter, const std::vector<long long>& a) -> std::optional<std::string> {
         cutter.settings.WriteCell(a[1], int(a[2]));
         return SimIntegerText(cutter.settings.ReadCell(a[1]));
     }},
    // A diagnostic only starts: the panel waits for nothing.
    {"diag_run", 1,
     [](TSimCutter& cutter, const std::vector<long long>& a) -> std::optional<std::string> {
         cutter.diagnostics.push_back(a[0]);
         if (a[0] == RestoreDefaultsDiagnostic) cutter.settings.RestoreDefaults();
         return std::nullopt;
     }},
};

} // namespace

bool ParseDotCommand(const std::string& message, TDotCommand& command) {
    if (message.size() < 3 || message[0] != SimEscape || message[1] != '.') return false;
    command = {};
    command.letter = message[2];
    std::string rest = message.substr(3);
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
    size_t start = 0;
    while (true) {
        size_t end = arguments.find(';', start);
        parts.push_back(arguments.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::optional<std::string> TSimCutter::Answer(const std::string& message) {
    TDotCommand command;
    if (!ParseDotCommand(message, command)) {
        if (IsPlotterText(message)) return std::nullopt;
        return SimPromptText;
    }
    if (command.letter == 'a') return SimVersionText;
    if (!command.closed || command.name.empty()) return SimSyntaxText;
    switch (command.letter) {
    case 'v':
        return ReadValue(command);
    case 'w':
        return WriteValue(command);
    case 'c':
        return RunCommand(command);
    default:
        return SimUnknownNameText;
    }
}

std::string TSimCutter::ReadValue(const TDotCommand& command) {
    if (!command.arguments.empty()) return SimSyntaxText;
    if (!FindSimSetting(command.name)) return SimUnknownNameText;
    if (command.name == "position") jog.Settle(settings);
    return settings.Read(command.name);
}

std::string TSimCutter::WriteValue(const TDotCommand& command) {
    if (auto moved = jog.Command(command.name, command.arguments, settings)) return *moved;
    const TSimSetting* setting = FindSimSetting(command.name);
    if (!setting) return SimUnknownNameText;
    if (!setting->writable) return SimReadOnlyText;
    if (setting->kind == TSimKind::Table) {
        // The answer is the count of points taken.
        const std::string table = SimTableText(command.arguments, setting->high);
        if (table.empty()) return SimBadArgumentText;
        settings.Write(*setting, command.arguments);
        return table.substr(0, table.find(','));
    }
    return settings.Write(*setting, command.arguments);
}

std::optional<std::string> TSimCutter::RunCommand(const TDotCommand& command) {
    for (const TSimCommand& entry : commands) {
        if (command.name != entry.name) continue;
        std::vector<long long> numbers;
        if (!IntegerArguments(SplitSimArguments(command.arguments), entry.argumentCount, numbers))
            return SimBadArgumentText;
        return entry.run(*this, numbers);
    }
    return SimUnknownNameText;
}
