#pragma once
// Dialogs for tests: each dialog the code shows must be the next one
// expected, by kind and exact text, and takes its scripted answer. An
// unexpected dialog, one that comes when nothing is expected, or an
// expected one that never came fails the test. Every call is recorded with
// all it was asked (caption, default, preset folder or file, filter), so a
// test can check what the user saw, not only that a dialog came.
#include "shared/Dialogs.h"

#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

enum class TScriptedKind { Message, Ask, Input, OpenFile, SaveFile, PickFolder };

// One call as the code made it, with the answer it got.
struct TAskedDialog {
    TScriptedKind kind = TScriptedKind::Message;
    // The input box's caption; empty for every other kind.
    std::string caption{};
    // The message, the question, the input box's prompt or the picker's title.
    std::string text{};
    // The input box's default, the open or folder picker's folder, the save
    // picker's file name; empty for messages and questions.
    std::string preset{};
    // The file pickers' filter; empty for every other kind.
    std::string filter{};
    // Messages and questions only.
    std::optional<TDialogKind> dialogKind{};
    std::vector<TDialogButton> buttons{};
    // The question's answer (Ok for the other kinds).
    TDialogButton button = TDialogButton::Ok;
    // The input box's or picker's answer; nullopt is Cancel (and every
    // answer to a call that was not expected).
    std::optional<std::string> answer{};

    bool operator==(const TAskedDialog&) const = default;
};
// For test messages: kind, caption, text, preset, filter and answer.
std::string DescribeAsked(const TAskedDialog& asked);
void PrintTo(const TAskedDialog& asked, std::ostream* out);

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
    // Every call so far, in order, with what it asked and what it got.
    std::vector<TAskedDialog> Asked() const;
    // The calls of one kind, in order.
    std::vector<TAskedDialog> Asked(TScriptedKind kind) const;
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
    std::optional<TExpected> Take(const TAskedDialog& asked);
    // Takes the expectation and records the call with the answer given.
    std::optional<std::string> Answer(TAskedDialog asked);
    void Record(TAskedDialog asked);

    mutable std::mutex lock;
    std::deque<TExpected> expected;
    std::vector<std::string> shown;
    std::vector<std::string> savePresets;
    std::vector<TAskedDialog> asked;
};
