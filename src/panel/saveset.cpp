#include "panel/saveset.h"

#include "link/Conversation.h"
#include "link/serial.h"
#include "panel/settings/CutterSettings.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "platform/AtomicFile.h"
#include "platform/PickedFile.h"
#include "shared/CommandCheck.h"
#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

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
// What a section's exchanges are named when called outside a backup.
const char* const SavesetTalk = "Settings Backup";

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

// Closed or replaced under the operation (Close Com Port, its device gone).
bool PortWent(const std::shared_ptr<TSerial>& port) {
    const TMainLink* link = GetMainLink();
    return link && !link->IsComPort(port.get());
}

// The operation's port with a 5 s time-out: the one left by the open
// command from its menu is 20 minutes, three of which one silent name costs.
// The operation's conversation goes on on a port its open command made.
// Its time-outs, as every step's below, stay in effect afterwards: a save
// leaves 1 s, a load 20 s.
std::shared_ptr<TSerial> StartPort(TConversation& talk) {
    std::shared_ptr<TSerial> port = talk.Ready(TReady::Opened);
    if (port) port->set_timeout(TimeTextToDays("00:00:05"));
    return port;
}

// It stays so afterwards.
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

// What a restore takes as a value: nullptr, or why it refuses it. The
// settings backup stores a reply only when its restore would take it.
constexpr size_t ValueLengthLimit = 64;
const char* ValueFault(const std::string& value) {
    if (!DotCommandValueOk(value)) return "holds a byte that cannot go to the cutter";
    if (value.size() > ValueLengthLimit) return "is longer than 64 characters";
    return nullptr;
}

bool Blank(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

// The cutter confirms a write with the value now in effect, and refuses
// it as it refuses a read.
bool Confirmed(const std::string& reply) {
    return !reply.empty() && !IsErrorReply(reply);
}

// One settings backup under way. A name the cutter does not answer, refuses
// or answers with what a restore would refuse is stored empty and named in
// the backup's message; only a cutter that stopped answering ends it.
struct TBackupRun {
    std::vector<std::pair<std::string, std::string>> gaps; // section, name ("" the whole setup)
    size_t values = 0;                                     // stored, each one a restore takes
    int silentRun = 0; // requests in a row that got no answer at all
    bool lost = false;
    int loaded = 0; // the last slot the cutter may have made current, 0 for none
} backup;

// As many names in a row as "Common" holds: no firmware lacks them all.
constexpr int SilentRunLimit = 8;

// A request of the settings backup, sent again while the reply stays empty
// (three sends in all): true when answered without a refusal, false when
// not, nullopt when the backup has to end.
std::optional<bool> BackupRead(const std::shared_ptr<TSerial>& port, const std::string& text,
                               std::string& reply, int limit = ValueLimit) {
    reply.clear();
    bool silent = true;
    for (int send = 0; send < 3 && reply.empty(); ++send) {
        // A flag left from an earlier send would pass an answer for a failure.
        port->error_flag.store(false);
        port->send_and_read(Escape + text, limit, reply);
        if (Abandoned(port)) return std::nullopt;
        silent = silent && reply.empty() && port->error_flag.load();
    }
    backup.silentRun = silent ? backup.silentRun + 1 : 0;
    if (backup.silentRun >= SilentRunLimit) {
        backup.lost = true;
        return std::nullopt;
    }
    return !reply.empty() && !port->error_flag.load() && !IsErrorReply(reply);
}

// One value read as its restore would take it; nullopt when the backup has
// to end, an empty value when there is none to store.
std::optional<std::string> BackupValue(const std::shared_ptr<TSerial>& port,
                                       const std::string& name) {
    std::string reply;
    const std::optional<bool> answered = BackupRead(port, ".v" + name + ":", reply);
    if (!answered) return std::nullopt;
    if (!*answered || Blank(reply) || ValueFault(reply)) return std::string();
    return reply;
}

template <size_t N>
bool SaveSection(const std::shared_ptr<TSerial>& port, TIniFile& ini, const std::string& section,
                 const char* const (&names)[N], bool keepEmpty) {
    for (const char* name : names) {
        const std::optional<std::string> value = BackupValue(port, name);
        if (!value) return false;
        if (value->empty())
            backup.gaps.emplace_back(section, name);
        else
            ++backup.values;
        if (keepEmpty || !value->empty()) ini.WriteString(section, name, *value);
    }
    return true;
}

// The backup's one message on the names it stored empty.
std::string GapsText() {
    std::string text = "These settings are saved empty: the cutter did not answer them, refused "
                       "them, or gave a value that cannot go back to it. A restore leaves them "
                       "as the cutter has them.";
    std::string section;
    for (const auto& [in, name] : backup.gaps) {
        const bool first = in != section;
        if (first) text += "\r\n" + in + ": ";
        section = in;
        text += name.empty() ? "every setting (the setup could not be made current)"
                             : (first ? "" : ", ") + name;
    }
    return text;
}

// The values of a restore written so far and in all, for the message of
// a restore that stopped.
struct TRestoreCount {
    size_t done = 0;
    size_t total = 0;
} restored;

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

// The force-table command that puts a ".vdynamicforce:" reply back:
// "n,v1,f1,..." becomes ".wdynamicforce;n;v1;f1;...;:"; empty when the
// reply is not such a table.
std::string ForceTableWrite(const std::string& reply) {
    int32_t count = 0;
    if (!TextToInteger(ExtractField(reply, ",", 1), count) || count < 0 ||
        std::count(reply.begin(), reply.end(), ',') != 2 * int64_t(count))
        return "";
    std::string text = ".wdynamicforce;" + IntegerText(count) + ";";
    for (int32_t field = 2; field <= 2 * count + 1; ++field) {
        int32_t value = 0;
        if (!TextToInteger(ExtractField(reply, ",", field), value)) return "";
        text += IntegerText(value) + ";";
    }
    return text + ":";
}

// A table of 20 points, its fields comma-separated.
constexpr int ForceTableReplyLimit = 400;
const char* const ForceTableName = "the dynamic force table";

// Reading the slots loads each one over the cutter's current settings,
// which may hold changes never stored in a slot (a force table sent but not
// stored among them). They are read first and written back after the last
// slot, so the backup leaves the cutter as it was.
class TCurrentSettings {
public:
    // False when the operation has to end; nothing has changed yet then.
    bool Read(const std::shared_ptr<TSerial>& port) {
        std::string number;
        if (!Exchange(port, ".vsetting:", number)) return false;
        if (DotCommandValueOk(number)) setup = number;
        for (const char* name : SlotSettingNames) {
            const std::optional<std::string> value = BackupValue(port, name);
            if (!value) return false;
            // A value that was never read is not written back as one.
            if (!value->empty()) values.emplace_back(name, *value);
        }
        std::string table;
        const std::optional<bool> answered =
            BackupRead(port, ".vdynamicforce:", table, ForceTableReplyLimit);
        if (!answered) return false;
        forceTable = ForceTableWrite(table);
        // A cutter that refuses the table has none to lose.
        if (!*answered && IsErrorReply(table)) restored.insert(ForceTableName);
        return true;
    }
    // The slot just loaded over the current settings.
    void Loaded(int slot) { held = std::to_string(slot); }
    // The setup in use made current again, then every value put back.
    void WriteBack(const std::shared_ptr<TSerial>& port) {
        SetTimeout(port, "00:00:05");
        if (!setup.empty()) {
            std::string reply;
            if (!Exchange(port, ".cloadsetup;" + setup + ":", reply)) return;
            if (Confirmed(reply)) held = setup;
        }
        SetTimeout(port, "00:00:01");
        for (const auto& [name, value] : values)
            if (!PutBack(port, name, std::string(".w") + name + ";" + value + ":")) return;
        if (!forceTable.empty()) PutBack(port, ForceTableName, forceTable);
    }
    // What the cutter now holds, when anything could not be put back.
    std::optional<std::string> Failure() const {
        std::string names;
        const auto add = [&](const std::string& name) {
            if (!restored.count(name)) names += (names.empty() ? "" : ", ") + name;
        };
        for (const char* name : SlotSettingNames)
            add(name);
        add(ForceTableName);
        if (names.empty()) return std::nullopt;
        return "The cutter's current settings could not all be put back. These now hold the "
               "values of setup " +
               held + ": " + names;
    }

private:
    // False when the operation has to end.
    bool PutBack(const std::shared_ptr<TSerial>& port, const std::string& name,
                 const std::string& request) {
        std::string reply;
        if (!Exchange(port, request, reply)) return false;
        if (Confirmed(reply)) restored.insert(name);
        return true;
    }

    std::string setup;
    std::string held;
    std::vector<std::pair<std::string, std::string>> values;
    std::string forceTable;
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
bool WriteBackup(TDialogs& dialog, const std::string& path, const std::string& bytes) {
    std::string error;
    if (WriteFileAtomically(path, bytes, &error)) return true;
    // The reason names the file already ("cannot write PATH: REASON").
    std::string text = error;
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    Log(text);
    dialog.ShowMessage(text, TDialogKind::Error);
    return false;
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
        if (const char* fault = ValueFault(value))
            Keep(first, ini.LineOf(section, name),
                 std::string("the value of ") + name + " " + fault);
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

// A cell the save could not store: the old file stays.
std::string CellText(int32_t address, const std::string& reply, const std::string& of,
                     const std::string& file) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(address));
    const std::string said = reply.empty() ? "an empty line" : MakePrintable(reply);
    return "Cell " + std::to_string((address - NvromBase) / 2) + " (address 0x" + hex + ")" + of +
           " answered " + said + ", not a value from 0 to 255. " + file + " was not written.";
}

// A memory cell as a backup stores it. A reply that is not the cell's
// value as the cutter writes it fails like an unanswered read, so that it
// is read again; the last one is kept to be named when it stays.
struct TBadCell {
    int32_t address = 0;
    std::string reply;
};

int32_t ReadCell(const std::shared_ptr<TSerial>& port, int32_t address,
                 std::optional<TBadCell>& bad) {
    std::string reply;
    const int32_t value = Cells().ReadMemoryByte(address, reply);
    const bool answered = port->reply_end.load() == CRReceived && !IsErrorReply(reply);
    if (!answered || CellReplyOk(reply)) return value;
    // Counted too: the next cell's request clears the flag.
    port->error_flag.store(true);
    port->error_count.fetch_add(1);
    bad = TBadCell{address, reply};
    return value;
}

// The four cells of a constant, the first the most significant byte.
int32_t ReadCellLong(const std::shared_ptr<TSerial>& port, int32_t address,
                     std::optional<TBadCell>& bad) {
    bad.reset();
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value * 256 + uint32_t(ReadCell(port, int32_t(uint32_t(address) + 2 * i), bad));
    return int32_t(value);
}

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
// A backup stopped before it made another setup current.
const char* const BackupStoppedText =
    "Save Settings stopped: no file was written, and the cutter holds its own settings";

std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// What a restore left as the cutter had it: the setups and common names
// without a value in the file.
std::optional<std::string> LackedText(const TIniFile& ini) {
    std::vector<std::string> setups, names;
    for (int slot = 1; slot <= 6; ++slot)
        if (ValueCount(ini, SlotSection(slot), SlotSettingNames) == 0)
            setups.push_back(std::to_string(slot));
    for (const char* name : CommonSettingNames)
        if (ini.ReadString(CommonSection, name, "").empty()) names.emplace_back(name);
    if (setups.empty() && names.empty()) return std::nullopt;
    std::string text = "The file holds no values for these, so the cutter keeps its own values "
                       "for them:";
    if (!setups.empty())
        text += (setups.size() == 1 ? "\r\nsetup " : "\r\nsetups ") + Listed(setups);
    if (!names.empty()) text += "\r\ncommon settings " + Listed(names);
    return text;
}

} // namespace

Tsaveset& GetSaveset() {
    static Tsaveset* const saveset = new Tsaveset;
    return *saveset;
}

// ---- settings

bool Tsaveset::SaveCommon(TIniFile& ini) {
    const std::shared_ptr<TSerial> port = ReadiedPort(SavesetTalk, TReady::Opened);
    if (!port) return false;
    return SaveSection(port, ini, CommonSection, CommonSettingNames, true);
}

bool Tsaveset::SaveLineSensor(TIniFile& ini) {
    const std::shared_ptr<TSerial> port = ReadiedPort(SavesetTalk, TReady::Opened);
    if (!port) return false;
    return SaveSection(port, ini, LineSensorSection, LineSensorSettingNames, false);
}

bool Tsaveset::SaveSlot(TIniFile& ini, int slot) {
    const std::shared_ptr<TSerial> port = ReadiedPort(SavesetTalk, TReady::Opened);
    if (!port) return false;
    SetTimeout(port, "00:00:05");
    // Without the slot loaded its section would hold the slot before it.
    std::string reply;
    const int before = std::exchange(backup.loaded, slot);
    const std::optional<bool> loaded =
        BackupRead(port, ".cloadsetup;" + std::to_string(slot) + ":", reply);
    if (!loaded) return false;
    if (!*loaded) {
        // Refused, it changed nothing; unanswered, it may have.
        if (IsErrorReply(reply)) backup.loaded = before;
        backup.gaps.emplace_back(SlotSection(slot), "");
        return true;
    }
    SetTimeout(port, "00:00:01");
    return SaveSection(port, ini, SlotSection(slot), SlotSettingNames, false);
}

bool Tsaveset::LoadCommon(const TIniFile& ini) {
    const std::shared_ptr<TSerial> port = ReadiedPort(SavesetTalk, TReady::Opened);
    if (!port) return false;
    return LoadSection(port, ini, CommonSection, CommonSettingNames).has_value();
}

bool Tsaveset::LoadLineSensor(const TIniFile& ini) {
    const std::shared_ptr<TSerial> port = ReadiedPort(SavesetTalk, TReady::Opened);
    if (!port) return false;
    return LoadSection(port, ini, LineSensorSection, LineSensorSettingNames).has_value();
}

// A slot the file does not hold is left as the cutter has it: storing the
// current settings into it would overwrite a setup the backup never had.
// The slot is made current first, so that the names the file lacks keep
// the slot's own values, not those of the slot before; and it is stored
// only when the cutter took one of its values at least.
bool Tsaveset::LoadSlot(const TIniFile& ini, int slot) {
    const std::shared_ptr<TSerial> port = ReadiedPort(SavesetTalk, TReady::Opened);
    if (!port) return false;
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

// A backup the cutter answered with usable values is written, whatever it
// could not read (named in its one message); a cutter that gave none, or
// stopped answering, leaves the old file.
void Tsaveset::SaveSettings(TDialogs& dialog, bool lineSensor) {
    // Refused inside another conversation's wait: nothing is done.
    TConversation talk("Save Settings", TReady::AsItIs);
    if (talk.refused()) return;
    TProgressShown progress("Save Settings Progress");
    const std::optional<std::string> path =
        ChooseSaveFile(dialog, "Save Settings from Cutter to File");
    if (!path) return;
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    backup = {};
    TCurrentSettings current;
    TIniFile ini;
    const auto read = [&] {
        if (!SaveCommon(ini)) return false;
        if (lineSensor && !SaveLineSensor(ini)) return false;
        if (!current.Read(port)) return false;
        progress.Set(1.0 / 7);
        for (int slot = 1; slot <= 6; ++slot) {
            if (!SaveSlot(ini, slot)) return false;
            progress.Set((slot + 1) / 7.0);
        }
        return true;
    };
    const bool complete = read();
    const bool loaded = backup.loaded != 0;
    if (loaded) current.Loaded(backup.loaded);
    if (loaded && !backup.lost && !Abandoned(port)) current.WriteBack(port);
    progress.Hide();
    std::vector<std::string> said;
    TDialogKind kind = TDialogKind::Warning;
    if (backup.lost || (complete && backup.values == 0)) {
        said.push_back(LostCommunicationText);
        kind = TDialogKind::Error;
    } else if (!complete && !loaded && PortWent(port)) {
        said.push_back(BackupStoppedText);
    } else if (complete) {
        if (!WriteBackup(dialog, *path, ini.Text()))
            said.clear();
        else if (!backup.gaps.empty())
            said.push_back(GapsText());
    }
    if (loaded) {
        if (const std::optional<std::string> failure = current.Failure()) {
            said.push_back(*failure);
            kind = TDialogKind::Error;
        }
    }
    if (said.empty()) return;
    std::string text = said[0];
    for (size_t i = 1; i < said.size(); ++i)
        text += "\r\n" + said[i];
    Log(text);
    const TMainLink* link = GetMainLink();
    if (!(link && link->Closing.load())) dialog.ShowMessage(text, kind);
}

void Tsaveset::LoadSettings(TDialogs& dialog, bool lineSensor) {
    // Refused inside another conversation's wait: nothing is done.
    TConversation talk("Load Settings", TReady::AsItIs);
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
    progress.Hide();
    if (const std::optional<std::string> lacked = LackedText(ini)) {
        Log(*lacked);
        dialog.ShowMessage(*lacked, TDialogKind::Information);
    }
}

// ---- calibration

void Tsaveset::SaveCalibration(TDialogs& dialog) {
    // Refused inside another conversation's wait: nothing is done.
    TConversation talk("Save Calibration", TReady::AsItIs);
    if (talk.refused()) return;
    const std::optional<std::string> path = ChooseSaveFile(dialog, "Save Calibration");
    if (!path) return;
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    TLineSensorSettings& line = LineSensor();
    int32_t x = 0, y = 0;
    TPoint size, offsetX, offsetY;
    std::optional<TBadCell> bad;
    // A read that failed is never stored as 0: a restore would write it back.
    const std::tuple<int, const char*, std::function<void()>> reads[] = {
        {3, " of the x calibration constant",
         [&] { x = ReadCellLong(port, XCalibrationAddress, bad); }},
        {3, " of the y calibration constant",
         [&] { y = ReadCellLong(port, YCalibrationAddress, bad); }},
        {3, "", [&] { size = Sound(port, line, line.ReadSensorSize()); }},
        {1, "", [&] { offsetX = Sound(port, line, line.ReadSensorOffset()); }},
        {1, "", [&] { offsetY = Sound(port, line, line.ReadSensorOffset()); }},
    };
    for (const auto& [tries, constant, read] : reads) {
        bad.reset();
        const bool read_ok = Tries(port, tries, read);
        if (Abandoned(port)) return;
        if (!read_ok) {
            const std::string text =
                bad ? CellText(bad->address, bad->reply, constant, *path) : LostCommunicationText;
            Log(text);
            dialog.ShowMessage(text, TDialogKind::Error);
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
    TConversation talk("Restore Calibration", TReady::AsItIs);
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
    TLineSensorSettings& line = LineSensor();
    const char* const holds = "a mix of old and new calibration values";
    restored = {0, 0};

    // Both constants pass before anything is written: a refused
    // calibration leaves the cutter as it was. A cell out of its form
    // would send a wrong constant: it is not read.
    int32_t x = 0, y = 0;
    std::optional<TBadCell> bad;
    if (!Tries(port, 3, [&] { x = ReadCellLong(port, XCalibrationAddress, bad); })) x = 0;
    if (Abandoned(port)) return SayStopped(dialog, port, StoppedText(holds));
    if (!Tries(port, 3, [&] { y = ReadCellLong(port, YCalibrationAddress, bad); })) y = 0;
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
        // A refused geometry write stops the restore before the constants go.
        writes.push_back([&] {
            line.WriteLineSetting(TLineSetting::SensorSize, {sizeX, sizeY}, TRefusal::Fails);
        });
        writes.push_back([&] {
            line.WriteLineSetting(TLineSetting::SensorOffset, {offsetX, offsetY}, TRefusal::Fails);
        });
    }
    restored = {0, writes.size() + 1};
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

// A cell's value that the restore would refuse is read again like a failed
// read; one that stays bad fails the save, which names it.
void SaveNvrom() {
    // Refused inside another conversation's wait: nothing is done.
    TConversation talk("Save EEROM", TReady::AsItIs);
    if (talk.refused()) return;
    Log("Save EEROM Click");
    TProgressShown progress("Saving EEROM takes about 11 minutes.");
    const std::shared_ptr<TSerial> port = StartPort(talk);
    if (!port) return;
    std::string records;
    records.reserve(size_t(NvromCells) * 4);
    for (int i = 0; i < NvromCells; ++i) {
        progress.Set(double(i) / NvromCells);
        if (Abandoned(port)) return;
        int32_t value = 0;
        std::optional<TBadCell> bad;
        const bool read_ok = Tries(port, 3, [&] {
            bad.reset();
            value = ReadCell(port, NvromBase + 2 * i, bad);
        });
        if (Abandoned(port)) return;
        if (!read_ok) {
            progress.Hide();
            const std::string text =
                bad ? CellText(bad->address, bad->reply, "", NvromFileName) : LostCommunicationText;
            Log(text);
            GetDialogs().ShowMessage(text, TDialogKind::Error);
            return;
        }
        records += NvromRecord(value);
    }
    progress.Hide();
    // What is written is what the restore takes.
    const TNvromCheck check = CheckNvromText(records);
    if (!check.fault.empty()) {
        const std::string text = std::string(NvromFileName) + " was not written: " + check.fault;
        Log(text);
        GetDialogs().ShowMessage(text, TDialogKind::Error);
        return;
    }
    WriteBackup(GetDialogs(), NvromPath(), records);
}

void RestoreNvrom() {
    // Refused inside another conversation's wait: nothing is done.
    TConversation talk("Restore EEROM", TReady::AsItIs);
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
