#pragma once
// The engineering tuning window: the front end of the cutter's diagnostic
// 19. It reads, edits, sends and stores an axis's gains and periods with
// the plain-text "S" commands and runs the motion tests whose recorded
// data it plots on the main window's chart.
#include <QDialog>
#include <QList>
#include <QPointF>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QMenuBar;
class QPushButton;
class TSerial;

// What a capture collected: the kept points and their statistics.
struct TCaptureData {
    static constexpr int MaxLines = 4499;
    std::vector<int32_t> X, Y;
    int32_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
    // 64 bits: 4499 values near 2^31 overflow a 32-bit sum.
    int64_t SumX = 0, SumY = 0, SumAbsY = 0;
    void Add(const std::string& line);
    // One line read after the header: false when the data are complete
    // (its end line, or a line beyond the kept maximum, which is dropped).
    bool Take(const std::string& line);
    // "x (a, b) y (c, d) avg (e, f, |g|)", averages in the user's form.
    std::string StatisticsText() const;
};

// The kept entries in the chart's four groups: a 0,0 entry begins the
// next group and is not plotted, entries after the fourth group are left
// out; group s's Y values are divided by divisors[s].
using TCaptureGroups = std::array<QList<QPointF>, 4>;
TCaptureGroups CaptureGroups(const TCaptureData& data, const std::array<double, 4>& divisors);

// How the reply of a capture's header line is recognised, and its end.
bool IsCaptureHeader(const std::string& line);
bool IsCaptureEnd(const std::string& line);
// A divisor edit's value: 0, unreadable or not finite divide by 1.
double CaptureDivisor(const std::string& text);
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
