/*
 * Handles the four jog and slew commands and the slew motion they start. A jog reads the jog
 * distance setting and queues an ordinary head motion, while a slew only stores a speed for its
 * axis. Settle turns the time since its last call into movement of the stored position setting,
 * keeping fractions of a unit per axis. Command settles before any change so that the old speed
 * covers the time up to the change.
 */
#include "sim/SimJog.h"

#include "platform/Clock.h"
#include "sim/SimCutter.h"
#include "sim/SimHead.h"
#include "sim/SimSettings.h"

#include <cmath>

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

long long& Coordinate(TSimPoint& point, int axis) {
    return axis == 0 ? point.x : point.y;
}

// Clamps to ±1e15 before the cast, so the result stays within long long.
long long Saturated(long double value) {
    constexpr long double top = 1e15L;
    return (long long)(value > top ? top : value < -top ? -top : value);
}

TSimPieces Move(TSimCutter& cutter, const TSimCall& call) {
    return SimLine(
        cutter.jog.Command(cutter, call.command.name, call.command.arguments).value_or(""));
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

void TSimJog::Settle(TSimCutter& cutter) {
    const TSimTime now = GetClock().Steady();
    // The first call has no earlier time, so it moves nothing and only starts the clock.
    const double seconds = settled ? std::chrono::duration<double>(now - *settled).count() : 0;
    settled = now;
    if (axes[0].speed == 0 && axes[1].speed == 0) return;
    TSimPoint at;
    ParseSimPoint(cutter.settings.Read("position"), at);
    for (int i = 0; i < 2; ++i) {
        TAxis& axis = axes[i];
        // Fractions carry over: 10 units a second for 0.25 s gives 2.5, so 2 are moved and 0.5 is
        // kept; the next 0.25 s then gives 3.0.
        const double moved = double(axis.speed) * seconds + axis.carry;
        const double whole = std::trunc(moved);
        axis.carry = moved - whole;
        Coordinate(at, i) = Saturated((long double)Coordinate(at, i) + whole);
    }
    cutter.settings.Force("position", SimPointText(at));
}

std::optional<std::string> TSimJog::Command(TSimCutter& cutter, const std::string& name,
                                            const std::string& arguments) {
    for (const TMove& move : moves) {
        if (name != move.name) continue;
        long long value = 0;
        // A value that is out of range or not a number gives error, with no settle and no change.
        if (!ParseSimInteger(arguments, value) || value < -SimMaxSlewSpeed ||
            value > SimMaxSlewSpeed)
            return JogError;
        Settle(cutter);
        if (move.slew) {
            TAxis& axis = axes[move.axis];
            // Step 5 slews at 50 units a second; 0 stops the axis and discards its fraction.
            axis.speed = value * SimSlewUnitsPerStep;
            if (value == 0) axis.carry = 0;
            return SimIntegerText(value);
        }
        long long distance = 0;
        ParseSimInteger(cutter.settings.Read("jog"), distance);
        // Only the sign of the value counts, so any positive value jogs by the whole jog distance.
        const long long step = value > 0 ? distance : value < 0 ? -distance : 0;
        // Starts from where the queued motions end, so jogs in a row add up.
        TSimPoint to = cutter.HeadTarget();
        Coordinate(to, move.axis) = Saturated((long double)Coordinate(to, move.axis) + step);
        cutter.MoveHead(to);
        return SimIntegerText(step);
    }
    return std::nullopt;
}

std::string TSimJog::Slewing() const {
    std::string moving;
    for (int i = 0; i < 2; ++i) {
        if (axes[i].speed == 0) continue;
        if (!moving.empty()) moving += ' ';
        moving += i == 0 ? 'x' : 'y';
    }
    return moving;
}
