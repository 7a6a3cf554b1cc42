#include "shared/ui/ScreenPositionForm.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

class ScreenPositionForm : public testing::Test {
protected:
    void SetUp() override { InstallScreenSizeSource(); }
    void TearDown() override { SetScreenSizeSource(nullptr); }
};

TEST_F(ScreenPositionForm, TheScreenIsThePrimaryOne) {
    auto size = GetScreenSize();
    ASSERT_TRUE(size);
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(size->Width, screen.width());
    EXPECT_EQ(size->Height, screen.height());
}

TEST_F(ScreenPositionForm, AWindowGetsItsPositionFittedAndGivesItBack) {
    TScreenSize screen = *GetScreenSize();
    QWidget form;
    TScreenPosition wanted{screen.Width + 100, 10, 300, screen.Height + 500};
    ApplyScreenPosition(form, wanted);
    TScreenPosition fitted = wanted;
    FitToScreen(fitted, screen);
    EXPECT_EQ(GetScreenPosition(form), fitted);
    EXPECT_EQ(fitted, MakeScreenPosition(screen.Width - 300, 0, 300, screen.Height));
    EXPECT_EQ(wanted.Left, screen.Width + 100); // the caller's copy is left alone
}

TEST_F(ScreenPositionForm, CentringKeepsTheSizeAndFitsALargeWindow) {
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    const TScreenSize screen = *GetScreenSize();
    const struct {
        int width, height;
        TScreenPosition place;
    } cases[] = {
        {300, 200,
         MakeScreenPosition(desktop.x() + (desktop.width() - 300) / 2,
                            desktop.y() + (desktop.height() - 200) / 2, 300, 200)},
        {screen.Width + 40, 100,
         MakeScreenPosition(0, desktop.y() + (desktop.height() - 100) / 2, screen.Width, 100)},
    };
    for (const auto& c : cases) {
        QWidget form;
        form.resize(c.width, c.height);
        CentreOnDesktop(form);
        EXPECT_EQ(GetScreenPosition(form), c.place) << c.width;
    }
}

} // namespace
