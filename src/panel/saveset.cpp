#include "panel/saveset.h"

#include "link/serial.h"
#include "panel/settings/CutterSettings.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "platform/AtomicFile.h"
#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/utils.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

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

// The six operations share the port and the progress window: a start from
// inside another one's wait is ignored.
bool running = false;

struct TRun {
    const bool started = !running;
    TRun() { running = true; }
    ~TRun() {
        if (started) running = false;
    }
};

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
std::shared_ptr<TSerial> StartPort() {
    if (!OpenPortIfClosed()) return nullptr;
    std::shared_ptr<TSerial> port = MainComPort();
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

template <size_t N>
bool HasValues(const TIniFile& ini, const std::string& section, const char* const (&names)[N]) {
    for (const char* name : names)
        if (!ini.ReadString(section, name, "").empty()) return true;
    return false;
}

template <size_t N>
bool LoadSection(const std::shared_ptr<TSerial>& port, const TIniFile& ini,
                 const std::string& section, const char* const (&names)[N]) {
    for (const char* name : names) {
        const std::string value = ini.ReadString(section, name, "");
        if (value.empty()) continue;
        if (EndsCommand(value)) {
            Log(std::string("refused value for ") + name);
            continue;
        }
        std::string reply;
        if (!Exchange(port, std::string(".w") + name + ";" + value + ":", reply)) return false;
    }
    return true;
}

std::string SlotSection(int slot) {
    return SlotSectionPrefix + std::to_string(slot);
}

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

std::string NvromRecord(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X\n\r", unsigned(uint32_t(value)));
    return text;
}

// At most one byte more than a valid file can have, so that an endless
// or huge file is never read whole.
std::optional<std::string> ReadNvromFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(NvromFileLimit + 1, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(file.gcount()));
    return text;
}

bool ChangeTooLarge(int32_t current, int32_t backup) {
    const double change = std::fabs(double(current) - double(backup));
    return change / std::fabs(double(current)) > 0.2;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Tsaveset& GetSaveset() {
    static Tsaveset* const saveset = new Tsaveset;
    return *saveset;
}

bool BackupRunning() {
    return running;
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
    return LoadSection(MainComPort(), ini, CommonSection, CommonSettingNames);
}

bool Tsaveset::LoadLineSensor(const TIniFile& ini) {
    if (!OpenPortIfClosed()) return false;
    return LoadSection(MainComPort(), ini, LineSensorSection, LineSensorSettingNames);
}

// A slot the file does not hold is left as the cutter has it: storing the
// current settings into it would overwrite a setup the backup never had.
bool Tsaveset::LoadSlot(const TIniFile& ini, int slot) {
    if (!OpenPortIfClosed()) return false;
    const std::shared_ptr<TSerial> port = MainComPort();
    const std::string section = SlotSection(slot);
    const bool present = HasValues(ini, section, SlotSettingNames);
    SetTimeout(port, "00:00:01");
    if (present && !LoadSection(port, ini, section, SlotSettingNames)) return false;
    SetTimeout(port, "00:00:20");
    return !present || Command(port, ".wsetting;" + std::to_string(slot) + ":");
}

void Tsaveset::SaveSettings(TDialogs& dialog, bool lineSensor) {
    TRun run;
    if (!run.started) return;
    TProgressShown progress("Save Settings Progress");
    const std::optional<std::string> path =
        ChooseSaveFile(dialog, "Save Settings from Cutter to File");
    if (!path || !StartPort()) return;
    backupReadFailed = false;
    const auto saved = [&] {
        TIniFile ini;
        if (!SaveCommon(ini)) return false;
        if (lineSensor && !SaveLineSensor(ini)) return false;
        progress.Set(1.0 / 7);
        for (int slot = 1; slot <= 6; ++slot) {
            if (!SaveSlot(ini, slot)) return false;
            progress.Set((slot + 1) / 7.0);
        }
        progress.Hide();
        WriteBackup(dialog, *path, ini.Text());
        return true;
    };
    if (saved() || !backupReadFailed) return;
    progress.Hide();
    dialog.ShowMessage(LostCommunicationText, TDialogKind::Error);
}

void Tsaveset::LoadSettings(TDialogs& dialog, bool lineSensor) {
    TRun run;
    if (!run.started) return;
    TProgressShown progress("Load Settings Progress");
    const std::optional<std::string> path =
        ChooseOpenFile(dialog, "Load Settings from File to Cutter");
    if (!path || !StartPort()) return;
    TIniFile ini;
    ini.LoadFromFile(*path);
    if (!LoadCommon(ini)) return;
    if (lineSensor && !LoadLineSensor(ini)) return;
    progress.Set(1.0 / 7);
    for (int slot = 1; slot <= 6; ++slot) {
        if (!LoadSlot(ini, slot)) return;
        progress.Set((slot + 1) / 7.0);
    }
}

// ---- calibration

void Tsaveset::SaveCalibration(TDialogs& dialog) {
    TRun run;
    if (!run.started) return;
    const std::optional<std::string> path = ChooseSaveFile(dialog, "Save Calibration");
    if (!path) return;
    const std::shared_ptr<TSerial> port = StartPort();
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
    TRun run;
    if (!run.started) return;
    const std::optional<std::string> path = ChooseOpenFile(dialog, "Restore Calibration");
    if (!path) return;
    const std::shared_ptr<TSerial> port = StartPort();
    if (!port) return;
    TIniFile ini;
    ini.LoadFromFile(*path);
    TCutterSettings& cells = Cells();
    TLineSensorSettings& line = LineSensor();

    const int32_t sizeX = ini.ReadInteger(GeometrySection, "sensor size", MissingGeometry);
    int32_t sizeY = ini.ReadInteger(GeometrySection, "y sensor size", MissingGeometry);
    const int32_t offsetX = ini.ReadInteger(GeometrySection, "sensor offset x", MissingGeometry);
    const int32_t offsetY = ini.ReadInteger(GeometrySection, "sensor offset y", MissingGeometry);
    // Files from before the y size hold one size for both axes.
    if (sizeY == MissingGeometry && sizeX != MissingGeometry) sizeY = sizeX;
    if (sizeX != MissingGeometry && sizeY != MissingGeometry && offsetX != MissingGeometry &&
        offsetY != MissingGeometry) {
        Tries(port, 3, [&] { line.WriteSensorSize({sizeX, sizeY}); });
        if (Abandoned(port)) return;
        Tries(port, 3, [&] { line.WriteSensorOffset({offsetX, offsetY}); });
        if (Abandoned(port)) return;
    }

    int32_t x = 0, y = 0;
    if (!Tries(port, 3, [&] { x = cells.ReadMemoryLong(XCalibrationAddress); })) x = 0;
    if (Abandoned(port)) return;
    if (!Tries(port, 3, [&] { y = cells.ReadMemoryLong(YCalibrationAddress); })) y = 0;
    if (Abandoned(port)) return;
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
    if (!Send(port, ".ccalibrate;" + IntegerText(fx) + ";" + IntegerText(x) + ";" +
                        IntegerText(fy) + ";" + IntegerText(y) + ":"))
        return;
    if (!Command(port, ".e:", 100)) return;
    Send(port, ".r:");
}

// ---- NVROM

std::optional<uint32_t> ReadHexValue(const std::string& text, size_t& p) {
    if (text.empty()) return std::nullopt;
    if (p >= text.size()) p = text.size() - 1;
    const size_t last = text.size() - 1;
    uint32_t value = 0;
    int digits = 0;
    bool atEnd = false;
    for (int digit; !atEnd && (digit = HexDigit(text[p])) >= 0;) {
        if (++digits <= 8) value = value * 16 + uint32_t(digit);
        atEnd = p == last;
        if (!atEnd) ++p;
    }
    while (!atEnd && (text[p] == '\n' || text[p] == '\r')) {
        atEnd = p == last;
        if (!atEnd) ++p;
    }
    if (digits == 0 || digits > 8) return std::nullopt;
    return value;
}

bool NvromFormatValid(const std::string& text) {
    if (text.empty() || text.size() > NvromFileLimit) return false;
    size_t p = 0;
    for (int i = 0; i < NvromCells - 1; ++i)
        if (!ReadHexValue(text, p)) return false;
    if (text.size() != p + 4) return false;
    if (!ReadHexValue(text, p)) return false;
    return p == text.size() - 1;
}

void SaveNvrom() {
    TRun run;
    if (!run.started) return;
    Log("Save EEROM Click");
    TProgressShown progress("Saving EEROM takes about 11 minutes.");
    const std::shared_ptr<TSerial> port = StartPort();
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
    TRun run;
    if (!run.started) return;
    Log("Restore EEROM Click");
    const std::shared_ptr<TSerial> port = StartPort();
    if (!port) return;
    const std::optional<std::string> text = ReadNvromFile(NvromPath());
    if (!text) {
        GetDialogs().ShowMessage("Cannot find eerom.dat to restore eerom values",
                                 TDialogKind::Error);
        return;
    }
    if (!NvromFormatValid(*text)) {
        GetDialogs().ShowMessage("eerom.dat is not in correct format", TDialogKind::Error);
        return;
    }
    TProgressShown progress("Restoring EEROM takes about 11 minutes.");
    TCutterSettings& cells = Cells();
    size_t p = 0;
    for (int i = 0; i < NvromCells; ++i) {
        progress.Set(double(i) / NvromCells);
        if (Abandoned(port)) return;
        const int32_t value = int32_t(ReadHexValue(*text, p).value_or(0));
        const bool write_ok =
            Tries(port, 3, [&] { cells.WriteMemoryByte(NvromBase + 2 * i, value); });
        if (Abandoned(port)) return;
        if (!write_ok) {
            progress.Hide();
            GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Error);
            return;
        }
    }
    // An interrupted restore sends no checksum and no flash command.
    if (!Send(port, ".ceerominit_checksum:") || !Command(port, ".e") ||
        !Send(port, ".ceeromSendFlash:") || !Command(port, ".e") || !Send(port, ".r"))
        return;
    progress.Hide();
    GetDialogs().ShowMessage("eerom restored from eerom.dat\r\nPower off cutter and restore power",
                             TDialogKind::Information);
}
