#pragma once
// The head moves the jog window asks for: a jog by the "jog" distance, a
// head motion like any other, and a slew at a speed until it is stopped,
// which moves the position the head rests at, worked out whenever the
// position is read (on the clock of GetClock).
#include "sim/SimOutput.h"

#include <optional>
#include <string>

class TSimCutter;

// Cutter units a second per step of slew speed.
constexpr long long SimSlewUnitsPerStep = 10;
// The most a jog or slew command may ask, either way.
constexpr long long SimMaxSlewSpeed = 1000;

class TSimJog {
public:
    // The reply to ".wjogx;", ".wjogy;", ".wjoyx;", ".wjoyy;" (at most 10
    // characters), or nullopt when the name is none of them.
    std::optional<std::string> Command(TSimCutter& cutter, const std::string& name,
                                       const std::string& arguments);
    // Moves the resting position on by the slews running since the last call.
    void Settle(TSimCutter& cutter);
    // The axes still moving: "x", "y", "x y" or empty.
    std::string Slewing() const;

private:
    struct TAxis {
        long long speed = 0; // units a second
        double carry = 0;    // part of a unit not yet on the position
    };
    TAxis axes[2];
    std::optional<TSimTime> settled;
};
