#pragma once
// The cutter's settings as the panel reads and writes them: one table of
// names, kinds, reply limits and remembered values, run over the port
// object's request primitive. No window code: the Main Menu page derives
// from this class and shows the values in its controls through the two
// hooks; every other page and window calls the operations on that one page.
#include "shared/CommandCheck.h"
#include "shared/StringUtils.h"

#include <cstdint>
#include <string>

// How a setting travels and shows.
enum class TSettingKind : uint8_t { Text, Integer, Force, Length, Switch, Choice };

// The settings of the table, in its order.
enum class TCutterSetting : uint8_t {
    // lengths
    KnifeOffset,
    HoleDistance,
    TearSize,
    BackupOffset,
    VectorLength,
    AnticipationVinyl,
    AnticipationRubber,
    // forces
    Force,
    ScratchForce,
    StencilForce,
    // texts
    DrawSpeed,
    BackupMultiplier,
    RubberMinimumAngle,
    MinAngle,
    Acceleration,
    LoadSpeed,
    MoveSpeed,
    Model,
    JoyOffset,
    LoadLengthRaw,
    // integers
    MaxSpeed,
    MinSpeed,
    // switches
    CadOverride,
    OriginOffset,
    ServiceLoop,
    SpeedResolution,
    AutocadOHCommand,
    ExpandMode,
    MediaHeightSensor,
    HighResolutionForce,
    AutoFO,
    AllowSpeed,
    // choices
    State,
    Mode,
    CoordinateSystem,
    Language,
    Count
};

// The Main Menu page's controls that the operations fill.
enum class TMainControl : uint8_t {
    None,
    KnifeOffset,
    HoleDistance,
    TearSize,
    BackupOffset,
    VectorLength,
    Force,
    ScratchForce,
    DrawSpeed,
    BackupMultiplier,
    MinimumAngle,
    MaxSpeed,
    MinSpeed,
    CadOverride,
    State,
    Mode,
    PositionXInch,
    PositionYInch,
};

// The shared check of a value that goes inside a dot-command (the negation
// of DotCommandValueOk): true when it holds a byte that would end the
// command or start another one, or any other control byte.
bool EndsCommand(const std::string& value);
// The cutter's refusal of a request ("error: bad argument"): an answer, but
// no value.
bool IsErrorReply(const std::string& reply);
// What the cutter's refusal is to the request that asks: an answer (its
// text the reply), or a failure as an unanswered request is, the error flag
// raised and counted. Fails is for a page that would otherwise show a
// refusal as a value, or take a refused write for done.
enum class TRefusal : uint8_t { Answer, Fails };
// A switch shown as a radio group of two items: on selects onItem, off the
// other one.
int SwitchItem(bool on, int onItem = 0);

class TCutterSettings {
public:
    TCutterSettings() = default;
    virtual ~TCutterSettings() = default;
    TCutterSettings(const TCutterSettings&) = delete;
    TCutterSettings& operator=(const TCutterSettings&) = delete;

    // ---- by table entry; each request takes a refusal as `refusal` says
    // Text, length and force kinds: the text as the page shows it.
    std::string ReadValue(TCutterSetting setting, TRefusal refusal = TRefusal::Answer);
    void WriteValue(TCutterSetting setting, const std::string& value,
                    TRefusal refusal = TRefusal::Answer);
    bool ReadSwitch(TCutterSetting setting, TRefusal refusal = TRefusal::Answer);
    void WriteSwitch(TCutterSetting setting, bool on, TRefusal refusal = TRefusal::Answer);
    // An index outside the list sends nothing.
    int ReadChoice(TCutterSetting setting, TRefusal refusal = TRefusal::Answer);
    void WriteChoice(TCutterSetting setting, int index, TRefusal refusal = TRefusal::Answer);
    int32_t ReadInteger(TCutterSetting setting, TRefusal refusal = TRefusal::Answer);
    void WriteInteger(TCutterSetting setting, int32_t value, TRefusal refusal = TRefusal::Answer);
    // A switch or a choice as the item of its radio group: a choice by its
    // word's place, a switch by SwitchItem.
    int ReadItem(TCutterSetting setting, int onItem = 0, TRefusal refusal = TRefusal::Answer);
    void WriteItem(TCutterSetting setting, int index, int onItem = 0,
                   TRefusal refusal = TRefusal::Answer);

    static TSettingKind KindOf(TCutterSetting setting);
    static const char* NameOf(TCutterSetting setting);
    // The words of a choice; 0 for the other kinds.
    static int ChoiceCount(TCutterSetting setting);

    // ---- lengths
    void ReadKnifeOffset(std::string& v) { v = ReadValue(TCutterSetting::KnifeOffset); }
    void WriteKnifeOffset(const std::string& v) { WriteValue(TCutterSetting::KnifeOffset, v); }
    void ReadHoleDistance(std::string& v) { v = ReadValue(TCutterSetting::HoleDistance); }
    void WriteHoleDistance(const std::string& v) { WriteValue(TCutterSetting::HoleDistance, v); }
    void ReadTearSize(std::string& v) { v = ReadValue(TCutterSetting::TearSize); }
    void WriteTearSize(const std::string& v) { WriteValue(TCutterSetting::TearSize, v); }
    void ReadBackupOffset(std::string& v) { v = ReadValue(TCutterSetting::BackupOffset); }
    void WriteBackupOffset(const std::string& v) { WriteValue(TCutterSetting::BackupOffset, v); }
    void ReadVectorLength(std::string& v) { v = ReadValue(TCutterSetting::VectorLength); }
    void WriteVectorLength(const std::string& v) { WriteValue(TCutterSetting::VectorLength, v); }
    void ReadAnticipationVinyl(std::string& v) { v = ReadValue(TCutterSetting::AnticipationVinyl); }
    void WriteAnticipationVinyl(const std::string& v) {
        WriteValue(TCutterSetting::AnticipationVinyl, v);
    }
    void ReadAnticipationRubber(std::string& v) {
        v = ReadValue(TCutterSetting::AnticipationRubber);
    }
    void WriteAnticipationRubber(const std::string& v) {
        WriteValue(TCutterSetting::AnticipationRubber, v);
    }
    // In whole display units; the raw pair reads and writes the wire value.
    void ReadLoadLength(std::string& v) { ReadLoadLength(v, TRefusal::Answer); }
    void ReadLoadLength(std::string& v, TRefusal refusal);
    void WriteLoadLength(const std::string& v) { WriteLoadLength(v, TRefusal::Answer); }
    void WriteLoadLength(const std::string& v, TRefusal refusal);
    void ReadLoadLengthRaw(std::string& v) { v = ReadValue(TCutterSetting::LoadLengthRaw); }
    void WriteLoadLengthRaw(const std::string& v) { WriteValue(TCutterSetting::LoadLengthRaw, v); }

    // ---- forces
    void ReadForce(std::string& v) { v = ReadValue(TCutterSetting::Force); }
    void WriteForce(const std::string& v) { WriteValue(TCutterSetting::Force, v); }
    void ReadScratchForce(std::string& v) { v = ReadValue(TCutterSetting::ScratchForce); }
    void WriteScratchForce(const std::string& v) { WriteValue(TCutterSetting::ScratchForce, v); }
    void ReadStencilForce(std::string& v) { v = ReadValue(TCutterSetting::StencilForce); }
    void WriteStencilForce(const std::string& v) { WriteValue(TCutterSetting::StencilForce, v); }

    // ---- texts
    void ReadDrawSpeed(std::string& v) { v = ReadValue(TCutterSetting::DrawSpeed); }
    void WriteDrawSpeed(const std::string& v) { WriteValue(TCutterSetting::DrawSpeed, v); }
    void ReadBackupMultiplier(std::string& v) { v = ReadValue(TCutterSetting::BackupMultiplier); }
    void WriteBackupMultiplier(const std::string& v) {
        WriteValue(TCutterSetting::BackupMultiplier, v);
    }
    void ReadRubberMinimumAngle(std::string& v) {
        v = ReadValue(TCutterSetting::RubberMinimumAngle);
    }
    void WriteRubberMinimumAngle(const std::string& v) {
        WriteValue(TCutterSetting::RubberMinimumAngle, v);
    }
    void ReadMinAngle(std::string& v) { v = ReadValue(TCutterSetting::MinAngle); }
    void WriteMinAngle(const std::string& v) { WriteValue(TCutterSetting::MinAngle, v); }
    void ReadAcceleration(std::string& v) { v = ReadValue(TCutterSetting::Acceleration); }
    void WriteAcceleration(const std::string& v) { WriteValue(TCutterSetting::Acceleration, v); }
    void ReadLoadSpeed(std::string& v) { v = ReadValue(TCutterSetting::LoadSpeed); }
    void WriteLoadSpeed(const std::string& v) { WriteValue(TCutterSetting::LoadSpeed, v); }
    void ReadMoveSpeed(std::string& v) { v = ReadValue(TCutterSetting::MoveSpeed); }
    void WriteMoveSpeed(const std::string& v) { WriteValue(TCutterSetting::MoveSpeed, v); }
    void ReadModel(std::string& v) { v = ReadValue(TCutterSetting::Model); }
    void WriteModel(const std::string& v) { WriteValue(TCutterSetting::Model, v); }
    void ReadJoyOffset(std::string& v) { v = ReadValue(TCutterSetting::JoyOffset); }
    void WriteJoyOffset(const std::string& v) { WriteValue(TCutterSetting::JoyOffset, v); }

    // ---- integers (the caller brings a written value into 1..100)
    int32_t ReadMaxSpeed() { return ReadInteger(TCutterSetting::MaxSpeed); }
    void WriteMaxSpeed(int32_t v) { WriteInteger(TCutterSetting::MaxSpeed, v); }
    int32_t ReadMinSpeed() { return ReadInteger(TCutterSetting::MinSpeed); }
    void WriteMinSpeed(int32_t v) { WriteInteger(TCutterSetting::MinSpeed, v); }

    // ---- switches
    bool ReadCadOverride() { return ReadSwitch(TCutterSetting::CadOverride); }
    void WriteCadOverride(bool v) { WriteSwitch(TCutterSetting::CadOverride, v); }
    bool ReadOriginOffset() { return ReadSwitch(TCutterSetting::OriginOffset); }
    void WriteOriginOffset(bool v) { WriteSwitch(TCutterSetting::OriginOffset, v); }
    bool ReadServiceLoop() { return ReadSwitch(TCutterSetting::ServiceLoop); }
    void WriteServiceLoop(bool v) { WriteSwitch(TCutterSetting::ServiceLoop, v); }
    // True is the 1 to 1000 % scale.
    bool ReadSpeedResolution() { return ReadSwitch(TCutterSetting::SpeedResolution); }
    void WriteSpeedResolution(bool v) { WriteSwitch(TCutterSetting::SpeedResolution, v); }
    bool ReadAutocadOHCommand() { return ReadSwitch(TCutterSetting::AutocadOHCommand); }
    void WriteAutocadOHCommand(bool v) { WriteSwitch(TCutterSetting::AutocadOHCommand, v); }
    bool ReadExpandMode() { return ReadSwitch(TCutterSetting::ExpandMode); }
    void WriteExpandMode(bool v) { WriteSwitch(TCutterSetting::ExpandMode, v); }
    bool ReadMediaHeightSensor() { return ReadSwitch(TCutterSetting::MediaHeightSensor); }
    void WriteMediaHeightSensor(bool v) { WriteSwitch(TCutterSetting::MediaHeightSensor, v); }
    bool ReadHighResolutionForce() { return ReadSwitch(TCutterSetting::HighResolutionForce); }
    void WriteHighResolutionForce(bool v) { WriteSwitch(TCutterSetting::HighResolutionForce, v); }
    bool ReadAutoFO() { return ReadSwitch(TCutterSetting::AutoFO); }
    void WriteAutoFO(bool v) { WriteSwitch(TCutterSetting::AutoFO, v); }
    bool ReadAllowSpeed() { return ReadSwitch(TCutterSetting::AllowSpeed); }
    void WriteAllowSpeed(bool v) { WriteSwitch(TCutterSetting::AllowSpeed, v); }

    // ---- choices
    int ReadState() { return ReadChoice(TCutterSetting::State); }
    void WriteState(int i) { WriteChoice(TCutterSetting::State, i); }
    int ReadMode() { return ReadChoice(TCutterSetting::Mode); }
    void WriteMode(int i) { WriteChoice(TCutterSetting::Mode, i); }
    int ReadCoordinateSystem() { return ReadChoice(TCutterSetting::CoordinateSystem); }
    void WriteCoordinateSystem(int i) { WriteChoice(TCutterSetting::CoordinateSystem, i); }
    int ReadLanguage() { return ReadChoice(TCutterSetting::Language); }
    void WriteLanguage(int i) { WriteChoice(TCutterSetting::Language, i); }

    // ---- other operations
    // The head position in cutter units. A reply that is not two whole
    // numbers raises the error flag (count + 1) and gives (0, 0).
    TPoint ReadPosition();
    std::string ReadSetupNumber(TRefusal refusal = TRefusal::Answer);
    void LoadSetup(const std::string& number);
    // Under a 20 s time-out; the caller's time-out is put back afterwards.
    void SaveSetup(const std::string& number, TRefusal refusal = TRefusal::Answer);
    void WriteJoystickTOn();
    void WriteJoystickTOff();
    int32_t ReadMemoryByte(int32_t address);
    // The same, with the reply as the cutter gave it.
    int32_t ReadMemoryByte(int32_t address, std::string& reply);
    // Cells address, +2, +4, +6, the first the most significant byte.
    int32_t ReadMemoryLong(int32_t address);
    void WriteMemoryByte(int32_t address, int32_t value);
    // Leaves the port's time-out at 2 s.
    void ReadOrvixSettings();
    // Sends the wanted values when any differs beyond its tolerance; uses
    // the port as it finds it.
    void WriteOrvixSettings();
    void ParseOrvixSettings(const std::string& reply);

    // ---- the Main Menu page's own requests
    std::string ReadErrorMessage();
    // The media height in display units with 2 decimals.
    std::string ReadMediaHeight();
    std::string ReadVersion();
    // Uses the port as it finds it: the button opens none.
    void ClearError();

    // One request on the main window's port object: ESC and text, at most
    // limit characters of reply. False, with nothing sent and the reply
    // empty, when there is no port object (after EnsurePortOpen when
    // ensureOpen is set); else whether the request succeeded.
    static bool Request(const std::string& text, int limit, std::string& reply,
                        bool ensureOpen = true, TRefusal refusal = TRefusal::Answer);

    // ---- remembered values, in the form the page's controls show them
    std::string OldAnticipationRubber;
    std::string OldAnticipationVinyl;
    bool OldAllowSpeed = false;
    std::string OldBackupMultiplier;
    std::string OldBackupOffset;
    std::string OldDrawSpeed;
    int OldDynamicForce = 0;
    std::string OldForce;
    std::string OldHoleDistance;
    std::string OldKnifeOffset;
    int32_t OldMaxSpeed = 0;
    std::string OldMinimumAngle;
    int32_t OldMinSpeed = 0;
    int OldMode = 0;
    int OldCadOverride = 0;
    std::string OldScratchForce;
    std::string LastReply;
    int OldState = 0;
    std::string OldStencilForce;
    std::string OldTearSize;
    std::string OldVectorLength;
    // The orvix group: each value as the cutter has it and as wanted.
    double AccumulatorLength = 0;
    double NewAccumulatorLength = 0;
    int32_t ReflectanceChange = 0;
    int32_t NewReflectanceChange = 0;
    double InputStopPosition = 0;
    double NewInputStopPosition = 0;
    double NipStepRate = 0;
    double NewNipStepRate = 0;
    std::string TakeUpSensorType;
    std::string NewTakeUpSensorType;

protected:
    // The page's side. Sets the control's text and returns what it shows;
    // without a page the text itself.
    virtual std::string ShowControlText(TMainControl, const std::string& text) { return text; }
    // Selects an item of a radio group (Mode also runs its handler).
    virtual void ShowControlIndex(TMainControl, int) {}

private:
    // False, with the value refused and shown as invalid, when the value
    // would end the command or start another one.
    bool Acceptable(const std::string& value);
};
