#pragma once
// The engineering tuning window: the front end of the cutter's diagnostic
// 19. It reads, edits, sends and stores an axis's gains and periods with
// the plain-text "S" commands and runs the motion tests whose recorded
// data it puts in the main window's plot data, which its chart draws.
#include "panel/core/EngineeringCapture.h"

#include <QDialog>

#include <string>
#include <vector>

class QLineEdit;
class QMenuBar;
class QPushButton;
class TSerial;

// A gain or period text the cutter takes: blanks, an optional sign, digits.
bool IsWholeNumberText(const std::string& text);

class TEngineeringFrm : public QDialog {
    Q_OBJECT
public:
    explicit TEngineeringFrm(QWidget* parent = nullptr);
    ~TEngineeringFrm() override;

    QMenuBar* MainMenu;
    QLineEdit* axis;
    QLineEdit* accel;
    QLineEdit* vel;
    QLineEdit* power;
    QLineEdit* scale;
    QLineEdit* behind;
    QLineEdit* redscaletb;
    QLineEdit* bluescaletb;
    QLineEdit* greenscaletb;
    QPushButton* TuningEquationButton;
    // v1..v24, p1..p24, p, vfb (gains 0..49), r1..r19 (periods 0..18).
    std::vector<QLineEdit*> ValueEdits;
    bool FirstShow = true;
    int AxisCode = 6;
    double RedScale = 1, BlueScale = 1, GreenScale = 1;

    void GetMenuClick();
    void SendGainsClick();
    void SendPeriodsClick();
    void SaveToEeromClick();
    void SetDefaultGainsClick();
    void ToggleHighGainClick();
    void SelectAxis(int code, const char* text);
    void StartEngineeringDiagnosticClick();
    void StopDiagnosticClick();
    void EmptyBufferClick();
    // Sends the motion test of this code and captures what it recorded.
    void MotionTest(int code, int penMode = -1);
    void Capture();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MakeControls();
    void MakeMenus();
    void FormCreate();
    void SendValues(int code, int first, int count, const char* name, bool terminalOff);
    void ReadBack();
};

extern TEngineeringFrm* EngineeringFrm;
