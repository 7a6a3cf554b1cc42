/*
 * Supplies what the installer tests share: a folder picker that records where it started, a log
 * reader that returns only what the current test appended, a fixture that restores the working
 * folder, small file helpers and a fork-and-exec runner. TLogTail notes the log's size when it is
 * built, and Text and Lines slice from that offset, so SetUp builds a new one for each test.
 * RunProgram drops the display variables and XDG_DATA_HOME from the inherited environment and then
 * appends the caller's entries. It can run the child as another user, and it collects the child's
 * stderr through a file.
 */
#include "InstallerTest.h"
#include "TestPeers.h"

#include "installer/mainform.h"
#include "shared/LogOutput.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::optional<std::string> TInstallerDialogs::PickFolder(const std::string& title,
                                                         const std::string& folder) {
    // The start folder is recorded before delegating, so it is kept whatever the scripted answer
    // turns out to be.
    PickedFrom.push_back(folder);
    return TScriptedDialogs::PickFolder(title, folder);
}

namespace {

// One log for the whole test process, in a folder of its own, since tests
// run in parallel.
const std::string& LogPath() {
    // The lambda runs once, on the first call. The function-local static TTempDir lives until the
    // process exits, so the log folder outlives every test, and each later call returns the same
    // file.
    static const std::string path = [] {
        static TTempDir folder;
        SetLogLocation(folder.Path(), "permora");
        return GetLog()->FullPath;
    }();
    return path;
}

} // namespace

TLogTail::TLogTail() {
    std::error_code ec;
    // While no log exists yet, ec is set and start stays 0, so the whole file counts as new once
    // it appears.
    auto size = fs::file_size(LogPath(), ec);
    start = ec ? 0 : size;
}

std::string TLogTail::Text() const {
    std::string all = Exists(LogPath()) ? ReadFile(LogPath()) : "";
    // A log that is missing, or no longer than start, yields an empty string, and substr is never
    // reached with an offset past the end.
    return all.size() > start ? all.substr(start) : "";
}

std::vector<std::string> TLogTail::Lines() const {
    // Only a stamp at the start of a line is removed, and only once per line; a line without a
    // stamp is kept as it is.
    static const std::regex stamp(R"(^[0-3][0-9]\.[0-9]{2}.[0-9]{2}.[0-9]{2}\.[0-9]{3}:)");
    std::vector<std::string> lines;
    std::string text = Text();
    // Lines are split on CRLF only, so a bare LF stays inside its line. For example, "a\r\nb\r\n"
    // gives "a" and "b", with no empty last line.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        lines.push_back(
            std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
        // After the last line, end equals the text size, so pos moves past the size and the loop
        // ends.
        pos = end + 2;
    }
    // The header lines of a new log file are no test's business.
    std::erase_if(lines, [](const std::string& l) {
        return l.starts_with("File Created ") || l == "File Opened";
    });
    return lines;
}

void TInstallerTest::SetUp() {
    char buffer[4096];
    // If getcwd fails, "/" is kept, so TearDown still has a folder to return to.
    folder = getcwd(buffer, sizeof buffer) ? buffer : "/";
    // Built again for each test, so the tail starts at the log's current end and hides lines
    // written by earlier tests.
    log.emplace();
}

void TInstallerTest::TearDown() {
    // A test may chdir into its temporary folder; returning here means the next test starts where
    // this one did.
    if (chdir(folder.c_str()) != 0) ADD_FAILURE() << "cannot return to " << folder;
}

// CaseName(3, "a-b c") gives "3_abc", and empty text gives "3".
std::string CaseName(size_t index, const std::string& text) {
    std::string name = std::to_string(index);
    if (!text.empty()) name += "_";
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

void WriteFile(const std::string& path, const std::string& content) {
    // trunc replaces any old content, and binary keeps CRLF bytes as they are.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // An ASSERT in a void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat is used, so a dangling symlink still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> paths;
    std::error_code ec;
    // Errors go to ec instead of throwing, and folders that cannot be read are skipped instead of
    // ending the walk.
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        // A symlink to a folder is listed without the slash and is not followed.
        paths.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void MakeExecutable(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    // The 0755 mode lets execve run a shebang script written this way.
    chmod(path.c_str(), 0755);
}

std::string PermoraPath() {
    // If GRV_BIN_DIR is unset, the program is looked for in the current folder.
    const char* bin = std::getenv("GRV_BIN_DIR");
    return std::string(bin ? bin : ".") + "/Permora";
}

TRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                const std::string& errFile, uid_t uid) {
    std::vector<std::string> env;
    // These names are dropped so the child cannot reach a display and uses only the XDG_DATA_HOME
    // that the caller passes in extra.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "XDG_DATA_HOME")
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    TRun run;
    pid_t child = fork();
    if (child == 0) {
        // The child's stderr goes to errFile. O_CLOEXEC closes only the original descriptor at
        // exec; the copy on fd 2 stays open.
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (err >= 0) dup2(err, 2);
        // The groups and the gid are dropped before the uid, because after setresuid the process
        // could no longer change them. Exit code 126 marks a failed drop.
        if (uid != static_cast<uid_t>(-1) &&
            (setgroups(0, nullptr) != 0 || setresgid(NoGroup, NoGroup, NoGroup) != 0 ||
             setresuid(uid, uid, uid) != 0))
            _exit(126);
        // The alarm survives execve, so a program that hangs is ended by SIGALRM after 60 seconds,
        // and that signal shows in Status.
        alarm(60);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails.
        _exit(127);
    }
    // If fork fails, Status stays -1.
    if (child > 0) waitpid(child, &run.Status, 0);
    run.Stderr = ReadFile(errFile);
    return run;
}

void RunPermoraCommand(std::vector<std::string> params) {
    // The form expects the program name first, as in argv; Timer1Timer runs the dispatch directly,
    // without waiting for an event loop.
    params.insert(params.begin(), "Permora");
    TPermoraForm form(params);
    form.Timer1Timer();
}
