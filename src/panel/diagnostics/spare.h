#pragma once
// The spare output test window "Spare Output Diagnostic": the ticked
// outputs make a 16-bit word, "Do I/O" writes it and shows the input byte
// of the reply; only the inputs that mean something under the current
// multiplexer setting are enabled.
#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TSpareForm : public QDialog {
    Q_OBJECT
public:
    explicit TSpareForm(QWidget* parent = nullptr);
    ~TSpareForm() override;

    // Outputs and their twins (one bit, two names).
    QCheckBox* TakeUpMotorCB;
    QCheckBox* SupplyMotorCB;
    QCheckBox* ResetSensorCB;
    QCheckBox* DynamicFlagCB;
    QCheckBox* Rev2WebAmpCB;
    QCheckBox* DynamicIDCB;
    QCheckBox* InputMux1CB;
    QCheckBox* DynamicSmartCB;
    QCheckBox* InputMux2CB;
    QCheckBox* DynamicLedCB;
    QCheckBox* DynamicSelCB;
    QCheckBox* MuxAmpCB;
    // Inputs, display only.
    QCheckBox* SupplyTopSensorCB;
    QCheckBox* TakeupFillSensorCB;
    QCheckBox* XOverTempCB;
    QCheckBox* DynamPresentCB;
    QCheckBox* SupplyMiddleSensorCB;
    QCheckBox* LineSensorCB;
    QCheckBox* XOverCurrentCB;
    QCheckBox* SupplyBottomSensorCB;
    QCheckBox* TakeupLoopSensorCB;
    QCheckBox* YOverTempCB;
    QCheckBox* Rev2StatusCB;
    QCheckBox* ReedSwitchCB;
    QCheckBox* YOverCurrentCB;

    QLineEdit* OutputEB;
    QLineEdit* InputEB;
    QCheckBox* DisableCB;
    QPlainTextEdit* Memo1;
    QPushButton* DoIOButton;

    int32_t OutputWord = 0;

    void FormCreate();
    void UpdateOutputs();
    void DoIOButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MakeOutputs();
    void MakeInputs();
    void ApplyEnableRules();
    // The mux check; then the sensors of the chosen mux, all or without
    // the top ones.
    void EnableMuxedSensors(bool withTop);
    void MuxCheck();
    bool updating = false;
    bool updateAgain = false;
};

extern TSpareForm* SpareForm;
