#pragma once
// The line sensor page "Line Sensor Menu" and the cutter's registration
// target scan settings: one read and one write operation per setting,
// driven by one table. The operations need no page on screen: the
// settings backup and the registration-mark setup call them directly.
#include "panel/settings/CutterSettings.h"
#include "panel/settings/SettingsPage.h"
#include "shared/StringUtils.h"

#include <array>
#include <cstdint>
#include <string>

class QComboBox;
class QLabel;
class QTabWidget;
class QLineEdit;
class TRadioGroup;

// The settings of the table, in its order.
enum class TLineSetting : uint8_t {
    SensorOffset,
    ScanOffset,
    ScanOriginOffset,
    ScanLength,
    ScanVelocity,
    SensorSize,
    TargetFailCount,
    ScanDirection,
    ScaleScanDirection,
    SkewScanDirection,
    ScaleScanOffset,
    SkewScanOffset,
    ScaleTargetLocation,
    SkewTargetLocation,
    SkewPoint,
    Count
};

// The operations over the main window's port. A single value travels in
// X (Y stays 0); the skew point is 1 for On.
class TLineSensorSettings {
public:
    TLineSensorSettings() = default;
    virtual ~TLineSensorSettings() = default;
    TLineSensorSettings(const TLineSensorSettings&) = delete;
    TLineSensorSettings& operator=(const TLineSensorSettings&) = delete;

    // By table entry. The reader remembers what it read; the writer clamps,
    // sends and remembers what it sent, its requests taking a refusal as
    // `refusal` says.
    TPoint ReadLineSetting(TLineSetting setting);
    void WriteLineSetting(TLineSetting setting, TPoint value, TRefusal refusal = TRefusal::Answer);
    // The value last read or written (cutter form).
    TPoint Remembered(TLineSetting setting) const { return remembered[size_t(setting)]; }
    // Whether the setting has two axes.
    static bool IsPoint(TLineSetting setting);
    // The last read had a port, every request was answered and every number
    // was whole: "error: bad argument" reads as 0 but is no value.
    bool LastReadSound() const { return lastReadSound; }

    // ---- points in cutter units
    TPoint ReadSensorOffset() { return ReadLineSetting(TLineSetting::SensorOffset); }
    void WriteSensorOffset(TPoint v) { WriteLineSetting(TLineSetting::SensorOffset, v); }
    TPoint ReadScanOffset() { return ReadLineSetting(TLineSetting::ScanOffset); }
    void WriteScanOffset(TPoint v) { WriteLineSetting(TLineSetting::ScanOffset, v); }
    TPoint ReadScanOriginOffset() { return ReadLineSetting(TLineSetting::ScanOriginOffset); }
    void WriteScanOriginOffset(TPoint v) { WriteLineSetting(TLineSetting::ScanOriginOffset, v); }
    TPoint ReadSensorSize() { return ReadLineSetting(TLineSetting::SensorSize); }
    void WriteSensorSize(TPoint v) { WriteLineSetting(TLineSetting::SensorSize, v); }
    TPoint ReadScaleScanOffset() { return ReadLineSetting(TLineSetting::ScaleScanOffset); }
    void WriteScaleScanOffset(TPoint v) { WriteLineSetting(TLineSetting::ScaleScanOffset, v); }
    TPoint ReadSkewScanOffset() { return ReadLineSetting(TLineSetting::SkewScanOffset); }
    void WriteSkewScanOffset(TPoint v) { WriteLineSetting(TLineSetting::SkewScanOffset, v); }
    TPoint ReadScaleTargetLocation() { return ReadLineSetting(TLineSetting::ScaleTargetLocation); }
    void WriteScaleTargetLocation(TPoint v) {
        WriteLineSetting(TLineSetting::ScaleTargetLocation, v);
    }
    TPoint ReadSkewTargetLocation() { return ReadLineSetting(TLineSetting::SkewTargetLocation); }
    void WriteSkewTargetLocation(TPoint v) {
        WriteLineSetting(TLineSetting::SkewTargetLocation, v);
    }

    // ---- single values; the scan velocity in the cutter's form (1 to 40)
    int32_t ReadScanLength() { return ReadNumber(TLineSetting::ScanLength); }
    void WriteScanLength(int32_t v) { WriteNumber(TLineSetting::ScanLength, v); }
    int32_t ReadScanVelocity() { return ReadNumber(TLineSetting::ScanVelocity); }
    void WriteScanVelocity(int32_t v) { WriteNumber(TLineSetting::ScanVelocity, v); }
    int32_t ReadTargetFailCount() { return ReadNumber(TLineSetting::TargetFailCount); }
    void WriteTargetFailCount(int32_t v) { WriteNumber(TLineSetting::TargetFailCount, v); }
    int ReadScanDirection() { return ReadNumber(TLineSetting::ScanDirection); }
    void WriteScanDirection(int v) { WriteNumber(TLineSetting::ScanDirection, v); }
    int ReadScaleScanDirection() { return ReadNumber(TLineSetting::ScaleScanDirection); }
    void WriteScaleScanDirection(int v) { WriteNumber(TLineSetting::ScaleScanDirection, v); }
    int ReadSkewScanDirection() { return ReadNumber(TLineSetting::SkewScanDirection); }
    void WriteSkewScanDirection(int v) { WriteNumber(TLineSetting::SkewScanDirection, v); }
    // On only for a reply of exactly "on".
    bool ReadSkewPoint() { return ReadNumber(TLineSetting::SkewPoint) != 0; }
    void WriteSkewPoint(bool on) { WriteNumber(TLineSetting::SkewPoint, on ? 1 : 0); }

private:
    int32_t ReadNumber(TLineSetting setting) { return ReadLineSetting(setting).X; }
    void WriteNumber(TLineSetting setting, int32_t v) { WriteLineSetting(setting, {v, 0}); }

    std::array<TPoint, size_t(TLineSetting::Count)> remembered{};
    bool lastReadSound = false;
};

class TLineMenuFrm : public TSettingsPage, public TLineSensorSettings {
    Q_OBJECT
public:
    explicit TLineMenuFrm(QWidget* parent = nullptr);
    ~TLineMenuFrm() override;

    QTabWidget* PageControl1;
    // Each tab's row captions, edits and range labels (their rows are the
    // page's tables), then its other controls.
    // ---- "Line Sensor"; the origin offset rows never visible
    QWidget* LineSensorTS;
    QLabel *LabelCaptionXSensorOffset, *LabelCaptionYSensorOffset, *LabelCaptionXScanOffset,
        *LabelCaptionYScanOffset, *LabelCaptionScanLength, *LabelCaptionScanVelocity,
        *LabelCaptionTargetCount, *LabelCaptionSensorSize, *LabelCaptionYSensorSize,
        *LabelCaptionReflectance, *LabelCaptionXOriginOffset, *LabelCaptionYOriginOffset;
    QLineEdit *FindSensorOffsetX, *FindSensorOffsetY, *FindScanOffsetX, *FindScanOffsetY,
        *FindScanLength, *FindScanVelocity, *TargetCount, *SensorSize, *YSensorSize,
        *ReflectanceChangeEB, *FindOriginOffsetX, *FindOriginOffsetY;
    QLabel *LabelXSensorOffset, *LabelYSensorOffset, *LabelXScanOffset, *LabelYScanOffset,
        *LabelScanLength, *LabelRangeScanVelocity, *LabelRangeTargetCount, *LabelSensorSize,
        *LabelYSensorSize, *LabelRangeReflectance;
    TRadioGroup* ScanDirection = nullptr;
    // ---- "Skew"; the X target location row never visible
    QWidget* SkewTS;
    QLabel *Label58, *LabelCaptionSkewXTargetLocation, *LabelCaptionSkewXScanOffset,
        *LabelCaptionSkewYScanOffset;
    QLineEdit *SkewYTargetLocation, *SkewXTargetLocation, *SkewXScanOffset, *SkewYScanOffset;
    QLabel *LabelYTargetLocation, *LabelSkewXScanOffset, *LabelSkewYScanOffset;
    TRadioGroup *SkewScanDirection, *SkewPointRG;
    // ---- "Scale"; the Y target location row never visible
    QWidget* ScaleTS;
    QLabel *Label66, *LabelCaptionScaleYTargetLocation, *LabelCaptionScaleXScanOffset,
        *LabelCaptionScaleYScanOffset;
    QLineEdit *ScaleXTargetLocation, *ScaleYTargetLocation, *ScaleXScanOffset, *ScaleYScanOffset;
    QLabel *LabelXTargetLocation, *LabelScaleXScanOffset, *LabelScaleYScanOffset;
    TRadioGroup* ScaleScanDirection = nullptr;
    // ---- "Accumulator"
    QWidget* AccumulatorTS;
    QLabel *LabelCaptionStepRate, *LabelCaptionAccumulatorLength, *LabelCaptionSupplyLoad;
    QLineEdit *StepRateEB, *AccumulatorLengthEB, *SupplyLoadEB;
    QLabel *LabelRangeStepRate, *LabelRangeAccumulatorLength, *LabelRangeSupplyLoad;
    QLabel* LabelCaptionTakeMode;
    QComboBox* TakeModeCB;

    bool LoadFromCutter() override;
    void SaveToCutter() override;
    void PrepareLoading() override;

private:
    void LoadSetting(TLineSetting setting);
    void SaveSetting(TLineSetting setting);
    void LoadAccumulator();
    void SaveAccumulator();
    // The texts the page put into a setting's edits (X, Y).
    std::array<std::array<std::string, 2>, size_t(TLineSetting::Count)> shown;
};

extern TLineMenuFrm* LineMenuFrm;

// Runs the line sensor page.
void ShowLineSensorMenu();
