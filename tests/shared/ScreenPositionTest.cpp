#include "shared/ScreenPosition.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct TFitCase {
    TScreenPosition Pos;
    TScreenSize Screen;
    TScreenPosition Fitted;
};

TEST(ScreenPosition, FitToScreenMovesFirstAndShrinksOnlyWhatCannotFit) {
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
        SetScreenSizeSource([] { return TScreenSize{1280, 1024}; });
        ASSERT_TRUE(key.Open(THive::CurrentUser, "Positions", true));
    }
    void TearDown() override { SetScreenSizeSource(nullptr); }
    TTempDir dir;
    TScopedEnv root{"GRV_REGISTRY_ROOT", dir.Path()};
    TRegKey key;
};

TEST_F(ScreenPositionKey, MissingValuesTakeTheDefaultFitted) {
    EXPECT_EQ(ReadScreenPosition(key, "Job ", {1800, 0, 503, 329}),
              MakeScreenPosition(777, 0, 503, 329));
}

TEST_F(ScreenPositionKey, WritesUnfittedAndReadsBackFitted) {
    ASSERT_TRUE(WriteScreenPosition(key, "Joy ", {1800, -5, 500, 400}));
    EXPECT_EQ(key.ReadDWord("Joy Left"), 1800u);
    EXPECT_EQ(key.ReadDWord("Joy Top"), uint32_t(-5));
    EXPECT_EQ(ReadScreenPosition(key, "joy ", {}), MakeScreenPosition(780, 0, 500, 400));
}

TEST_F(ScreenPositionKey, ANonPositiveSizeOrAWrongTypeCountsAsMissing) {
    ASSERT_TRUE(key.WriteDWord("Left", 10));
    ASSERT_TRUE(key.WriteString("Top", "20"));
    ASSERT_TRUE(key.WriteDWord("Width", 0));
    ASSERT_TRUE(key.WriteDWord("Height", uint32_t(-300)));
    EXPECT_EQ(ReadScreenPosition(key, "", {1, 2, 640, 480}), MakeScreenPosition(10, 2, 640, 480));
}

TEST_F(ScreenPositionKey, WithoutAScreenNothingIsMoved) {
    SetScreenSizeSource(nullptr);
    EXPECT_FALSE(GetScreenSize());
    TScreenPosition pos{5000, 5000, 100, 100};
    FitToScreen(pos);
    EXPECT_EQ(pos, MakeScreenPosition(5000, 5000, 100, 100));
}

} // namespace
