/*
 * Guards a model number change with a password: ConfirmModelChange shows the number in a read-only
 * edit, runs the dialog in a nested modal loop and compares the typed password with a string value
 * under a local machine registry key. The typed text and every copy made of it are overwritten
 * with zeros once used. A wrong password shows a warning and is returned as rejected, and while no
 * dialog exists the free ConfirmModelChange rejects.
 */
#include "panel/settings/Model.h"

#include "platform/Registry.h"
#include "shared/Dialogs.h"
#include "shared/EventNesting.h"
#include "shared/ui/NoDefaultButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor only if it still names that dialog.
TModelForm* ModelForm = nullptr;

const char* const ModelChangeKeyPath =
    "\\Software\\Korvel Lumetra Systems\\RQP Sorvan Remote Panel\\Service";
const char* const ModelChangeValueName = "ModelChangeCode";
const char* const WrongModelCodeText = "Password not correct.  Model change canceled.";

namespace {

const char* const warningText =
    "Warning: changing the model # will default the\n"
    "calibration constants to the nominal tolerances of the mechananical parts\n"
    "in the cutter.  This will erase any calibrate (07) and will change the\n"
    "the size of cut objects.  After changing the model number you will need to\n"
    "recalibrate the cutter using calibrate (07) diagnostic.\n"
    "Are you sure you want to change the model number?\n"
    "Enter password below and click ok to change model number.\n"
    "Click cancel to ignore change to model number.";

// Overwrites a secret before its memory is given back.
void Wipe(std::string& text) {
    // Stores through a volatile pointer are kept by the compiler, so the bytes are zeroed before
    // clear.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

void Wipe(QString& text) {
    // Zeroes the characters before the string is emptied.
    text.fill(QChar(0));
    text.clear();
}

} // namespace

// False when the key cannot be opened, the value is missing, the stored text is empty or the
// lengths differ.
bool ModelChangeCodeMatches(const std::string& typed) {
    TRegKey key;
    if (!key.OpenReadOnly(THive::LocalMachine, ModelChangeKeyPath)) return false;
    std::optional<std::string> stored = key.ReadString(ModelChangeValueName);
    if (!stored) return false;
    bool same = !stored->empty() && stored->size() == typed.size();
    unsigned char difference = 0;
    // Gathers the differences of every byte and decides only after the loop, so the loop never
    // stops at the first mismatch.
    for (size_t i = 0; same && i < typed.size(); ++i)
        difference |= static_cast<unsigned char>(typed[i] ^ (*stored)[i]);
    same = same && difference == 0;
    // The stored value is zeroed before returning, whatever the result.
    Wipe(*stored);
    return same;
}

TModelForm::TModelForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ModelForm");
    setWindowTitle("Model Change");
    resize(520, 320);
    auto* page = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(warningText, this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    // No wrapping keeps the warning's own line breaks.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    page->addWidget(Memo1, 1);
    const auto row = [&](const char* caption, QLineEdit*& edit, const char* name) {
        auto* line = new QHBoxLayout;
        auto* label = new QLabel(caption, this);
        edit = new QLineEdit(this);
        edit->setObjectName(name);
        label->setBuddy(edit);
        line->addWidget(label);
        line->addWidget(edit, 1);
        page->addLayout(line);
    };
    row("New Model Number", NewModelNumber, "NewModelNumber");
    row("Password", Password, "Password");
    // Only the caller supplies the number; the user types just the password.
    NewModelNumber->setReadOnly(true);
    Password->setEchoMode(QLineEdit::Password);
    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    page->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    NoDefaultButtons(this);
    ModelForm = this;
}

TModelForm::~TModelForm() {
    if (ModelForm == this) ModelForm = nullptr;
}

int TModelForm::ConfirmModelChange(const std::string& modelNumber) {
    NewModelNumber->setText(QString::fromLatin1(modelNumber.data(), qsizetype(modelNumber.size())));
    Password->clear();
    // The dialog runs inside RunNestedLoop as a modal nested loop.
    const int result = RunNestedLoop(TNestedLoop::Modal, [this] { return exec(); });
    // Taken out of the edit at once, whatever closed the dialog.
    QString typed = Password->text();
    Password->clear();
    // Cancel returns the dialog's own result, with the typed text zeroed.
    if (result != QDialog::Accepted) {
        Wipe(typed);
        return result;
    }
    QByteArray bytes = typed.toLatin1();
    std::string text(bytes.constData(), size_t(bytes.size()));
    Wipe(typed);
    // The byte copy is zeroed too, leaving only the text string, which is wiped after the check.
    bytes.fill('\0');
    const bool matches = ModelChangeCodeMatches(text);
    Wipe(text);
    if (matches) return QDialog::Accepted;
    GetDialogs().ShowMessage(WrongModelCodeText, TDialogKind::Warning);
    return QDialog::Rejected;
}

int ConfirmModelChange(const std::string& modelNumber) {
    // With no dialog constructed the change is always rejected.
    return ModelForm ? ModelForm->ConfirmModelChange(modelNumber) : int(QDialog::Rejected);
}
