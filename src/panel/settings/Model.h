#pragma once
// The model change dialog "Model Change": the warning, the new model
// number and the model-change code. The code is a machine-wide setting of
// the program, read when it is needed; it is never shown, logged or kept.
#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Where the code is stored: a string value in the machine hive.
extern const char* const ModelChangeKeyPath;
extern const char* const ModelChangeValueName; // "ModelChangeCode"
// "Password not correct.  Model change canceled."
extern const char* const WrongModelCodeText;

// Whether the typed text is the stored code; False when none (or an empty
// one) is stored. The comparison takes the same time wherever they differ.
bool ModelChangeCodeMatches(const std::string& typed);

class TModelForm : public QDialog {
    Q_OBJECT
public:
    explicit TModelForm(QWidget* parent = nullptr);
    ~TModelForm() override;

    QPlainTextEdit* Memo1;
    QLineEdit* NewModelNumber;
    QLineEdit* Password;
    QPushButton* OKButton;
    QPushButton* CancelButton;

    // Shows the dialog for the model number; OK only when the user pressed
    // OK with the right code, else Cancel or whatever closed the dialog.
    int ConfirmModelChange(const std::string& modelNumber);
};

extern TModelForm* ModelForm;

// ConfirmModelChange on the one dialog; Cancel without it.
int ConfirmModelChange(const std::string& modelNumber);
