/*
 * Checks that a window position is moved onto the screen before it is shrunk, that positions
 * stored in a registry key are written as given but read back fitted, and that PlaceClear moves a
 * window off areas it must keep clear. The key tests set a fixed 1280 by 1024 screen through
 * SetScreenSizeSource and point GRV_REGISTRY_ROOT at a temporary folder, so each test starts from
 * an empty key. TearDown clears the screen source so that later tests see no screen.
 */
#include "shared/ScreenPosition.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// One fitting case: the position passed in, the screen it is fitted to, and the position
// FitToScreen must leave.
struct TFitCase {
    TScreenPosition Pos;
    TScreenSize Screen;
    TScreenPosition Fitted;
};

TEST(ScreenPosition, FitToScreenMovesFirstAndShrinksOnlyWhatCannotFit) {
    // Worked cases: in the first, 1800 + 500 passes 1280, so left moves to 1280 - 500 = 780 and
    // the size is kept. In the second, width 2000 cannot fit, so left goes to 0 and width shrinks
    // to 1280. With the extreme values, the result is still the whole screen.
    const TFitCase cases[] = {
        {{1800, 100, 500, 400}, {1280, 1024}, {780, 100, 500, 400}},
        {{-50, 0, 2000, 300}, {1280, 1024}, {0, 0, 1280, 300}},
        {{100, 900, 300, 2000}, {1280, 1024}, {100, 0, 300, 1024}}, // higher than the screen
        {{0, 0, 640, 480}, {1280, 1024}, {0, 0, 640, 480}},
        {{-10, -20, 640, 480}, {1280, 1024}, {0, 0, 640, 480}},
        {{640, 544, 640, 480}, {1280, 1024}, {640, 544, 640, 480}}, // exactly at the edge
        {{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX}, {1280, 1024}, {0, 0, 1280, 1024}},
    };
    for (const TFitCase& c : cases) {
        TScreenPosition pos = c.Pos;
        FitToScreen(pos, c.Screen);
        EXPECT_EQ(pos, c.Fitted) << c.Pos.Left << "," << c.Pos.Top;
    }
}

class ScreenPositionKey : public testing::Test {
protected:
    void SetUp() override {
        // ReadScreenPosition and FitToScreen without a size fit against this source, so results do
        // not depend on the real display.
        SetScreenSizeSource([] { return TScreenSize{1280, 1024}; });
        ASSERT_TRUE(key.Open(THive::CurrentUser, "Positions", true));
    }
    void TearDown() override { SetScreenSizeSource(nullptr); }
    TTempDir dir;
    // Members are built in declaration order, so the temporary folder exists before the variable
    // names it and before the key is opened below it in SetUp.
    TScopedEnv root{"GRV_REGISTRY_ROOT", dir.Path()};
    TRegKey key;
};

TEST_F(ScreenPositionKey, MissingValuesTakeTheDefaultFitted) {
    // Nothing is stored under the prefix, so the default is used and then fitted: 1800 + 503
    // passes 1280, so left becomes 1280 - 503 = 777.
    EXPECT_EQ(ReadScreenPosition(key, "Job ", {1800, 0, 503, 329}),
              MakeScreenPosition(777, 0, 503, 329));
}

TEST_F(ScreenPositionKey, WritesUnfittedAndReadsBackFitted) {
    // Writing stores the values unfitted, including a left beyond the screen and a negative top
    // kept as its 32-bit pattern; only reading fits them.
    ASSERT_TRUE(WriteScreenPosition(key, "Joy ", {1800, -5, 500, 400}));
    EXPECT_EQ(key.ReadDWord("Joy Left"), 1800u);
    EXPECT_EQ(key.ReadDWord("Joy Top"), uint32_t(-5));
    // The prefix is read as "joy " though it was written as "Joy ", and the stored values are
    // still found, so name matching ignores case; fitting then gives left 780 and top 0.
    EXPECT_EQ(ReadScreenPosition(key, "joy ", {}), MakeScreenPosition(780, 0, 500, 400));
}

TEST_F(ScreenPositionKey, ANonPositiveSizeOrAWrongTypeCountsAsMissing) {
    ASSERT_TRUE(key.WriteDWord("Left", 10));
    ASSERT_TRUE(key.WriteString("Top", "20"));
    ASSERT_TRUE(key.WriteDWord("Width", 0));
    ASSERT_TRUE(key.WriteDWord("Height", uint32_t(-300)));
    // Left is a DWORD and is used. Top is a string, so default 2 is taken. Width 0 and height -300
    // (as signed) are not positive, so the default 640 by 480 is kept.
    EXPECT_EQ(ReadScreenPosition(key, "", {1, 2, 640, 480}), MakeScreenPosition(10, 2, 640, 480));
}

TEST_F(ScreenPositionKey, WithoutAScreenNothingIsMoved) {
    // With no source, GetScreenSize gives an empty result and FitToScreen leaves even a far-off
    // position unchanged.
    SetScreenSizeSource(nullptr);
    EXPECT_FALSE(GetScreenSize());
    TScreenPosition pos{5000, 5000, 100, 100};
    FitToScreen(pos);
    EXPECT_EQ(pos, MakeScreenPosition(5000, 5000, 100, 100));
}

// A window opens wholly on its screen's area and over no other window's
// menu bar or buttons, as near as it can to where it asked to go.
TEST(ScreenPosition, PlaceClearKeepsTheWindowOnItsAreaAndOffMenuBarsAndButtons) {
    const TScreenPosition screen{0, 0, 1280, 1024};
    const TScreenPosition menuBar{243, 337, 794, 22};
    const std::vector<TScreenPosition> buttons = {{400, 600, 75, 25}, {480, 600, 75, 25}};
    // Worked cases: 557 + 794 passes 1280, so left becomes 486. A top of 330 overlaps the bar
    // spanning 337 to 359, so the window moves to 359. Above the buttons at 600, a window 190 high
    // goes to 410. On a 768-high area, 622 + 200 will not fit below the bar at 600, so the window
    // goes to 600 - 200 = 400. The second screen ends at 2304, so left becomes 2004.
    const struct {
        const char* what;
        TScreenPosition wanted;
        TScreenPosition area;
        std::vector<TScreenPosition> keepClear;
        TScreenPosition placed;
    } cases[] = {
        {"clear already", {100, 100, 384, 190}, screen, {menuBar}, {100, 100, 384, 190}},
        {"off the right edge", {557, 0, 794, 400}, screen, {}, {486, 0, 794, 400}},
        {"over the menu bar: just below it", {243, 330, 384, 190}, screen, {menuBar},
         {243, 359, 384, 190}},
        {"over OK and Cancel: just above them", {380, 500, 384, 190}, screen, buttons,
         {380, 410, 384, 190}},
        {"no room below a bar: above it", {100, 590, 300, 200}, {0, 0, 1280, 768},
         {{0, 600, 1280, 22}},
         {100, 400, 300, 200}},
        {"between a bar and a row of buttons: past the buttons", {50, 90, 300, 250}, screen,
         {{0, 100, 1280, 20}, {0, 300, 1280, 20}},
         {50, 320, 300, 250}},
        {"off a second screen's right edge", {2200, 10, 300, 200}, {1280, 0, 1024, 768}, {},
         {2004, 10, 300, 200}},
        {"nowhere clear: fitted where asked", {1200, 10, 300, 200}, screen, {screen},
         {980, 10, 300, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceClear(c.wanted, c.area, c.keepClear), c.placed) << c.what;
}

} // namespace
