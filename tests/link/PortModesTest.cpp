// The port's modes a command changes for its run come back on every way
// out, and nothing else does: the error state is the run's result.
#include "link/PortModes.h"
#include "FakeClock.h"
#include "ScriptedPort.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Records what the port asks of the line's binary setting.
class TBinaryLine : public TScriptedTransport {
public:
    // Keeps a reference to the fixture's vector, so the vector must outlive the transport.
    TBinaryLine(std::shared_ptr<TScriptedCutter> cutter, std::vector<bool>& calls)
        : TScriptedTransport(std::move(cutter)), calls(calls) {}
    void set_binary(bool on) override { calls.push_back(on); }

private:
    std::vector<bool>& calls;
};

class PortModesTest : public testing::Test {
protected:
    void SetUp() override {
        port = MakePort<TSerial>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                 std::make_unique<TBinaryLine>(cutter, line));
        // Twenty minutes is the 1200 s that each unchanged mode shows in the table below.
        port->set_timeout(TimeTextToDays("00:20:00"));
        port->protocol_echo = true;
    }

    TScopedFakeClock clock;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::vector<bool> line;
    std::shared_ptr<TSerial> port;
};

struct TModes {
    double seconds;
    bool binary, terminal, echo;
    bool operator==(const TModes&) const = default;
};

// reply_timeout is held in days, so 00:20:00 is 1/72 day, and multiplying by 86400 gives 1200 s.
TModes ModesOf(const TSerial& p) {
    return {p.reply_timeout.load() * 86400, p.binary_mode.load(), p.terminal_mode.load(),
            p.protocol_echo.load()};
}

// gtest prints a TModes through this when an EXPECT_EQ fails.
void PrintTo(const TModes& m, std::ostream* out) {
    *out << m.seconds << " s, binary " << m.binary << ", terminal " << m.terminal << ", echo "
         << m.echo;
}

struct TChange {
    const char* name;
    std::function<void(TPortModes&)> set;
    TModes during;
};

// Each during value is the whole set of modes inside the scope, and the modes the entry does not
// touch keep their SetUp values of 1200 s, binary off, terminal off and echo on.
const TChange changes[] = {
    {"time-out",
     [](TPortModes& m) { m.Timeout(TimeTextToDays("00:00:10")); },
     {10, false, false, true}},
    {"binary", [](TPortModes& m) { m.Binary(true); }, {1200, true, false, true}},
    {"terminal", [](TPortModes& m) { m.Terminal(true); }, {1200, false, true, true}},
    {"echo", [](TPortModes& m) { m.Echo(false); }, {1200, false, false, false}},
    {"all four",
     [](TPortModes& m) {
         m.Binary(true);
         m.Timeout(TimeTextToDays("00:00:00.5"));
         m.Terminal(true);
         m.Echo(false);
         m.Timeout(TimeTextToDays("00:00:02")); // the last one set, the first one given back
     },
     {2, true, true, false}},
};

// Each change is checked on three ways out: the scope's end, an exception thrown through it, and
// an explicit Restore.
TEST_F(PortModesTest, WhatTheScopeChangedComesBackOnEveryWayOut) {
    const TModes before = ModesOf(*port);
    for (const TChange& c : changes) {
        SCOPED_TRACE(c.name);
        {
            TPortModes modes(port);
            c.set(modes);
            EXPECT_EQ(ModesOf(*port), c.during);
        }
        EXPECT_EQ(ModesOf(*port), before) << "at the scope's end";
        try {
            TPortModes modes(port);
            c.set(modes);
            throw std::runtime_error("the command failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(ModesOf(*port), before) << "after an exception";
        {
            TPortModes modes(port);
            c.set(modes);
            modes.Restore();
            EXPECT_EQ(ModesOf(*port), before) << "at Restore";
            // What the command sets for the rest of the run after it stays.
            port->set_timeout(TimeTextToDays("00:00:03"));
        }
        // The 3 s set after Restore survives the scope's end, so the destructor does not restore a
        // second time.
        EXPECT_EQ(ModesOf(*port).seconds, 3) << "Restore gives back once";
        // Brings the time-out back to 20 minutes so that the next change starts from the same
        // before state.
        port->set_timeout(TimeTextToDays("00:20:00"));
    }
}

TEST_F(PortModesTest, TheRunsErrorStateAndModesNotChangedByTheScopeStay) {
    {
        // The second argument sets the time-out when the scope is made.
        TPortModes modes(port, TimeTextToDays("00:00:05"));
        EXPECT_EQ(port->reply_timeout.load(), TimeTextToDays("00:00:05"));
        // A request of the run fails; its caller tests the flag afterwards.
        port->error_flag = true;
        port->error_count = 2;
        port->no_drain = true;
        // Set directly on the port rather than through the scope, so the scope must not give it
        // back.
        port->terminal_mode = true;
        port->retry_count = 1;
    }
    EXPECT_EQ(port->reply_timeout.load(), TimeTextToDays("00:20:00"));
    EXPECT_TRUE(port->error_flag);
    EXPECT_EQ(port->error_count, 2);
    EXPECT_TRUE(port->no_drain);
    EXPECT_TRUE(port->terminal_mode) << "set by hand, not through the scope";
    EXPECT_EQ(port->retry_count, 1);
}

// line records each set_binary call: true when Binary is set and false when the scope gives it
// back.
TEST_F(PortModesTest, BinaryModeGoesToTheLineAndBackOnlyWhenTheScopeSetIt) {
    {
        TPortModes modes(port);
        modes.Timeout(TimeTextToDays("00:00:05"));
    }
    EXPECT_EQ(line, std::vector<bool>{}) << "a scope of time-outs leaves the line alone";
    {
        TPortModes modes(port);
        modes.Binary(true);
    }
    EXPECT_EQ(line, (std::vector<bool>{true, false}));
}

TEST_F(PortModesTest, AGivenBackTimeOutReopensAPortClosedMeanwhile) {
    {
        TPortModes modes(port, TimeTextToDays("00:00:05"));
        // The port is closed while the scope holds a changed time-out.
        port->close_comm();
        ASSERT_FALSE(port->handle_valid());
    }
    EXPECT_TRUE(port->handle_valid()) << "as when the command sets it";
}

TEST_F(PortModesTest, APortThatWentGetsNothingAndNoPortChangesNothing) {
    // A weak pointer lets the test see whether the scope itself keeps the port alive.
    std::weak_ptr<TSerial> gone = port;
    {
        TPortModes modes(port);
        modes.Binary(true);
        port.reset(); // the main window freed it inside the run
        ASSERT_TRUE(gone.expired()) << "the scope keeps no port alive";
        // These calls come after the port is freed and must not touch it.
        modes.Timeout(TimeTextToDays("00:00:05"));
        modes.Echo(false);
    }
    // A scope made on no port at all takes every call, including Restore, without effect.
    TPortModes none(nullptr, TimeTextToDays("00:00:05"));
    none.Binary(true);
    none.Restore();
}

} // namespace
