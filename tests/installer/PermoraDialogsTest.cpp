#include "TempDir.h"
#include "installer/mainform.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Should the picker refuse and warn, the test must not hang: whatever modal
// window stays up is closed, the warning first. The timers belong to the
// test's own object, so none outlives the test to close a later one's dialog.
void CloseWhatStaysOpen(QObject* owner) {
    QTimer::singleShot(2000, owner, [owner] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
            CloseWhatStaysOpen(owner);
        }
    });
}

// Types into the folder picker once it is up, then presses its button.
void TypeIntoPicker(QObject* owner, const std::string& typed, int attempts = 200) {
    QTimer::singleShot(10, owner, [owner, typed, attempts] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (attempts > 0) TypeIntoPicker(owner, typed, attempts - 1);
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!edit) {
            ADD_FAILURE() << "the picker has no name field";
            dialog->reject();
            return;
        }
        edit->setText(QString::fromLocal8Bit(typed.c_str()));
        CloseWhatStaysOpen(owner);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

TEST(PermoraDialogs, TheFolderPickerTakesATypedFolderThatDoesNotExistYet) {
    TTempDir tmp;
    TPermoraDialogs dialogs;
    const std::string typed = tmp / "not/yet";
    QObject timers;

    TypeIntoPicker(&timers, typed);
    EXPECT_EQ(dialogs.PickFolder("Select folder", tmp.Path()), typed);

    TypeIntoPicker(&timers, tmp.Path());
    EXPECT_EQ(dialogs.PickFolder("Select folder", "/"), tmp.Path());
}

} // namespace
