// The simulator's service-tool rules in process: the stream and what a
// correct decoder makes of it, the dump records, the reflectance and the
// spare inputs, and their control lines.
#include "sim/SimCutter.h"
#include "platform/Clock.h"
#include "sim/SimFaults.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Joins the bytes of every piece into one string, since these tests compare raw output, not lines.
std::string Bytes(const TSimPieces& pieces) {
    std::string out;
    for (const TSimPiece& p : pieces)
        out += p.bytes;
    return out;
}

TEST(SimService, StreamValuesCrossEveryEscapedByteAndTheExpectationCountsTheFaults) {
    std::set<int> low;
    // Over records 1 to 300 the low bytes of X and Y must include NUL, LF, CR, XON, XOFF and
    // backslash, so every escaped byte gets tested.
    for (long long k = 1; k <= 300; ++k) {
        low.insert(SimStreamX(k) & 0xFF);
        low.insert(uint32_t(SimStreamY(k)) & 0xFF);
    }
    for (int b : {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x5C})
        EXPECT_TRUE(low.count(b)) << b;
    TSimStreamPlan plan;
    plan.records = 300;
    // Each record ends in CR LF and has no CR, LF, XON, XOFF or NUL before that, so escaping
    // covers them all.
    for (long long k = 1; k <= plan.records; ++k) {
        const std::string r = SimStreamRecord(plan, k);
        EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
        for (char c : r.substr(0, r.size() - 2))
            EXPECT_TRUE(c != '\r' && c != '\n' && c != 0x11 && c != 0x13 && c != 0) << k;
    }
    plan = {1000, 0, 5, 0, 10, 20};
    std::string file;
    // For this plan the expectation counts 995 points, and the file it writes has 996 lines.
    EXPECT_EQ(SimStreamExpected(plan, &file).substr(0, 11), "points 995 ");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 996);
    plan = {10, 0, 0, 4, 0, 0};
    // Record 1 and record 5 (after the one without LF) are lost.
    const std::string expected = SimStreamExpected(plan);
    // The existing comment gives the two lost records; the tail reports one missing LF and no CR
    // or bad records.
    EXPECT_EQ(expected.substr(0, 9), "points 8 ") << expected;
    EXPECT_EQ(expected.substr(expected.size() - 15), "lf 1 cr 0 bad 0") << expected;
}

TEST(SimService, EcStartsAndEndsTheStreamShapedByTheControlLine) {
    TSimCutter cutter;
    TSimFaults faults;
    EXPECT_EQ(faults.Apply("stream records 3 garbage 2", cutter), "ok");
    // ec32770 answers nothing itself; the stream's bytes come from TakeDue, with a room of 1 << 20
    // bytes, enough for all.
    EXPECT_EQ(Bytes(cutter.Respond("ec32770")), "");
    const std::string sent = Bytes(cutter.TakeDue(GetClock().Steady(), 1 << 20));
    // The two garbage bytes "ab" come first, then records 1 to 3.
    EXPECT_EQ(sent, "ab" + SimStreamRecord(cutter.service.stream, 1) +
                        SimStreamRecord(cutter.service.stream, 2) +
                        SimStreamRecord(cutter.service.stream, 3));
    EXPECT_EQ(cutter.Answer("ec32771"), "");
    // ec32771 answers empty and ends the stream named "positions".
    EXPECT_FALSE(cutter.output.Streaming("positions"));
    // An unknown stream switch is refused and named.
    EXPECT_EQ(faults.Apply("stream records 5 colour 3", cutter),
              "error: unknown stream switch colour");
    // Two noise bytes, record 1's eleven bytes and its CR are out of step.
    EXPECT_EQ(faults.Apply("stream expect", cutter),
              "lines 2 points 2 outofsync 14 lf 0 cr 0 bad 0");
}

TEST(SimService, DumpRecordsWithAndWithoutFlowControlBytes) {
    TSimCutter cutter;
    TSimFaults faults;
    const std::string dump = Bytes(cutter.Respond("\x1b.cdump_mem;6699;8:"));
    // Two lines of 18 bytes, each ending in LF, and with no XON or XOFF byte by default.
    ASSERT_EQ(dump.size(), 36u);
    EXPECT_EQ(dump[17], '\n');
    EXPECT_EQ(dump[35], '\n');
    EXPECT_EQ(dump.find_first_of(std::string("\x11\x13", 2)), std::string::npos);
    uint32_t first = 0;
    // The first four bytes, least significant first, give the word at 6699.
    for (int i = 0; i < 4; ++i)
        first |= uint32_t(static_cast<unsigned char>(dump[i])) << (8 * i);
    EXPECT_EQ(first, SimDumpWord(6699, false));
    EXPECT_EQ(faults.Apply("dump xonxoff on", cutter), "ok");
    // With xonxoff on, the word's middle two bytes are XON and XOFF.
    EXPECT_EQ(SimDumpWord(6699, true) & 0x00FFFF00u, 0x00111300u);
    EXPECT_EQ(faults.Apply("dump stop-after 3", cutter), "ok");
    // Stop-after 3 cuts a longer dump at three 18-byte lines, 54 bytes; a count of 0 gives
    // nothing.
    EXPECT_EQ(Bytes(cutter.Respond("\x1b.cdump_mem;0;16:")).size(), 54u);
    EXPECT_EQ(Bytes(cutter.Respond("\x1b.cdump_mem;0;0:")), "");
}

TEST(SimService, ReflectanceAndSpareInputs) {
    TSimCutter cutter;
    TSimFaults faults;
    EXPECT_EQ(cutter.Answer("\x1b.winterline;512:"), "200");
    EXPECT_EQ(faults.Apply("line 0 5000 20", cutter), "ok");
    // After the line control, reflectance at 10 reads the line's 20, but at 11 it is back to the
    // 200 read before it.
    EXPECT_EQ(SimReflectance(cutter.service, 10, 0, 512), 20);
    EXPECT_EQ(SimReflectance(cutter.service, 11, 0, 512), 200);
    EXPECT_EQ(SimReflectance(cutter.service, 300, 4990, 256), 10);
    EXPECT_EQ(cutter.Answer("\x1b.wspareout;32768:"), "16");
    EXPECT_EQ(cutter.Answer("\x1b.wspareout;36864:"), "152");
    EXPECT_EQ(cutter.Answer("\x1b.wspareout;0:"), "20");
    EXPECT_EQ(faults.Apply("spare answer 7", cutter), "ok");
    // A chosen spare answer overrides every argument until it is turned off.
    EXPECT_EQ(cutter.Answer("\x1b.wspareout;32768:"), "7");
    EXPECT_EQ(faults.Apply("spare answer off", cutter), "ok");
}

} // namespace
