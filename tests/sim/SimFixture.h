#pragma once
// A simulated cutter on the test's clock, with its fault controls: what it
// answers at once and what falls due later.
#include "FakeClock.h"
#include "sim/SimCutter.h"
#include "sim/SimFaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Texts = std::vector<std::string>;

class SimFixture : public testing::Test {
protected:
    Texts Send(const std::string& text) {
        Texts lines;
        for (const TSimPiece& piece : cutter.Respond(text))
            lines.push_back(piece.bytes);
        return lines;
    }
    // The pieces due now; framed: each must be a framed reply line.
    Texts Due(bool framed = false) {
        Texts lines;
        for (const TSimPiece& piece : cutter.TakeDue(Now(), 65536)) {
            EXPECT_TRUE(piece.framed || !framed);
            lines.push_back(piece.bytes);
        }
        return lines;
    }
    std::string Control(const std::string& line) { return faults.Apply(line, cutter); }
    TSimTime Now() const { return time.clock.Steady(); }

    TScopedFakeClock time;
    TSimCutter cutter;
    TSimFaults faults;
};
