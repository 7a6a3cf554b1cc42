#pragma once
// Dialogs for tests: each dialog the code shows must be the next one
// expected, by kind and exact text, and takes its scripted answer. An
// unexpected dialog, one that comes when nothing is expected, or an
// expected one that never came fails the test.
#include "shared/Dialogs.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class TScriptedKind { Message, Ask, Input, OpenFile, SaveFile, PickFolder };

class TScriptedDialogs : public TDialogs {
public:
    // Installs itself with SetDialogs; the destructor restores the headless
    // dialogs and checks that every expected dialog came.
    TScriptedDialogs();
    ~TScriptedDialogs() override;
    TScriptedDialogs(const TScriptedDialogs&) = delete;
    TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

    // The text is the message, the question, the input box's prompt or the
    // picker's title. A kind, when given, must match as well.
    TScriptedDialogs& ExpectMessage(const std::string& text,
                                    std::optional<TDialogKind> kind = std::nullopt);
    TScriptedDialogs& ExpectAsk(const std::string& text, TDialogButton answer,
                                std::optional<TDialogKind> kind = std::nullopt);
    // nullopt answers Cancel.
    TScriptedDialogs& ExpectInput(const std::string& prompt, std::optional<std::string> answer);
    TScriptedDialogs& ExpectOpenFile(const std::string& title, std::optional<std::string> answer);
    TScriptedDialogs& ExpectSaveFile(const std::string& title, std::optional<std::string> answer);
    TScriptedDialogs& ExpectPickFolder(const std::string& title, std::optional<std::string> answer);

    // Every dialog shown so far, as "kind: text".
    std::vector<std::string> Shown() const;
    // The file names the save pickers were preset with, in order.
    std::vector<std::string> SavePresets() const;
    // Expected dialogs that have not come yet.
    size_t Pending() const;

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

private:
    struct TExpected {
        TScriptedKind kind;
        std::string text;
        std::optional<TDialogKind> dialogKind;
        TDialogButton button = TDialogButton::Ok;
        std::optional<std::string> answer;
    };
    TScriptedDialogs& Expect(TExpected expected);
    // The front expectation when it matches; nullopt (and a failure) if not.
    std::optional<TExpected> Take(TScriptedKind kind, const std::string& text,
                                  std::optional<TDialogKind> dialogKind = std::nullopt);
    std::optional<std::string> Answer(TScriptedKind kind, const std::string& text);

    mutable std::mutex lock;
    std::deque<TExpected> expected;
    std::vector<std::string> shown;
    std::vector<std::string> savePresets;
};
