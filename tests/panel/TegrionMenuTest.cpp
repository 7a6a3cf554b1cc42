// "Tegrion Setup" from the main window's menu: the port opened first, the
// picture window and the main window side by side while the dialog is
// open, and put back when it closes.
#include "PanelFixture.h"

#include "panel/diagnostics/CalToPrint.h"
#include "panel/settings/SettingsPage.h"
#include "panel/settings/Tegrion.h"

#include <QAction>
#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>

TEST_F(TPanelClockTest, TegrionSetupFromTheMenuPlacesTheWindowsAndPutsThemBack) {
    MakeWindows();
    ASSERT_NE(TegrionForm, nullptr);
    ASSERT_NE(CalToPrintForm, nullptr);
    main->Com1Menu->setChecked(false); // no port choice: the stored port opens
    main->move(300, 120);
    bool pictureShown = false;
    QRect picture;
    QRect mainFrame, dialogFrame;
    int lines = 0;
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!TegrionForm->isVisible() || !TegrionForm->isModal()) return;
        press.stop();
        pictureShown = CalToPrintForm->isVisible();
        picture = CalToPrintForm->frameGeometry();
        mainFrame = main->frameGeometry();
        dialogFrame = TegrionForm->frameGeometry();
        lines = main->ComPort() ? main->ComPort()->max_terminal_lines.load() : 0;
        TegrionForm->CancelButton->click();
    });
    press.start();
    // The test's cutter answers nothing: the opening values are not known.
    dialogs->ExpectMessage(LostCommunicationText);
    main->TegrionSetup1->trigger();
    EXPECT_TRUE(pictureShown);
    EXPECT_EQ(picture.topLeft(), QPoint(0, 0));
    // Beside the picture, and 100 left of the main window, each as far as
    // the screen lets it stay wholly on it.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(mainFrame.topLeft(),
              QPoint(std::min(picture.width(), free.right() + 1 - mainFrame.width()), 0));
    EXPECT_EQ(dialogFrame.top(), 200);
    EXPECT_TRUE(free.contains(mainFrame)) << mainFrame.x() << "+" << mainFrame.width();
    EXPECT_TRUE(free.contains(dialogFrame)) << dialogFrame.x() << "+" << dialogFrame.width();
    EXPECT_EQ(lines, 700);
    EXPECT_FALSE(CalToPrintForm->isVisible());
    EXPECT_EQ(main->frameGeometry().left(), 0);
    ASSERT_NE(main->ComPort(), nullptr);
    EXPECT_EQ(main->ComPort()->max_terminal_lines.load(), 40);
    EXPECT_THAT(cutter->Written(), testing::HasSubstr("\x1b.vscansensorxoffset:"));
    EXPECT_THAT(LogText(), testing::HasSubstr("Tegrion Setup"));
}
