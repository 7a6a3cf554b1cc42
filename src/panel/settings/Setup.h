#pragma once
// The setup page "SetupForm". For now the window with the controls that the
// advanced mode shows and hides.
#include <QDialog>

class TRadioGroup;

class TSetupForm : public QDialog {
    Q_OBJECT
public:
    explicit TSetupForm(QWidget* parent = nullptr);
    ~TSetupForm() override;

    TRadioGroup* DynamicForce;
    TRadioGroup* CadOverride;
    TRadioGroup* CoordinateSystem;
    TRadioGroup* ServiceLoop;
    TRadioGroup* SpeedResolution;
};

extern TSetupForm* SetupForm;
