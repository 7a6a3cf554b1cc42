#pragma once
// What the installer tests share: scripted dialogs, the lines a test added
// to the log, and files.
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

// Scripted dialogs that also keep the folder each folder picker starts in.
class TInstallerDialogs : public TScriptedDialogs {
public:
    std::optional<std::string> PickFolder(const std::string& title,
                                          const std::string& folder) override;
    std::vector<std::string> PickedFrom;
};

// The lines written to the process's log since construction, stamps removed.
class TLogTail {
public:
    TLogTail();
    std::vector<std::string> Lines() const;
    std::string Text() const;

private:
    size_t start = 0;
};

// Scripted dialogs for each test; the current folder is kept.
class TInstallerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TTempDir tmp;
    TInstallerDialogs dialogs;
    std::optional<TLogTail> log;

private:
    std::string folder;
};

// A test name from a case's text: letters and digits kept, the index first.
std::string CaseName(size_t index, const std::string& text);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Every path below root, relative to it, sorted; folders end in "/".
std::vector<std::string> ListTree(const std::string& root);
void MakeExecutable(const std::string& path, const std::string& content);

// The user and group that permission-denied cases run as.
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// The built Permora program.
std::string PermoraPath();

struct TRun {
    int Status = -1;
    std::string Stderr;
    bool ExitedZero() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// Runs argv with this environment minus any display, plus extra; as the
// user uid when given. A program that hangs is ended after a minute.
TRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                const std::string& errFile, uid_t uid = static_cast<uid_t>(-1));

// Runs the form's dispatch for Permora with these parameters.
void RunPermoraCommand(std::vector<std::string> params);
