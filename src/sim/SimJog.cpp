#include "sim/SimJog.h"

#include "sim/SimCutter.h"
#include "sim/SimSettings.h"

#include <cmath>
#include <limits>

namespace {

const char* const JogError = "error";

struct TMove {
    const char* name;
    int axis;
    bool slew;
};

const TMove moves[] = {
    {"jogx", 0, false},
    {"jogy", 1, false},
    {"joyx", 0, true},
    {"joyy", 1, true},
};

bool ReadPosition(const TSimSettings& settings, long long xy[2]) {
    const std::string text = settings.Read("position");
    const size_t comma = text.find(',');
    xy[0] = xy[1] = 0;
    if (comma == std::string::npos) return false;
    return ParseSimInteger(text.substr(0, comma), xy[0]) &&
           ParseSimInteger(text.substr(comma + 1), xy[1]);
}

long long Saturated(long double value) {
    constexpr long double top = 1e15L;
    return (long long)(value > top ? top : value < -top ? -top : value);
}

TSimPieces Move(TSimCutter& cutter, const TSimCall& call) {
    return SimLine(cutter.jog.Command(call.command.name, call.command.arguments, cutter.settings)
                       .value_or(""));
}

const TSimCommand jogCommands[] = {
    {'w', "jogx", SimTextArguments, Move},
    {'w', "jogy", SimTextArguments, Move},
    {'w', "joyx", SimTextArguments, Move},
    {'w', "joyy", SimTextArguments, Move},
};

} // namespace

std::span<const TSimCommand> SimJogCommands() {
    return jogCommands;
}

TSimJog::TSimJog() : now([] { return std::chrono::steady_clock::now(); }), settled(now()) {}

void TSimJog::Settle(TSimSettings& settings) {
    const auto at = now();
    const double seconds = std::chrono::duration<double>(at - settled).count();
    settled = at;
    if (axes[0].speed == 0 && axes[1].speed == 0) return;
    long long xy[2];
    ReadPosition(settings, xy);
    for (int i = 0; i < 2; ++i) {
        TAxis& axis = axes[i];
        const double moved = double(axis.speed) * seconds + axis.carry;
        const double whole = std::trunc(moved);
        axis.carry = moved - whole;
        xy[i] = Saturated((long double)xy[i] + whole);
    }
    settings.Force("position", SimIntegerText(xy[0]) + "," + SimIntegerText(xy[1]));
}

std::optional<std::string> TSimJog::Command(const std::string& name, const std::string& arguments,
                                            TSimSettings& settings) {
    for (const TMove& move : moves) {
        if (name != move.name) continue;
        long long value = 0;
        if (!ParseSimInteger(arguments, value) || value < -SimMaxSlewSpeed ||
            value > SimMaxSlewSpeed)
            return JogError;
        Settle(settings);
        TAxis& axis = axes[move.axis];
        if (move.slew) {
            axis.speed = value * SimSlewUnitsPerStep;
            if (value == 0) axis.carry = 0;
            return SimIntegerText(value);
        }
        long long distance = 0;
        ParseSimInteger(settings.Read("jog"), distance);
        const long long step = value > 0 ? distance : value < 0 ? -distance : 0;
        long long xy[2];
        ReadPosition(settings, xy);
        xy[move.axis] = Saturated((long double)xy[move.axis] + step);
        settings.Force("position", SimIntegerText(xy[0]) + "," + SimIntegerText(xy[1]));
        return SimIntegerText(step);
    }
    return std::nullopt;
}

std::string TSimJog::Slewing() const {
    std::string axesMoving;
    for (int i = 0; i < 2; ++i) {
        if (axes[i].speed == 0) continue;
        if (!axesMoving.empty()) axesMoving += ' ';
        axesMoving += i == 0 ? 'x' : 'y';
    }
    return axesMoving;
}
