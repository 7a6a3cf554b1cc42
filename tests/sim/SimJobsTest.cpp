// The simulator's diagnostics and interconnect commands, in process.
#include "sim/SimJobs.h"
#include "sim/SimCutter.h"
#include "sim/SimLoader.h"

#include <gtest/gtest.h>

namespace {

// Joins the bytes of all pieces in order.
std::string Bytes(const TSimPieces& pieces) {
    std::string text;
    for (const TSimPiece& piece : pieces)
        text += piece.bytes;
    return text;
}

// Writes answer with their value, except that rev2set refuses 2 with the bad-argument text.
TEST(SimJobs, InterconnectAnswers) {
    const struct {
        std::string message;
        std::string reply;
    } cases[] = {
        {"\x1b.winterresetsensor:", "0"},
        {"\x1b.wintersupply;1:", "1"},
        {"\x1b.wintertakeup;0:", "0"},
        {"\x1b.wrev2set;1:", "1"},
        {"\x1b.wrev2set;2:", SimBadArgumentText},
        {"\x1b.vrev2get:", SimRevisionText},
        {"\x1b.vdynampresent:", "1"},
        {"\x1b.vampstatus:", "amplifier x ok y ok"},
    };
    TSimCutter cutter;
    for (const auto& c : cases)
        EXPECT_EQ(cutter.Answer(c.message), c.reply) << c.message;
    // The amplifier status comes in two pieces, and ".r:" gets none.
    EXPECT_EQ(cutter.Respond("\x1b.vampstatus:").size(), 2u);
    EXPECT_TRUE(cutter.Respond("\x1b.r:").empty());
}

TEST(SimJobs, SensorsMoveFromReadToRead) {
    TSimCutter cutter;
    const auto first = cutter.Answer("\x1b.vintertop:");
    ASSERT_TRUE(first);
    // Each read of intertop moves the sensor, so two reads differ. The other sensor names must at
    // least be known.
    EXPECT_NE(cutter.Answer("\x1b.vintertop:"), first);
    for (const char* name : {"intermiddle", "interbottom", "intertoptake", "intermidtake",
                             "interbottomtake", "interline", "interreed"})
        EXPECT_NE(cutter.Answer("\x1b.v" + std::string(name) + ":"), SimUnknownNameText) << name;
}

TEST(SimJobs, DiagnosticScreensClearAndPlace) {
    // Each listed diagnostic clears the screen, puts the cursor at row 1, column 1, writes
    // "diagnostic n" at row 3, and records n once.
    for (long long n : {2, 8, 21, 24, 29, 31, 34, 37, 38, 48, 58, 64}) {
        TSimCutter cutter;
        const std::string screen =
            Bytes(cutter.Respond("\x1b.cdiag_run;" + std::to_string(n) + ":"));
        EXPECT_EQ(screen.rfind("\x1b[2J\x1b[1;1H", 0), 0u) << n;
        EXPECT_NE(screen.find("\x1b[3;1Hdiagnostic " + std::to_string(n)), std::string::npos);
        EXPECT_EQ(cutter.diagnostics, std::vector<long long>{n});
    }
    TSimCutter cutter;
    // Diagnostic 43 is not one of them and gets no reply.
    EXPECT_TRUE(cutter.Respond("\x1b.cdiag_run;43:").empty());
}

TEST(SimJobs, DefaultCalibrationWritesTheNominalConstants) {
    TSimCutter cutter;
    cutter.Respond("\x1b.cdiag_run;8:");
    // Joins four cells, two addresses apart, with the first as the most significant byte.
    const auto readLong = [&](long long address) {
        long long value = 0;
        for (int i = 0; i < 4; ++i)
            value = value * 256 + cutter.settings.ReadCell(address + 2 * i);
        return value;
    };
    EXPECT_EQ(readLong(SimCalibrationXAddress), 270300);
    EXPECT_EQ(readLong(SimCalibrationYAddress), 176000);
}

TEST(SimJobs, FoReportHasThreeHundredLines) {
    TSimCutter cutter;
    const std::string report = Bytes(cutter.Respond("\x1b.vfooutput;1:"));
    // The report holds exactly 300 newlines.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 300);
}

TEST(SimJobs, LoaderHoldsItsEnqWhenLateAndNeverSendsOneWhenChatty) {
    TSimLoader loader;
    std::string answer;
    // With enq-delay, Enter holds its ENQ back and counts it in heldEnqs. Chatty sends none and
    // counts none, and "loader off" clears Chatty.
    ASSERT_TRUE(loader.ApplyControl("loader enq-delay 2000", answer));
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(loader.Enter().find('\x05'), std::string::npos);
    EXPECT_EQ(loader.heldEnqs, 1);
    TSimLoader chatty;
    chatty.ApplyControl("loader chatty", answer);
    EXPECT_EQ(chatty.Enter().find('\x05'), std::string::npos);
    EXPECT_EQ(chatty.heldEnqs, 0);
    chatty.ApplyControl("loader off", answer);
    EXPECT_FALSE(chatty.faults.Chatty);
}

} // namespace
