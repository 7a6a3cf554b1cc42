/*
 * Implements TQtDialogs with Qt's message, input and file dialogs. Every dialog is owned by Parent
 * or else the active window, and runs through Exec so that its modal loop counts as a nested one.
 * Texts cross as Latin-1 bytes and paths as local 8-bit bytes. Buttons map to Qt's standard
 * buttons by their position in one table. Ask returns an offered button or the harmless one, and
 * the file pickers return nullopt on cancel.
 */
#include "shared/ui/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include "shared/EventNesting.h"

#include <algorithm>
#include <iterator>

namespace {

// Texts are bytes shown as Latin-1; paths are the system's file names.
QString Text(const std::string& text) {
    return QString::fromLatin1(text.data(), text.size());
}
QString Path(const std::string& path) {
    return QString::fromLocal8Bit(path.data(), path.size());
}
std::string PathBytes(const QString& path) {
    return path.toLocal8Bit().toStdString();
}

QMessageBox::Icon IconOf(TDialogKind kind) {
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question};
    // Indexed by the kind's value, so the kinds run 0 to 3 in this order.
    return icons[static_cast<int>(kind)];
}

// In the order of TDialogButton.
const QMessageBox::StandardButton standardButtons[] = {
    QMessageBox::Ok,     QMessageBox::Cancel,   QMessageBox::Yes,
    QMessageBox::No,     QMessageBox::Abort,    QMessageBox::Retry,
    QMessageBox::Ignore, QMessageBox::YesToAll, QMessageBox::NoToAll};

QMessageBox::StandardButton StandardOf(TDialogButton button) {
    return standardButtons[static_cast<int>(button)];
}

std::optional<TDialogButton> ButtonOf(QMessageBox::StandardButton standard) {
    // The index in the table is the TDialogButton value; a Qt button outside the table, NoButton
    // included, gives nullopt.
    auto found = std::find(std::begin(standardButtons), std::end(standardButtons), standard);
    if (found == std::end(standardButtons)) return std::nullopt;
    return static_cast<TDialogButton>(found - std::begin(standardButtons));
}

// A modal loop is a nested one: the link must not take an event handled in
// it for the code of the conversation that asked.
int Exec(QDialog& dialog) {
    return RunNestedLoop(TNestedLoop::Modal, [&dialog] { return dialog.exec(); });
}

std::optional<std::string> Chosen(QFileDialog& dialog) {
    // A cancel, or an accepted dialog with no file, gives nullopt; only the first selected file is
    // returned.
    if (Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return PathBytes(dialog.selectedFiles().first());
}

// Message texts may hold what the cutter sent: never rendered as rich text.
// A text that breaks its own lines keeps them: the box grows so that no
// line wraps again, as far as the screen allows.
void MakePlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    const QString text = box.text();
    auto* label = box.findChild<QLabel*>("qt_msgbox_label");
    // A one-line text, or a box without Qt's label, keeps Qt's own layout.
    if (!label || !text.contains('\n')) return;
    // Polished first so the font metrics are the ones the label will draw with.
    label->ensurePolished();
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    const QScreen* screen = box.screen();
    // Capped at three quarters of the screen's usable width; e.g. a 1200-pixel line on a 1280-wide
    // screen gives 960. Without a screen, the widest line plus 2 is used.
    const int room = screen ? screen->availableGeometry().width() * 3 / 4 : widest;
    label->setMinimumWidth(std::min(widest + 2, room));
}

} // namespace

QWidget* TQtDialogs::Owner() const {
    // Parent when set, else the active window, which may be null.
    return Parent ? Parent : QApplication::activeWindow();
}

void TQtDialogs::ShowMessage(const std::string& text, TDialogKind kind) {
    QMessageBox box(IconOf(kind), QApplication::applicationDisplayName(), Text(text),
                    QMessageBox::Ok, Owner());
    MakePlain(box);
    Exec(box);
}

TDialogButton TQtDialogs::Ask(const std::string& text, TDialogKind kind,
                              const std::vector<TDialogButton>& buttons) {
    // Chosen from the offered buttons before the box is built; it is the escape button and the
    // answer to any close that picks no offered button.
    const TDialogButton harmless = HarmlessButton(buttons);
    QMessageBox box(IconOf(kind), QApplication::applicationDisplayName(), Text(text),
                    QMessageBox::NoButton, Owner());
    MakePlain(box);
    for (TDialogButton button : buttons)
        box.addButton(StandardOf(button));
    // With no buttons offered, the harmless one is added so the box still has a way out.
    if (buttons.empty()) box.addButton(StandardOf(harmless));
    box.setEscapeButton(StandardOf(harmless));
    Exec(box);
    std::optional<TDialogButton> chosen = ButtonOf(box.standardButton(box.clickedButton()));
    // A close without a button, or a standard button that was not offered, gives harmless.
    bool offered = chosen && std::find(buttons.begin(), buttons.end(), *chosen) != buttons.end();
    return offered ? *chosen : harmless;
}

std::optional<std::string> TQtDialogs::InputQuery(const std::string& caption,
                                                  const std::string& prompt,
                                                  const std::string& value) {
    QInputDialog dialog(Owner());
    dialog.setWindowTitle(Text(caption));
    dialog.setLabelText(Text(prompt));
    dialog.setTextValue(Text(value));
    if (Exec(dialog) != QDialog::Accepted) return std::nullopt;
    // Back to bytes as Latin-1, the reverse of Text.
    return dialog.textValue().toLatin1().toStdString();
}

std::optional<std::string> TQtDialogs::OpenFile(const std::string& title, const std::string& folder,
                                                const std::string& filter) {
    QFileDialog dialog(Owner(), Text(title), Path(folder), Text(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return Chosen(dialog);
}

std::optional<std::string> TQtDialogs::SaveFile(const std::string& title,
                                                const std::string& fileName,
                                                const std::string& filter) {
    QFileDialog dialog(Owner(), Text(title), QString(), Text(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // With an empty fileName the dialog opens on its default folder; otherwise it opens in the
    // file's folder with the name filled in.
    if (!fileName.empty()) {
        QFileInfo info(Path(fileName));
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    return Chosen(dialog);
}

std::optional<std::string> TQtDialogs::PickFolder(const std::string& title,
                                                  const std::string& folder) {
    QFileDialog dialog(Owner(), Text(title), Path(folder));
    dialog.setFileMode(QFileDialog::Directory);
    // Only folders are listed, and the chosen folder is returned.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return Chosen(dialog);
}
