#pragma once
// The head moves the jog window asks for: a jog by the "jog" distance and
// a slew at a speed until it is stopped. The head position is the
// settings' "position" ("x,y" in cutter units), brought up to date
// whenever it is read.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

class TSimSettings;

// Cutter units a second per step of slew speed.
constexpr long long SimSlewUnitsPerStep = 10;
// The most a jog or slew command may ask, either way.
constexpr long long SimMaxSlewSpeed = 1000;

class TSimJog {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    TSimJog();

    // The reply to ".wjogx;", ".wjogy;", ".wjoyx;", ".wjoyy;" (at most 10
    // characters), or nullopt when the name is none of them.
    std::optional<std::string> Command(const std::string& name, const std::string& arguments,
                                       TSimSettings& settings);
    // Moves the position on by the slews running since the last call.
    void Settle(TSimSettings& settings);
    // The axes still moving: "x", "y", "x y" or empty.
    std::string Slewing() const;

    TClock now;

private:
    struct TAxis {
        long long speed = 0; // units a second
        double carry = 0;    // part of a unit not yet on the position
    };
    TAxis axes[2];
    std::chrono::steady_clock::time_point settled;
};
