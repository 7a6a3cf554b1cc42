/*
 * Checks the screen-position helpers against the real primary screen. The fixture installs the
 * screen size source before each test and removes it afterwards. Each test sets or reads geometry
 * on live Qt widgets and compares it with a position built by hand from the screen or its
 * available area.
 */
#include "shared/ui/ScreenPositionForm.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace {

class ScreenPositionForm : public testing::Test {
protected:
    void SetUp() override { InstallScreenSizeSource(); }
    // Passing nullptr leaves no source installed, so each test starts only from what SetUp gives
    // it.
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
    // With a 1920x1080 screen, the wanted 2020,10 at 300 by 1580 fits to 1620,0 at 300 by 1080:
    // the width is kept, the height is cut to the screen and the window is moved in.
    EXPECT_EQ(fitted, MakeScreenPosition(screen.Width - 300, 0, 300, screen.Height));
    EXPECT_EQ(wanted.Left, screen.Width + 100); // the caller's copy is left alone
}

TEST_F(ScreenPositionForm, CentringKeepsTheSizeAndFitsALargeWindow) {
    // Centring uses the free area, while the width cap uses the full screen width; halves round
    // down, so on a desktop at 0,0 of 1920x1040 a 300 by 200 window lands at 810,420.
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
    // A window wider than the screen is cut to the screen's width and put at left 0, not at the
    // desktop's left.
    for (const auto& c : cases) {
        QWidget form;
        form.resize(c.width, c.height);
        CentreOnDesktop(form);
        EXPECT_EQ(GetScreenPosition(form), c.place) << c.width;
    }
}

// A window that places itself opens wholly on its screen's free area and
// over neither the menu bar nor the buttons of a window shown before it.
TEST_F(ScreenPositionForm, APlacedWindowOpensOnTheScreenClearOfMenuBarsAndButtons) {
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow main;
    main.menuBar()->addMenu("&Action");
    main.setGeometry(free.x(), free.y(), 400, 200);
    main.show();
    QWidget dialog;
    auto* ok = new QPushButton("OK", &dialog);
    auto* cancel = new QPushButton("Cancel", &dialog);
    dialog.setGeometry(free.x() + 420, free.y() + 250, 300, 200);
    ok->setGeometry(20, 160, 75, 25);
    cancel->setGeometry(110, 160, 75, 25);
    dialog.show();
    // The dialog must be exposed before mapToGlobal gives the positions the cases are built from.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const TScreenPosition bar =
        MakeScreenPosition(main.menuBar()->mapToGlobal(QPoint(0, 0)).x(),
                           main.menuBar()->mapToGlobal(QPoint(0, 0)).y(), main.menuBar()->width(),
                           main.menuBar()->height());
    const QPoint okAt = ok->mapToGlobal(QPoint(0, 0));
    const struct {
        const char* what;
        QPoint asked;
        QPoint placed;
    } cases[] = {
        {"clear", {free.x() + 50, free.y() + 300}, {free.x() + 50, free.y() + 300}},
        {"over the menu bar", {bar.Left, bar.Top}, {bar.Left, bar.Top + bar.Height}},
        {"over OK and Cancel", {okAt.x(), okAt.y() - 10}, {okAt.x(), okAt.y() + 25}},
        {"off the right edge",
         {free.right() - 50, free.y() + 300},
         {free.x() + free.width() - 200, free.y() + 300}},
    };
    // Each form is 200 by 90. One asked over the menu bar goes just below it. One asked 10 above
    // OK goes to OK's top plus 25, the buttons' height. One past the right edge is pulled in until
    // its right side meets the free area's.
    for (const auto& c : cases) {
        QWidget form;
        form.resize(200, 90);
        PlaceWindow(form, c.asked);
        EXPECT_EQ(form.pos(), c.placed) << c.what;
    }
    // From the dialog's own side only one area to avoid is found, which the message names as the
    // main window's menu bar, so the dialog's own buttons are not counted.
    EXPECT_EQ(MenuBarsAndButtons(dialog).size(), 1u) << "the main window's menu bar";
}

} // namespace
