// The registration-mark scan and its ".vfooutput:" answer, on the test's clock.
#include "SimFixture.h"

#include <sstream>

using namespace std::chrono_literals;

namespace {

// FoOutput gives "(none)" when the cutter gives no answer at all, so that stays apart from the
// empty answer of a scan not yet done.
class ScanTest : public SimFixture {
protected:
    std::string FoOutput() { return cutter.Answer("\x1b.vfooutput:").value_or("(none)"); }
};

// The sizes the setup dialog works out of a reply: mirrored values
// brought back, then half of what is left over the rectangle, toward zero.
bool SizesFromReply(const std::string& reply, long long rx, long long ry, long long& sx,
                    long long& sy) {
    // Six fields are needed, each a whole integer; a word, trailing characters or a wrong count
    // fails, as the broken cases expect.
    std::vector<long long> f;
    std::istringstream in(reply);
    for (std::string field; std::getline(in, field, ',');) {
        size_t used = 0;
        try {
            f.push_back(std::stoll(field, &used));
        } catch (...) {
            return false;
        }
        if (used != field.size()) return false;
    }
    if (f.size() != 6) return false;
    // Fields 3 and 4 below their origin field are mirrored about it: in the dialog's example a
    // scale point of 1912 about 5000 becomes 2*5000-1912 = 8088.
    if (f[3] < f[1]) f[3] = 2 * f[1] - f[3];
    if (f[4] < f[0]) f[4] = 2 * f[0] - f[4];
    // Continuing that example: (8088 - 5000 - 3048) / 2 = 20; the division truncates toward zero.
    sx = (f[4] - f[0] - rx) / 2;
    sy = (f[3] - f[1] - ry) / 2;
    return true;
}

TEST_F(ScanTest, AnswerCarriesTheSpotSoTheDialogsFormulaGivesItBack) {
    struct TCase {
        std::vector<std::string> controls;
        const char* scan;
        long long rx, ry; // the rectangle the scan names
        const char* reply;
        bool broken;
        long long sx, sy; // what the formula gives back when not broken
    };
    const TCase cases[] = {
        {{}, "bj1;;fo3048,6096;", 3048, 6096, "0,0,0,6096,3048,0", false, 0, 0},
        {{"rectangle 100 200", "spot 20 15"},
         "bj1;;fo3048,6096;",
         3048,
         6096,
         "100,200,100,6326,3188,200",
         false,
         20,
         15},
        // The dialog's own example: a scale point of 8088 about 5000 reads 1912.
        {{"rectangle 5000 0", "spot 20 15", "fooutput mirror x"},
         "bj1;;fo 3048,6096;",
         3048,
         6096,
         "5000,0,5000,6126,1912,0",
         false,
         20,
         15},
        {{"rectangle -400 300", "spot 7 9", "fooutput mirror y"},
         "BJ1;;FO1000,2000;",
         1000,
         2000,
         "-400,300,-400,-1718,614,300",
         false,
         7,
         9},
        {{"rectangle 10 10", "spot 3 4", "fooutput mirror x", "fooutput mirror y",
          "fooutput mirror off"},
         "bj1;;fo3048,6096;",
         3048,
         6096,
         "10,10,10,6114,3064,10",
         false,
         3,
         4},
        // A negative spot: -6 over the rectangle gives -3.
        {{"spot -3 -1"}, "bj1;;fo3048,6096;", 3048, 6096, "0,0,0,6094,3042,0", false, -3, -1},
        {{"spot 20 15", "fooutput broken five"},
         "bj1;;fo3048,6096;",
         3048,
         6096,
         "0,0,0,6126,3088",
         true,
         0,
         0},
        {{"spot 20 15", "fooutput broken word"},
         "bj1;;fo3048,6096;",
         3048,
         6096,
         "0,0,lost,6126,3088,0",
         true,
         0,
         0},
        {{"fooutput broken word", "fooutput broken off"},
         "bj1;;fo3048,6096;",
         3048,
         6096,
         "0,0,0,6096,3048,0",
         false,
         0,
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reply);
        // A fresh cutter for each case, so controls and scan results from one case do not carry
        // into the next.
        cutter = TSimCutter();
        for (const std::string& line : c.controls)
            ASSERT_EQ(Control(line), "ok") << line;
        // The scan answers nothing at once; after a second Due runs what has come due, and the
        // answer is read then.
        EXPECT_EQ(Send(c.scan), Texts{});
        time.clock.Advance(1s);
        Due();
        const std::string reply = FoOutput();
        EXPECT_EQ(reply, c.reply);
        long long sx = 0, sy = 0;
        // For the mirror y case: 6096 ... -1718 below 300 becomes 2318, and (2318 - 300 - 2000) /
        // 2 = 9.
        EXPECT_EQ(SizesFromReply(reply, c.rx, c.ry, sx, sy), !c.broken);
        if (!c.broken) {
            EXPECT_EQ(sx, c.sx);
            EXPECT_EQ(sy, c.sy);
        }
    }
}

TEST_F(ScanTest, TheScanTakesTimeAndEndsWhereItBegan) {
    ASSERT_EQ(Control("set position 1000,2000"), "ok");
    ASSERT_EQ(Control("rectangle 0 0"), "ok");
    ASSERT_EQ(Control("spot 20 15"), "ok");
    ASSERT_EQ(Control("speed 10000"), "ok");
    // The pen is down when the scan begins; the scan draws nothing.
    EXPECT_EQ(Send("pd;"), Texts{});
    EXPECT_EQ(Send("bj1;;fo3048,6096;"), Texts{});
    // wa; is held while the scan moves the head.
    EXPECT_EQ(Send("wa;"), Texts{}) << "busy";
    time.clock.Advance(1s);
    EXPECT_EQ(Due(), Texts{});
    EXPECT_EQ(Control("moving"), "yes");
    EXPECT_NE(Control("get position"), "1000,2000");
    EXPECT_EQ(FoOutput(), "") << "not found yet";
    // About 18010 units: to the origin, up the skew side, across to the
    // scale point, home.
    time.clock.Advance(800ms);
    EXPECT_EQ(Due(), Texts{});
    time.clock.Advance(10ms);
    // The empty line is the held wa;'s answer at the scan's end.
    EXPECT_EQ(Due(), Texts{""});
    EXPECT_EQ(Control("get position"), "1000,2000");
    EXPECT_EQ(FoOutput(), "0,0,0,6126,3088,0");
    // Nothing is drawn although the pen is down, and it stays down after.
    EXPECT_EQ(Control("plot"), "");
    EXPECT_TRUE(cutter.head.penDown);
    // With the scan over, wa; answers at once.
    EXPECT_EQ(Send("wa;"), Texts{""});
}

TEST_F(ScanTest, StuckHeadNeverFinishesTheScan) {
    ASSERT_EQ(Control("motion stuck"), "ok");
    EXPECT_EQ(Send("bj1;;fo3048,6096;wa;"), Texts{});
    // A stuck head does not end the scan even after 60s, so no result is set.
    time.clock.Advance(60s);
    EXPECT_EQ(Due(), Texts{});
    EXPECT_EQ(FoOutput(), "");
}

TEST_F(ScanTest, WithoutAScanTheOldAnswersStay) {
    // Before any scan the query answers with the bad-argument text.
    EXPECT_EQ(FoOutput(), SimBadArgumentText);
    EXPECT_EQ(Send("fo;"), Texts{}) << "no size, no scan";
    EXPECT_EQ(FoOutput(), SimBadArgumentText);
    EXPECT_EQ(Send("bj1;;fo3048,6096;"), Texts{});
    time.clock.Advance(1s);
    Due();
    EXPECT_EQ(FoOutput(), "0,0,0,6096,3048,0");
    // The report is still there beside the scan.
    size_t lines = 0;
    // The report counts its lines by newlines over all pieces; arguments other than 1, such as 2
    // or x, get the bad-argument text.
    for (const TSimPiece& piece : cutter.Respond("\x1b.vfooutput;1:"))
        lines += std::count(piece.bytes.begin(), piece.bytes.end(), '\n');
    EXPECT_EQ(lines, 300u);
    EXPECT_EQ(cutter.Answer("\x1b.vfooutput;2:"), SimBadArgumentText);
    EXPECT_EQ(cutter.Answer("\x1b.vfooutput;x:"), SimBadArgumentText);
}

TEST_F(ScanTest, ScanControlsRefuseBadValuesAndKeepTheOldOnes) {
    ASSERT_EQ(Control("rectangle 100 200"), "ok");
    ASSERT_EQ(Control("spot 20 15"), "ok");
    for (const char* line :
         {"rectangle", "rectangle 1", "rectangle x 5", "spot 1", "spot 1 y", "spot 1 2 3"})
        EXPECT_EQ(Control(line), "error: bad point") << line;
    for (const char* line : {"fooutput", "fooutput mirror", "fooutput mirror z",
                             "fooutput broken six", "fooutput x mirror"})
        EXPECT_EQ(Control(line), "error: bad switch") << line;
    EXPECT_EQ(Send("bj1;;fo3048,6096;"), Texts{});
    time.clock.Advance(1s);
    Due();
    // The refusals left rectangle 100 200 and spot 20 15 in place: 6096 + 200 + 2*15 = 6326 and
    // 3048 + 100 + 2*20 = 3188.
    EXPECT_EQ(FoOutput(), "100,200,100,6326,3188,200");
}

} // namespace
