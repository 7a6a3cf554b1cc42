/*
 * Loads and saves the panel's settings object in the current user's registry, and keeps each
 * material both as registry text and as a force file of cutter commands in the data folder. Tables
 * of member pointers list the boolean, integer, byte and window-position fields once, so Load and
 * Save walk the same names and defaults. GetOption creates the single object and runs Load once.
 * Load calibrates the busy-wait that Delay uses, merges stored and built-in materials, and ends by
 * asking PortBaudRate for the port's rate, which also reports a caption through the hook. Save
 * writes the fields, then every material's force file, then replaces the materials subkey.
 */
#include "shared/Option.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/PickedFile.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>

const char* const SettingsKeyPath = "\\Software\\Korvel Lumetra Systems\\RQP Sorvan Remote Panel";
const char* const MaterialsKeyPath =
    "\\Software\\Korvel Lumetra Systems\\RQP Sorvan Remote Panel\\Materials";
const char* const BaudKeyPath = "\\Software\\Korvel Lumetra Systems\\chkkorvel";

namespace {

constexpr int32_t DefaultBaud = 115200;
constexpr int32_t MaxPoints = 20;
constexpr int32_t OneMSStart = 300000;
// The measuring delay's length: the start-up waits for it, so it is short.
constexpr int32_t MeasureMilliseconds = 100;
// The data folder of older versions, which a user cannot write to.
constexpr const char* OldDefaultDirectory = "c:\\Program Files\\Korvel Lumetra\\SorvanRemote\\";

// ---- the fields and their registry values

struct TBoolField {
    const char* Name;
    bool Toption::*Member;
};
// Registry names paired with members; an entry added here is loaded with default false and saved
// as a DWord of 0 or 1.
constexpr TBoolField BoolFields[] = {
    {"Advanced", &Toption::Advanced}, {"Character Log", &Toption::CharacterLog},
    {"Jog Slew", &Toption::JogSlew},  {"Local Echo", &Toption::LocalEcho},
    {"Log", &Toption::Log},
};

struct TIntField {
    const char* Name;
    int32_t Toption::*Member;
    int32_t Default;
};
// Load uses Default when the value is missing or not a DWord; Save writes the member's bits as an
// unsigned DWord, so a negative value reads back unchanged.
constexpr TIntField IntFields[] = {
    {"Dynamic Left", &Toption::DynamicLeft, 40}, {"Dynamic Top", &Toption::DynamicTop, 40},
    {"Font Size", &Toption::FontSize, 10},       {"Jog Distance", &Toption::JogDistance, 100},
    {"Joy Slew", &Toption::JoySlew, 24},
};

// Only the low byte counts; above Max becomes 0.
struct TByteField {
    const char* Name;
    uint8_t Toption::*Member;
    uint8_t Max;
};
// Load keeps the stored value's low byte: a stored 258 gives Parity 2, while a stored 3 is above
// Max and gives Parity 0.
constexpr TByteField ByteFields[] = {
    {"Parity", &Toption::Parity, 2},
    {"Stop Bits", &Toption::StopBits, 2},
    {"Units", &Toption::Units, 1},
};

struct TPositionField {
    const char* Prefix;
    TScreenPosition Toption::*Member;
    TScreenPosition Default;
};
// The prefix goes before "Left", "Top", "Width" and "Height"; the main window's empty prefix gives
// the plain names that Load checks for MainPositionStored.
const TPositionField PositionFields[] = {
    {"Job ", &Toption::JobPosition, {0, 0, 503, 329}},
    {"Joy ", &Toption::JoyPosition, {0, 0, 384, 190}},
    {"", &Toption::MainPosition, {0, 0, 640, 480}},
};

struct TBuiltInMaterial {
    const char* Name;
    int32_t DrawSpeed;
    TVelocityPowerList Points;
};
// Load adds these only when no stored material has the same name, so a user's edited copy takes
// their place.
const TBuiltInMaterial BuiltInMaterials[] = {
    {"Kapton", 10, {{1, 50.0L}, {30, 45.0L}}},
    {"Window Tint", 10, {{1, 50.0L}, {30, 45.0L}}},
};

// ---- small readers

// A whole decimal integer of 32 bits, with optional leading blanks and sign.
std::optional<int32_t> ParseInteger(std::string_view text) {
    // Only spaces are skipped, not tabs; an empty or sign-only text fails because from_chars
    // reports an error, and "12a" fails because end stops short.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string ReadText(const TRegValues& values, const std::string& name) {
    const TRegValue* v = values.Find(name);
    return v && v->Type == TRegType::String ? v->Data : std::string();
}

bool ReadBool(const TRegValues& values, const std::string& name, bool defaultValue) {
    return ReadRegInteger(values, name, defaultValue ? 1 : 0) != 0;
}

// Lines as a text list holds them: CR LF, LF or CR end a line, and the
// last line needs no end.
std::vector<std::string> SplitLines(const std::string& text) {
    // A CR between "a" and "b" and a CR LF after "b" give two lines; two LFs in a row keep an
    // empty line between them; an empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r\n" : "") + lines[i];
    return text;
}

std::string WithFinalSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

long double ClampPower(long double power) {
    if (!(power >= 0)) return 0;
    return power > 99.9L ? 99.9L : power;
}

// Force in tenths of a percent, as the cutter takes it.
long long PowerToTenths(long double power) {
    // 45.0 becomes 450 and 99.9 becomes 999; anything above is cut to 999, and negative or NaN
    // input to 0, before rounding to an integer.
    long double tenths = power * 10;
    if (!(tenths >= 0)) tenths = 0;
    if (tenths > 999) tenths = 999;
    return std::llrint(tenths);
}

// An empty routine that the compiler cannot leave out.
void EmptyRoutine() {}
// Delay calls through this volatile pointer, so each call loads the pointer and makes a real call
// the optimizer cannot drop.
void (*volatile emptyRoutine)() = EmptyRoutine;

std::mutex baudHookLock;
// Called while baudHookLock is held, so a hook must not call SetBaudCaptionHook, which locks the
// same non-recursive mutex.
std::function<void(const std::string&)> baudCaptionHook;

} // namespace

// ---- free routines

int32_t ReadRegInteger(const TRegValues& values, const std::string& name, int32_t defaultValue) {
    const TRegValue* v = values.Find(name);
    return v && v->Type == TRegType::DWord ? int32_t(v->Number) : defaultValue;
}

int32_t ReadRegInteger(const TRegKey& key, const std::string& name, int32_t defaultValue) {
    return ReadRegInteger(key.ReadValues(), name, defaultValue);
}

std::string BuildForceCommand(const TVelocityPowerList& points) {
    // Points {1, 50} and {30, 45} give ESC ".wdynamicforce;2;1;500;30;450;:", the count first and
    // each force in tenths.
    std::string text = "\x1b.wdynamicforce;" + std::to_string(points.size()) + ";";
    for (const TVelocityPower& p : points)
        text += std::to_string(p.Velocity) + ";" + std::to_string(PowerToTenths(p.Power)) + ";";
    return text + ":";
}

std::string MaterialText(int32_t drawSpeed, const TVelocityPowerList& points) {
    std::string text = std::to_string(drawSpeed) + ":";
    // The point, whatever the user's locale: the comma separates the fields.
    for (const TVelocityPower& p : points)
        text += std::to_string(p.Velocity) + "," + FloatToTextFDot(1, ClampPower(p.Power)) + ",";
    return text;
}

void ParseMaterialText(const std::string& text, int32_t& drawSpeed, TVelocityPowerList& points) {
    // In the current form the first colon field is the draw speed and the list follows the colon;
    // in the old form that first field is the whole comma list, fails to parse, and the text
    // itself becomes the list with draw speed 10.
    std::string list = text;
    drawSpeed = 10;
    if (auto speed = ParseInteger(ExtractField(text, ":", 1))) {
        drawSpeed = *speed;
        list = ExtractField(text, ":", 2);
    }
    points.clear();
    // For "10:1,50.0,30,45.0," the pairs are fields 1-2 and 3-4; field 5 is empty after the
    // trailing comma and ends the loop. A bad velocity becomes 0 instead of ending the list.
    for (int k = 1; k <= MaxPoints; ++k) {
        std::string velocity = ExtractField(list, ",", 2 * k - 1);
        std::string force = ExtractField(list, ",", 2 * k);
        if (velocity.empty() || force.empty()) break;
        points.push_back({ParseInteger(velocity).value_or(0), TextToPower(force)});
    }
}

std::string MaterialFileName(const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '\0' || std::string_view("\\/:*?<>|").find(c) != std::string_view::npos) c = '_';
    return file + ".fp";
}

std::string DefaultDataDirectory() {
    return GetUserShellFolder("AppData") + "/Korvel Lumetra/SorvanRemote/";
}

std::string DefaultFirmwareDirectory() {
    return GetInstallPrefix() + "/share/Korvel Lumetra/SorvanFirmware/";
}

std::string DefaultHpglDirectory() {
    return GetInstallPrefix() + "/share/Korvel Lumetra/sample/";
}

std::string WithSampleFolder(const std::string& text) {
    static const std::string windows = "c:\\program files\\korvel lumetra\\sample";
    // Lowering a copy keeps the length, so the offset found also indexes the original text; only
    // the first match is replaced.
    std::string lower = text;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find(windows);
    if (at == std::string::npos) return text;
    std::string folder = DefaultHpglDirectory();
    // The trailing slash is dropped so the path that followed the old folder keeps its own
    // separator.
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return text.substr(0, at) + folder + text.substr(at + windows.size());
}

// Only the fourth character counts, so COM12 uses "baud1": stored settings
// rely on it.
int32_t PortBaudRate(const std::string& name) {
    int32_t result = DefaultBaud;
    // "COM3" and "com3" both read "baud3"; "COM9", "COM0", names shorter than four characters, and
    // a missing key or value keep 115200.
    bool com = name.size() >= 4 && name[3] >= '1' && name[3] <= '8';
    for (int i = 0; com && i < 3; ++i)
        com = std::tolower(static_cast<unsigned char>(name[i])) == "com"[i];
    TRegKey key;
    if (com && key.OpenReadOnly(THive::LocalMachine, BaudKeyPath))
        result = ReadRegInteger(key, std::string("baud") + name[3], DefaultBaud);
    std::lock_guard guard(baudHookLock);
    if (baudCaptionHook) baudCaptionHook(std::to_string(result) + " baud");
    return result;
}

void SetBaudCaptionHook(std::function<void(const std::string&)> hook) {
    std::lock_guard guard(baudHookLock);
    baudCaptionHook = std::move(hook);
}

Toption& GetOption() {
    // Built once as a thread-safe function-local static and never deleted; Load runs inside that
    // initialization, so nothing Load calls may call GetOption.
    static Toption* option = [] {
        auto* created = new Toption;
        created->Load();
        return created;
    }();
    return *option;
}

// ---- the settings object

void Toption::Load() {
    // Without the key every field still gets its default.
    TRegValues values;
    TRegKey key;
    if (key.Open(THive::CurrentUser, SettingsKeyPath, true)) values = key.ReadValues();

    for (const TBoolField& f : BoolFields)
        this->*f.Member = ReadBool(values, f.Name, false);
    for (const TIntField& f : IntFields)
        this->*f.Member = ReadRegInteger(values, f.Name, f.Default);
    for (const TByteField& f : ByteFields) {
        uint8_t low = uint8_t(ReadRegInteger(values, f.Name, 0) & 0xff);
        this->*f.Member = low > f.Max ? 0 : low;
    }
    DataBits = 8; // the only width the cutter speaks, whatever is stored

    Directory = ReadText(values, "Directory");
    if (Directory.empty() || Directory == OldDefaultDirectory) Directory = DefaultDataDirectory();
    Directory = WithFinalSlash(Directory);
    FirmwareDirectory = ReadText(values, "Firmware Directory");
    if (FirmwareDirectory.empty()) FirmwareDirectory = DefaultFirmwareDirectory();
    HpglDirectory = ReadText(values, "Hpgl Directory");
    if (HpglDirectory.empty()) HpglDirectory = DefaultHpglDirectory();
    Port = ReadText(values, "Port");
    ManualPorts = SplitLines(ReadText(values, "Manual Ports"));
    for (const TPositionField& f : PositionFields)
        this->*f.Member = ReadScreenPosition(values, f.Prefix, f.Default);
    // Any one of the four plain names counts, even when ReadScreenPosition rejected its value.
    MainPositionStored =
        values.Find("Left") || values.Find("Top") || values.Find("Width") || values.Find("Height");

    OneMS = ReadRegInteger(values, "OneMS", 0);
    // With OneMS at 300000, Delay(100) is timed and OneMS becomes 300000 × 100 / elapsed: a 400 ms
    // run gives 75000, so a later Delay(100) takes about 100 ms. The result is at least 1.
    if (OneMS == 0) {
        OneMS = OneMSStart;
        auto start = GetClock().Steady();
        Delay(MeasureMilliseconds);
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Steady() - start)
                .count();
        // A clock that did not move keeps the start value instead of dividing by 0.
        if (elapsed > 0)
            OneMS = int32_t(
                std::max<long long>(1, (long long)OneMSStart * MeasureMilliseconds / elapsed));
        // Stored now, not only at the next save: a run that ends without
        // one would otherwise measure again at the next start.
        TRegKey stored;
        if (stored.Open(THive::CurrentUser, SettingsKeyPath, true))
            stored.WriteDWord("OneMS", uint32_t(OneMS));
    }

    MaterialNames.clear();
    MaterialDrawSpeeds.assign(1, 0);
    TRegKey materials;
    if (materials.Open(THive::CurrentUser, MaterialsKeyPath, true)) {
        TRegValues stored = materials.ReadValues();
        // Materials come in the order ReadValues lists them; a value that is not a string still
        // makes an entry, with no points and draw speed 10.
        for (const TRegValue& v : stored.Items()) {
            TMaterial material{v.Name, {}};
            int32_t drawSpeed = 10;
            ParseMaterialText(v.Type == TRegType::String ? v.Data : std::string(), drawSpeed,
                              material.Points);
            MaterialNames.push_back(std::move(material));
            MaterialDrawSpeeds.push_back(drawSpeed);
        }
    }
    for (const TBuiltInMaterial& b : BuiltInMaterials) {
        bool present = std::any_of(MaterialNames.begin(), MaterialNames.end(),
                                   [&](const TMaterial& m) { return SameRegName(m.Name, b.Name); });
        if (present) continue;
        MaterialNames.push_back({b.Name, b.Points});
        MaterialDrawSpeeds.push_back(b.DrawSpeed);
    }

    // So a stored port does not open at baud 0.
    Baud = PortBaudRate(Port);
}

bool Toption::Save() {
    bool ok = false;
    TRegKey key;
    // Save returns false when this key cannot be opened or Update fails; the materials below are
    // written either way.
    if (key.Open(THive::CurrentUser, SettingsKeyPath, true)) {
        ok = key.Update([&](TRegValues& values) {
            for (const TBoolField& f : BoolFields)
                values.Set(TRegValue::DWord(f.Name, this->*f.Member ? 1 : 0));
            for (const TIntField& f : IntFields)
                values.Set(TRegValue::DWord(f.Name, uint32_t(this->*f.Member)));
            for (const TByteField& f : ByteFields)
                values.Set(TRegValue::DWord(f.Name, this->*f.Member));
            // Load derives Baud from the port and sets DataBits to 8, so it does not read these
            // two values back.
            values.Set(TRegValue::DWord("Baud", uint32_t(Baud)));
            values.Set(TRegValue::DWord("Data Bits", uint32_t(DataBits)));
            values.Set(TRegValue::DWord("OneMS", uint32_t(OneMS)));
            values.Set(TRegValue::String("Directory", Directory));
            values.Set(TRegValue::String("Firmware Directory", FirmwareDirectory));
            values.Set(TRegValue::String("Hpgl Directory", HpglDirectory));
            values.Set(TRegValue::String("Port", Port));
            values.Set(TRegValue::String("Manual Ports", JoinLines(ManualPorts)));
            for (const TPositionField& f : PositionFields)
                WriteScreenPosition(values, f.Prefix, this->*f.Member);
        });
    }

    // A force file that cannot be written is skipped; the registry still
    // gets every material.
    for (const TMaterial& m : MaterialNames)
        SaveMaterialFile(m.Name, m.Points);
    // Clearing first makes the subkey hold exactly the current list, so a removed material
    // disappears; a material with no points gets a force file but no registry value.
    TRegKey materials;
    bool materialsOk =
        materials.Open(THive::CurrentUser, MaterialsKeyPath, true) &&
        materials.Update([&](TRegValues& values) {
            values.Clear();
            for (size_t i = 0; i < MaterialNames.size(); ++i) {
                const TMaterial& m = MaterialNames[i];
                if (m.Points.empty()) continue;
                int32_t speed = i + 1 < MaterialDrawSpeeds.size() ? MaterialDrawSpeeds[i + 1] : 10;
                values.Set(TRegValue::String(m.Name, MaterialText(speed, m.Points)));
            }
        });
    return ok && materialsOk;
}

void Toption::SetPort(const std::string& name) {
    Port = name;
    Baud = PortBaudRate(name);
}

bool Toption::SaveMaterialFile(const std::string& name, const TVelocityPowerList& points) {
    // The folder's creation error is ignored; a folder that still does not exist makes the write
    // fail and return false.
    std::string folder = WithFinalSlash(Directory);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + MaterialFileName(name);
    const std::string command = BuildForceCommand(points);
    // Every save writes every material: one that holds this already is
    // left alone, which spares its fsync.
    std::string held;
    if (!ReadPickedFile(path, command.size(), held) && held == command) return true;
    return WriteFileAtomically(path, command);
}

void Toption::Delay(int32_t n) {
    // Every 51st call resets the count and sleeps 2 × n milliseconds; the others spin (n + 1) ×
    // (OneMS + 1) calls, as both loops include their upper bound.
    if (++DelayCount > 50) {
        DelayCount = 0;
        GetClock().SleepFor(std::chrono::milliseconds(2LL * n));
        return;
    }
    for (int64_t round = 0; round <= n; ++round)
        for (int64_t call = 0; call <= OneMS; ++call)
            emptyRoutine();
}
