// Plotter text and the head it moves, on the test's clock.
#include "SimFixture.h"

using namespace std::chrono_literals;

namespace {

// The reply lines of an answer, at once and then as the head gets there.
class HeadTest : public SimFixture {
protected:
    // Every piece due in these tests must be a framed reply line.
    Texts Due() { return SimFixture::Due(true); }
};

// Each case starts from a fresh cutter at a set position and advances 1 s so its motions end.
// Relative moves add up: -6000 - 100 = -6100. Fractions round to nearest, so 10049.2 becomes 10049
// and -0.6 becomes -1. The plot lists pen-down segments as "x,y-x,y" joined by semicolons. An odd
// coordinate count moves nothing, though PD still lowers the pen.
TEST_F(HeadTest, PlotterTextMovesTheHeadAndDrawsWithThePenDown) {
    struct TCase {
        const char* start; // the position before
        const char* text;
        const char* position;
        bool penDown;
        const char* plot;
        Texts replies; // at once, then once the motion ended
    };
    const TCase cases[] = {
        {"0,0", "ap0pg0pupdwa;", "0,0", true, "", {""}},
        {"0,0", "pupr10,20;", "10,20", false, "", {}},
        {"5,5",
         "PUPA0,0PRPD10160,0 0,10160 -10160,0PA0,0;",
         "0,0",
         true,
         "0,0-10160,0;10160,0-10160,10160;10160,10160-0,10160;0,10160-0,0",
         {}},
        {"0,0", "pr-6000,-6000,-100,0;", "-6100,-6000", false, "", {}},
        {"1000,2000", "pg0;oc", "1000,2000", false, "", {"1000,2000"}},
        // OC reads where the head is; after WA, once the head got there.
        {"0,0", "pd;pa100,0;oc;wa;oc;", "100,0", true, "0,0-100,0", {"0,0", "", "100,0"}},
        {"0,0", "Pa5,5;pD5,+6 ; pu;PR1,1", "6,7", false, "5,5-5,6", {}},
        {"0,0", "PD10049.2,-0.6;", "10049,-1", true, "0,0-10049,-1", {}},
        {"0,0", "ec5;bj5;fo", "0,0", false, "", {}}, // an EC no one reads is ignored
        {"7,8", "pa;pr;pd3;", "7,8", true, "", {}},  // no whole point
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the cutter is reset between cases. The faults object is kept, and "plot" clears
        // what it reports, so a second read answers "".
        cutter = TSimCutter();
        ASSERT_EQ(Control(std::string("set position ") + c.start), "ok");
        Texts replies = Send(c.text);
        time.clock.Advance(1s);
        for (const std::string& line : Due())
            replies.push_back(line);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(Control("get position"), c.position);
        EXPECT_EQ(cutter.Answer("\x1b.vposition:").value_or(""), c.position);
        EXPECT_EQ(cutter.head.penDown, c.penDown);
        EXPECT_EQ(Control("plot"), c.plot);
        EXPECT_EQ(Control("plot"), "") << "asked once";
        EXPECT_EQ(Control("moving"), "no");
    }
}

TEST_F(HeadTest, TheCutterRecordsWhatItTakesAndIgnoresTheUnknown) {
    EXPECT_EQ(Send("ap0pg1;BJ5;fo;xy12;"), Texts{});
    // Taken commands are stored uppercase, one per semicolon-split item. Unknown ones such as XY12
    // are stored as ignored. None of them gets a reply.
    EXPECT_EQ(cutter.plotter.recorded, (Texts{"AP0", "PG1", "BJ5", "FO"}));
    EXPECT_EQ(cutter.plotter.ignored, (Texts{"XY12"}));
}

// Lines that are not plotter text get the "cutter-sim>" prompt. Text the plotter takes or ignores
// gets no reply.
TEST_F(HeadTest, TypedLinesStillGetThePrompt) {
    for (const char* line : {"", "hello", "help", "xy", "wa!", "pa1,2:", "\x1b[5;10H", "p"})
        EXPECT_EQ(Send(line), (Texts{"cutter-sim>"})) << line;
    for (const char* line : {"SV1;", "S 9 7 ", "ec5;", "XY"})
        EXPECT_EQ(Send(line), Texts{}) << line;
}

TEST_F(HeadTest, WaAnswersWhenASlowMotionEnds) {
    ASSERT_EQ(Control("speed 100"), "ok");
    const TSimTime start = Now();
    EXPECT_EQ(Send("pr100,0;wa;"), Texts{});
    ASSERT_TRUE(cutter.NextDue());
    // At speed 100 the 100-unit move takes 1 s, so the WA falls due at start + 1 s. Halfway
    // through, the head is at 50,0.
    EXPECT_EQ(*cutter.NextDue(), start + 1s);
    time.clock.Advance(500ms);
    EXPECT_EQ(Due(), Texts{});
    EXPECT_EQ(Control("moving"), "yes");
    EXPECT_EQ(cutter.Answer("\x1b.vposition:").value_or(""), "50,0") << "reached so far";
    // Plotter text after the WA waits for it; a dot-command does not.
    EXPECT_EQ(Send("pr0,100;oc;"), Texts{});
    EXPECT_EQ(cutter.Answer("\x1b.vforce:").value_or(""), "500");
    time.clock.Advance(500ms);
    // At 1 s the WA's empty line comes first, then OC's "100,0". The queued PR starts then and
    // reaches 100,50 at 1.5 s and 100,100 at 2 s.
    EXPECT_EQ(Due(), (Texts{"", "100,0"}));
    EXPECT_EQ(Control("moving"), "yes") << "the second motion began";
    time.clock.Advance(500ms);
    EXPECT_EQ(Control("get position"), "100,50");
    time.clock.Advance(500ms);
    EXPECT_EQ(Due(), Texts{});
    EXPECT_EQ(Control("moving"), "no");
    EXPECT_EQ(Control("get position"), "100,100");
    EXPECT_FALSE(cutter.NextDue());
    EXPECT_EQ(Send("wa;"), Texts{""}) << "idle: at once";
}

TEST_F(HeadTest, AStuckMotionKeepsWaSilentUntilItGoesOn) {
    ASSERT_EQ(Control("speed 100"), "ok");
    EXPECT_EQ(Send("pr100,0;wa;"), Texts{});
    time.clock.Advance(250ms);
    // Sticking at 250 ms freezes the head at 25,0 and leaves NextDue empty, so a wait of 10 s
    // changes nothing.
    ASSERT_EQ(Control("motion stuck"), "ok");
    time.clock.Advance(10s);
    EXPECT_EQ(Due(), Texts{});
    EXPECT_FALSE(cutter.NextDue()) << "nothing to wake for";
    EXPECT_EQ(Control("moving"), "yes");
    EXPECT_EQ(Control("get position"), "25,0");
    ASSERT_EQ(Control("motion off"), "ok");
    // The stuck time is not counted. The remaining 75 units at speed 100 need 750 ms after "motion
    // off", so the WA is still silent at 740 ms.
    time.clock.Advance(740ms);
    EXPECT_EQ(Due(), Texts{});
    time.clock.Advance(10ms);
    EXPECT_EQ(Due(), (Texts{""}));
    EXPECT_EQ(Control("get position"), "100,0");

    // Stuck while idle: WA stays silent too.
    ASSERT_EQ(Control("motion stuck"), "ok");
    EXPECT_EQ(Send("wa;"), Texts{});
    time.clock.Advance(1s);
    EXPECT_EQ(Due(), Texts{});
    ASSERT_EQ(Control("motion off"), "ok");
    // A WA held by a stuck idle head is answered as soon as the motion is switched off.
    EXPECT_EQ(Due(), Texts{""});
}

TEST_F(HeadTest, HeadControlsRefuseBadValues) {
    EXPECT_EQ(Control("speed 0"), "error: bad speed");
    EXPECT_EQ(Control("speed x"), "error: bad speed");
    EXPECT_EQ(Control("motion slow"), "error: bad fault");
    // "speed" with no value is accepted and puts back SimDefaultSpeed. Zero and text are refused.
    EXPECT_EQ(Control("speed"), "ok");
    EXPECT_EQ(cutter.head.speed, SimDefaultSpeed);
}

} // namespace
