#pragma once
// The options page "Options Menu". For now the window with the controls
// that the advanced mode shows and hides.
#include <QDialog>

class TRadioGroup;

class TOptionForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionForm(QWidget* parent = nullptr);
    ~TOptionForm() override;

    TRadioGroup* AutocadOHCommand;
    TRadioGroup* ExpandMode;
    TRadioGroup* HighResolutionForce;
    TRadioGroup* JoyOffset;
};

extern TOptionForm* OptionForm;
