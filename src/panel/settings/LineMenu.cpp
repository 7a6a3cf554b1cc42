/*
 * Reads and writes the cutter's line sensor and registration scan settings over the main window's
 * port, and builds the four-tab page that shows them. Each setting's request names, wire form and
 * clamp bounds sit in one table indexed by TLineSetting. ReadLineSetting and WriteLineSetting look
 * up that entry, build ".v" or ".w" requests through TCutterSettings::Request, and keep the last
 * value in the remembered array. A second table maps each setting to its edits or radio group and
 * its display form. LoadFromCutter reads and shows the settings, and SaveToCutter writes back only
 * the ones whose values differ from what is remembered. Accumulator values go through the main
 * menu page instead.
 */
#include "panel/settings/LineMenu.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "panel/settings/CutterSettings.h"
#include "shared/ui/RadioGroup.h"

#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/PointEdits.h"
#include "shared/utils.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>

// Set by the constructor and cleared by the destructor only while it still points to that page, so
// ShowLineSensorMenu does nothing until a page exists.
TLineMenuFrm* LineMenuFrm = nullptr;

namespace {

using S = TLineSetting;

// How a setting travels.
enum class TTravel : uint8_t {
    TwoRequests, // X and Y each by its own name
    OneRequest,  // "x,y" read, "x;y" written under one name
    // One integer in X; the entry's Y bounds are both 0, so Y always goes out and is remembered as
    // 0.
    Number,
    Switch, // "on" or "off"
};

// One row of the wire table: nameY is used only by TwoRequests, low and high bound X and Y
// separately when writing, and writeLimit is passed as the limit of each write request, whereas
// reads always pass Limit.
struct TLineEntry {
    S setting;
    TTravel travel;
    const char* nameX;
    const char* nameY;
    TPoint low, high;
    int writeLimit;
};

// Passed as the request limit of every read and of every write except the skew point's, which uses
// 10.
constexpr int Limit = 80;
// Bounds for the switch entry; the clamped result is replaced by the 0/1 form before sending, so
// these bounds never reach the cutter.
constexpr TPoint NoClamp{0, 0};

// clang-format off
const TLineEntry lineTable[] = {
    {S::SensorOffset,        TTravel::TwoRequests, "scansensorxoffset",    "scansensoryoffset",    {-4064, -4064},   {4064, 4064},     Limit},
    {S::ScanOffset,          TTravel::TwoRequests, "scanxoffset",          "scanyoffset",          {-1016, -1016},   {1016, 1016},     Limit},
    {S::ScanOriginOffset,    TTravel::TwoRequests, "scanoriginxoffset",    "scanoriginyoffset",    {-29464, -29464}, {29464, 29464},   Limit},
    {S::ScanLength,          TTravel::Number,      "scanlength",           nullptr,                {10, 0},          {1016, 0},        Limit},
    {S::ScanVelocity,        TTravel::Number,      "scanvelocity",         nullptr,                {1, 0},           {40, 0},          Limit},
    {S::SensorSize,          TTravel::OneRequest,  "sensorsize",           nullptr,                {-50, -50},       {50, 50},         Limit},
    {S::TargetFailCount,     TTravel::Number,      "target",               nullptr,                {0, 0},           {255, 0},         Limit},
    {S::ScanDirection,       TTravel::Number,      "scandirection",        nullptr,                {0, 0},           {3, 0},           Limit},
    {S::ScaleScanDirection,  TTravel::Number,      "scalescandirection",   nullptr,                {0, 0},           {3, 0},           Limit},
    {S::SkewScanDirection,   TTravel::Number,      "skewscandirection",    nullptr,                {0, 0},           {3, 0},           Limit},
    {S::ScaleScanOffset,     TTravel::TwoRequests, "scalexscanoffset",     "scaleyscanoffset",     {-1016, -1016},   {1016, 1016},     Limit},
    {S::SkewScanOffset,      TTravel::TwoRequests, "skewxscanoffset",      "skewyscanoffset",      {-1016, -1016},   {1016, 1016},     Limit},
    {S::ScaleTargetLocation, TTravel::TwoRequests, "scalextargetlocation", "scaleytargetlocation", {0, 0},           {304800, 60960},  Limit},
    {S::SkewTargetLocation,  TTravel::TwoRequests, "skewxtargetlocation",  "skewytargetlocation",  {0, 0},           {304800, 60960},  Limit},
    {S::SkewPoint,           TTravel::Switch,      "skewpoint",            nullptr,                NoClamp,          NoClamp,          10},
};
// clang-format on

static_assert(std::size(lineTable) == size_t(S::Count), "one entry per setting");

// Indexes the table by the enum's value, so rows must stay in TLineSetting order; the
// static_assert above checks only that the count matches.
const TLineEntry& LineEntry(S setting) {
    return lineTable[size_t(setting)];
}

// On the main window's port as it is now: the operations opened it first.
std::string ReadText(const char* name) {
    std::string reply;
    // Builds ".v<name>:", e.g. ".vscanlength:"; the reply text is returned whatever happened, and
    // callers learn of port trouble only from the port's state afterwards.
    TCutterSettings::Request(std::string(".v") + name + ":", Limit, reply, false);
    return reply;
}

// Builds ".w<name>;<value>:", e.g. ".wscanvelocity;30:"; the reply is read into a local and
// dropped, so the caller never sees a write's outcome.
void WriteText(const TLineEntry& entry, const char* name, const std::string& value,
               TRefusal refusal) {
    std::string reply;
    TCutterSettings::Request(std::string(".w") + name + ";" + value + ":", entry.writeLimit, reply,
                             false, refusal);
}

} // namespace

// Reads one setting in its entry's wire form and records both the value and whether the read was
// sound. A TwoRequests entry costs two round trips, X then Y. OneRequest splits one reply at
// commas, and Switch yields 1 only for exactly "on". The value is remembered and returned even
// when the read is unsound.
TPoint TLineSensorSettings::ReadLineSetting(TLineSetting setting) {
    const TLineEntry& entry = LineEntry(setting);
    ReadiedPort("Read Line Setting", TReady::Opened);
    // Starts true on every read and can only fall, so one bad reply or one port failure marks the
    // whole setting unsound.
    bool sound = true;
    const auto read = [&](const char* name) {
        const std::string reply = ReadText(name);
        const std::shared_ptr<TSerial> port = MainComPort();
        // Checked after each request, so a port that fails between the X and Y requests still
        // taints the result.
        if (!port || port->error_flag.load()) sound = false;
        return reply;
    };
    // The value comes from LeadingInteger whatever TextToInteger decides, so a reply that is not a
    // whole integer still yields a number while marking the read unsound.
    const auto number = [&](const std::string& text) {
        int32_t whole = 0;
        if (!TextToInteger(text, whole)) sound = false;
        return LeadingInteger(text);
    };
    TPoint value;
    switch (entry.travel) {
    case TTravel::TwoRequests:
        value.X = number(read(entry.nameX));
        value.Y = number(read(entry.nameY));
        break;
    case TTravel::OneRequest: {
        const std::string reply = read(entry.nameX);
        // A reply "12,-7" gives {12, -7}.
        value = {number(ExtractField(reply, ",", 1)), number(ExtractField(reply, ",", 2))};
        break;
    }
    case TTravel::Number:
        value.X = number(read(entry.nameX));
        break;
    case TTravel::Switch:
        // No integer check here: any reply other than "on", including an error text, reads as 0
        // without making the read unsound; only the port state can do that.
        value.X = read(entry.nameX) == "on" ? 1 : 0;
        break;
    }
    remembered[size_t(setting)] = value;
    lastReadSound = sound;
    return value;
}

// Clamps each axis to the entry's bounds, sends the value in the entry's wire form and remembers
// the clamped value. For ScanOffset {500, -2000}, the ±1016 bounds give {500, -1016}, sent as
// scanxoffset and then scanyoffset. For a Number entry, Y is clamped to 0. The refusal mode is
// passed unchanged to every request.
void TLineSensorSettings::WriteLineSetting(TLineSetting setting, TPoint value, TRefusal refusal) {
    const TLineEntry& entry = LineEntry(setting);
    ReadiedPort("Write Line Setting", TReady::Opened);
    TPoint sent{std::clamp(value.X, entry.low.X, entry.high.X),
                std::clamp(value.Y, entry.low.Y, entry.high.Y)};
    switch (entry.travel) {
    case TTravel::TwoRequests:
        WriteText(entry, entry.nameX, IntegerText(sent.X), refusal);
        WriteText(entry, entry.nameY, IntegerText(sent.Y), refusal);
        break;
    case TTravel::OneRequest:
        // One request carries both axes joined by ';', unlike the comma that the read reply uses.
        WriteText(entry, entry.nameX, IntegerText(sent.X) + ";" + IntegerText(sent.Y), refusal);
        break;
    case TTravel::Number:
        WriteText(entry, entry.nameX, IntegerText(sent.X), refusal);
        break;
    case TTravel::Switch:
        // Any nonzero X means On; the NoClamp clamp above would have forced X to 0, so the 0/1
        // value is taken from the caller's value instead.
        sent = {value.X != 0 ? 1 : 0, 0};
        WriteText(entry, entry.nameX, sent.X ? "on" : "off", refusal);
        break;
    }
    // Remembered even though no reply is checked, so SaveSetting later compares against what was
    // sent, not against what the cutter now holds.
    remembered[size_t(setting)] = sent;
}

// True for the entries whose wire form carries two axes; Number and Switch entries fill only X.
bool TLineSensorSettings::IsPoint(TLineSetting setting) {
    const TTravel travel = LineEntry(setting).travel;
    return travel == TTravel::TwoRequests || travel == TTravel::OneRequest;
}

// ---- the page

namespace {

using F = TLineMenuFrm;

// Radio captions in index order; the chosen index is written as the direction number, which the
// wire table bounds to 0..3.
const std::vector<std::string> scanDirections = {"+X, +Y", "+X, -Y", "-X, + Y", "-X, -Y"};
// Shared by the X and Y sensor size rows.
const char* const sensorSizeHint =
    "Size of optical sensor dot on vinyl (See diagnostic Tegrion Setup) (Decrease value to "
    "increase vector lengths in 3 point scaling)";
// Shared by the skew and scale target location rows.
const char* const xLocationHint = "Location of Target from origin if FO X param < 0";
const char* const yLocationHint = "Location of Target from origin if FO Y param < 0";

// A tab's rows: caption, edit and range label (none for the never visible
// rows), in this order; a null text is set by the units at load.
using TRow = TPageRow<F>;

// clang-format off
const TRow lineSensorRows[] = {
    {&F::LabelCaptionXSensorOffset, &F::LabelXSensorOffset, &F::FindSensorOffsetX, {"LabelCaptionXSensorOffset", "LabelXSensorOffset", "FindSensorOffsetX"},
     "X Sensor Offset", nullptr, "Amount to move media in x axis to get sensor to pen location. (See diagnostic Tegrion Setup)  (Increase value to move plot in negative x direction)", nullptr, EditBeforeRange},
    {&F::LabelCaptionYSensorOffset, &F::LabelYSensorOffset, &F::FindSensorOffsetY, {"LabelCaptionYSensorOffset", "LabelYSensorOffset", "FindSensorOffsetY"},
     "Y Sensor Offset", nullptr, "Amount to move carriage in y axis to get sensor to pen location. (See diagnostic Tegrion Setup) (Increase value to move plot in negative y direction)", nullptr, EditBeforeRange},
    {&F::LabelCaptionXScanOffset, &F::LabelXScanOffset, &F::FindScanOffsetX, {"LabelCaptionXScanOffset", "LabelXScanOffset", "FindScanOffsetX"},
     "X Scan Offset", nullptr, nullptr, nullptr, EditBeforeRange},
    {&F::LabelCaptionYScanOffset, &F::LabelYScanOffset, &F::FindScanOffsetY, {"LabelCaptionYScanOffset", "LabelYScanOffset", "FindScanOffsetY"},
     "Y Scan Offset", nullptr, nullptr, nullptr, EditBeforeRange},
    {&F::LabelCaptionScanLength, &F::LabelScanLength, &F::FindScanLength, {"LabelCaptionScanLength", "LabelScanLength", "FindScanLength"},
     "Scan Length", nullptr, nullptr, nullptr, EditBeforeRange},
    {&F::LabelCaptionScanVelocity, &F::LabelRangeScanVelocity, &F::FindScanVelocity, {"LabelCaptionScanVelocity", "LabelRangeScanVelocity", "FindScanVelocity"},
     "Scan Velocity", "1 - 4", "Speed of scan 1 normal - 4 high", nullptr, EditBeforeRange},
    {&F::LabelCaptionTargetCount, &F::LabelRangeTargetCount, &F::TargetCount, {"LabelCaptionTargetCount", "LabelRangeTargetCount", "TargetCount"},
     "Target Fail Count", "0 to 255", "Number of allowed missed targets before pause.", nullptr, EditBeforeRange},
    {&F::LabelCaptionSensorSize, &F::LabelSensorSize, &F::SensorSize, {"LabelCaptionSensorSize", "LabelSensorSize", "SensorSize"},
     "X Sensor Size", nullptr, sensorSizeHint, nullptr, EditBeforeRange},
    {&F::LabelCaptionYSensorSize, &F::LabelYSensorSize, &F::YSensorSize, {"LabelCaptionYSensorSize", "LabelYSensorSize", "YSensorSize"},
     "Y Sensor Size", nullptr, sensorSizeHint, nullptr, EditBeforeRange},
    {&F::LabelCaptionReflectance, &F::LabelRangeReflectance, &F::ReflectanceChangeEB, {"LabelCaptionReflectance", "LabelRangeReflectance", "ReflectanceChangeEB"},
     "Min Reflectance Change", "50 to 255", "Increase value if scans on  white do not generate target error, reduce if you cannot scan targets.  Should be about 1/2 diag 21 result on white.", nullptr, EditBeforeRange},
    {&F::LabelCaptionXOriginOffset, nullptr, &F::FindOriginOffsetX, {"LabelCaptionXOriginOffset", nullptr, "FindOriginOffsetX"},
     "X Origin Offset", nullptr, "Amount to move in x axis after finding target to align to new origin.", nullptr, EditBeforeRange, true},
    {&F::LabelCaptionYOriginOffset, nullptr, &F::FindOriginOffsetY, {"LabelCaptionYOriginOffset", nullptr, "FindOriginOffsetY"},
     "Y Origin Offset", nullptr, "Amount to move in y axis after finding target to align to new origin.", nullptr, EditBeforeRange, true},
};
// Rows of the Skew tab; the trailing true marks the X target location row, which the header calls
// never visible.
const TRow skewRows[] = {
    {&F::Label58, &F::LabelYTargetLocation, &F::SkewYTargetLocation, {"Label58", "LabelYTargetLocation", "SkewYTargetLocation"},
     "Y Target Location", nullptr, yLocationHint, nullptr, EditBeforeRange},
    {&F::LabelCaptionSkewXTargetLocation, nullptr, &F::SkewXTargetLocation, {"LabelCaptionSkewXTargetLocation", nullptr, "SkewXTargetLocation"},
     "X Target Location", nullptr, xLocationHint, nullptr, EditBeforeRange, true},
    {&F::LabelCaptionSkewXScanOffset, &F::LabelSkewXScanOffset, &F::SkewXScanOffset, {"LabelCaptionSkewXScanOffset", "LabelSkewXScanOffset", "SkewXScanOffset"},
     "X Scan Offset", nullptr, nullptr, nullptr, EditBeforeRange},
    {&F::LabelCaptionSkewYScanOffset, &F::LabelSkewYScanOffset, &F::SkewYScanOffset, {"LabelCaptionSkewYScanOffset", "LabelSkewYScanOffset", "SkewYScanOffset"},
     "Y Scan Offset", nullptr, nullptr, nullptr, EditBeforeRange},
};
// Rows of the Scale tab; here the Y target location row carries the trailing true.
const TRow scaleRows[] = {
    {&F::Label66, &F::LabelXTargetLocation, &F::ScaleXTargetLocation, {"Label66", "LabelXTargetLocation", "ScaleXTargetLocation"},
     "X Target Location", nullptr, xLocationHint, nullptr, EditBeforeRange},
    {&F::LabelCaptionScaleYTargetLocation, nullptr, &F::ScaleYTargetLocation, {"LabelCaptionScaleYTargetLocation", nullptr, "ScaleYTargetLocation"},
     "Y Target Location", nullptr, yLocationHint, nullptr, EditBeforeRange, true},
    {&F::LabelCaptionScaleXScanOffset, &F::LabelScaleXScanOffset, &F::ScaleXScanOffset, {"LabelCaptionScaleXScanOffset", "LabelScaleXScanOffset", "ScaleXScanOffset"},
     "X Scan Offset", nullptr, nullptr, nullptr, EditBeforeRange},
    {&F::LabelCaptionScaleYScanOffset, &F::LabelScaleYScanOffset, &F::ScaleYScanOffset, {"LabelCaptionScaleYScanOffset", "LabelScaleYScanOffset", "ScaleYScanOffset"},
     "Y Scan Offset", nullptr, nullptr, nullptr, EditBeforeRange},
};
// These edits have no entry in the controls table: LoadAccumulator and SaveAccumulator fill and
// read them through the main menu page.
const TRow accumulatorRows[] = {
    {&F::LabelCaptionStepRate, &F::LabelRangeStepRate, &F::StepRateEB, {"LabelCaptionStepRate", "LabelRangeStepRate", "StepRateEB"},
     "Nip Step Rate", "3.0 - 4.5 Inch/Second", "Use higher values if too much media taken in or out of accumulators,  Use lower value if not enough media taken out or put into accumulators.", nullptr, EditBeforeRange},
    {&F::LabelCaptionAccumulatorLength, &F::LabelRangeAccumulatorLength, &F::AccumulatorLengthEB, {"LabelCaptionAccumulatorLength", "LabelRangeAccumulatorLength", "AccumulatorLengthEB"},
     "Accumulator Length ", "17.5 for orvix", "This is the maximum amount of media in the accumulator", nullptr, EditBeforeRange},
    {&F::LabelCaptionSupplyLoad, &F::LabelRangeSupplyLoad, &F::SupplyLoadEB, {"LabelCaptionSupplyLoad", "LabelRangeSupplyLoad", "SupplyLoadEB"},
     "Input Stop Posistion", "0.8 to 8 inches", "Point at where input accumulator stops feeding material.  Increase if input accumulator hits bottom, Decrease if it hits top.", nullptr, EditBeforeRange},
};

// Range labels by Toption.Units.
const TUnitLabel<F> unitLabels[] = {
    {&F::LabelXSensorOffset,    "-4 to +4 Inches",            "-10 to +10 cm"},
    {&F::LabelYSensorOffset,    "-4 to +4 Inches",            "-10 to +10 cm"},
    {&F::LabelXScanOffset,      "-1 to +1 Inch",              "-2.5 to +2.5 cm"},
    {&F::LabelYScanOffset,      "-1 to +1 Inch",              "-2.5 to +2.5 cm"},
    {&F::LabelSkewXScanOffset,  "-1 to +1 Inch",              "-2.5 to +2.5 cm"},
    {&F::LabelSkewYScanOffset,  "-1 to +1 Inch",              "-2.5 to +2.5 cm"},
    {&F::LabelScaleXScanOffset, "-1 to +1 Inch",              "-2.5 to +2.5 cm"},
    {&F::LabelScaleYScanOffset, "-1 to +1 Inch",              "-2.5 to +2.5 cm"},
    {&F::LabelScanLength,       "0.01 to +1 Inch",            "0.02 to +2.5 cm"},
    {&F::LabelSensorSize,       "-0.05 to 0.05 Inch",         "-0.13 to 0.13 cm"},
    {&F::LabelYSensorSize,      "-0.05 to 0.05 Inch",         "-0.13 to 0.13 cm"},
    {&F::LabelXTargetLocation,  "0 to Max Media Height Inch", "0 to Max Media Height cm"},
    {&F::LabelYTargetLocation,  "0 to Max Media Height Inch", "0 to Max Media Height cm"},
};

// Shared X and Y scan offset hints; the skew Y and scale X offsets get their own texts below, with
// negative normal values.
const char* const xScanHintInch = "Amount to move in x axis before starting y scan for target. (Normal value (0.125 to 0.25))";
const char* const xScanHintCm = "Amount to move in x axis before starting y scan for target. (Normal value (0.3 to 0.7))";
const char* const yScanHintInch = "Amount to move in y axis before starting x scan for target. (Normal value (0.125 to 0.25))";
const char* const yScanHintCm = "Amount to move in y axis before starting x scan for target. (Normal value (0.3 to 0.7))";

// Hints by Toption.Units.
const TUnitLabel<F, QLineEdit> unitHints[] = {
    {&F::FindScanOffsetX,  xScanHintInch, xScanHintCm},
    {&F::SkewXScanOffset,  xScanHintInch, xScanHintCm},
    {&F::FindScanOffsetY,  yScanHintInch, yScanHintCm},
    {&F::ScaleYScanOffset, yScanHintInch, yScanHintCm},
    {&F::FindScanLength,   "Length of target scan line. (Normal value 0.25 to 0.5)",
                           "Length of target scan line. (Normal value 0.7 to 1.3)"},
    {&F::SkewYScanOffset,  "Amount to move in y axis before starting x scan for target. (Normal value (-0.125 to -0.25))",
                           "Amount to move in y axis before starting x scan for target. (Normal value (-0.3 to -0.7))"},
    {&F::ScaleXScanOffset, "Amount to move in x axis before starting y scan for target. (Normal value (-0.125 to -0.25))",
                           "Amount to move in x axis before starting y scan for target. (Normal value (-0.3 to -0.7))"},
};

// How the page shows a setting.
enum class TShow : uint8_t {
    Distance, // display units, 3 decimals; X alone when there is no Y edit
    Whole,    // a whole number
    Velocity, // the cutter value divided by 10
    Item,     // a radio index
};

// Which members show a setting: x and y are edit members and group is a radio group member. Unused
// ones are null, and an Item row uses only group.
struct TControls {
    S setting;
    TShow show;
    QLineEdit* F::*x;
    QLineEdit* F::*y;
    TRadioGroup* F::*group;
};

// Indexed by TLineSetting like the wire table, so its rows must keep the enum's order.
const TControls controls[] = {
    {S::SensorOffset,        TShow::Distance, &F::FindSensorOffsetX,    &F::FindSensorOffsetY,    nullptr},
    {S::ScanOffset,          TShow::Distance, &F::FindScanOffsetX,      &F::FindScanOffsetY,      nullptr},
    {S::ScanOriginOffset,    TShow::Distance, &F::FindOriginOffsetX,    &F::FindOriginOffsetY,    nullptr},
    {S::ScanLength,          TShow::Distance, &F::FindScanLength,       nullptr,                  nullptr},
    {S::ScanVelocity,        TShow::Velocity, &F::FindScanVelocity,     nullptr,                  nullptr},
    {S::SensorSize,          TShow::Distance, &F::SensorSize,           &F::YSensorSize,          nullptr},
    {S::TargetFailCount,     TShow::Whole,    &F::TargetCount,          nullptr,                  nullptr},
    {S::ScanDirection,       TShow::Item,     nullptr,                  nullptr,                  &F::ScanDirection},
    {S::ScaleScanDirection,  TShow::Item,     nullptr,                  nullptr,                  &F::ScaleScanDirection},
    {S::SkewScanDirection,   TShow::Item,     nullptr,                  nullptr,                  &F::SkewScanDirection},
    {S::ScaleScanOffset,     TShow::Distance, &F::ScaleXScanOffset,     &F::ScaleYScanOffset,     nullptr},
    {S::SkewScanOffset,      TShow::Distance, &F::SkewXScanOffset,      &F::SkewYScanOffset,      nullptr},
    {S::ScaleTargetLocation, TShow::Distance, &F::ScaleXTargetLocation, &F::ScaleYTargetLocation, nullptr},
    {S::SkewTargetLocation,  TShow::Distance, &F::SkewXTargetLocation,  &F::SkewYTargetLocation,  nullptr},
    {S::SkewPoint,           TShow::Item,     nullptr,                  nullptr,                  &F::SkewPointRG},
};
// clang-format on

static_assert(std::size(controls) == size_t(S::Count), "controls for every setting");

// The load after the early-stop check, and the save, in the cutter's order.
const S loadOrder[] = {
    S::ScanOriginOffset,    S::ScanLength,         S::ScanVelocity,      S::SensorSize,
    S::TargetFailCount,     S::ScaleScanDirection, S::ScanDirection,     S::ScaleScanOffset,
    S::ScaleTargetLocation, S::SkewPoint,          S::SkewScanDirection, S::SkewScanOffset,
    S::SkewTargetLocation,
};
// Lists every setting once; unlike the load, it starts with the two offsets and puts ScanDirection
// before TargetFailCount.
const S saveOrder[] = {
    S::SensorOffset,       S::ScanOffset,      S::ScanOriginOffset,    S::ScanLength,
    S::ScanVelocity,       S::SensorSize,      S::ScanDirection,       S::TargetFailCount,
    S::ScaleScanDirection, S::ScaleScanOffset, S::ScaleTargetLocation, S::SkewPoint,
    S::SkewScanDirection,  S::SkewScanOffset,  S::SkewTargetLocation,
};

// Combo items in order; LoadAccumulator selects the first one that SameText matches against the
// main menu's type.
const char* const takeUpTypes[] = {"FILL", "NONE", "TAON", "ANLG", "PING"};

// The option's units, passed straight to the text conversions and to the unit label and hint
// tables.
int Metric() {
    return GetOption().Units;
}

// Keeps the velocity times ten inside int32_t: a typed 300000000 gives 3000000000, which saturates
// to INT32_MAX, and the write then clamps that to 40.
int32_t Saturated(long long value) {
    return int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// Builds the four tab sheets with one grid each and appends each tab's rows from its table. It
// then adds the radio groups, the take-up combo and a stretch row, and registers the page in
// LineMenuFrm.
TLineMenuFrm::TLineMenuFrm(QWidget* parent) : TSettingsPage(parent) {
    setObjectName("LineMenuFrm");
    setWindowTitle("Line Sensor Menu");
    resize(600, 520);
    auto* page = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    page->addWidget(PageControl1, 1);

    // Member pointers let one loop create each sheet and store it in its field; the object name is
    // the caption without spaces plus "TS", so "Line Sensor" gives "LineSensorTS".
    const std::pair<QWidget * F::*, const char*> tabs[] = {{&F::LineSensorTS, "Line Sensor"},
                                                           {&F::SkewTS, "Skew"},
                                                           {&F::ScaleTS, "Scale"},
                                                           {&F::AccumulatorTS, "Accumulator"}};
    std::vector<QGridLayout*> grids;
    for (const auto& [tab, caption] : tabs) {
        QWidget*& sheet = this->*tab;
        sheet = new QWidget;
        sheet->setObjectName(QString(caption).remove(' ') + "TS");
        grids.push_back(new QGridLayout(sheet));
        PageControl1->addTab(sheet, caption);
    }
    // Finds a sheet's grid by its position in tabs; an unknown sheet falls back to the first grid.
    const auto gridOf = [&](QWidget* sheet) {
        for (size_t i = 0; i < std::size(tabs); ++i)
            if (this->*tabs[i].first == sheet) return grids[i];
        return grids[0];
    };
    const auto addRows = [&](QWidget* sheet, const auto& rows) {
        QGridLayout* grid = gridOf(sheet);
        // Rows go after whatever the grid already holds, so these calls must run in the order the
        // rows should appear.
        AddRows(*this, sheet, grid, grid->rowCount(), rows);
    };
    addRows(LineSensorTS, lineSensorRows);
    addRows(SkewTS, skewRows);
    addRows(ScaleTS, scaleRows);
    addRows(AccumulatorTS, accumulatorRows);
    const auto place = [&](QWidget* sheet, QWidget* control) {
        QGridLayout* grid = gridOf(sheet);
        // The control takes a new row below everything placed so far and spans three columns.
        grid->addWidget(control, grid->rowCount(), 0, 1, 3);
    };
    const char* const direction = " Target Scan Direction ";
    ScanDirection = MakeRadioGroup(LineSensorTS, "ScanDirection", direction, scanDirections, 4,
                                   "Normally +x , + y");
    place(LineSensorTS, ScanDirection);
    SkewScanDirection = MakeRadioGroup(SkewTS, "SkewScanDirection", direction, scanDirections, 2,
                                       "Normally +x, -y");
    place(SkewTS, SkewScanDirection);
    SkewPointRG =
        MakeRadioGroup(SkewTS, "SkewPointRG", " Scan Skew Point ", {"Off", "On"}, 2,
                       "Set to On for 3 point scaling, Off uses Scale and Origin targets only.");
    place(SkewTS, SkewPointRG);
    ScaleScanDirection = MakeRadioGroup(ScaleTS, "ScaleScanDirection", direction, scanDirections, 2,
                                        "Normally -x +y");
    place(ScaleTS, ScaleScanDirection);

    QGridLayout* accumulator = gridOf(AccumulatorTS);
    // The take-up row comes after the accumulator table rows, with the caption in column 0 and the
    // combo in column 1.
    const int line = accumulator->rowCount();
    LabelCaptionTakeMode = new QLabel("Takeup Sensor Type", AccumulatorTS);
    LabelCaptionTakeMode->setObjectName("LabelCaptionTakeMode");
    TakeModeCB = new QComboBox(AccumulatorTS);
    TakeModeCB->setObjectName("TakeModeCB");
    TakeModeCB->setToolTip("This is the type of accumulator sensors that are installed");
    for (const char* type : takeUpTypes)
        TakeModeCB->addItem(type);
    accumulator->addWidget(LabelCaptionTakeMode, line, 0);
    accumulator->addWidget(TakeModeCB, line, 1);
    // A stretch on an empty row past the last one takes the spare height, which keeps the rows
    // packed at the top of each tab.
    for (QGridLayout* grid : grids)
        grid->setRowStretch(grid->rowCount(), 1);

    AddButtonRow(page, {OKButton, CancelButton});
    NoDefaultButtons(this);
    // Registered last, once every control exists.
    LineMenuFrm = this;
}

TLineMenuFrm::~TLineMenuFrm() {
    // A newer page may have replaced the pointer, so it is cleared only while it still names this
    // one.
    if (LineMenuFrm == this) LineMenuFrm = nullptr;
}

// Refreshes the unit-dependent range labels and hints before values are loaded, and leaves the
// Line Sensor tab current.
void TLineMenuFrm::PrepareLoading() {
    ShowUnitLabels(*this, unitLabels);
    ShowUnitHints(*this, unitHints);
    // Passing through the Skew tab makes the next switch a real index change, so QTabWidget
    // reports Line Sensor as newly current even if it already was.
    PageControl1->setCurrentWidget(SkewTS);
    PageControl1->setCurrentWidget(LineSensorTS);
}

// Reads the setting from the cutter, puts it in its controls by the show form, then records the
// exact edit texts for SaveSetting. A velocity of 25 shows as 2 by integer division, a scan
// direction of 2 selects "-X, + Y", and a skew point of 1 selects "On". Item rows record two empty
// texts.
void TLineMenuFrm::LoadSetting(TLineSetting setting) {
    const TControls& c = controls[size_t(setting)];
    const TPoint value = ReadLineSetting(setting);
    QLineEdit* x = c.x ? this->*c.x : nullptr;
    QLineEdit* y = c.y ? this->*c.y : nullptr;
    switch (c.show) {
    case TShow::Distance:
        // Settings with a Y edit show both axes together; those with only an X edit, like the scan
        // length, show X alone with three decimals.
        if (y)
            ShowPointInEdits(x, y, value, Metric());
        else
            SetEditText(x, UnitsToDisplayText(value.X, 3, Metric()));
        break;
    case TShow::Whole:
        SetEditText(x, IntegerText(value.X));
        break;
    case TShow::Velocity:
        SetEditText(x, IntegerText(value.X / 10));
        break;
    case TShow::Item:
        (this->*c.group)->SetItemIndex(value.X);
        break;
    }
    shown[size_t(setting)] = {x ? EditText(x) : "", y ? EditText(y) : ""};
}

// Turns the controls back into cutter form and writes only when the result differs from the
// remembered value, then records the texts now in the edits. Loading and then saving without edits
// therefore sends no requests.
void TLineMenuFrm::SaveSetting(TLineSetting setting) {
    const TControls& c = controls[size_t(setting)];
    const TPoint old = Remembered(setting);
    std::array<std::string, 2>& put = shown[size_t(setting)];
    QLineEdit* x = c.x ? this->*c.x : nullptr;
    QLineEdit* y = c.y ? this->*c.y : nullptr;
    // A text the page put there stands for the value it showed: a 3-decimal
    // inch text need not convert back to the same whole units.
    const auto units = [&](QLineEdit* edit, const std::string& before, int32_t value) {
        const std::string text = EditText(edit);
        return text == before ? value : DisplayTextToUnits(text, Metric());
    };
    // Starts from the remembered value, so single-value settings and distance rows without a Y
    // edit keep their old Y.
    TPoint value = old;
    switch (c.show) {
    case TShow::Distance:
        value.X = units(x, put[0], old.X);
        if (y) value.Y = units(y, put[1], old.Y);
        break;
    case TShow::Whole:
        value.X = LeadingInteger(EditText(x));
        break;
    case TShow::Velocity: {
        const int32_t typed = LeadingInteger(EditText(x));
        // The edit shows only the tenths: with 25 remembered and 2 shown, an untouched edit
        // returns here instead of writing 20.
        if (typed == old.X / 10) return;
        // A typed 3 becomes 30; the write then clamps the value to 1..40.
        value.X = Saturated(typed * 10LL);
        break;
    }
    case TShow::Item:
        // A reply outside the group leaves it unselected: the user chose
        // nothing, and -1 would be clamped to 0 and written.
        value.X = (this->*c.group)->ItemIndex();
        if (value.X < 0) return;
        break;
    }
    // Equal on both axes means the value matches what was last read or sent, so no request goes
    // out.
    if (value.X == old.X && value.Y == old.Y) return;
    WriteLineSetting(setting, value);
    // The current texts become the new baseline. If the write clamped, the edit still shows the
    // typed text while the clamped value is remembered, and a later save of an unchanged distance
    // text reuses that clamped value.
    put = {x ? EditText(x) : "", y ? EditText(y) : ""};
}

// Asks the main menu page to read its settings, then fills the accumulator edits and the
// reflectance edit on the Line Sensor tab from it; without that page the edits stay untouched.
void TLineMenuFrm::LoadAccumulator() {
    TMainMenuFrm* main = MainMenuFrm;
    if (!main) return;
    main->ReadOrvixSettings();
    SetEditText(ReflectanceChangeEB, IntegerText(main->NewReflectanceChange));
    SetEditText(AccumulatorLengthEB, FloatToTextF(2, main->NewAccumulatorLength));
    SetEditText(SupplyLoadEB, FloatToTextF(1, main->NewInputStopPosition));
    SetEditText(StepRateEB, FloatToTextF(2, main->NewNipStepRate));
    // The index stays -1 when no item matches, which leaves the combo with no selection and lets
    // SaveAccumulator keep the cutter's type.
    int index = -1;
    for (int i = 0; i < TakeModeCB->count() && index < 0; ++i)
        if (SameText(TakeModeCB->itemText(i).toStdString(), main->NewTakeUpSensorType)) index = i;
    TakeModeCB->setCurrentIndex(index);
}

// Copies the edits into the main menu page's New fields and has that page write them; does nothing
// without the page.
void TLineMenuFrm::SaveAccumulator() {
    TMainMenuFrm* main = MainMenuFrm;
    if (!main) return;
    main->NewReflectanceChange = LeadingInteger(EditText(ReflectanceChangeEB));
    // The small addition is made in long double before narrowing to double: "17.5" is stored as
    // 17.501, and the supply load "0.8" below as 0.81.
    main->NewAccumulatorLength = double(TextToFloat(EditText(AccumulatorLengthEB)) + 0.001L);
    main->NewInputStopPosition = double(TextToFloat(EditText(SupplyLoadEB)) + 0.01L);
    // A type the list does not hold stays the cutter's: never overwritten with "".
    main->NewTakeUpSensorType = TakeModeCB->currentIndex() < 0
                                    ? main->TakeUpSensorType
                                    : TakeModeCB->currentText().toStdString();
    main->NewNipStepRate = double(TextToFloat(EditText(StepRateEB)) + 0.001L);
    main->WriteOrvixSettings();
}

// Reads the two offsets first, then asks LoadingMayGoOn whether to continue; returning false stops
// the load with the remaining settings and the accumulator not yet read.
bool TLineMenuFrm::LoadFromCutter() {
    LoadSetting(S::SensorOffset);
    LoadSetting(S::ScanOffset);
    if (!LoadingMayGoOn()) return false;
    for (S setting : loadOrder)
        LoadSetting(setting);
    LoadAccumulator();
    return true;
}

// Writes the changed settings in the cutter's order, then the accumulator settings, then saves the
// application options.
void TLineMenuFrm::SaveToCutter() {
    for (S setting : saveOrder)
        SaveSetting(setting);
    SaveAccumulator();
    GetOption().Save();
}

// Shows the page registered in LineMenuFrm; if none has been constructed, nothing happens.
void ShowLineSensorMenu() {
    if (LineMenuFrm) ShowSettingsPage(*LineMenuFrm);
}
