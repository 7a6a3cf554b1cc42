/*
 * Implements the cutter's settings through one table indexed by TCutterSetting, which gives each
 * setting its wire name, kind, reply limits, control, remembered member and conversion. Each
 * by-entry read or write builds a ".v" or ".w" request, sends it through Request on the main
 * window's port, and converts the reply according to the setting's kind. It then stores the result
 * through a pointer to member and passes it to the page's controls through the two virtual hooks.
 * Request reports success as the port's error flag after the exchange, and a Fails refusal raises
 * that flag itself. Position, setup, memory and orvix operations call Request directly with their
 * own commands.
 */
#include "panel/settings/CutterSettings.h"

#include "shared/CommandCheck.h"

#include "link/Conversation.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

using S = TCutterSetting;
using K = TSettingKind;
using C = TMainControl;
using Self = TCutterSettings;

// Request puts this byte in front of every request text.
constexpr char Escape = '\x1b';
// The reply limit used by most table rows and by the direct requests.
constexpr int DefaultLimit = 80;

// The words of a switch (True first) or of a choice (by index); a choice
// reply outside the list reads as `other`.
struct TWords {
    // Up to four words. For a switch, item 0 is the word that reads as true and is sent for on.
    const char* items[4];
    // How many of the items are in use. WordIndex and WriteChoice look no further than this.
    int count;
    // The index a choice reply reads as when it matches no word. For example, any unknown reply to
    // "language" reads as 0, "hpgl".
    int other;
};

// ReadSwitch compares only against "on", so an empty reply or an "error:" reply reads as off.
constexpr TWords OnOff{{"on", "off"}, 2, 1};
// SpeedResolution's true word is "10", so writing true sends ".wspeedres;10:".
constexpr TWords SpeedScale{{"10", "1"}, 2, 1};
// An unmatched reply to "state" reads as index 2, "ready", so a refusal is indistinguishable from
// ready.
constexpr TWords States{{"unload", "pause", "ready"}, 3, 2};
constexpr TWords Modes{{"cut", "draw", "pounce"}, 3, 2};
constexpr TWords CoordinateSystems{{"lx", "ly", "c", "cr"}, 4, 3};
constexpr TWords Languages{{"hpgl", "gerber", "dmpl"}, 3, 0};

// Bits tested by WriteValue: KeepsNoReply skips the LastReply update, and WriterShows passes the
// converted reply to the control.
enum TFlags : uint8_t {
    NoFlags = 0,
    KeepsNoReply = 1,     // the writer leaves LastReply alone
    WriterShows = 2,      // the writer shows its converted reply in the control
    ReaderOnlyControl = 4 // documented: only the reader fills the control
};

// One row per setting. Each row sets at most one of remembered and number, and which one it sets
// decides which operations store into it.
struct TEntry {
    S setting;
    const char* name;
    K kind;
    // Reply limits for a read and for a write. Switches write with 10 and the first three choices
    // read with 20.
    int readLimit;
    int writeLimit;
    C control;
    // Filled by ReadValue and WriteValue.
    std::string Self::*remembered; // text remembered value
    // Filled by ReadSwitch, ReadChoice, ReadInteger and WriteInteger.
    int32_t Self::*number;         // integer or index remembered value
    long double factor;            // length: steps of factor/1016 inch
    int decimals;                  // length: decimals shown
    const TWords* words;           // switch and choice
    uint8_t flags;
};

// Length factors kept in long double so that ToDisplay and ToWire get them unrounded.
constexpr long double F1 = 1, F10 = 10, F16th = 1.0L / 16, FHalf = 1.0L / 2;
constexpr int L = DefaultLimit;

// clang-format off
const TEntry table[] = {
    {S::KnifeOffset,        "offset",             K::Length,  L,  L,  C::KnifeOffset,  &Self::OldKnifeOffset,        nullptr, F1,    3, nullptr, NoFlags},
    {S::HoleDistance,       "holedistance",       K::Length,  L,  L,  C::HoleDistance, &Self::OldHoleDistance,       nullptr, F10,   3, nullptr, NoFlags},
    {S::TearSize,           "tearsize",           K::Length,  L,  L,  C::TearSize,     &Self::OldTearSize,           nullptr, F1,    3, nullptr, NoFlags},
    {S::BackupOffset,       "rubberbackupoffset", K::Length,  L,  L,  C::BackupOffset, &Self::OldBackupOffset,       nullptr, F1,    3, nullptr, NoFlags},
    {S::VectorLength,       "rubbershortvector",  K::Length,  L,  L,  C::VectorLength, &Self::OldVectorLength,       nullptr, F1,    3, nullptr, NoFlags},
    {S::AnticipationVinyl,  "anticipationvinyl",  K::Length,  L,  L,  C::None,         &Self::OldAnticipationVinyl,  nullptr, F16th, 5, nullptr, NoFlags},
    {S::AnticipationRubber, "anticipationrubber", K::Length,  L,  L,  C::None,         &Self::OldAnticipationRubber, nullptr, FHalf, 5, nullptr, NoFlags},
    {S::Force,              "force",              K::Force,   L,  L,  C::Force,        &Self::OldForce,              nullptr, F1,    1, nullptr, WriterShows},
    {S::ScratchForce,       "rubberscratchforce", K::Force,   L,  L,  C::ScratchForce, &Self::OldScratchForce,       nullptr, F1,    1, nullptr, WriterShows},
    {S::StencilForce,       "stencilforce",       K::Force,   L,  L,  C::None,         &Self::OldStencilForce,       nullptr, F1,    1, nullptr, NoFlags},
    {S::DrawSpeed,          "downspeed",          K::Text,    L,  L,  C::DrawSpeed,    &Self::OldDrawSpeed,          nullptr, F1,    0, nullptr, ReaderOnlyControl},
    {S::BackupMultiplier,   "rubberbackupmultiplier", K::Text, L, L,  C::BackupMultiplier, &Self::OldBackupMultiplier, nullptr, F1,  0, nullptr, ReaderOnlyControl},
    {S::RubberMinimumAngle, "rubberminimumangle", K::Text,    L,  L,  C::MinimumAngle, &Self::OldMinimumAngle,       nullptr, F1,    0, nullptr, ReaderOnlyControl},
    {S::MinAngle,           "minangle",           K::Text,    L,  L,  C::None,         nullptr,                      nullptr, F1,    0, nullptr, NoFlags},
    {S::Acceleration,       "acceleration",       K::Text,    L,  L,  C::None,         nullptr,                      nullptr, F1,    0, nullptr, NoFlags},
    {S::LoadSpeed,          "loadspeed",          K::Text,    L,  L,  C::None,         nullptr,                      nullptr, F1,    0, nullptr, NoFlags},
    {S::MoveSpeed,          "upspeed",            K::Text,    L,  L,  C::None,         nullptr,                      nullptr, F1,    0, nullptr, NoFlags},
    {S::Model,              "model",              K::Text,    L,  L,  C::None,         nullptr,                      nullptr, F1,    0, nullptr, NoFlags},
    {S::JoyOffset,          "joyoffset",          K::Text,    L,  L,  C::None,         nullptr,                      nullptr, F1,    0, nullptr, KeepsNoReply},
    {S::LoadLengthRaw,      "loadlength",         K::Text,    L,  L,  C::None,         nullptr,                      nullptr, F1,    0, nullptr, NoFlags},
    {S::MaxSpeed,           "maxvel",             K::Integer, L,  L,  C::MaxSpeed,     nullptr,                      &Self::OldMaxSpeed, F1, 0, nullptr, KeepsNoReply},
    {S::MinSpeed,           "minvel",             K::Integer, L,  L,  C::MinSpeed,     nullptr,                      &Self::OldMinSpeed, F1, 0, nullptr, KeepsNoReply},
    {S::CadOverride,        "override",           K::Switch,  L,  10, C::CadOverride,  nullptr,                      &Self::OldCadOverride, F1, 0, &OnOff, NoFlags},
    {S::OriginOffset,       "origin_offset",      K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::ServiceLoop,        "serviceloop",        K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::SpeedResolution,    "speedres",           K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &SpeedScale, NoFlags},
    {S::AutocadOHCommand,   "oldoh",              K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::ExpandMode,         "expandmode",         K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::MediaHeightSensor,  "media_height_sensor", K::Switch, L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::HighResolutionForce, "highresolution",    K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::AutoFO,             "autofo",             K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::AllowSpeed,         "allowspeed",         K::Switch,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &OnOff, NoFlags},
    {S::State,              "state",              K::Choice,  20, 20, C::State,        nullptr,                      &Self::OldState, F1, 0, &States, NoFlags},
    {S::Mode,               "mode",               K::Choice,  20, 20, C::Mode,         nullptr,                      &Self::OldMode,  F1, 0, &Modes, NoFlags},
    {S::CoordinateSystem,   "coordsys",           K::Choice,  20, 20, C::None,         nullptr,                      nullptr, F1,    0, &CoordinateSystems, NoFlags},
    {S::Language,           "language",           K::Choice,  L,  10, C::None,         nullptr,                      nullptr, F1,    0, &Languages, NoFlags},
};
// clang-format on

static_assert(std::size(table) == size_t(S::Count), "one entry per setting");

// Indexes the table by the enum's value, so the rows must stay in enum order; the static_assert
// above checks only the count. Count and other out-of-range values have no row.
const TEntry& Entry(S setting) {
    return table[size_t(setting)];
}

// Read from the options on every conversion, so a change of units applies from the next request
// on.
int Units() {
    return GetOption().Units;
}

// For example, KnifeOffset gives ".voffset:", and Request then puts ESC in front of it.
std::string ReadRequest(const TEntry& entry) {
    return std::string(".v") + entry.name + ":";
}

// The value is already in wire form; for example, WriteChoice(State, 1) sends ".wstate;pause:".
std::string WriteRequest(const TEntry& entry, const std::string& value) {
    return std::string(".w") + entry.name + ";" + value + ":";
}

// The reply of a length or force in display form.
std::string ToDisplay(const TEntry& entry, const std::string& reply) {
    // Text, integer, switch and choice replies pass through unchanged.
    switch (entry.kind) {
    case K::Length:
        return ScaledUnitsToDisplayText(reply, Units(), entry.decimals, entry.factor);
    case K::Force:
        return DeviceTenthsToText(reply);
    default:
        return reply;
    }
}

// The value on the wire for a text the user typed.
std::string ToWire(const TEntry& entry, const std::string& value) {
    // Only lengths and forces are converted; a text value goes out exactly as typed.
    switch (entry.kind) {
    case K::Length:
        return DisplayTextToScaledUnits(value, Units(), entry.factor);
    case K::Force:
        return TextToDeviceTenths(value);
    default:
        return value;
    }
}

// Exact, case-sensitive comparison. For Modes, "draw" gives 1 and "error: bad argument" gives
// other, 2.
int WordIndex(const TWords& words, const std::string& reply) {
    for (int i = 0; i < words.count; ++i)
        if (reply == words.items[i]) return i;
    return words.other;
}

// Trunc of a wanted orvix value, as a decimal text (saturated to 64 bits).
std::string TruncText(long double value) {
    // Kept below the long long limit of about 9.22e18, so the cast cannot overflow.
    constexpr long double top = 9.2e18L;
    // The negated comparison also catches NaN, which becomes -top.
    if (!(value > -top)) value = -top;
    if (value > top) value = top;
    // The cast truncates toward zero; for example, 1234.6 gives "1234".
    return IntegerText(static_cast<long long>(value));
}

// Saturates to int32_t range, and NaN gives the minimum. For example, 4.96 + 0.1 = 5.06 gives 5.
int32_t TruncInteger(long double value) {
    constexpr long double top = std::numeric_limits<int32_t>::max();
    constexpr long double bottom = std::numeric_limits<int32_t>::min();
    if (!(value > bottom)) return std::numeric_limits<int32_t>::min();
    if (value >= top) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

} // namespace

bool EndsCommand(const std::string& value) {
    return !DotCommandValueOk(value);
}

bool IsErrorReply(const std::string& reply) {
    // Prefix match at position 0 only and case-sensitive: "error: bad argument" matches, but
    // "Error:" and " error:" do not.
    return reply.rfind("error:", 0) == 0;
}

// onItem is 0 or 1. For example, on=false with onItem=1 gives 0.
int SwitchItem(bool on, int onItem) {
    return on ? onItem : 1 - onItem;
}

TSettingKind TCutterSettings::KindOf(TCutterSetting setting) {
    return Entry(setting).kind;
}

const char* TCutterSettings::NameOf(TCutterSetting setting) {
    return Entry(setting).name;
}

int TCutterSettings::ChoiceCount(TCutterSetting setting) {
    const TEntry& entry = Entry(setting);
    // For example, Language gives 3. A switch gives 0 even though it has two words.
    return entry.kind == K::Choice ? entry.words->count : 0;
}

bool TCutterSettings::Request(const std::string& text, int limit, std::string& reply,
                              bool ensureOpen, TRefusal refusal) {
    // Cleared first, so a request that never reaches a port leaves an empty reply.
    reply.clear();
    const std::shared_ptr<TSerial> port =
        ReadiedPort("Cutter Settings", ensureOpen ? TReady::Opened : TReady::AsItIs);
    if (!port) return false;
    port->send_and_read_retry(Escape + text, limit, reply);
    // With Answer, a refusal is kept as the reply text and does not count as a failure.
    if (refusal == TRefusal::Fails && IsErrorReply(reply)) {
        port->error_flag.store(true);
        port->error_count.fetch_add(1);
    }
    // Success is the port's error flag as it stands after the exchange, not anything read from the
    // reply.
    return !port->error_flag.load();
}

// Applies only to Text writes, setup numbers and load lengths after conversion. A refused value
// raises the flag of the main port, if one exists, so callers check it the same way as after a
// failed request.
bool TCutterSettings::Acceptable(const std::string& value) {
    if (!EndsCommand(value)) return true;
    // Nothing is sent; the caller sees the failure as after any request.
    if (const std::shared_ptr<TSerial> port = MainComPort()) port->error_flag.store(true);
    GetDialogs().ShowMessage(InvalidValueText, TDialogKind::Error);
    return false;
}

// ---- by table entry

std::string TCutterSettings::ReadValue(TCutterSetting setting, TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    std::string reply;
    // The reply is converted and shown even when the request failed, in which case it is the empty
    // text.
    Request(ReadRequest(entry), entry.readLimit, reply, true, refusal);
    std::string text = ToDisplay(entry, reply);
    if (entry.control != C::None) {
        // A length shows the wire value first, as the cutter sent it.
        if (entry.kind == K::Length) ShowControlText(entry.control, reply);
        const std::string shown = ShowControlText(entry.control, text);
        // Stores what the control reports showing, which the page may have altered, rather than
        // the converted text.
        if (entry.remembered) this->*entry.remembered = shown;
    } else if (entry.remembered) {
        this->*entry.remembered = text;
    }
    return text;
}

void TCutterSettings::WriteValue(TCutterSetting setting, const std::string& value,
                                 TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    // Lengths and forces are not checked here; they go through ToWire instead.
    if (entry.kind == K::Text && !Acceptable(value)) return;
    std::string reply;
    Request(WriteRequest(entry, ToWire(entry, value)), entry.writeLimit, reply, true, refusal);
    const std::string text = ToDisplay(entry, reply);
    // Remembers the cutter's converted answer, not the value that was asked for.
    if (entry.remembered) this->*entry.remembered = text;
    if (!(entry.flags & KeepsNoReply)) LastReply = text;
    if (entry.flags & WriterShows) ShowControlText(entry.control, text);
}

bool TCutterSettings::ReadSwitch(TCutterSetting setting, TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    std::string reply;
    Request(ReadRequest(entry), entry.readLimit, reply, true, refusal);
    const bool on = reply == entry.words->items[0];
    // With onItem 0, on stores 0 and off stores 1, so OldCadOverride 0 means on.
    if (entry.number) this->*entry.number = SwitchItem(on);
    if (entry.control != C::None) ShowControlIndex(entry.control, SwitchItem(on));
    return on;
}

void TCutterSettings::WriteSwitch(TCutterSetting setting, bool on, TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    std::string reply;
    Request(WriteRequest(entry, entry.words->items[on ? 0 : 1]), entry.writeLimit, reply, true,
            refusal);
    // The raw reply, with no conversion.
    LastReply = reply;
}

int TCutterSettings::ReadChoice(TCutterSetting setting, TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    std::string reply;
    Request(ReadRequest(entry), entry.readLimit, reply, true, refusal);
    const int index = WordIndex(*entry.words, reply);
    if (entry.number) this->*entry.number = index;
    if (entry.control != C::None) ShowControlIndex(entry.control, index);
    return index;
}

void TCutterSettings::WriteChoice(TCutterSetting setting, int index, TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    // An index outside the word list returns before anything is sent, leaving LastReply unchanged.
    if (index < 0 || index >= entry.words->count) return;
    std::string reply;
    Request(WriteRequest(entry, entry.words->items[index]), entry.writeLimit, reply, true, refusal);
    LastReply = reply;
}

int32_t TCutterSettings::ReadInteger(TCutterSetting setting, TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    std::string reply;
    Request(ReadRequest(entry), entry.readLimit, reply, true, refusal);
    // The control shows the raw reply, while the returned and remembered value is only its leading
    // integer.
    if (entry.control != C::None) ShowControlText(entry.control, reply);
    const int32_t value = LeadingInteger(reply);
    if (entry.number) this->*entry.number = value;
    return value;
}

void TCutterSettings::WriteInteger(TCutterSetting setting, int32_t value, TRefusal refusal) {
    const TEntry& entry = Entry(setting);
    std::string reply;
    Request(WriteRequest(entry, IntegerText(value)), entry.writeLimit, reply, true, refusal);
    // Remembers the requested value whatever the cutter replied.
    if (entry.number) this->*entry.number = value;
}

int TCutterSettings::ReadItem(TCutterSetting setting, int onItem, TRefusal refusal) {
    // A switch is turned into a radio item; for example, onItem=1 with the switch on gives 1.
    if (KindOf(setting) == K::Choice) return ReadChoice(setting, refusal);
    return SwitchItem(ReadSwitch(setting, refusal), onItem);
}

void TCutterSettings::WriteItem(TCutterSetting setting, int index, int onItem, TRefusal refusal) {
    // For a switch, only index == onItem writes on; every other index writes off.
    if (KindOf(setting) == K::Choice)
        WriteChoice(setting, index, refusal);
    else
        WriteSwitch(setting, index == onItem, refusal);
}

// ---- load length in display units

void TCutterSettings::ReadLoadLength(std::string& v, TRefusal refusal) {
    // LoadLengthRaw is a Text row, so ReadValue returns the raw reply, which is converted here
    // with factor 1 and no decimals.
    const std::string raw = ReadValue(TCutterSetting::LoadLengthRaw, refusal);
    v = ScaledUnitsToDisplayText(raw, Units(), 0, 1);
}

void TCutterSettings::WriteLoadLength(const std::string& v, TRefusal refusal) {
    // Converted before WriteValue, so Acceptable checks the converted text.
    WriteValue(TCutterSetting::LoadLengthRaw, DisplayTextToScaledUnits(v, Units(), 1), refusal);
}

// ---- other operations

TPoint TCutterSettings::ReadPosition() {
    std::string reply;
    // No port, or a failure already flagged, gives (0, 0) without raising the flag again.
    if (!Request(".vposition:", 100, reply)) return {};
    TPoint point;
    const size_t comma = reply.find(',');
    const std::string x = reply.substr(0, comma);
    // Without a comma the whole reply becomes x and y is empty.
    const std::string y = comma == std::string::npos ? "" : reply.substr(comma + 1);
    // "error: bad argument" is an answer, but no position: a caller going on
    // from (0, 0) would write offsets or calibrate from nothing.
    if (!TextToInteger(x, point.X) || !TextToInteger(y, point.Y)) {
        if (const std::shared_ptr<TSerial> port = MainComPort()) {
            port->error_flag.store(true);
            port->error_count.fetch_add(1);
        }
        return {};
    }
    // Shown with 2 decimals and factor 1, while the returned point stays in cutter units.
    ShowControlText(C::PositionXInch, ScaledUnitsToDisplayText(x, Units(), 2, 1));
    ShowControlText(C::PositionYInch, ScaledUnitsToDisplayText(y, Units(), 2, 1));
    return point;
}

std::string TCutterSettings::ReadSetupNumber(TRefusal refusal) {
    std::string reply;
    Request(".vsetting:", DefaultLimit, reply, true, refusal);
    return reply;
}

void TCutterSettings::LoadSetup(const std::string& number) {
    if (!Acceptable(number)) return;
    // The reply goes straight into LastReply, and a refusal counts as an answer.
    Request(".cloadsetup;" + number + ":", DefaultLimit, LastReply);
}

void TCutterSettings::SaveSetup(const std::string& number, TRefusal refusal) {
    if (!Acceptable(number)) return;
    // modes lives until the end of the function, so the request runs under its time-out. Request
    // is told not to open the port again because this line has already readied it.
    const TPortModes modes(ReadiedPort("Save Setup", TReady::Opened), TimeTextToDays("00:00:20"));
    Request(".wsetting;" + number + ":", DefaultLimit, LastReply, false, refusal);
}

void TCutterSettings::WriteJoystickTOn() {
    Request(".wjoystick;ton:", DefaultLimit, LastReply);
}

void TCutterSettings::WriteJoystickTOff() {
    Request(".wjoystick;toff:", DefaultLimit, LastReply);
}

int32_t TCutterSettings::ReadMemoryByte(int32_t address) {
    std::string reply;
    return ReadMemoryByte(address, reply);
}

int32_t TCutterSettings::ReadMemoryByte(int32_t address, std::string& reply) {
    // A failed request gives 0 and leaves the error flag as Request found it.
    if (!Request(".cd;0;" + IntegerText(address) + ":", DefaultLimit, reply)) return 0;
    int32_t value = 0;
    // A refusal read as 0 would go into a backup as the cell's value. Counted
    // too: the next cell's request clears the flag of a memory long.
    if (!TextToInteger(reply, value)) {
        if (const std::shared_ptr<TSerial> port = MainComPort()) {
            port->error_flag.store(true);
            port->error_count.fetch_add(1);
        }
        // Still returns the leading integer of the reply, but the raised flag marks the value as
        // unusable.
        return LeadingInteger(reply);
    }
    return value;
}

int32_t TCutterSettings::ReadMemoryLong(int32_t address) {
    // Unsigned, so that a cell above 255 or a high first byte wraps.
    uint32_t value = 0;
    // Cells are 2 apart; for example, cells 0x12, 0x34, 0x56, 0x78 give 0x12345678, and a first
    // cell of 128 or more gives a negative result.
    for (int i = 0; i < 4; ++i)
        value = value * 256 + uint32_t(ReadMemoryByte(int32_t(uint32_t(address) + 2 * i)));
    return int32_t(value);
}

void TCutterSettings::WriteMemoryByte(int32_t address, int32_t value) {
    std::string reply;
    // The reply is not examined; the caller learns the outcome only from the port's flag.
    Request(".cw;0;" + IntegerText(address) + ";" + IntegerText(value) + ":", DefaultLimit, reply);
}

void TCutterSettings::ParseOrvixSettings(const std::string& reply) {
    const auto field = [&](int i) { return ExtractField(reply, ",", i); };
    // Sets both the current and the wanted value, so WriteOrvixSettings sends nothing until a
    // caller changes a New value. Replies come in hundredths or tenths; for example, "1234" gives
    // 12.34.
    NewAccumulatorLength = AccumulatorLength = double(TextToFloat(field(1)) / 100);
    // The 0.1 is added before truncation; for example, 4.96 gives 5.
    NewReflectanceChange = ReflectanceChange = TruncInteger(TextToFloat(field(2)) + 0.1L);
    NewInputStopPosition = InputStopPosition = double(TextToFloat(field(3)) / 10);
    NewTakeUpSensorType = TakeUpSensorType = field(4);
    NewNipStepRate = NipStepRate = double(TextToFloat(field(5)) / 100);
}

void TCutterSettings::ReadOrvixSettings() {
    ReadiedPort("Read Orvix Settings", TReady::ShortTimeout);
    std::string reply;
    Request(".vorvix:", DefaultLimit, reply);
    ParseOrvixSettings(reply);
}

void TCutterSettings::WriteOrvixSettings() {
    // Each tolerance is just under one wire step (0.01 or 0.1); for example, 12.34 against 12.345
    // differs by 0.005 and counts as unchanged.
    const bool unchanged = std::fabs(AccumulatorLength - NewAccumulatorLength) <= 0.0099 &&
                           ReflectanceChange == NewReflectanceChange &&
                           std::fabs(InputStopPosition - NewInputStopPosition) <= 0.099 &&
                           SameText(TakeUpSensorType, NewTakeUpSensorType) &&
                           std::fabs(NipStepRate - NewNipStepRate) <= 0.0099;
    if (unchanged) return;
    // Adding 0.1 before truncation keeps a product such as 1233.9999 from becoming 1233.
    const std::string text =
        ".worvix;" + TruncText(NewAccumulatorLength * 100.0L + 0.1L) + ";" +
        IntegerText(NewReflectanceChange) + ";" + TruncText(NewInputStopPosition * 10.0L + 0.1L) +
        ";" + NewTakeUpSensorType + ";" + TruncText(NewNipStepRate * 100.0L + 0.1L) + ":";
    std::string reply;
    // Sent without opening the port. The reply is then parsed in the .vorvix layout, which resets
    // both the current and the wanted values from it.
    Request(text, DefaultLimit, reply, false);
    ParseOrvixSettings(reply);
}

// ---- the page's own requests

std::string TCutterSettings::ReadErrorMessage() {
    std::string reply;
    Request(".verror_message:", 150, reply);
    return reply;
}

std::string TCutterSettings::ReadMediaHeight() {
    std::string reply;
    // The reply limit is 20, and the result is shown in display units with 2 decimals and factor
    // 1.
    Request(".vheight:", 20, reply);
    return ScaledUnitsToDisplayText(reply, Units(), 2, 1);
}

std::string TCutterSettings::ReadVersion() {
    std::string reply;
    // The only request here without a trailing colon.
    Request(".a", 100, reply);
    return reply;
}

void TCutterSettings::ClearError() {
    std::string reply;
    // The reply is discarded; the outcome is only the port's error flag.
    Request(".werror_mes:", 150, reply, false);
}
