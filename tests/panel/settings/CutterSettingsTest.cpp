// The settings operations against a recording port: the text of every
// request, its reply limit and time-out, and what the reply becomes.
#include "panel/settings/CutterSettings.h"
#include "FakeClock.h"
#include "RecordingPort.h"
#include "ScriptedDialogs.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace {

// Records what the operations put into the Main Menu page's controls.
class TPageSettings : public TCutterSettings {
public:
    // Every text each control was given, in order; indexes keeps only the last index per control.
    std::map<TMainControl, std::vector<std::string>> texts;
    std::map<TMainControl, int> indexes;

protected:
    // Records the text and hands it back unchanged, so the operation goes on with the same value.
    std::string ShowControlText(TMainControl control, const std::string& text) override {
        texts[control].push_back(text);
        return text;
    }
    void ShowControlIndex(TMainControl control, int index) override { indexes[control] = index; }
};

// Joins with commas, e.g. {"51", "0.502"} gives "51,0.502"; an empty list gives "".
std::string Shown(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "" : ",") + text;
    return joined;
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

class CutterSettingsTest : public testing::Test {
protected:
    // Every port the link opens is a recording port answering from list.cutter, and LastReply
    // starts as "before" so a case can tell an operation that keeps no reply from one that does.
    void SetUp() override {
        SetLocaleSeparators('.', '-');
        savedUnits = GetOption().Units;
        main.link.make_port = [this] { return MakeRecordingPort(list.cutter); };
        main.link.OpenPort();
        port = std::static_pointer_cast<TRecordingPort>(main.link.ComPort());
        // Five seconds is the time-out most expected requests carry.
        port->set_timeout(5 * OneSecond);
        settings.LastReply = "before";
    }
    void TearDown() override {
        // Units is a shared option that cases change, so it is put back after each test.
        GetOption().Units = savedUnits;
        port.reset();
        main.link.SetComPort(nullptr);
    }

    TOwnSettings own;
    TScopedFakeClock clock;
    TScopedMainLink main;
    TListCutter list;
    std::shared_ptr<TRecordingPort> port;
    TPageSettings settings;
    uint8_t savedUnits = 0;
};

// One table row: the Units to set, the replies the cutter gives in order, the operation, the
// requests expected as text, reply limit and time-out in seconds, and the joined outcome.
struct TAccessCase {
    const char* name;
    uint8_t units;
    std::vector<std::string> replies;
    std::function<std::string(TPageSettings&)> run;
    std::vector<TRecordedRequest> sent;
    std::string outcome;
};

using P = TPageSettings;
using MC = TMainControl;

// Calls a reader that fills a string through a member pointer and returns what it wrote.
std::string Read(void (TCutterSettings::*reader)(std::string&), P& s) {
    std::string value;
    (s.*reader)(value);
    return value;
}

// Each case returns what the operation gave and kept, joined by "|".
const TAccessCase accessCases[] = {
    // lengths: the factor of the setting, then the display form
    {"HoleDistanceWriteInTenSteps",
     0,
     {"51"},
     [](P& s) {
         // The numbers fit 101.6 steps per inch: 0.5 × 101.6 = 50.8 sends 51, and 51 / 101.6 =
         // 0.50197 shows as "0.502".
         s.WriteHoleDistance("0.5");
         return s.OldHoleDistance + "|" + s.LastReply;
     },
     {{".wholedistance;51:", 80, 5}},
     "0.502|0.502"},
    {"HoleDistanceReadShowsRawThenConverted",
     0,
     {"51"},
     [](P& s) {
         const std::string value = Read(&TCutterSettings::ReadHoleDistance, s);
         // The control first gets the raw reply, then the converted value.
         return value + "|" + s.OldHoleDistance + "|" + Shown(s.texts[MC::HoleDistance]);
     },
     {{".vholedistance:", 80, 5}},
     "0.502|0.502|51,0.502"},
    {"AnticipationVinylInSixteenths",
     0,
     {"195"},
     [](P& s) {
         // The numbers fit 16256 per inch: 0.012 × 16256 = 195.07 sends 195, and 195 / 16256 =
         // 0.011996 shows as "0.01200".
         s.WriteAnticipationVinyl("0.012");
         return s.OldAnticipationVinyl + "|" + s.LastReply;
     },
     {{".wanticipationvinyl;195:", 80, 5}},
     "0.01200|0.01200"},
    {"AnticipationRubberInHalves",
     0,
     {"24"},
     [](P& s) {
         // The numbers fit 2032 per inch: 0.012 × 2032 = 24.38 sends 24, and 24 / 2032 = 0.011811
         // reads back as "0.01181".
         s.WriteAnticipationRubber("0.012");
         return s.OldAnticipationRubber + "|" + s.LastReply;
     },
     {{".wanticipationrubber;24:", 80, 5}},
     "0.01181|0.01181"},
    {"AnticipationReadHasNoControl",
     0,
     {"195"},
     [](P& s) {
         const std::string value = Read(&TCutterSettings::ReadAnticipationVinyl, s);
         // The anticipation read fills no page control, so texts stays empty.
         return value + "|" + s.OldAnticipationVinyl + "|" + std::to_string(s.texts.size());
     },
     {{".vanticipationvinyl:", 80, 5}},
     "0.01200|0.01200|0"},
    {"KnifeOffsetInCentimetres",
     1,
     {"10"},
     [](P& s) {
         // With Units 1, 0.025 sends 10 steps and reads back as "0.025".
         s.WriteKnifeOffset("0.025");
         return s.OldKnifeOffset + "|" + s.LastReply;
     },
     {{".woffset;10:", 80, 5}},
     "0.025|0.025"},
    {"KnifeOffsetRoundsToSteps",
     0,
     {"13"},
     [](P& s) {
         // 0.0126 inch becomes 12.6 steps, rounded to 13, and 13 shows back as "0.013".
         s.WriteKnifeOffset("0.0126");
         return s.OldKnifeOffset;
     },
     {{".woffset;13:", 80, 5}},
     "0.013"},
    {"LoadLengthKeepsTheRawReply",
     1,
     {"800"},
     [](P& s) {
         // In Units 1, 2 sends 800, and LastReply keeps the raw "800", not a converted length.
         s.WriteLoadLength("2");
         return s.LastReply;
     },
     {{".wloadlength;800:", 80, 5}},
     "800"},
    {"LoadLengthReadsWholeUnits",
     0,
     {"3048"},
     [](P& s) { return Read(&TCutterSettings::ReadLoadLength, s); },
     {{".vloadlength:", 80, 5}},
     "3"},
    // forces
    {"ForceWriteShowsTheReply",
     0,
     {"500"},
     [](P& s) {
         // Force goes in tenths: 50 sends 500, and the reply 500 shows as "50.0" in OldForce,
         // LastReply and the control.
         s.WriteForce("50");
         return s.OldForce + "|" + s.LastReply + "|" + Shown(s.texts[MC::Force]);
     },
     {{".wforce;500:", 80, 5}},
     "50.0|50.0|50.0"},
    {"ForceClampedBeforeSending",
     0,
     {"1000"},
     [](P& s) {
         // 250 is clamped to 100 before sending, so 1000 tenths go out and "100.0" is kept and
         // shown.
         s.WriteScratchForce("250");
         return s.OldScratchForce + "|" + Shown(s.texts[MC::ScratchForce]);
     },
     {{".wrubberscratchforce;1000:", 80, 5}},
     "100.0|100.0"},
    {"StencilForceReadWithoutControl",
     0,
     {"305"},
     [](P& s) {
         // The stencil force read converts 305 tenths to "30.5" but fills no control.
         const std::string value = Read(&TCutterSettings::ReadStencilForce, s);
         return value + "|" + s.OldStencilForce;
     },
     {{".vstencilforce:", 80, 5}},
     "30.5|30.5"},
    // texts
    {"DrawSpeedReadFillsItsEdit",
     0,
     {"50"},
     [](P& s) {
         const std::string value = Read(&TCutterSettings::ReadDrawSpeed, s);
         // The draw speed read shows the reply on its edit control.
         return value + "|" + s.OldDrawSpeed + "|" + Shown(s.texts[MC::DrawSpeed]);
     },
     {{".vdownspeed:", 80, 5}},
     "50|50|50"},
    {"DrawSpeedWriteLeavesItsEdit",
     0,
     {"40"},
     [](P& s) {
         s.WriteDrawSpeed("40");
         // The write shows nothing on the page, unlike the read.
         return s.OldDrawSpeed + "|" + s.LastReply + "|" + std::to_string(s.texts.size());
     },
     {{".wdownspeed;40:", 80, 5}},
     "40|40|0"},
    {"JoyOffsetKeepsNoReply",
     0,
     {"12"},
     [](P& s) {
         // The reply "12" is not kept; LastReply stays "before".
         s.WriteJoyOffset("12");
         return s.LastReply;
     },
     {{".wjoyoffset;12:", 80, 5}},
     "before"},
    {"ModelTextAsItCame",
     0,
     {"591 (x)"},
     [](P& s) {
         // The model reply is kept whole, extra text included.
         s.WriteModel("591");
         return s.LastReply;
     },
     {{".wmodel;591:", 80, 5}},
     "591 (x)"},
    // integers
    {"MaxSpeedReadTakesLeadingDigits",
     0,
     {"75x"},
     [](P& s) {
         // Only leading digits count: "75x" gives 75, while the control shows the raw "75x".
         const int32_t value = s.ReadMaxSpeed();
         return std::to_string(value) + "|" + std::to_string(s.OldMaxSpeed) + "|" +
                Shown(s.texts[MC::MaxSpeed]);
     },
     {{".vmaxvel:", 80, 5}},
     "75|75|75x"},
    {"MinSpeedWriteRemembersTheValueSent",
     0,
     {"12"},
     [](P& s) {
         // OldMinSpeed keeps 10, the value sent, not the reply 12, and the reply itself is not
         // kept.
         s.WriteMinSpeed(10);
         return std::to_string(s.OldMinSpeed) + "|" + s.LastReply;
     },
     {{".wminvel;10:", 80, 5}},
     "10|before"},
    // switches
    {"CadOverrideOnSetsIndexZero",
     0,
     {"on"},
     [](P& s) {
         // "on" reads true and selects radio item 0, in OldCadOverride and in the control alike.
         const bool on = s.ReadCadOverride();
         return Bool(on) + "|" + std::to_string(s.OldCadOverride) + "|" +
                std::to_string(s.indexes[MC::CadOverride]);
     },
     {{".voverride:", 80, 5}},
     "true|0|0"},
    {"SwitchReplyInCapitalsIsOff",
     0,
     {"ON"},
     [](P& s) {
         // Only lower-case "on" counts as on; "ON" reads false and OldCadOverride becomes item 1.
         const bool on = s.ReadCadOverride();
         return Bool(on) + "|" + std::to_string(s.OldCadOverride);
     },
     {{".voverride:", 80, 5}},
     "false|1"},
    {"SwitchWriteWithLimitTen",
     0,
     {"off"},
     [](P& s) {
         // Switch writes use a reply limit of 10 rather than 80.
         s.WriteAllowSpeed(false);
         return s.LastReply;
     },
     {{".wallowspeed;off:", 10, 5}},
     "off"},
    {"SpeedResolutionIsTenOrOne",
     0,
     {"10", "1"},
     [](P& s) {
         // "10" reads true and "1" reads false.
         const bool first = s.ReadSpeedResolution(), second = s.ReadSpeedResolution();
         return Bool(first) + "|" + Bool(second);
     },
     {{".vspeedres:", 80, 5}, {".vspeedres:", 80, 5}},
     "true|false"},
    {"SpeedResolutionWrites",
     0,
     {"10", "1"},
     [](P& s) {
         // true sends "10" and false sends "1"; LastReply ends as the reply to the second write.
         s.WriteSpeedResolution(true);
         s.WriteSpeedResolution(false);
         return s.LastReply;
     },
     {{".wspeedres;10:", 10, 5}, {".wspeedres;1:", 10, 5}},
     "1"},
    // choices
    {"StateWordsAreCaseSensitive",
     0,
     {"Pause", "pause", "unload"},
     [](P& s) {
         // "unload" is 0, "pause" 1 and any other word, "Pause" included, 2; OldState and the
         // State control end at 0 from the last read.
         const int a = s.ReadState(), b = s.ReadState(), c = s.ReadState();
         return std::to_string(a) + std::to_string(b) + std::to_string(c) + "|" +
                std::to_string(s.OldState) + std::to_string(s.indexes[MC::State]);
     },
     {{".vstate:", 20, 5}, {".vstate:", 20, 5}, {".vstate:", 20, 5}},
     "210|00"},
    {"ModeReadSetsItsGroup",
     0,
     {"draw"},
     [](P& s) {
         // "draw" is mode 1, put both into OldMode and the Mode radio group.
         const int mode = s.ReadMode();
         return std::to_string(mode) + "|" + std::to_string(s.OldMode) +
                std::to_string(s.indexes[MC::Mode]);
     },
     {{".vmode:", 20, 5}},
     "1|11"},
    {"CoordinateSystemOtherIsThree",
     0,
     {"c", "xy"},
     [](P& s) {
         // "c" is index 2, and "xy", not a known word, falls to 3.
         const int a = s.ReadCoordinateSystem(), b = s.ReadCoordinateSystem();
         return std::to_string(a) + std::to_string(b);
     },
     {{".vcoordsys:", 20, 5}, {".vcoordsys:", 20, 5}},
     "23"},
    {"LanguageOtherIsZero",
     0,
     {"dmpl", "gerber", "hpgl2"},
     [](P& s) {
         // "dmpl" is 2, "gerber" 1, and "hpgl2", not a known word, 0.
         const int a = s.ReadLanguage(), b = s.ReadLanguage(), c = s.ReadLanguage();
         return std::to_string(a) + std::to_string(b) + std::to_string(c);
     },
     {{".vlanguage:", 80, 5}, {".vlanguage:", 80, 5}, {".vlanguage:", 80, 5}},
     "210"},
    {"ChoiceWritesByIndex",
     0,
     {"cr", "dmpl", "pounce", "unload"},
     [](P& s) {
         // Index 3 of the coordinate systems sends "cr"; the language write uses limit 10 where
         // its read uses 80; LastReply ends as the last write's reply, "unload".
         s.WriteCoordinateSystem(3);
         s.WriteLanguage(2);
         s.WriteMode(2);
         s.WriteState(0);
         return s.LastReply + "|" + std::to_string(s.OldState) + std::to_string(s.OldMode);
     },
     {{".wcoordsys;cr:", 20, 5},
      {".wlanguage;dmpl:", 10, 5},
      {".wmode;pounce:", 20, 5},
      {".wstate;unload:", 20, 5}},
     "unload|00"},
    {"ChoicesOutOfRangeSendNothing",
     0,
     {},
     [](P& s) {
         // State, mode and language take 0 to 2 and the coordinate system 0 to 3; indexes outside
         // send no request and keep LastReply.
         s.WriteState(3);
         s.WriteMode(3);
         s.WriteLanguage(3);
         s.WriteCoordinateSystem(4);
         s.WriteState(-1);
         return s.LastReply;
     },
     {},
     "before"},
    // a switch or a choice as its radio group's item: on is item 0 unless
    // the group puts it second
    {"ItemsReadFromSwitchesAndChoices",
     0,
     {"on", "10", "1", "gerber"},
     [](P& s) {
         std::string items;
         // ServiceLoop "on" is item 0; SpeedResolution with on placed at item 1 maps "10" to 1 and
         // "1" to 0; Language gives its choice index, "gerber" 1.
         items += std::to_string(s.ReadItem(TCutterSetting::ServiceLoop));
         items += std::to_string(s.ReadItem(TCutterSetting::SpeedResolution, 1));
         items += std::to_string(s.ReadItem(TCutterSetting::SpeedResolution, 1));
         items += std::to_string(s.ReadItem(TCutterSetting::Language));
         return items;
     },
     {{".vserviceloop:", 80, 5},
      {".vspeedres:", 80, 5},
      {".vspeedres:", 80, 5},
      {".vlanguage:", 80, 5}},
     "0101"},
    {"ItemsWrittenToSwitchesAndChoices",
     0,
     {"off", "10", "dmpl"},
     [](P& s) {
         // Item 1 of ServiceLoop writes off, item 1 of SpeedResolution with on at 1 writes "10",
         // Language item 2 writes "dmpl", and item -1 sends nothing, so only three requests go
         // out.
         s.WriteItem(TCutterSetting::ServiceLoop, 1);
         s.WriteItem(TCutterSetting::SpeedResolution, 1, 1);
         s.WriteItem(TCutterSetting::Language, 2);
         s.WriteItem(TCutterSetting::Language, -1);
         return s.LastReply;
     },
     {{".wserviceloop;off:", 10, 5}, {".wspeedres;10:", 10, 5}, {".wlanguage;dmpl:", 10, 5}},
     "dmpl"},
    // the head position; a reply that is not two whole numbers is a failed
    // read, never (0, 0)
    {"PositionWithComma",
     0,
     {"1016,-2032"},
     [](P& s) {
         // 1016 and -2032 show as "1.00" and "-2.00" in inch units, fitting 1016 steps per inch.
         const TPoint p = s.ReadPosition();
         return std::to_string(p.X) + "," + std::to_string(p.Y) + "|" +
                Shown(s.texts[MC::PositionXInch]) + "," + Shown(s.texts[MC::PositionYInch]) + "|" +
                Bool(MainComPort()->error_flag);
     },
     {{".vposition:", 100, 5}},
     "1016,-2032|1.00,-2.00|false"},
    {"PositionNotTwoWholeNumbersRaisesTheFlagAndLeavesTheEdits",
     1,
     {"1016", "400,12.5", "error: bad argument", ",", "12,34,", ""},
     [](P& s) {
         std::string outcome;
         for (int i = 0; i < 6; ++i) {
             // The flag is cleared before each read, so each of the six replies is judged alone:
             // one number, a fraction, an error text, a bare comma, a trailing comma and nothing
             // all give (0, 0) with the flag raised and no control text.
             MainComPort()->error_flag = false;
             const TPoint p = s.ReadPosition();
             outcome += std::to_string(p.X) + "," + std::to_string(p.Y) +
                        Bool(MainComPort()->error_flag) + " ";
         }
         return outcome + std::to_string(s.texts.size());
     },
     std::vector<TRecordedRequest>(6, {".vposition:", 100, 5}),
     "0,0true 0,0true 0,0true 0,0true 0,0true 0,0true 0"},
    // memory cells
    {"MemoryLongFromFourCells",
     0,
     {"18", "52", "86", "120"},
     [](P& s) { return std::to_string(s.ReadMemoryLong(1610612764)); },
     {{".cd;0;1610612764:", 80, 5},
      {".cd;0;1610612766:", 80, 5},
      {".cd;0;1610612768:", 80, 5},
      {".cd;0;1610612770:", 80, 5}},
     "305419896"},
    {"MemoryLongOfFourFullCellsIsMinusOne",
     0,
     {"255", "255", "255", "255"},
     [](P& s) { return std::to_string(s.ReadMemoryLong(1610612740)); },
     {{".cd;0;1610612740:", 80, 5},
      {".cd;0;1610612742:", 80, 5},
      {".cd;0;1610612744:", 80, 5},
      {".cd;0;1610612746:", 80, 5}},
     "-1"},
    {"MemoryLongWrapsUnmaskedCells",
     0,
     {"128", "0", "256", "0"},
     [](P& s) { return std::to_string(s.ReadMemoryLong(0)); },
     {{".cd;0;0:", 80, 5}, {".cd;0;2:", 80, 5}, {".cd;0;4:", 80, 5}, {".cd;0;6:", 80, 5}},
     "-2147418112"},
    {"MemoryLongAtTheTopAddressWraps",
     0,
     {"0", "0", "0", "1"},
     [](P& s) { return std::to_string(s.ReadMemoryLong(2147483646)); },
     {{".cd;0;2147483646:", 80, 5},
      {".cd;0;-2147483648:", 80, 5},
      {".cd;0;-2147483646:", 80, 5},
      {".cd;0;-2147483644:", 80, 5}},
     "1"},
    {"MemoryByteWriteKeepsNoReply",
     0,
     {"18"},
     [](P& s) {
         // The write sends the address and the value and keeps no reply.
         s.WriteMemoryByte(1610612736, 18);
         return s.LastReply;
     },
     {{".cw;0;1610612736;18:", 80, 5}},
     "before"},
    // setups and the joystick
    {"SetupsAndJoystick",
     0,
     {"4", "2", "ton", "toff"},
     [](P& s) {
         // ReadSetupNumber returns its reply; LoadSetup and both joystick writes keep theirs in
         // LastReply.
         std::string number = s.ReadSetupNumber();
         s.LoadSetup("2");
         number += "|" + s.LastReply;
         s.WriteJoystickTOn();
         number += "|" + s.LastReply;
         s.WriteJoystickTOff();
         return number + "|" + s.LastReply;
     },
     {{".vsetting:", 80, 5},
      {".cloadsetup;2:", 80, 5},
      {".wjoystick;ton:", 80, 5},
      {".wjoystick;toff:", 80, 5}},
     "4|2|ton|toff"},
    {"SaveSetupUnderTwentySeconds",
     0,
     {"3", "50"},
     [](P& s) {
         // SaveSetup is sent with a 20 s time-out, and the read after it is back at 5 s.
         s.SaveSetup("3");
         const std::string kept = s.LastReply;
         std::string speed;
         s.ReadDrawSpeed(speed);
         return kept;
     },
     {{".wsetting;3:", 80, 20}, {".vdownspeed:", 80, 5}},
     "3"},
    // the orvix group
    {"OrvixReadUnderTwoSeconds",
     0,
     {"1234,56,78,FILL,250"},
     [](P& s) {
         // The reply's five fields: 1234 becomes 12.34, 56 stays whole, 78 becomes 7.80, FILL is
         // the sensor type and 250 becomes 2.50; the New fields start as copies of what was read.
         s.ReadOrvixSettings();
         return FloatToTextFDot(2, s.AccumulatorLength) + "," +
                std::to_string(s.ReflectanceChange) + "," +
                FloatToTextFDot(2, s.InputStopPosition) + "," + s.TakeUpSensorType + "," +
                FloatToTextFDot(2, s.NipStepRate) + "|" +
                FloatToTextFDot(2, s.NewAccumulatorLength) + "," + s.NewTakeUpSensorType;
     },
     {{".vorvix:", 80, 2}},
     "12.34,56,7.80,FILL,2.50|12.34,FILL"},
    {"OrvixShortReplyLeavesZeros",
     0,
     {"1234,56"},
     [](P& s) {
         // With only two fields, the missing ones stay zero or empty, New ones included.
         s.ReadOrvixSettings();
         return FloatToTextFDot(1, s.InputStopPosition) + "," + s.TakeUpSensorType + "," +
                FloatToTextFDot(1, s.NewNipStepRate);
     },
     {{".vorvix:", 80, 2}},
     "0.0,,0.0"},
    {"OrvixWriteSendsTheWantedValues",
     0,
     {"1234,56,78,FILL,250", "1235,56,78,fill,250"},
     [](P& s) {
         // A new length of 12.35 sends all five fields as whole numbers with 1235, and the current
         // values then come from the write's reply.
         s.ReadOrvixSettings();
         s.NewAccumulatorLength = 12.35;
         s.NewTakeUpSensorType = "fill";
         s.WriteOrvixSettings();
         return FloatToTextFDot(2, s.AccumulatorLength) + "," + s.TakeUpSensorType;
     },
     {{".vorvix:", 80, 2}, {".worvix;1235;56;78;fill;250:", 80, 2}},
     "12.35,fill"},
    {"OrvixWithinTolerancesSendsNothing",
     0,
     {"1234,56,78,FILL,250"},
     [](P& s) {
         // A length 0.005 off together with the sensor type in other case counts as unchanged, so
         // no write is sent; NewTakeUpSensorType keeps what was set.
         s.ReadOrvixSettings();
         s.NewAccumulatorLength = 12.345;
         s.NewTakeUpSensorType = "fill";
         s.WriteOrvixSettings();
         return s.NewTakeUpSensorType;
     },
     {{".vorvix:", 80, 2}},
     "fill"},
    // the Main Menu page's own requests
    {"PageRequests",
     1,
     {"cutter 2.1", "E12 knife", "24384", ""},
     [](P& s) {
         // In Units 1 the height reply 24384 reads as "60.96", i.e. 400 per unit; ClearError keeps
         // no reply, so LastReply stays "before".
         const std::string version = s.ReadVersion();
         const std::string error = s.ReadErrorMessage();
         const std::string height = s.ReadMediaHeight();
         s.ClearError();
         return version + "|" + error + "|" + height + "|" + s.LastReply;
     },
     {{".a", 100, 5}, {".verror_message:", 150, 5}, {".vheight:", 20, 5}, {".werror_mes:", 150, 5}},
     "cutter 2.1|E12 knife|60.96|before"},
    // a silent cutter: every reply reads as an empty one
    {"SilenceReadsAsEmptyReplies",
     0,
     {},
     [](P& s) {
         // With no replies queued, every read sees an empty one: force gives "0.1", the knife
         // offset "0.000", a switch false, the state its other index 2 and an integer 0.
         std::string force, offset;
         s.ReadForce(force);
         s.ReadKnifeOffset(offset);
         const bool autoFO = s.ReadAutoFO();
         const int state = s.ReadState();
         const int32_t speed = s.ReadMinSpeed();
         return force + "|" + offset + "|" + Bool(autoFO) + "|" + std::to_string(state) + "|" +
                std::to_string(speed);
     },
     {{".vforce:", 80, 5},
      {".voffset:", 80, 5},
      {".vautofo:", 80, 5},
      {".vstate:", 20, 5},
      {".vminvel:", 80, 5}},
     "0.1|0.000|false|2|0"},
};

// Lets gtest name a case in its output by the case's name alone.
void PrintTo(const TAccessCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessTable : public CutterSettingsTest, public testing::WithParamInterface<TAccessCase> {};

// Units and the queued replies are set before the operation runs; the requests are compared whole,
// so an extra or missing request fails too.
TEST_P(AccessTable, SendsAndKeeps) {
    const TAccessCase& c = GetParam();
    GetOption().Units = c.units;
    list.Answer(c.replies);
    const std::string outcome = c.run(settings);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(port->requests, c.sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessTable, testing::ValuesIn(accessCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct TRefusedCase {
    const char* name;
    std::function<void(TCutterSettings&)> run;
};

// Each value carries a ':' or ';', a line end, an escape, flow-control or interrupt bytes, DEL or
// NUL, and must be refused before anything goes out.
const TRefusedCase refusedCases[] = {
    {"Colon", [](TCutterSettings& s) { s.WriteBackupMultiplier("5:x"); }},
    {"Semicolon", [](TCutterSettings& s) { s.WriteRubberMinimumAngle("30;40"); }},
    {"Escape", [](TCutterSettings& s) { s.WriteModel("591\x1b.cdiag_run;43"); }},
    {"CarriageReturn", [](TCutterSettings& s) { s.WriteJoyOffset("12\r"); }},
    {"LineFeed", [](TCutterSettings& s) { s.WriteDrawSpeed("\n50"); }},
    {"SetupToLoad", [](TCutterSettings& s) { s.LoadSetup("1:"); }},
    {"SetupToSave", [](TCutterSettings& s) { s.SaveSetup("2;3"); }},
    {"RawLoadLength", [](TCutterSettings& s) { s.WriteLoadLengthRaw("1016:"); }},
    {"XonXoffCtrlC", [](TCutterSettings& s) { s.WriteJoyOffset("1\x11\x13\x03"); }},
    {"Delete", [](TCutterSettings& s) { s.WriteBackupMultiplier("5\x7f"); }},
    {"Nul", [](TCutterSettings& s) { s.WriteRubberMinimumAngle(std::string("3\0", 2)); }},
};

class RefusedValues : public CutterSettingsTest,
                      public testing::WithParamInterface<TRefusedCase> {};

TEST_P(RefusedValues, SendNothingAndRaiseTheErrorFlag) {
    // A refusal shows an "Invalid value" message, which the scripted dialogs expect.
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage("Invalid value");
    // Zeroed so the check below shows a refusal does not count as a link failure.
    port->error_count = 0;
    GetParam().run(settings);
    EXPECT_TRUE(port->requests.empty());
    // Neither the request log nor the bytes the cutter received may hold anything.
    EXPECT_TRUE(list.cutter->Written().empty());
    EXPECT_TRUE(port->error_flag);
    // Not a link failure: the count that tells lost communication stays.
    EXPECT_EQ(port->error_count, 0);
    EXPECT_EQ(settings.LastReply, "before");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedValues, testing::ValuesIn(refusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Force, knife offset and load length turn their text into a number, so a stray ':' or ';' never
// reaches the request; each must still be a single ".w" command with an optional sign and digits.
TEST_F(CutterSettingsTest, ConvertedKindsSendDigitsOnly) {
    list.Answer({"1", "1", "1"});
    settings.WriteForce("5:0");
    settings.WriteKnifeOffset("0.1;2");
    settings.WriteLoadLength("1:");
    ASSERT_EQ(port->requests.size(), 3u);
    for (const TRecordedRequest& request : port->requests)
        EXPECT_THAT(request.text, testing::MatchesRegex("\\.w[a-z]+;-?[0-9]+:")) << request.text;
}

TEST_F(CutterSettingsTest, WithoutAPortObjectNothingIsTouched) {
    // With no factory and no port object, every operation must fail quietly, and reads give their
    // empty-reply values.
    main.link.make_port = nullptr;
    main.link.SetComPort(nullptr);
    settings.OldForce = "old";
    std::string force = "x";
    settings.ReadForce(force);
    EXPECT_EQ(force, "0.1");
    EXPECT_EQ(settings.ReadMemoryLong(1610612764), 0);
    EXPECT_FALSE(settings.ReadCadOverride());
    settings.SaveSetup("2");
    settings.NewTakeUpSensorType = "NONE";
    settings.WriteOrvixSettings();
    settings.ClearError();
    // LastReply goes from "before" to "" after these calls.
    EXPECT_EQ(settings.LastReply, "");
    EXPECT_TRUE(port->requests.empty());
    // Each operation but the orvix write and Clear Error tried the open command.
    EXPECT_GE(main.link.opens, 5);
}

TEST_F(CutterSettingsTest, SaveSetupPutsTheTimeOutBackAfterAFailure) {
    // The time-out is kept in days, as the ×86400 below shows, so this is 3 s.
    port->set_timeout(TimeTextToDays("00:00:03"));
    // No reply is queued, so the save fails after sending with its 20 s time-out.
    settings.SaveSetup("4");
    ASSERT_EQ(port->requests.size(), 1u);
    EXPECT_EQ(port->requests[0].timeoutSeconds, 20);
    EXPECT_TRUE(port->error_flag);
    // After the failure the port's time-out is back at 3 s, not left at 20 s.
    EXPECT_NEAR(port->reply_timeout * 86400, 3, 1e-9);
    EXPECT_EQ(list.cutter->Messages().size(), 3u);
}
