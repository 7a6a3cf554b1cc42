// End to end: every setting written and read back through a TPortOut on
// the pty of a cutter-sim of the test's own.
#include "RecordingPort.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "link/PortNames.h"
#include "panel/settings/CutterSettings.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using S = TCutterSetting;

class CutterSettingsSim : public testing::Test {
protected:
    void SetUp() override {
        // Fixed separators and inch units (Units 0) keep the expected display strings below, such
        // as "0.502" and "24.00", the same on every machine.
        SetLocaleSeparators('.', '-');
        GetOption().Units = 0;
        // The simulator runs with no extra arguments and writes its log into the directory of own.
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, own.dir / "sim.log");
        // An empty pty path means the simulator did not start; the ASSERT stops SetUp so no test
        // runs against a missing port.
        ASSERT_FALSE(sim->Path().empty()) << "cutter-sim did not start";
        // The declared mapping is what lets Open("COM5") reach the simulator's pty instead of a
        // real port name.
        ASSERT_TRUE(DeclarePortPath("COM5", sim->Path()));
        port = host.Open("COM5");
        ASSERT_TRUE(port->is_open);
    }
    void TearDown() override {
        // The host's port is cleared before the fixture's own pointer is dropped.
        host.SetComPort(nullptr);
        port.reset();
    }
    // The last request went through and the cutter knew it.
    void ExpectAnswered(const std::string& what) {
        EXPECT_FALSE(port->error_flag) << what;
        // rfind with position 0 matches only at the start, so this checks that the reply does not
        // begin with "error".
        EXPECT_EQ(settings.LastReply.rfind("error", 0), std::string::npos)
            << what << ": " << settings.LastReply;
    }

    TOwnSettings own;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
    TCutterSettings settings;
};

// One step of the walk: the text handed to WriteValue and the text ReadValue must then return.
struct TWalkValue {
    S setting;
    const char* written;
    const char* readBack; // in display form, after the cutter's own clamp
};

// Inch; the second value of a setting runs into the cutter's limit.
const TWalkValue walkValues[] = {
    {S::KnifeOffset, "0.030", "0.030"},
    {S::KnifeOffset, "2", "1.000"},
    {S::HoleDistance, "0.5", "0.502"},
    {S::TearSize, "0.050", "0.050"},
    {S::BackupOffset, "0.020", "0.020"},
    {S::VectorLength, "0.005", "0.005"},
    {S::AnticipationVinyl, "0.012", "0.01200"},
    {S::AnticipationRubber, "0.012", "0.01181"},
    {S::Force, "62.5", "62.5"},
    {S::ScratchForce, "5", "5.0"},
    {S::StencilForce, "30.0", "30.0"},
    {S::DrawSpeed, "40", "40"},
    {S::DrawSpeed, "5000", "1000"},
    {S::BackupMultiplier, "12", "12"},
    {S::RubberMinimumAngle, "20", "20"},
    {S::MinAngle, "15", "15"},
    {S::Acceleration, "200", "200"},
    {S::LoadSpeed, "60", "60"},
    {S::MoveSpeed, "90", "90"},
    {S::Model, "591", "591"},
    {S::JoyOffset, "include", "include"},
    {S::LoadLengthRaw, "2032", "2032"},
};

} // namespace

TEST_F(CutterSettingsSim, EverySettingWrittenReadsBack) {
    std::set<S> walked;
    // Each value is written, checked for an error reply, read back and noted in walked, so the
    // kind loop below can tell which settings the walk covered.
    for (const TWalkValue& value : walkValues) {
        const std::string name = TCutterSettings::NameOf(value.setting);
        settings.WriteValue(value.setting, value.written);
        ExpectAnswered(name);
        EXPECT_EQ(settings.ReadValue(value.setting), value.readBack) << name;
        EXPECT_FALSE(port->error_flag) << name;
        walked.insert(value.setting);
    }
    for (int i = 0; i < int(S::Count); ++i) {
        const S setting = S(i);
        const std::string name = TCutterSettings::NameOf(setting);
        // Integer, Switch and Choice settings are exercised with generic values; a setting of any
        // other kind must have appeared in walkValues, which the default branch checks.
        switch (TCutterSettings::KindOf(setting)) {
        case TSettingKind::Integer:
            // The integer write gets no ExpectAnswered check, only the read-back of 42.
            settings.WriteInteger(setting, 42);
            EXPECT_EQ(settings.ReadInteger(setting), 42) << name;
            break;
        case TSettingKind::Switch:
            for (bool on : {true, false}) {
                settings.WriteSwitch(setting, on);
                ExpectAnswered(name);
                EXPECT_EQ(settings.ReadSwitch(setting), on) << name;
            }
            break;
        case TSettingKind::Choice:
            // Every choice index is written and read back, from the highest down, so each choice
            // setting ends on index 0.
            for (int index = TCutterSettings::ChoiceCount(setting) - 1; index >= 0; --index) {
                settings.WriteChoice(setting, index);
                ExpectAnswered(name);
                EXPECT_EQ(settings.ReadChoice(setting), index) << name;
            }
            break;
        default:
            EXPECT_TRUE(walked.count(setting)) << name << " is not walked";
        }
        EXPECT_FALSE(port->error_flag) << name;
    }
    // Every request, a write and a read each, reached the cutter once: the
    // walked values, 2 integers, 10 switches twice, 13 choice words.
    EXPECT_EQ(sim->Messages().size(), 2 * (std::size(walkValues) + 2 + 2 * 10 + 13));
}

TEST_F(CutterSettingsSim, OtherOperationsAgainstTheSimulator) {
    EXPECT_EQ(settings.ReadVersion(), "cutter-sim 1.0");
    EXPECT_EQ(settings.ReadMediaHeight(), "24.00");
    // The simulator starts with an error message set, which ClearError must empty.
    EXPECT_FALSE(settings.ReadErrorMessage().empty());
    settings.ClearError();
    EXPECT_EQ(settings.ReadErrorMessage(), "");

    // The head position is set in the simulator itself, so ReadPosition has known numbers to read
    // over the port.
    ASSERT_EQ(sim->Control("set position 1016,-2032"), "ok");
    const TPoint point = settings.ReadPosition();
    EXPECT_EQ(point.X, 1016);
    EXPECT_EQ(point.Y, -2032);

    // Setup 3 is saved with force 70, the force is changed to 10, then setup 3 is loaded: reading
    // "70.0" shows the setup kept the force.
    settings.WriteForce("70");
    settings.SaveSetup("3");
    EXPECT_EQ(settings.LastReply, "3");
    settings.WriteForce("10");
    settings.LoadSetup("3");
    EXPECT_EQ(settings.LastReply, "3");
    EXPECT_EQ(settings.ReadSetupNumber(), "3");
    std::string force;
    settings.ReadForce(force);
    EXPECT_EQ(force, "70.0");

    settings.WriteJoystickTOff();
    EXPECT_EQ(settings.LastReply, "toff");
    settings.WriteJoystickTOn();
    EXPECT_EQ(settings.LastReply, "ton");

    // Four cells at addresses two apart; the expected long is them taken most significant first:
    // 18·2^24 + 52·2^16 + 86·2^8 + 120 = 305419896.
    const int32_t cells[] = {18, 52, 86, 120};
    for (int i = 0; i < 4; ++i)
        settings.WriteMemoryByte(1610612764 + 2 * i, cells[i]);
    EXPECT_EQ(settings.ReadMemoryLong(1610612764), 305419896);

    // The simulator's orvix group starts with sensor type FILL; after the write, the new length
    // and type must read back as the current values.
    settings.ReadOrvixSettings();
    EXPECT_EQ(settings.TakeUpSensorType, "FILL");
    settings.NewAccumulatorLength = 17.5;
    settings.NewTakeUpSensorType = "PING";
    settings.WriteOrvixSettings();
    settings.ReadOrvixSettings();
    EXPECT_DOUBLE_EQ(settings.AccumulatorLength, 17.5);
    EXPECT_EQ(settings.TakeUpSensorType, "PING");
    EXPECT_FALSE(port->error_flag);
}
