// The start-up table, the information and picture windows.
#include "PanelFixture.h"

#include "panel/diagnostics/AboutDlg.h"
#include "panel/diagnostics/Image.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/motorequation.h"
#include "panel/diagnostics/splash.h"
#include "shared/Option.h"
#include "shared/ui/HintPause.h"
#include "shared/ui/ScreenPositionForm.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gmock/gmock.h>

#include <set>
#include <string>

using testing::ElementsAre;

// The start-up table is checked through two parallel records, ClassNames in making order and
// Windows at the same index, and the caption table below is keyed by that index; a window added,
// dropped or moved in the table fails here first.
TEST_F(TPanelTest, StartUpMakesTheWindowsOnceInTableOrder) {
    MakeWindows();
    EXPECT_THAT(windows->ClassNames,
                ElementsAre("TMainFrm", "TAboutFrm", "TMainMenuFrm", "TCalibrateFrm",
                            "TJoystickFrm", "TEngineeringFrm", "TProgressFrm", "TDynamicForm",
                            "TMemoryForm", "TReadAndDisplayForm", "TOptionForm", "TSetupForm",
                            "TSplashForm", "TExceptionReportForm", "TCalToPrintForm",
                            "TTegrionForm", "TmotorposForm", "TGrvSensorForm", "TLineTestForm",
                            "TSpareForm", "TLanSelectForm", "TTuningForm", "TModelForm",
                            "Tusbdevform", "TLineMenuFrm"));
    // An assert, not an expect: the loops below index Windows up to 24 and would read past the end
    // of a shorter vector.
    ASSERT_EQ(windows->Windows.size(), 25u);
    // Every window has a class of its own and its caption.
    const std::vector<std::pair<int, const char*>> captions = {
        {0, "Sorvan Remote Panel"},
        {1, "About Sorvan Remote Panel"},
        {2, "Main Menu"},
        {3, "CALIBRATE DIAGNOSTIC MENU"},
        {4, "Joy Stick"},
        {5, "Engineering Tuning Diagnostic"},
        {6, "Transmit Progress"},
        {7, "Dynamic Force Adjust Setup"},
        {8, "MemoryForm"},
        {9, "Read And Display (Not Applicable to this Application)"},
        {10, "Options Menu"},
        {11, "SetupForm"},
        {12, "Sorvan Remote Panel"},
        {13, "Exception Reporting "},
        {14, "Calibrate to printer target locations"},
        {15, "Tegrion Setup"},
        {16, "Collecting Motor Position"},
        {17, "Sorvan Sensor Diagnostic.  Updates continuously until close"},
        {18, "Line Sensor Test"},
        {19, "Spare Output Diagnostic"},
        {21, "Tuning Equation "},
        {22, "Model Change"},
        {23, "Select Communication Port"},
        {24, "Line Sensor Menu"},
    };
    // Index 20 has no row here; its entry is null and is checked on its own below.
    for (const auto& [index, caption] : captions) {
        // Stops the test before windowTitle() would be called through a null pointer; the class
        // name says which row failed.
        ASSERT_NE(windows->Windows[index], nullptr) << windows->ClassNames[index];
        EXPECT_EQ(windows->Windows[index]->windowTitle().toStdString(), caption)
            << windows->ClassNames[index];
    }
    EXPECT_EQ(windows->Windows[20], nullptr); // the discovered cutters' list has no window
    // Null entries, such as index 20, are skipped; every window that was made must still be hidden
    // right after MakeWindows.
    for (QWidget* window : windows->Windows) {
        if (!window) continue;
        EXPECT_FALSE(window->isVisible());
    }
}

// A dialog presses its default button on Enter and makes its first
// auto-default button the default: in a window that talks to the cutter
// Enter in an edit would send.
TEST_F(TPanelTest, WindowsThatTalkToTheCutterHaveNoDefaultButton) {
    MakeWindows();
    const std::set<std::string> silent = {
        "TMainFrm",        "TAboutFrm",      "TProgressFrm", "TSplashForm", "TExceptionReportForm",
        "TCalToPrintForm", "TLanSelectForm", "Tusbdevform"};
    int buttons = 0;
    for (size_t i = 0; i < windows->Windows.size(); ++i) {
        QWidget* window = windows->Windows[i];
        if (!window || silent.count(windows->ClassNames[i])) continue;
        // findChildren searches the whole tree under the window, so buttons inside nested panels
        // count as well.
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            ++buttons;
            // Both flags are checked: a button that is only auto-default can still become the
            // default, so either one alone lets Enter press it.
            EXPECT_FALSE(button->isDefault() || button->autoDefault())
                << windows->ClassNames[i] << " " << button->text().toStdString();
        }
    }
    // Guards against a pass with nothing checked: if the windows came up without their buttons,
    // the loop above would test none.
    EXPECT_GT(buttons, 30);
}

TEST_F(TPanelTest, FirstActivationWiresTheReportWindowAndShowsTheSplash) {
    // These options are set before MakeWindows and read back after activation through the memo's
    // font and the checked menus.
    GetOption().FontSize = 12;
    GetOption().LocalEcho = true;
    GetOption().Log = true;
    MakeWindows();
    // The port is emptied after the windows are made; with it empty the first activation shows a
    // selection, answered from this scripted list with -1.
    selectionAnswers = {-1};
    GetOption().Port = "";
    main->show();
    Activate();
    EXPECT_FALSE(main->FirstActivate);
    EXPECT_TRUE(SplashForm->isVisible());
    EXPECT_EQ(main->Memo->font().pointSize(), 12);
    EXPECT_TRUE(main->LocalEchoMenu->isChecked());
    EXPECT_TRUE(main->EnableDebugLogMenu->isChecked());
    EXPECT_FALSE(main->EnableCharacterLogMenu->isChecked());
    EXPECT_TRUE(main->TerminalMenu->isChecked());
    EXPECT_TRUE(main->TerminalModeMenu->isChecked());
    // Only the first activation does the work.
    Activate();
    // Still one: the second Activate, with FirstActivate already false, showed no further
    // selection.
    EXPECT_EQ(selectionsShown, 1);
}

TEST_F(TPanelTest, TheFirstStartCentresTheMainWindowOnTheDesktopALaterOneRestoresIt) {
    const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
    const TScreenPosition stored = MakeScreenPosition(30, 40, 500, 300);
    // Two rounds on fresh windows, first with no stored position and then with one;
    // windows.reset() at the end of each round destroys the windows, so the next MakeWindows
    // starts clean.
    for (bool wasStored : {false, true}) {
        // The unstored round still holds a 640 by 480 position, so the size check below shows that
        // it is ignored.
        GetOption().MainPosition = wasStored ? stored : MakeScreenPosition(0, 0, 640, 480);
        GetOption().MainPositionStored = wasStored;
        GetOption().Port = "none";
        MakeWindows();
        main->show();
        Activate();
        if (wasStored) {
            EXPECT_EQ(GetScreenPosition(*main), stored);
        } else {
            EXPECT_EQ(main->size(), QSize(794, 400)) << "the window's own size, not the default's";
            // The frame's middle, to the pixel that halving may lose.
            const QPoint offset = main->frameGeometry().center() - middle;
            // Halving an odd width or height can shift each axis by one pixel, so the two together
            // may be off by at most 2.
            EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
        }
        windows.reset();
    }
}

TEST_F(TPanelClockTest, AfterTheFirstActivationATipHidesAfterTenSeconds) {
    GetOption().Port = "none";
    MakeWindows();
    Activate();
    ASSERT_NE(main->HintHidePause, nullptr);
    // TPanelClockTest's clock is moved by hand and Tick() is called directly, so the pause is
    // measured on that clock, not in real time.
    EXPECT_EQ(main->HintHidePause->Pause(), std::chrono::milliseconds(10000));
    QWidget tipped;
    tipped.setToolTip("Save Changes");
    tipped.show();
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), tipped.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&tipped, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), "Save Changes");
    // One millisecond short of the 10000 ms pause, the tip must stay; the next millisecond reaches
    // the pause exactly and the tip goes, so hiding happens on reaching it, not after.
    clock.clock.Advance(std::chrono::milliseconds(9999));
    main->HintHidePause->Tick();
    EXPECT_TRUE(QToolTip::isVisible());
    clock.clock.Advance(std::chrono::milliseconds(1));
    main->HintHidePause->Tick();
    // Qt fades a tip out over 300 ms; left to itself it would stay 20 s.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
    QToolTip::hideText();
}

TEST_F(TPanelTest, AboutShowsTheBuildEveryTime) {
    MakeWindows();
    for (int i = 0; i < 2; ++i) {
        main->AboutMenu->trigger();
        EXPECT_TRUE(AboutFrm->isVisible());
        // The label is overwritten after each check, so the second round passes only if the menu
        // sets the build text again each time rather than once at creation.
        EXPECT_EQ(AboutFrm->LabelVersion->text().toStdString(), "Build 12-s 10-5-11");
        AboutFrm->LabelVersion->setText("Build 18 11-30-3");
        AboutFrm->hide();
    }
}

TEST_F(TPanelTest, SplashHidesAtTheFirstTickAfterItWasShown) {
    MakeWindows();
    // The timer already runs once the windows are made; the test calls Timer1Timer directly
    // instead of waiting its 4000 ms.
    EXPECT_TRUE(SplashForm->Timer1->isActive());
    EXPECT_EQ(SplashForm->Timer1->interval(), 4000);
    SplashForm->show();
    SplashForm->Timer1Timer();
    EXPECT_FALSE(SplashForm->isVisible());
    // A tick while hidden does nothing: it neither shows the window nor
    // stops the timer, so a splash shown later still closes.
    SplashForm->Timer1Timer();
    EXPECT_FALSE(SplashForm->isVisible());
    EXPECT_TRUE(SplashForm->Timer1->isActive());
    SplashForm->show();
    EXPECT_TRUE(SplashForm->isVisible());
    SplashForm->Timer1Timer();
    EXPECT_FALSE(SplashForm->isVisible());
    EXPECT_EQ(SplashForm->lcomm->Picture().size(), QSize(600, 479));
}

TEST_F(TPanelTest, SensorWindowClosesByButtonAndByItsCloseBox) {
    MakeWindows();
    EXPECT_EQ(GrvSensorForm->Label6->text().toStdString(), "Bottom takeup sensor (TAKEUP ON)  0");
    GrvSensorForm->show();
    GrvSensorForm->Button1->click();
    EXPECT_FALSE(GrvSensorForm->isVisible());
    // QPointer turns null if the widget is deleted, which tells whether close scheduled a
    // deletion.
    const QPointer<QWidget> window = GrvSensorForm;
    GrvSensorForm->show();
    GrvSensorForm->close();
    EXPECT_FALSE(GrvSensorForm->isVisible());
    // The window stays for the next round: closing did not free it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window.data(), GrvSensorForm);
    GrvSensorForm->show();
    EXPECT_TRUE(GrvSensorForm->isVisible());
    GrvSensorForm->close();
}

TEST_F(TPanelTest, TuningDiagramIsDrawn) {
    MakeWindows();
    const QImage image = TuningForm->Image1->Picture().toImage();
    ASSERT_EQ(image.size(), QSize(655, 527));
    // Something is drawn on the white ground in each part.
    auto inked = [&](QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y).lightness() < 128) return true;
        return false;
    };
    EXPECT_TRUE(inked({0, 0, 655, 110}));   // low gain
    EXPECT_TRUE(inked({0, 120, 655, 150})); // high gain
    EXPECT_TRUE(inked({0, 280, 655, 240})); // feed-forward and limits
}
