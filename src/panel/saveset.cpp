#include "panel/saveset.h"

#include "link/serial.h"
#include "panel/settings/CutterSettings.h"
#include "panel/settings/CutterTalk.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "platform/AtomicFile.h"
#include "platform/PickedFile.h"
#include "shared/CommandCheck.h"
#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/utils.h"

#include <cmath>
#include <functional>
#include <memory>
#include <set>

// clang-format off
const char* const CommonSettingNames[8] = {
    "joyslew", "jog", "rubberbackupmultiplier", "rubberbackupoffset", "rubberminimumangle",
    "rubberscratchforce", "rubbershortvector", "stencilforce"};
const char* const LineSensorSettingNames[21] = {
    "linelength", "linepercent", "scalescandirection", "scalexscanoffset", "scalextargetlocation",
    "scaleyscanoffset", "scaleytargetlocation", "scandirection", "scanlength", "scanoriginxoffset",
    "scanoriginyoffset", "scanvelocity", "scanxoffset", "scanyoffset", "skewpoint",
    "skewscandirection", "skewxscanoffset", "skewxtargetlocation", "skewyscanoffset",
    "skewytargetlocation", "target"};
const char* const SlotSettingNames[15] = {
    "acceleration", "coordsys", "downspeed", "force", "holedistance", "loadlength", "loadspeed",
    "minangle", "mode", "offset", "override", "serviceloop", "speedres", "tearsize", "upspeed"};
// clang-format on
const char* const NvromFileName = "eerom.dat";

namespace {

constexpr char Escape = '\x1b';
constexpr int ValueLimit = 80;
constexpr int32_t XCalibrationAddress = 0x6000001C;
constexpr int32_t YCalibrationAddress = 0x60000004;
constexpr int32_t MissingGeometry = -1000000;
const char* const IniFilter = "INI files (*.ini);;All files (*)";

const char* const CommonSection = "Common";
const char* const LineSensorSection = "LineSensor";
const char* const SlotSectionPrefix = "Setting";
const char* const CalibrationSection = "common";
const char* const GeometrySection = "line sensor";

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

// The shared progress window while an operation runs; hidden on every path.
class TProgressShown {
public:
    explicit TProgressShown(const char* caption) : hook(GetProgressHook()) {
        if (!hook) return;
        hook->SetCaption(caption);
        hook->Show();
        hook->SetProgress(0);
    }
    ~TProgressShown() { Hide(); }
    TProgressShown(const TProgressShown&) = delete;
    TProgressShown& operator=(const TProgressShown&) = delete;
    void Set(double fraction) {
        if (hook) hook->SetProgress(fraction);
    }
    void Hide() {
        if (hook && hook->IsShown()) hook->Hide();
    }

private:
    TProgressHook* hook;
};

// The link's abort rule on the operation's own port: cancel, closing, the
// port gone or replaced. An abandoned wait returns an empty reply without
// the error flag, which must never pass for a value.
bool Abandoned(const std::shared_ptr<TSerial>& port) {
    const TMainLink* link = GetMainLink();
    return !port || port->abandoned() || !link || !link->IsComPort(port.get());
}

// The operation's port with a 5 s time-out: the one left by the open
// command from its menu is 20 minutes, three of which one silent name costs.
// The operation's conversation goes on on a port its open command made.
std::shared_ptr<TSerial> StartPort(TCutterTalk& talk) {
    std::shared_ptr<TSerial> port = talk.Ready(TCutterTalk::TReady::Opened);
    if (port) port->set_timeout(TimeTextToDays("00:00:05"));
    return port;
}

void SetTimeout(const std::shared_ptr<TSerial>& port, const char* text) {
    port->set_timeout(TimeTextToDays(text));
}

// The page objects whose operations the backups use; without the windows
// (a test of the backups alone) objects of their own.
TCutterSettings& Cells() {
    static TCutterSettings own;
    return MainMenuFrm ? static_cast<TCutterSettings&>(*MainMenuFrm) : own;
}

TLineSensorSettings& LineSensor() {
    static TLineSensorSettings own;
    return LineMenuFrm ? static_cast<TLineSensorSettings&>(*LineMenuFrm) : own;
}

// Up to `tries` calls while the call fails: the error flag raised, or any
// of its requests failing (a memory long is four of them, and each request
// clears the flag). False when the last call failed too.
bool Tries(const std::shared_ptr<TSerial>& port, int tries, const std::function<void()>& call) {
    for (int i = 0; i < tries; ++i) {
        port->error_flag.store(false);
        port->error_count.store(0);
        call();
        if (!port->error_flag.load() && port->error_count.load() == 0) return true;
        if (Abandoned(port)) return false;
    }
    return false;
}

// A geometry read answered with something else than whole numbers ("error:
// bad argument") fails like an unanswered one.
TPoint Sound(const std::shared_ptr<TSerial>& port, const TLineSensorSettings& line, TPoint read) {
    if (!line.LastReadSound()) port->error_flag.store(true);
    return read;
}

// One request sent again while its reply stays empty, up to three sends in
// all; false when the operation has to end.
bool Exchange(const std::shared_ptr<TSerial>& port, const std::string& text, std::string& reply) {
    reply.clear();
    for (int send = 0; send < 3 && reply.empty(); ++send) {
        port->send_and_read(Escape + text, ValueLimit, reply);
        if (Abandoned(port)) return false;
    }
    return true;
}

// One request whose reply is not used.
bool Command(const std::shared_ptr<TSerial>& port, const std::string& text,
             int limit = ValueLimit) {
    std::string reply;
    port->send_and_read(Escape + text, limit, reply);
    return !Abandoned(port);
}

bool Send(const std::shared_ptr<TSerial>& port, const std::string& text) {
    port->send_text(Escape + text);
    return !Abandoned(port);
}

// Set by the settings backup's reads: one was not answered, or the cutter
// refused it. The file is then not written, so a good one stays.
bool backupReadFailed = false;

// A request of the settings backup, sent again while the reply stays empty
// (three sends in all); false when the backup has to end, the read failure
// marked.
bool BackupRead(const std::shared_ptr<TSerial>& port, const std::string& text, std::string& reply) {
    reply.clear();
    for (int send = 0; send < 3 && reply.empty(); ++send) {
        // A flag left from an earlier send would pass an answer for a failure.
        port->error_flag.store(false);
        port->send_and_read(Escape + text, ValueLimit, reply);
        if (Abandoned(port)) return false;
    }
    if (!port->error_flag.load() && !IsErrorReply(reply)) return true;
    backupReadFailed = true;
    return false;
}

template <size_t N>
bool SaveSection(const std::shared_ptr<TSerial>& port, TIniFile& ini, const std::string& section,
                 const char* const (&names)[N], bool keepEmpty) {
    for (const char* name : names) {
        std::string reply;
        if (!BackupRead(port, std::string(".v") + name + ":", reply)) return false;
        if (keepEmpty || !reply.empty()) ini.WriteString(section, name, reply);
    }
    return true;
}

// The values of a restore written so far and in all, for the message of
// a restore that stopped.
struct TRestoreCount {
    size_t done = 0;
    size_t total = 0;
} restored;

// The cutter confirms a write with the value now in effect, and refuses
// it as it refuses a read.
bool Confirmed(const std::string& reply) {
    return !reply.empty() && !IsErrorReply(reply);
}

// How many writes the cutter confirmed; nullopt when the operation has to end.
template <size_t N>
std::optional<int> LoadSection(const std::shared_ptr<TSerial>& port, const TIniFile& ini,
                               const std::string& section, const char* const (&names)[N]) {
    int confirmed = 0;
    for (const char* name : names) {
        const std::string value = ini.ReadString(section, name, "");
        if (value.empty()) continue;
        std::string reply;
        if (!Exchange(port, std::string(".w") + name + ";" + value + ":", reply))
            return std::nullopt;
        ++restored.done;
        confirmed += Confirmed(reply);
    }
    return confirmed;
}

template <size_t N>
size_t ValueCount(const TIniFile& ini, const std::string& section, const char* const (&names)[N]) {
    size_t count = 0;
    for (const char* name : names)
        count += !ini.ReadString(section, name, "").empty();
    return count;
}

std::string SlotSection(int slot) {
    return SlotSectionPrefix + std::to_string(slot);
}

// Reading the slots loads each one over the cutter's current settings,
// which may hold changes never stored in a slot. They are read first and
// written back after the last slot, so the backup leaves the cutter as it
// was.
class TCurrentSettings {
public:
    // False when the operation has to end; nothing has changed yet then.
    bool Read(const std::shared_ptr<TSerial>& port) {
        std::string number;
        if (!Exchange(port, ".vsetting:", number)) return false;
        if (DotCommandValueOk(number)) setup = number;
        return SaveSection(port, values, Section, SlotSettingNames, true);
    }
    // The slot just loaded over the current settings.
    void Loaded(int slot) { held = std::to_string(slot); }
    // The setup in use made current again, then every value put back.
    void WriteBack(const std::shared_ptr<TSerial>& port) {
        SetTimeout(port, "00:00:05");
        if (!setup.empty()) {
            std::string reply;
            if (!Exchange(port, ".cloadsetup;" + setup + ":", reply)) return;
            if (!reply.empty()) held = setup;
        }
        SetTimeout(port, "00:00:01");
        for (const char* name : SlotSettingNames) {
            const std::string value = values.ReadString(Section, name, "");
            // A value that was never read is not written back as one.
            if (value.empty() || !DotCommandValueOk(value)) continue;
            std::string reply;
            if (!Exchange(port, std::string(".w") + name + ";" + value + ":", reply)) return;
            if (!reply.empty()) restored.insert(name);
        }
    }
    // What the cutter now holds, when anything could not be put back.
    std::optional<std::string> Failure() const {
        std::string names;
        for (const char* name : SlotSettingNames)
            if (!restored.count(name)) names += (names.empty() ? "" : ", ") + std::string(name);
        if (names.empty()) return std::nullopt;
        return "The cutter's current settings could not all be put back. These now hold the "
               "values of setup " +
               held + ": " + names;
    }

private:
    static constexpr const char* Section = "current";
    std::string setup;
    std::string held;
    TIniFile values;
    std::set<std::string> restored;
};

bool EndsWithIni(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return tail == ".ini";
}

std::optional<std::string> ChooseSaveFile(TDialogs& dialog, const char* title) {
    std::optional<std::string> name =
        dialog.SaveFile(title, GetOption().Directory + "*.ini", IniFilter);
    if (!name || name->empty()) return std::nullopt;
    if (!EndsWithIni(*name)) *name += ".ini";
    return name;
}

std::optional<std::string> ChooseOpenFile(TDialogs& dialog, const char* title) {
    std::optional<std::string> name = dialog.OpenFile(title, GetOption().Directory, IniFilter);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// A backup that could not be written is said so, never passed over.
void WriteBackup(TDialogs& dialog, const std::string& path, const std::string& bytes) {
    std::string error;
    if (WriteFileAtomically(path, bytes, &error)) return;
    const std::string text = "Cannot write " + path + ": " + error;
    Log(text);
    dialog.ShowMessage(text, TDialogKind::Error);
}

std::string NvromPath() {
    return GetOption().Directory + NvromFileName;
}

bool ChangeTooLarge(int32_t current, int32_t backup) {
    const double change = std::fabs(double(current) - double(backup));
    return change / std::fabs(double(current)) > 0.2;
}

// ---- the checks of a restore's file, made before anything is sent

const char* const NothingSentText = " Nothing was sent to the cutter.";
constexpr size_t ValueLengthLimit = 64;

struct TLineFault {
    int line = 0;
    std::string what;
};

// The file names its first bad line.
void Keep(std::optional<TLineFault>& first, int line, std::string what) {
    if (!first || line < first->line) first = TLineFault{line, std::move(what)};
}

std::optional<TLineFault> DamageOf(const TIniFile& ini) {
    if (!ini.Damage()) return std::nullopt;
    return TLineFault{ini.Damage()->line, ini.Damage()->what};
}

std::string FaultText(const std::string& path, const TLineFault& fault) {
    return path + ", line " + std::to_string(fault.line) + ": " + fault.what + "." +
           NothingSentText;
}

template <size_t N>
void CheckValues(const TIniFile& ini, const std::string& section, const char* const (&names)[N],
                 std::optional<TLineFault>& first) {
    for (const char* name : names) {
        const std::string value = ini.ReadString(section, name, "");
        const int line = ini.LineOf(section, name);
        if (!DotCommandValueOk(value))
            Keep(first, line,
                 std::string("the value of ") + name +
                     " holds a byte that cannot go to the cutter");
        else if (value.size() > ValueLengthLimit)
            Keep(first, line,
                 std::string("the value of ") + name + " is longer than 64 characters");
    }
}

size_t PlannedValues(const TIniFile& ini, bool lineSensor) {
    size_t count = ValueCount(ini, CommonSection, CommonSettingNames);
    if (lineSensor) count += ValueCount(ini, LineSensorSection, LineSensorSettingNames);
    for (int slot = 1; slot <= 6; ++slot)
        count += ValueCount(ini, SlotSection(slot), SlotSettingNames);
    return count;
}

// The message that refuses a settings file, or none.
std::optional<std::string> SettingsFault(const std::string& path, const TIniFile& ini,
                                         bool lineSensor) {
    std::optional<TLineFault> first = DamageOf(ini);
    CheckValues(ini, CommonSection, CommonSettingNames, first);
    if (lineSensor) CheckValues(ini, LineSensorSection, LineSensorSettingNames, first);
    for (int slot = 1; slot <= 6; ++slot)
        CheckValues(ini, SlotSection(slot), SlotSettingNames, first);
    if (first) return FaultText(path, *first);
    if (PlannedValues(ini, lineSensor) == 0)
        return path + " holds none of the cutter's settings." + NothingSentText;
    return std::nullopt;
}

const std::pair<const char*, const char*> CalibrationEntries[] = {
    {CalibrationSection, "xval"},         {CalibrationSection, "yval"},
    {GeometrySection, "sensor size"},     {GeometrySection, "y sensor size"},
    {GeometrySection, "sensor offset x"}, {GeometrySection, "sensor offset y"},
};

std::optional<std::string> CalibrationFault(const std::string& path, const TIniFile& ini) {
    std::optional<TLineFault> first = DamageOf(ini);
    for (const auto& [section, name] : CalibrationEntries) {
        int32_t value = 0;
        const int line = ini.LineOf(section, name);
        if (line && !TextToInteger(ini.ReadString(section, name, ""), value))
            Keep(first, line, std::string("the value of ") + name + " is not a whole number");
    }
    if (first) return FaultText(path, *first);
    return std::nullopt;
}

// The chosen file read whole as INI text; the message when it cannot be.
std::optional<std::string> ReadRestoreFile(const std::string& path, TIniFile& ini) {
    std::string fault;
    if (!ini.LoadFromFile(path, &fault)) return fault + "." + NothingSentText;
    return std::nullopt;
}

// The reason goes on a line of its own, under the message the user knows.
const char* const NvromFormatText = "eerom.dat is not in correct format\r\n";

// "eerom.dat" read and checked whole; the message when it cannot be used.
std::optional<std::string> ReadNvromFile(const std::string& path, TNvromCheck& check) {
    std::string text;
    if (const std::optional<TReadFault> fault = ReadPickedFile(path, NvromFileSize, text)) {
        switch (fault->kind) {
        case TReadFault::Missing:
            return "Cannot find eerom.dat to restore eerom values";
        case TReadFault::TooLarge:
            return std::string(NvromFormatText) + "it holds more than " +
                   std::to_string(NvromFileSize) + " bytes";
        default:
            return fault->message;
        }
    }
    check = CheckNvromText(text);
    if (!check.fault.empty()) return NvromFormatText + check.fault;
    return std::nullopt;
}

// ---- a restore that stopped

std::string StoppedText(const char* holds) {
    if (restored.done == 0)
        return "Restore stopped before any value was written: the cutter holds its old values";
    return "Restore stopped after " + std::to_string(restored.done) + " of " +
           std::to_string(restored.total) + " values: the cutter holds " + holds;
}

// One message; a restore cut off by the window's closing only logs it.
void SayStopped(TDialogs& dialog, const std::shared_ptr<TSerial>& port, const std::string& text) {
    const TMainLink* link = GetMainLink();
    const std::string said =
        Abandoned(port) ? text : std::string(LostCommunicationText) + "\r\n" + text;
    Log(said);
    if (link && link->Closing.load()) return;
    dialog.ShowMessage(said, TDialogKind::Warning);
}

const char* const MixedSettings = "a mix of old and new settings";

} // namespace

Tsaveset& GetSaveset() {
    static Tsaveset* const saveset = new Tsaveset;
    return *saveset;
}

bool OpenPortIfClosed() {
    EnsurePortOpen();
    return MainComPort() != nullptr;
}

// ---- settings

bool Tsaveset::SaveCommon(TIniFile& ini) {
    if (!OpenPortIfClosed()) return false;
    return SaveSection(MainComPort(), ini, CommonSection, CommonSettingNames, true);
}

bool Tsaveset::SaveLineSensor(TIniFile& ini) {
    if (!OpenPortIfClosed()) return false;
    return SaveSection(MainComPort(), ini, LineSensorSection, LineSensorSettingNames, false);
}

bool Tsaveset::SaveSlot(TIniFile& ini, int slot) {
    if (!OpenPortIfClosed()) return false;
    const std::shared_ptr<TSerial> port = MainComPort();
    SetTimeout(port, "00:00:05");
    // Without the slot loaded its section would hold the current settings.
    std::string reply;
    if (!BackupRead(port, ".cloadsetup;" + std::to_string(slot) + ":", reply)) return false;
    SetTimeout(port, "00:00:01");
    return SaveSection(port, ini, SlotSection(slot), SlotSettingNames, false);
}

bool Tsaveset::LoadCommon(const TIniFile& ini) {
    if (!OpenPortIfClosed()) return false;
    return LoadSection(MainComPort(), ini, CommonSection, CommonSettingNames).has_value();
}

bool Tsaveset::LoadLineSensor(const TIniFile& ini) {
    if (!OpenPortIfClosed()) return false;
    return LoadSection(MainComPort(), ini, LineSensorSection, LineSensorSettingNames).has_value();
}

// A slot the file does not hold is left as the cutter has it: storing the
// current settings into it would overwrite a setup the backup never had.
// The slot is made current first, so that the names the file lacks keep
// the slot's own values, not those of the slot before; and it is stored
// only when the cutter took one of its values at least.
bool Tsaveset::LoadSlot(const TIniFile& ini, int slot) {
    if (!OpenPortIfClosed()) return false;
    const std::shared_ptr<TSerial> port = MainComPort();
    const std::string section = SlotSection(slot);
    if (ValueCount(ini, section, SlotSettingNames) == 0) return true;
    SetTimeout(port, "00:00:05");
    std::string reply;
    const std::string load = ".cloadsetup;" + std::to_string(slot) + ":";
    port->send_and_read(Escape + load, ValueLimit, reply);
    if (Abandoned(port) || !Confirmed(reply)) return false;
    SetTimeout(port, "00:00:01");
    const std::optional<int> confirmed = LoadSection(port, ini, section, SlotSettingNames);
    if (!confirmed) return false;
    if (*confirmed == 0) {
        Log("no value of setup " + std::to_string(slot) + " was taken; it is not stored");
        return true;
    }
    SetTimeout(port, "00:00:20");
    return Command(port, ".wsetting;" + std::to_string(slot) + ":");
}

void Tsaveset::SaveSettings(TDialogs& dialog, bool lineSensor) {
    // Refused inside another conversation's wait: nothing is done.
    TCutterTalk talk("Save Settings", TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    TProgressShown progress("Save Settings Progress");
    const std::optional<std::string> path =
        ChooseSaveFile(dialog, "Save Settings from Cutter to File");
    if (!path) return;
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    backupReadFailed = false;
    TCurrentSettings current;
    bool loaded = false;
    const auto saved = [&] {
        TIniFile ini;
        if (!SaveCommon(ini)) return false;
        if (lineSensor && !SaveLineSensor(ini)) return false;
        if (!current.Read(port)) return false;
        progress.Set(1.0 / 7);
        for (int slot = 1; slot <= 6; ++slot) {
            current.Loaded(slot);
            loaded = true;
            if (!SaveSlot(ini, slot)) return false;
            progress.Set((slot + 1) / 7.0);
        }
        if (!Abandoned(port)) current.WriteBack(port);
        progress.Hide();
        WriteBackup(dialog, *path, ini.Text());
        return true;
    };
    const bool complete = saved();
    if (loaded && !backupReadFailed) {
        const TMainLink* link = GetMainLink();
        const std::optional<std::string> failure = current.Failure();
        if (failure && !(link && link->Closing.load())) {
            progress.Hide();
            Log(*failure);
            dialog.ShowMessage(*failure, TDialogKind::Error);
        }
    }
    if (complete || !backupReadFailed) return;
    progress.Hide();
    dialog.ShowMessage(LostCommunicationText, TDialogKind::Error);
}

void Tsaveset::LoadSettings(TDialogs& dialog, bool lineSensor) {
    // Refused inside another conversation's wait: nothing is done.
    TCutterTalk talk("Load Settings", TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    TProgressShown progress("Load Settings Progress");
    const std::optional<std::string> path =
        ChooseOpenFile(dialog, "Load Settings from File to Cutter");
    if (!path) return;
    TIniFile ini;
    std::optional<std::string> fault = ReadRestoreFile(*path, ini);
    if (!fault) fault = SettingsFault(*path, ini, lineSensor);
    if (fault) {
        progress.Hide();
        Log(*fault);
        dialog.ShowMessage(*fault, TDialogKind::Error);
        return;
    }
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    restored = {0, PlannedValues(ini, lineSensor)};
    const auto stopped = [&] {
        progress.Hide();
        SayStopped(dialog, port, StoppedText(MixedSettings));
    };
    if (!LoadCommon(ini) || (lineSensor && !LoadLineSensor(ini))) return stopped();
    progress.Set(1.0 / 7);
    for (int slot = 1; slot <= 6; ++slot) {
        if (!LoadSlot(ini, slot)) return stopped();
        progress.Set((slot + 1) / 7.0);
    }
}

// ---- calibration

void Tsaveset::SaveCalibration(TDialogs& dialog) {
    // Refused inside another conversation's wait: nothing is done.
    TCutterTalk talk("Save Calibration", TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    const std::optional<std::string> path = ChooseSaveFile(dialog, "Save Calibration");
    if (!path) return;
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    TCutterSettings& cells = Cells();
    TLineSensorSettings& line = LineSensor();
    int32_t x = 0, y = 0;
    TPoint size, offsetX, offsetY;
    // A read that failed is never stored as 0: a restore would write it back.
    const std::pair<int, std::function<void()>> reads[] = {
        {3, [&] { x = cells.ReadMemoryLong(XCalibrationAddress); }},
        {3, [&] { y = cells.ReadMemoryLong(YCalibrationAddress); }},
        {3, [&] { size = Sound(port, line, line.ReadSensorSize()); }},
        {1, [&] { offsetX = Sound(port, line, line.ReadSensorOffset()); }},
        {1, [&] { offsetY = Sound(port, line, line.ReadSensorOffset()); }},
    };
    for (const auto& [tries, read] : reads) {
        const bool read_ok = Tries(port, tries, read);
        if (Abandoned(port)) return;
        if (!read_ok) {
            dialog.ShowMessage(LostCommunicationText, TDialogKind::Error);
            return;
        }
    }
    TIniFile ini;
    ini.WriteInteger(CalibrationSection, "xval", x);
    ini.WriteInteger(CalibrationSection, "yval", y);
    ini.WriteInteger(GeometrySection, "sensor size", size.X);
    ini.WriteInteger(GeometrySection, "y sensor size", size.Y);
    ini.WriteInteger(GeometrySection, "sensor offset x", offsetX.X);
    ini.WriteInteger(GeometrySection, "sensor offset y", offsetY.Y);
    WriteBackup(dialog, *path, ini.Text());
}

void Tsaveset::RestoreCalibration(TDialogs& dialog) {
    // Refused inside another conversation's wait: nothing is done.
    TCutterTalk talk("Restore Calibration", TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    const std::optional<std::string> path = ChooseOpenFile(dialog, "Restore Calibration");
    if (!path) return;
    TIniFile ini;
    std::optional<std::string> fault = ReadRestoreFile(*path, ini);
    if (!fault) fault = CalibrationFault(*path, ini);
    if (fault) {
        Log(*fault);
        dialog.ShowMessage(*fault, TDialogKind::Error);
        return;
    }
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    TCutterSettings& cells = Cells();
    TLineSensorSettings& line = LineSensor();
    const char* const holds = "a mix of old and new calibration values";
    restored = {0, 0};

    // Both constants pass before anything is written: a refused
    // calibration leaves the cutter as it was.
    int32_t x = 0, y = 0;
    if (!Tries(port, 3, [&] { x = cells.ReadMemoryLong(XCalibrationAddress); })) x = 0;
    if (Abandoned(port)) return SayStopped(dialog, port, StoppedText(holds));
    if (!Tries(port, 3, [&] { y = cells.ReadMemoryLong(YCalibrationAddress); })) y = 0;
    if (Abandoned(port)) return SayStopped(dialog, port, StoppedText(holds));
    const int32_t fx = ini.ReadInteger(CalibrationSection, "xval", 0);
    const int32_t fy = ini.ReadInteger(CalibrationSection, "yval", 0);
    if (x == 0 || y == 0) {
        dialog.ShowMessage("unable to read calibration constants", TDialogKind::Error);
        return;
    }
    // By the size of the constant: a negative one must not pass every backup.
    if (ChangeTooLarge(x, fx) || ChangeTooLarge(y, fy)) {
        dialog.ShowMessage("calibration change > 20%", TDialogKind::Error);
        return;
    }

    const int32_t sizeX = ini.ReadInteger(GeometrySection, "sensor size", MissingGeometry);
    int32_t sizeY = ini.ReadInteger(GeometrySection, "y sensor size", MissingGeometry);
    const int32_t offsetX = ini.ReadInteger(GeometrySection, "sensor offset x", MissingGeometry);
    const int32_t offsetY = ini.ReadInteger(GeometrySection, "sensor offset y", MissingGeometry);
    // Files from before the y size hold one size for both axes.
    if (sizeY == MissingGeometry && sizeX != MissingGeometry) sizeY = sizeX;
    const bool geometry = sizeX != MissingGeometry && sizeY != MissingGeometry &&
                          offsetX != MissingGeometry && offsetY != MissingGeometry;
    std::vector<std::function<void()>> writes;
    if (geometry) {
        writes.push_back([&] { line.WriteSensorSize({sizeX, sizeY}); });
        writes.push_back([&] { line.WriteSensorOffset({offsetX, offsetY}); });
    }
    restored = {0, writes.size() + 1};
    // A refused geometry write stops the restore before the constants go.
    const TRefusalsFail refusals;
    for (const std::function<void()>& write : writes) {
        if (!Tries(port, 3, write) || Abandoned(port))
            return SayStopped(dialog, port, StoppedText(holds));
        ++restored.done;
    }
    if (!Send(port, ".ccalibrate;" + IntegerText(fx) + ";" + IntegerText(x) + ";" +
                        IntegerText(fy) + ";" + IntegerText(y) + ":"))
        return SayStopped(dialog, port, StoppedText(holds));
    if (!Command(port, ".e:", 100)) return;
    Send(port, ".r:");
}

// ---- NVROM

void SaveNvrom() {
    // Refused inside another conversation's wait: nothing is done.
    TCutterTalk talk("Save EEROM", TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    Log("Save EEROM Click");
    TProgressShown progress("Saving EEROM takes about 11 minutes.");
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    TCutterSettings& cells = Cells();
    std::string records;
    records.reserve(size_t(NvromCells) * 4);
    for (int i = 0; i < NvromCells; ++i) {
        progress.Set(double(i) / NvromCells);
        if (Abandoned(port)) return;
        int32_t value = 0;
        const bool read_ok =
            Tries(port, 3, [&] { value = cells.ReadMemoryByte(NvromBase + 2 * i); });
        if (Abandoned(port)) return;
        if (!read_ok) {
            progress.Hide();
            GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Error);
            return;
        }
        records += NvromRecord(value);
    }
    progress.Hide();
    WriteBackup(GetDialogs(), NvromPath(), records);
}

void RestoreNvrom() {
    // Refused inside another conversation's wait: nothing is done.
    TCutterTalk talk("Restore EEROM", TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    Log("Restore EEROM Click");
    TNvromCheck check;
    if (const std::optional<std::string> fault = ReadNvromFile(NvromPath(), check)) {
        Log(*fault);
        GetDialogs().ShowMessage(*fault, TDialogKind::Error);
        return;
    }
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    TProgressShown progress("Restoring EEROM takes about 11 minutes.");
    TCutterSettings& cells = Cells();
    restored = {0, size_t(NvromCells)};
    const auto stopped = [&] {
        progress.Hide();
        SayStopped(GetDialogs(), port,
                   StoppedText("a mix of old and new values, and the NVROM was not committed"));
    };
    for (int i = 0; i < NvromCells; ++i) {
        progress.Set(double(i) / NvromCells);
        if (Abandoned(port)) return stopped();
        const int32_t value = check.cells[size_t(i)];
        // A write cut off by a cancel is not counted as done.
        if (!Tries(port, 3, [&] { cells.WriteMemoryByte(NvromBase + 2 * i, value); }) ||
            Abandoned(port))
            return stopped();
        ++restored.done;
    }
    // Nothing is committed until the flash command has gone out.
    if (!Send(port, ".ceerominit_checksum:") || !Command(port, ".e") ||
        !Send(port, ".ceeromSendFlash:")) {
        progress.Hide();
        SayStopped(GetDialogs(), port,
                   "Restore stopped after all " + std::to_string(NvromCells) +
                       " values were written: the NVROM was not committed");
        return;
    }
    if (!Command(port, ".e") || !Send(port, ".r")) return;
    progress.Hide();
    GetDialogs().ShowMessage("eerom restored from eerom.dat\r\nPower off cutter and restore power",
                             TDialogKind::Information);
}
