#pragma once
// What the simulated cutter answers to one message: the dot-commands
// ESC "." letter name [";" arguments] ":", the version request ESC ".a",
// and a prompt for a bare CR or a typed line.
#include "sim/SimJog.h"
#include "sim/SimSettings.h"

#include <optional>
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

std::vector<std::string> SplitSimArguments(const std::string& arguments);

extern const char* const SimVersionText;
extern const char* const SimUnknownNameText;
extern const char* const SimSyntaxText;
extern const char* const SimReadOnlyText;
extern const char* const SimBadArgumentText;
// The answer to a bare CR and to a line that is neither a dot-command nor
// plotter text (one that begins with a capital letter).
extern const char* const SimPromptText;

class TSimCutter {
public:
    // The reply line without its CR; nothing for a message that gets none.
    std::optional<std::string> Answer(const std::string& message);

    TSimSettings settings;
    TSimJog jog;
    // Numbers of the diagnostics started, in order.
    std::vector<long long> diagnostics;

private:
    std::string ReadValue(const TDotCommand& command);
    std::string WriteValue(const TDotCommand& command);
    std::optional<std::string> RunCommand(const TDotCommand& command);
};
