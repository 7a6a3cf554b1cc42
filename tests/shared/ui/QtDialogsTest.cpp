/*
 * Tests the Qt-backed dialogs of TQtDialogs (questions, messages, text input and file and folder
 * pickers) and the two-edit point display. Each dialog call blocks in its own modal loop, so
 * WhenModal is armed first: a 10 ms timer polls for the active modal widget, acts on it from
 * inside that loop, and rejects any modal dialog after 5 s so the call returns. The point tests
 * set the locale separators and put them back to '.' at the end.
 */
#include "shared/ui/QtDialogs.h"
#include "shared/ui/PointEdits.h"
#include "shared/utils.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

namespace {

// Runs act on the next modal dialog once it is shown; gives up after 5 s
// by rejecting whatever is modal, so a test never hangs.
template <typename Dialog> void WhenModal(std::function<void(Dialog*)> act) {
    // Made on the heap and freed with deleteLater from its own slot, since it must outlive this
    // function and the blocking call that follows.
    auto* timer = new QTimer;
    // Shared so every copy of the lambda reads the same start time.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        // Acting only on a visible dialog of the expected type avoids touching a dialog not yet
        // shown.
        if (auto* dialog = qobject_cast<Dialog*>(modal); dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (started->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no dialog of the expected type came";
            // Rejecting whatever is modal lets the blocking dialog call return, so the test fails
            // instead of hanging.
            if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
        }
    });
    timer->start(10);
}

using B = TDialogButton;

QAbstractButton* ButtonFor(QMessageBox* box, QMessageBox::StandardButton standard) {
    QAbstractButton* button = box->button(standard);
    EXPECT_NE(button, nullptr);
    return button;
}

TEST(QtDialogs, AskOffersTheNamedButtonsAndReturnsTheOneClicked) {
    TQtDialogs dialogs;
    QString shownText;
    int shownButtons = 0;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        shownText = box->text();
        shownButtons = box->buttons().size();
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        ButtonFor(box, QMessageBox::No)->click();
    });
    // A byte above 127 in the text is shown as its Latin-1 character, as the fromLatin1 comparison
    // checks.
    EXPECT_EQ(dialogs.Ask("Overwrite 50\xb0 file?", TDialogKind::Confirmation,
                          {B::Yes, B::No, B::Cancel}),
              B::No);
    EXPECT_EQ(shownText, QString::fromLatin1("Overwrite 50\xb0 file?"));
    EXPECT_EQ(shownButtons, 3);
}

// A text with line breaks of its own, longer than a message box's usual
// width, keeps every line whole: the box is as wide as its longest line,
// and no line wraps again.
TEST(QtDialogs, AMessageKeepsItsOwnLineBreaks) {
    const std::string warning =
        "Warning: running diagnostic 8 (default calibration) will default the\r\n"
        "calibration constants to the nominal tolerances of the mechananical parts\r\n"
        "in the cutter.  This will erase any calibrate (07) and will change the\r\n"
        "the size of cut objects.  After running this diagnostic you will need to\r\n"
        "recalibrate the cutter using calibrate (07) diagnostic.\r\n"
        "Are you sure you want to run diagnostic 8 (default calibration)?";
    const std::string help = "To enable motor position collection using the terminal \n"
                             "window type oi to verify communication path.  Click on";
    for (const std::string& text : {warning, help}) {
        TQtDialogs dialogs;
        bool seen = false;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            seen = true;
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(label, nullptr);
            const QStringList lines = label->text().split('\n');
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
            // The label is at least as wide as its widest line, so no line needed breaking.
            EXPECT_GE(label->width(), widest);
            // One line's height more would be a line wrapped.
            EXPECT_LT(label->height(), (lines.size() + 1) * label->fontMetrics().lineSpacing());
            box->reject();
        });
        // The answer is not needed; the box is rejected once measured.
        dialogs.Ask(text, TDialogKind::Confirmation, {B::Yes, B::No});
        EXPECT_TRUE(seen);
    }
}

TEST(QtDialogs, EscapeChoosesTheHarmlessButton) {
    TQtDialogs dialogs;
    WhenModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    // Escape gives Abort among Abort, Retry and Ignore, and Cancel among Yes, No and Cancel.
    EXPECT_EQ(dialogs.Ask("Abort?", TDialogKind::Warning, {B::Abort, B::Retry, B::Ignore}),
              B::Abort);
    WhenModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(dialogs.Ask("Save?", TDialogKind::Confirmation, {B::Yes, B::No, B::Cancel}),
              B::Cancel);
}

TEST(QtDialogs, MessageBoxShowsTheTextWithTheKindsIcon) {
    TQtDialogs dialogs;
    QString shown;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        ButtonFor(box, QMessageBox::Ok)->click();
    });
    dialogs.ShowMessage("lost communication with cutter", TDialogKind::Error);
    EXPECT_EQ(shown, "lost communication with cutter");
}

TEST(QtDialogs, CutterTextShowsItsTagsInMessagesAndQuestions) {
    TQtDialogs dialogs;
    Qt::TextFormat format = Qt::AutoText;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        format = box->textFormat();
        ButtonFor(box, QMessageBox::Ok)->click();
    });
    dialogs.ShowMessage("Board Rev = <b>x</b>", TDialogKind::Information);
    // Tags stay as text: both messages and questions are shown as plain text.
    EXPECT_EQ(format, Qt::PlainText);
    format = Qt::AutoText;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        format = box->textFormat();
        ButtonFor(box, QMessageBox::No)->click();
    });
    dialogs.Ask("<i>sure?</i>", TDialogKind::Confirmation, {B::Yes, B::No});
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(QtDialogs, InputBoxReturnsTheTypedTextOrOnCancelTheDefault) {
    TQtDialogs dialogs;
    WhenModal<QInputDialog>([](QInputDialog* input) {
        EXPECT_EQ(input->labelText(), "Name:");
        EXPECT_EQ(input->textValue(), "old");
        input->setTextValue("new");
        input->accept();
    });
    // InputQuery gives the typed text on accept and nullopt on cancel, while InputBox gives back
    // the default on cancel.
    EXPECT_EQ(dialogs.InputQuery("Caption", "Name:", "old"), "new");
    WhenModal<QInputDialog>([](QInputDialog* input) { input->reject(); });
    EXPECT_EQ(dialogs.InputQuery("Caption", "Name:", "old"), std::nullopt);
    WhenModal<QInputDialog>([](QInputDialog* input) { input->reject(); });
    EXPECT_EQ(dialogs.InputBox("Caption", "Name:", "old"), "old");
}

TEST(QtDialogs, FilePickersReturnTheChosenPathOrNothing) {
    TTempDir tmp;
    std::ofstream(tmp / "cut.plt") << "IN;";
    TQtDialogs dialogs;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Open cut file");
        dialog->selectFile(QString::fromStdString(tmp / "cut.plt"));
        static_cast<QDialog*>(dialog)->accept(); // public in the base
    });
    // Accepting with the file selected returns its full path.
    EXPECT_EQ(dialogs.OpenFile("Open cut file", tmp.Path(), "Cut files (*.plt)"), tmp / "cut.plt");

    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        static_cast<QDialog*>(dialog)->accept(); // public in the base
    });
    // Accepted without a change, the save picker returns the suggested path.
    EXPECT_EQ(dialogs.SaveFile("Save backup", tmp / "backup.ini", "INI files (*.ini)"),
              tmp / "backup.ini");

    WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    // A rejected folder picker returns nullopt.
    EXPECT_EQ(dialogs.PickFolder("Data folder", tmp.Path()), std::nullopt);
}

TEST(PointEdits, ShowBothCoordinatesWithThreeDecimals) {
    QLineEdit x, y;
    // The separators are set globally, so the test restores '.' when done.
    SetLocaleSeparators('.', '-');
    // With scale 0, 1016 units make 1.000 and -508 make -0.500; with scale 1, 400 make 1.000 and 1
    // makes 0.0025, shown as 0.003.
    ShowPointInEdits(&x, &y, TPoint{1016, -508}, 0);
    EXPECT_EQ(x.text(), "1.000");
    EXPECT_EQ(y.text(), "-0.500");
    ShowPointInEdits(&x, &y, TPoint{400, 1}, 1);
    EXPECT_EQ(x.text(), "1.000");
    EXPECT_EQ(y.text(), "0.003");
    SetLocaleSeparators(',', '-');
    ShowPointInEdits(&x, &y, TPoint{508, 0}, 0);
    EXPECT_EQ(x.text(), "0,500");
    EXPECT_EQ(y.text(), "0,000");
    SetLocaleSeparators('.', '-');
}

} // namespace
