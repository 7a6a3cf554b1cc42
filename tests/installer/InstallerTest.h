#pragma once
// What the installer tests share: dialogs that record what the commands show
// and answer from a rule, the lines a test added to the log, and files.
#include "TempDir.h"
#include "shared/Dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TRecordingDialogs : public TDialogs {
public:
    void ShowMessage(const std::string& text, TDialogKind kind) override;
    TDialogButton Ask(const std::string& text, TDialogKind kind,
                      const std::vector<TDialogButton>& buttons) override;
    std::optional<std::string> InputQuery(const std::string& caption, const std::string& prompt,
                                          const std::string& value) override;
    std::optional<std::string> OpenFile(const std::string& title, const std::string& folder,
                                        const std::string& filter) override;
    std::optional<std::string> SaveFile(const std::string& title, const std::string& fileName,
                                        const std::string& filter) override;
    std::optional<std::string> PickFolder(const std::string& title,
                                          const std::string& folder) override;

    std::vector<std::string> Shown;
    std::vector<std::string> Asked;
    std::vector<std::string> PickedFrom;
    // The answer to each question; an unexpected question fails the test.
    std::function<TDialogButton(const std::string&)> Answer;
    std::optional<std::string> Folder;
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

// Installs recording dialogs and keeps the current folder for each test.
class TInstallerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TTempDir tmp;
    TRecordingDialogs dialogs;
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
