/*
 * Runs one installer command, chosen from the command line, once the main window has been shown. A
 * 100 ms timer calls Dispatch, which looks up the lower-cased first argument in CommandTable and
 * runs the matching member. Any exception is turned into an error dialog, and the window then
 * closes. A program file name beginning with "opena" skips the table and launches a reader setup
 * program named in a setup.dat file. Deletion and rights commands first refuse protected paths and
 * walk folders by descriptor without following links or crossing mounts. Messages go through
 * TPermoraDialogs, which uses Qt dialogs, or TPermoraConsoleDialogs, which writes to stderr.
 */
#include "installer/mainform.h"

#include "installer/FirewallStore.h"
#include "installer/question.h"
#include "platform/Clock.h"
#include "platform/PickedFile.h"
#include "platform/Registry.h"
#include "shared/LogOutput.h"
#include "shared/StringUtils.h"
#include "shared/security.h"
#include "shared/utils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Shown by Dispatch when the program gets no arguments after its own name.
const char* const PermoraUsageText =
    "No Command found in parameter list:\r\n"
    "Permora Build 17 5-11-11\r\n"
    "Permora registry HKEY_LOCAL_MACHINE|HKEY_CURRENT_USER key r|rw\r\n"
    "Permora path directory1 directory2 ...\r\n"
    "Permora deletetree directory1 directory2 ...\r\n"
    "Permora deletefile file1 file2 ...\r\n"
    "Permora kill application\r\n"
    "Permora move file msg\r\n"
    "Permora ques \"Question\" Answer1 \"Answer1 script\" Answer2 \"Answer2 script\" ... Answer6 "
    "\"Answer 6 script\"\r\n"
    "Permora xolmdriver\r\n"
    "Permora bafodriver\r\n"
    "Permora firewall application_path\r\n"
    "Permora copy srcpath destpath\r\n"
    "Permora fixhelp\r\n";

// Used when no setup.dat sits beside the program.
const char* const ReaderSetupFallbackFolder = GRV_DEVELOPER_FOLDER "/ReadOnly/Korvel Support CD/";

namespace {

// It names the driver command by the word that runs it.
const char* const UnsupportedText = "Only registry, path, deletefile, deletetree, move, kill, "
                                    "fixhelp, xolmdriver, firewall, copy and ques commands "
                                    "supported.";
// Heads every error report. Except for "yrtsiger", the report then adds the command, arguments 2
// and 3 and the exception text, each part separated by CR.
const char* const ExceptionText = "exception processing security modification";

// Dispatch compares Word exactly with the lower-cased first argument, and the first matching row
// runs.
struct TCommandEntry {
    const char* Word;
    void (*Action)(TPermoraForm& form);
};

// Debug forms sit beside their plain words; "registry" and "kill" have none.
const TCommandEntry CommandTable[] = {
    {"registry", [](TPermoraForm& f) { f.RegistryCommand(); }},
    {"yrtsiger", [](TPermoraForm& f) { f.RegistryCommand(); }},
    {"fixhelp", [](TPermoraForm& f) { f.FixHelp(false); }},
    {"fixhelpdebug", [](TPermoraForm& f) { f.FixHelp(true); }},
    {"path", [](TPermoraForm& f) { f.PathCommand(false); }},
    {"pathdebug", [](TPermoraForm& f) { f.PathCommand(true); }},
    {"deletetree", [](TPermoraForm& f) { f.DeleteTreeCommand(false); }},
    {"deletetreedebug", [](TPermoraForm& f) { f.DeleteTreeCommand(true); }},
    {"deletefile", [](TPermoraForm& f) { f.DeleteFileCommand(false); }},
    {"deletefiledebug", [](TPermoraForm& f) { f.DeleteFileCommand(true); }},
    {"move", [](TPermoraForm& f) { f.MoveCommand(false); }},
    {"movedebug", [](TPermoraForm& f) { f.MoveCommand(true); }},
    {"ques", [](TPermoraForm& f) { f.QuestionCommand(false); }},
    {"quesdebug", [](TPermoraForm& f) { f.QuestionCommand(true); }},
    {"xolmdriver", [](TPermoraForm& f) { f.InstallXolmDriver(); }},
    {"xolmdriverdebug", [](TPermoraForm& f) { f.InstallXolmDriver(); }},
    {"bafodriver", [](TPermoraForm& f) { f.InstallBafoDriver(); }},
    {"bafodriverdebug", [](TPermoraForm& f) { f.InstallBafoDriver(); }},
    {"firewall", [](TPermoraForm& f) { f.AddFirewallException(); }},
    {"firewalldebug", [](TPermoraForm& f) { f.AddFirewallException(); }},
    {"copy", [](TPermoraForm& f) { f.CopyCommand(); }},
    {"copydebug", [](TPermoraForm& f) { f.CopyCommand(); }},
    {"kill", [](TPermoraForm& f) { f.KillCommand(); }},
};

// The launcher's field of "setup.dat" by platform version; 7 counts as Vista.
const int ReaderSetupField[] = {8, 9, 10, 11, 12, 13, 14, 15, 15};

// Changes only the bytes A to Z, so the result does not depend on the locale and non-ASCII bytes
// pass through unchanged.
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// For example, "/a/b.txt" gives "b.txt", a path with no slash is returned whole, and a trailing
// slash gives an empty name.
std::string FileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For example, "/a/b" gives "/a", "/x" gives "/", and "a" gives ".".
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows links, so a link to a folder counts as a folder. An empty path is false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Texts the commands show or search: a FIFO, a device or a huge file named
// on the command line is refused at once, not waited on or held in memory.
constexpr size_t TextFileLimit = 1024 * 1024;
// Driver descriptions run larger than any message.
constexpr size_t DescriptionLimit = 64 * 1024 * 1024;

// Falls back to "." when getcwd fails, for example when the path exceeds PATH_MAX.
std::string CurrentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// The folder's entries in name order, as the original platform lists them.
std::vector<std::string> ListFolder(int folderFd) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller's folderFd stays open. Any failure gives an empty list.
    int listFd = dup(folderFd);
    if (listFd < 0) return names;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir returns entries in no fixed order, so the names are sorted by byte value.
    std::sort(names.begin(), names.end());
    return names;
}

// Identifies a mounted tree by its device and, when statx reports one, its mount ID.
struct TTreeIdentity {
    bool Known = false;
    dev_t Device = 0;
    uint64_t MountId = 0;
    bool HasMountId = false;
};

TTreeIdentity IdentityOf(int fd) {
    TTreeIdentity id;
    struct statx sx {};
    // AT_EMPTY_PATH with an empty path describes fd itself. The kernel may not support
    // STATX_MNT_ID, and stx_mask tells whether the ID was filled in.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0) {
        id.Known = true;
        id.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        id.HasMountId = (sx.stx_mask & STATX_MNT_ID) != 0;
        id.MountId = sx.stx_mnt_id;
    }
    return id;
}

// An unknown identity never matches, so such a subfolder is not entered. Mount IDs are compared
// only when both sides have one, so a bind mount on the same device but with a different ID counts
// as another tree.
bool SameTree(const TTreeIdentity& a, const TTreeIdentity& b) {
    if (!a.Known || !b.Known || a.Device != b.Device) return false;
    return !(a.HasMountId && b.HasMountId) || a.MountId == b.MountId;
}

// lstat lets a link be unlinked as a link, never through to its target. rmdir leaves a folder that
// is not empty in place and reports nothing.
void RemoveFolderItself(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode))
        unlink(folder.c_str());
    else
        rmdir(folder.c_str());
}

// Turns CR and CR LF into LF and ends the text with a newline. For example, "a\r\nb\rc" becomes
// "a\nb\nc\n".
std::string ForConsole(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

} // namespace

TPermoraForm::TPermoraForm(std::vector<std::string> args, QWidget* parent)
    : QMainWindow(parent), Timer1(new QTimer(this)), QuestionForm(new TQuestionForm(args, this)),
      ProgramPath(ProgramFilePath()), Args(std::move(args)) {
    setWindowTitle("Permora");
    setGeometry(375, 106, 673, 39);
    // Dispatch is deferred until the event loop runs, so dialogs open with the window already
    // shown.
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TPermoraForm::Timer1Timer);
    // When ProgramFilePath gives nothing, the first argument stands for the program path.
    if (ProgramPath.empty() && !Args.empty()) ProgramPath = Args[0];
}

void TPermoraForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Started keeps a later show from starting the command again.
    if (!Started) {
        Started = true;
        Timer1->start();
    }
}

// An index out of range gives an empty string, so commands with missing arguments see empty paths.
// Index 0 is the program.
std::string TPermoraForm::ParamStr(int index) const {
    return index >= 0 && static_cast<size_t>(index) < Args.size() ? Args[index] : std::string();
}

// Counts arguments after the program name. For example, "Permora move f m" gives 3.
int TPermoraForm::ParamCount() const {
    return Args.empty() ? 0 : static_cast<int>(Args.size()) - 1;
}

void TPermoraForm::Timer1Timer() {
    // The timer is stopped before anything else, so the command runs only once.
    Timer1->stop();
    try {
        Dispatch();
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportException("unknown exception");
    }
    // Closing the only main window lets the application's event loop end after the command.
    close();
}

void TPermoraForm::Dispatch() {
    // Until the arguments are read, Command holds the program path, so an early exception reports
    // that path.
    Command = ProgramPath;
    if (AsciiLower(FileNameOf(ProgramPath)).starts_with("opena")) {
        LaunchReaderSetup();
        return;
    }
    if (ParamCount() == 0) {
        showdisp(PermoraUsageText);
        return;
    }
    // The command word is lower-cased, so "REGISTRY" matches "registry".
    Command = AsciiLower(ParamStr(1));
    // With "yrtsiger", the command line is not logged, showdisp skips the log, and error reports
    // leave out the arguments.
    if (Command != "yrtsiger") {
        std::string line;
        for (const auto& arg : Args)
            line += arg + " ";
        GetLog()->Write(line, true, true);
    }
    for (const auto& entry : CommandTable) {
        if (Command == entry.Word) {
            entry.Action(*this);
            return;
        }
    }
    // Reached when no table row matches the word.
    showdisp(UnsupportedText);
}

void TPermoraForm::ReportException(const std::string& message) {
    std::string text = ExceptionText;
    if (Command != "yrtsiger")
        text += "\r" + Command + " " + ParamStr(2) + " " + ParamStr(3) + "\r" + message;
    GetDialogs().ShowMessage(text, TDialogKind::Error);
}

// The message is logged before it is shown, unless the command is "yrtsiger".
void TPermoraForm::showdisp(const std::string& Msg) {
    if (Command != "yrtsiger") GetLog()->Write(Msg, true, true);
    GetDialogs().ShowMessage(Msg, TDialogKind::Information);
}

// Only Ok counts as consent. Abort, or any other answer, declines.
bool TPermoraForm::Confirm(const std::string& text) {
    return GetDialogs().Ask(text, TDialogKind::Confirmation,
                            {TDialogButton::Ok, TDialogButton::Abort}) == TDialogButton::Ok;
}

void TPermoraForm::LaunchReaderSetup() {
    std::string folder = FolderOf(ProgramPath);
    // The root folder keeps its single slash, so it does not become "//".
    if (folder != "/") folder += "/";
    if (!IsFile(folder + "setup.dat")) folder = ReaderSetupFallbackFolder;
    std::string text;
    // ReadPickedFile returns a fault only on failure, so a non-empty result means the file could
    // not be read.
    if (ReadPickedFile(folder + "setup.dat", TextFileLimit, text)) {
        showdisp("Unable to open " + folder + "setup.dat file.  Unable to continue");
        return;
    }
    // Trailing line ends are removed, so the last field does not carry them into the program name.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    // Versions past the table's end, and negative values, which become huge after the cast, all
    // use the last entry. For example, version 3 uses field 11 and version 20 uses field 15.
    auto version = static_cast<size_t>(GetWindowsVersion());
    int field = ReaderSetupField[std::min(version, std::size(ReaderSetupField) - 1)];
    // One argument: blanks in the folder cannot split off another program.
    RunAndWait({folder + "AdobeReader/" + ExtractField(text, " ", field)}, false);
}

// An empty installer variable, or one that leaves the root, a top folder
// of the system or the home folder, would wipe or open up the machine.
bool TPermoraForm::Refused(const char* word, const std::string& path) {
    // Shows the reason when the path is protected and returns true, so the caller skips that
    // argument.
    const std::optional<std::string> reason = ProtectedPathReason(path);
    if (reason) showdisp(std::string(word) + " refused for '" + path + "': " + *reason);
    return reason.has_value();
}

void TPermoraForm::DeleteTreeCommand(bool debug) {
    // Each argument from 2 on is a folder. Declining a debug confirmation ends the whole command,
    // not just that folder.
    for (int i = 2; i <= ParamCount(); ++i) {
        const std::string folder = ParamStr(i);
        if (Refused("deletetree", folder)) continue;
        if (debug && !Confirm("deletetree " + std::to_string(i) + " = '" + folder + "'.")) return;
        DeleteTree(debug, folder);
        RemoveFolderItself(folder);
    }
}

// With O_NOFOLLOW the open fails on a link, so nothing is listed, and RemoveFolderItself then
// unlinks the link.
void TPermoraForm::DeleteTree(bool debug, const std::string& folder) {
    // A link in place of the folder is not listed: it is removed as a link.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DeleteTreeAt(fd, folder, debug);
    ::close(fd);
}

// Entries are examined without following links, so a link to a folder is unlinked as a file.
// Subfolders are emptied only within the same tree and are then removed with AT_REMOVEDIR, which
// fails quietly on a mount point or any folder that is still full. In debug mode only files are
// confirmed, and declining stops this folder's listing while its parent goes on.
void TPermoraForm::DeleteTreeAt(int folderFd, const std::string& folder, bool debug) {
    const TTreeIdentity here = IdentityOf(folderFd);
    for (const auto& name : ListFolder(folderFd)) {
        struct stat st {};
        if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = folder + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            int sub =
                openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                // A mount point leads into another tree: leave it alone.
                if (SameTree(here, IdentityOf(sub))) DeleteTreeAt(sub, path, debug);
                ::close(sub);
            }
            unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
            continue;
        }
        if (debug && !Confirm("delete '" + path + "'.")) return;
        unlinkat(folderFd, name.c_str(), 0);
        // Lets the window handle events between deletions during a long walk.
        QCoreApplication::processEvents();
    }
}

void TPermoraForm::DeleteFileCommand(bool debug) {
    for (int i = 2; i <= ParamCount(); ++i) {
        const std::string file = ParamStr(i);
        if (Refused("deletefile", file)) continue;
        if (debug && !Confirm("deletefile " + std::to_string(i) + " = '" + file + "'.")) return;
        // Removes a link, not its target. Failures are ignored.
        unlink(file.c_str());
    }
}

void TPermoraForm::MoveCommand(bool debug) {
    // Needs exactly three arguments: the word, the file and the message file.
    if (ParamCount() != 3) {
        showdisp("Move called with wrong parameter count. " + std::to_string(ParamCount()) +
                 "\r\nPermora file msg");
        return;
    }
    // Relative paths in the arguments resolve against the program files folder.
    LogBoolResult(chdir(GetProgramFilesDir().c_str()) == 0, "chdir");
    try {
        std::string message;
        if (ReadPickedFile(ParamStr(3), TextFileLimit, message))
            throw std::runtime_error("unreadable");
        showdisp(message);
        // The message text is also used as the starting folder when it names an existing folder.
        auto chosen =
            GetDialogs().PickFolder("Select folder", IsFolder(message) ? message : CurrentFolder());
        if (!chosen) return;
        if (!IsFolder(*chosen)) {
            if (GetDialogs().Ask("The folder '" + *chosen + "' does not exist. Create it?",
                                 TDialogKind::Confirmation,
                                 {TDialogButton::Yes, TDialogButton::No}) != TDialogButton::Yes)
                return;
            ForceFolders(*chosen + "/");
        }
        // The chosen folder plus the source's file name. For example, "/tmp/a/r.txt" with
        // "/home/u/d" gives "/home/u/d/r.txt".
        const std::string target = *chosen + "/" + FileNameOf(ParamStr(2));
        if (debug)
            showdisp("move  fromname\r\n'" + ParamStr(2) + "'\r\ntoname\r\n'" + target + "'");
        CopyFileNative(ParamStr(2), target);
    } catch (const std::exception&) {
        // Every exception in the block, including one from the copy, shows this same text.
        showdisp("message file not found");
    }
}

void TPermoraForm::CopyCommand() {
    // Missing arguments reach CopyFileNative as empty strings.
    CopyFileNative(ParamStr(2), ParamStr(3));
}

void TPermoraForm::KillCommand() {
    KillProcessByName(ParamStr(2));
    // Waits one second on the program's clock before the command ends.
    GetClock().SleepFor(std::chrono::milliseconds(1000));
}

// ---- access rights

namespace {

struct TRegistryRoot {
    const char* Word; // as typed, lower-cased
    THive Hive;
    const char* ObjectWord; // the security API's name of the root
};
const TRegistryRoot RegistryRoots[] = {
    {"hkey_current_user", THive::CurrentUser, "CURRENT_USER"},
    {"hkey_local_machine", THive::LocalMachine, "MACHINE"},
};

} // namespace

// Expects the root, the key and the mode r or rw. The root and the mode are matched
// case-insensitively, and the key is used as typed.
void TPermoraForm::RegistryCommand() {
    if (ParamCount() != 4) {
        showdisp("Command in incorrect format:\r\nPermora registy "
                 "HKEY_LOCAL_MACHINE|HKEY_CURRENT_USER key r|rw");
        return;
    }
    const std::string root = AsciiLower(ParamStr(2));
    const std::string key = ParamStr(3);
    const std::string mode = AsciiLower(ParamStr(4));
    const auto found = std::find_if(std::begin(RegistryRoots), std::end(RegistryRoots),
                                    [&](const TRegistryRoot& r) { return root == r.Word; });
    if (found == std::end(RegistryRoots)) {
        showdisp("root param must be either HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE");
        return;
    }
    // Empty names are dropped, so such a key would be the hive itself.
    if (key.find_first_not_of('\\') == std::string::npos) {
        GetLog()->Write("registry refused for '" + key + "'", true, true);
        return;
    }
    TRegKey registry;
    // The key is opened before the mode is checked, so a bad mode still reports after a successful
    // open.
    if (!registry.Open(found->Hive, key, true)) {
        showdisp("unable to open key " + key);
        return;
    }
    if (mode == "rw") {
        if (!SetRegistrySecurityNull(registry, true))
            showdisp("Failed to allow read/write access to " + root);
    } else if (mode == "r") {
        // This call takes the object name made from the root word followed by the key text, not
        // the opened key.
        if (!SetRegistrySecurityReadOnly(found->ObjectWord + key, true))
            showdisp(std::string("Failed to allow read only access to ") + found->ObjectWord);
    } else {
        showdisp("Permora parameter must be r or rw");
    }
}

void TPermoraForm::PathCommand(bool debug) {
    // Each argument from 2 on gets null security unless it is protected. Declining a debug
    // confirmation ends the command.
    for (int i = 2; i <= ParamCount(); ++i) {
        const std::string path = ParamStr(i);
        if (Refused("path", path)) continue;
        if (debug && !Confirm("path " + std::to_string(i) + " = '" + path + "'.")) return;
        SetPathSecurityNull(path, true);
    }
}

// ---- drivers

const char* const WinHelpDownloadPage = "https://support.microsoft.com/help/917607";

namespace {

const char* const XolmDriverText = "USB XOLM Equipment Driver";
const char* const BafoDriverText = "Prolific USB-to-Serial Comm Port";
const char* const XolmHardwareId = "USB\\Vid_04D8&Pid_000A";
const char* const XolmDriverDescription = "xolmusb.inf";
const char* const XolmDriverFolder = "/korvel lumetra/cutter driver";
const char* const BafoDriverInstaller = "SetupBafoDriverWindow.exe";
// Indexed by processor architecture in DeviceConsoleProgram.
const char* const DeviceConsolePrograms[] = {"devcon.exe", "amd64devcon.exe", "ia64devcon.exe"};

// The length check keeps the prefix and the suffix from overlapping, so "oem.inf" matches but
// "oe.inf" fails.
bool AsciiLowerStartsEnds(const std::string& name, const char* start, const char* end) {
    const std::string lower = AsciiLower(name);
    return lower.size() >= std::strlen(start) + std::strlen(end) && lower.starts_with(start) &&
           lower.ends_with(end);
}

std::string ReadDescription(const std::string& path) {
    std::string text;
    // The exception leaves DriverInstalled and reaches Timer1Timer as an error report.
    if (const std::optional<TReadFault> fault = ReadPickedFile(path, DescriptionLimit, text))
        throw std::runtime_error("cannot open file '" + path + "': " + std::strerror(fault->error));
    return text;
}

} // namespace

std::string DeviceConsoleProgram(int architecture) {
    const auto index = static_cast<size_t>(architecture);
    // An index out of range, including a negative one turned huge by the cast, falls back to the
    // first program.
    return DeviceConsolePrograms[index < std::size(DeviceConsolePrograms) ? index : 0];
}

// Searches each oem*.inf file in the system inf folder for the text, case-sensitively. A missing
// folder gives false, and an unreadable file throws.
bool DriverInstalled(const std::string& text) {
    const std::string folder = GetWindowsDir() + "/inf";
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::vector<std::string> names = ListFolder(fd);
    ::close(fd);
    for (const auto& name : names) {
        if (!AsciiLowerStartsEnds(name, "oem", ".inf")) continue;
        if (ReadDescription(folder + "/" + name).find(text) != std::string::npos) return true;
    }
    return false;
}

void TPermoraForm::InstallXolmDriver() {
    const bool installed = DriverInstalled(XolmDriverText);
    // A missing driver folder leaves the current folder as it is.
    (void)chdir((GetProgramFilesDir() + XolmDriverFolder).c_str());
    if (!installed) {
        const std::string program = DeviceConsoleProgram(GetProcessorArchitecture());
        // Runs the device console twice with the same arguments, first to install and then to
        // remove.
        for (const char* action : {"install", "remove"})
            RunAndWait({program, "/r", action, XolmDriverDescription, XolmHardwareId}, false);
    }
    // The device-console copies go from the current folder, found or not.
    for (const char* copy : DeviceConsolePrograms)
        unlink(copy);
}

void TPermoraForm::InstallBafoDriver() {
    // Runs the installer from the current folder only when no oem*.inf file names this driver.
    if (!DriverInstalled(BafoDriverText)) RunAndWait({BafoDriverInstaller}, false);
}

// ---- firewall

void TPermoraForm::AddFirewallException() {
    const std::string path = ParamStr(2);
    // Thrown before any store access, so Timer1Timer reports the missing path.
    if (path.empty()) throw std::runtime_error("no program path given");
    TAuthorizedProgram program;
    program.ProcessImageFileName = path;
    // The record's name is the file name of the path, and a later add with the same path replaces
    // it.
    program.Name = FileNameOf(path);
    program.Scope = "all";
    program.IpVersion = "any";
    program.Enabled = true;
    AddAuthorizedProgram(program);
}

// ---- help viewer

namespace {

// A help program of this size or smaller is treated as absent.
const off_t WinHelpMissingSize = 10000;

off_t WinHelpSize() {
    struct stat st {};
    const std::string path = GetWindowsDir() + "/winhlp32.exe";
    // Returns 0 when the file is missing or is a folder. stat follows links.
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? st.st_size : 0;
}

bool AskYes(const std::string& text) {
    return GetDialogs().Ask(text, TDialogKind::Confirmation,
                            {TDialogButton::Yes, TDialogButton::No}) == TDialogButton::Yes;
}

} // namespace

void TPermoraForm::FixHelp(bool debug) {
    VerboseLog = debug;
    // The size is checked again after the page is offered, so the copy is offered only if the help
    // program is still absent.
    if (WinHelpSize() > WinHelpMissingSize) return;
    if (AskYes("Windows Vista(r) does not support hlp files.  This application uses hlp "
               "files\r\nWould you like to view Microsoft's web site to download the windows "
               "vista help program?"))
        RunAndWait({"xdg-open", WinHelpDownloadPage}, false);
    if (WinHelpSize() > WinHelpMissingSize) return;
    if (!AskYes("Help program was either not installed or unavailable from Microsoft.\r\nWould "
                "you like to install Windows XP(r) version of help?"))
        return;
    // The system folder's program stays the installer's: it is not opened
    // to everyone before the copy, and the copy takes nobody else's write.
    const std::string from = ParamStr(2);
    const std::string to = GetWindowsDir() + "/";
    // The second argument is used directly as a prefix, so it must end in a slash. For example,
    // "/media/cd/" plus "winhlp32.exe". Each copy's result is logged.
    for (const char* file : {"winhlp32.exe", "ftsrch.dll"})
        LogBoolResult(CopyFileKeepingOwnRights(from + file, to + file), "copyfile");
}

// ---- question

void TPermoraForm::QuestionCommand(bool debug) {
    QuestionForm->Ask(debug);
}

// ---- with a display

namespace {

class TNewFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    // A single path that does not exist yet is accepted through QDialog, which skips QFileDialog's
    // check, and MoveCommand then offers to create it.
    void accept() override {
        const QStringList chosen = selectedFiles();
        // The stock dialog refuses a folder that does not exist.
        if (chosen.size() == 1 && !QFileInfo::exists(chosen.first()))
            QDialog::accept();
        else
            QFileDialog::accept();
    }
};

} // namespace

std::optional<std::string> TPermoraDialogs::PickFolder(const std::string& title,
                                                       const std::string& folder) {
    // Without its own parent, the dialog sits over the active window. The title is read as Latin-1
    // and the folder in the local 8-bit encoding.
    TNewFolderDialog dialog(Parent ? Parent : QApplication::activeWindow(),
                            QString::fromLatin1(title.data(), title.size()),
                            QString::fromLocal8Bit(folder.data(), folder.size()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Cancelling, or accepting with no selection, gives no folder.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toLocal8Bit().toStdString();
}

// ---- without a display

void TPermoraConsoleDialogs::ShowMessage(const std::string& text, TDialogKind) {
    // The dialog kind is ignored. Flushing makes the text appear before any later prompt or exit.
    std::fputs(ForConsole(text).c_str(), stderr);
    std::fflush(stderr);
}

TDialogButton TPermoraConsoleDialogs::Ask(const std::string& text, TDialogKind kind,
                                          const std::vector<TDialogButton>& buttons) {
    std::fputs(ForConsole(text).c_str(), stderr);
    std::fflush(stderr);
    // The question is printed first, and THeadlessDialogs::Ask then decides the answer.
    return THeadlessDialogs::Ask(text, kind, buttons);
}
