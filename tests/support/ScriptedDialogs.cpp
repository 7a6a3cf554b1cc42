#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const char* KindName(TScriptedKind kind) {
    static const char* const names[] = {"message",   "question",  "input box",
                                        "open file", "save file", "folder picker"};
    return names[static_cast<int>(kind)];
}

const char* DialogKindName(TDialogKind kind) {
    static const char* const names[] = {"Information", "Warning", "Error", "Confirmation"};
    return names[static_cast<int>(kind)];
}

std::string Describe(TScriptedKind kind, const std::string& text) {
    return std::string(KindName(kind)) + ": \"" + text + "\"";
}

} // namespace

TScriptedDialogs::TScriptedDialogs() {
    SetDialogs(this);
}

TScriptedDialogs::~TScriptedDialogs() {
    SetDialogs(nullptr);
    for (const TExpected& e : expected)
        ADD_FAILURE() << "expected dialog never came: " << Describe(e.kind, e.text);
}

TScriptedDialogs& TScriptedDialogs::Expect(TExpected e) {
    std::lock_guard<std::mutex> guard(lock);
    expected.push_back(std::move(e));
    return *this;
}

TScriptedDialogs& TScriptedDialogs::ExpectMessage(const std::string& text,
                                                  std::optional<TDialogKind> kind) {
    return Expect({TScriptedKind::Message, text, kind, TDialogButton::Ok, std::nullopt});
}

TScriptedDialogs& TScriptedDialogs::ExpectAsk(const std::string& text, TDialogButton answer,
                                              std::optional<TDialogKind> kind) {
    return Expect({TScriptedKind::Ask, text, kind, answer, std::nullopt});
}

TScriptedDialogs& TScriptedDialogs::ExpectInput(const std::string& prompt,
                                                std::optional<std::string> answer) {
    return Expect({TScriptedKind::Input, prompt, std::nullopt, TDialogButton::Ok, answer});
}

TScriptedDialogs& TScriptedDialogs::ExpectOpenFile(const std::string& title,
                                                   std::optional<std::string> answer) {
    return Expect({TScriptedKind::OpenFile, title, std::nullopt, TDialogButton::Ok, answer});
}

TScriptedDialogs& TScriptedDialogs::ExpectSaveFile(const std::string& title,
                                                   std::optional<std::string> answer) {
    return Expect({TScriptedKind::SaveFile, title, std::nullopt, TDialogButton::Ok, answer});
}

TScriptedDialogs& TScriptedDialogs::ExpectPickFolder(const std::string& title,
                                                     std::optional<std::string> answer) {
    return Expect({TScriptedKind::PickFolder, title, std::nullopt, TDialogButton::Ok, answer});
}

std::vector<std::string> TScriptedDialogs::Shown() const {
    std::lock_guard<std::mutex> guard(lock);
    return shown;
}

std::vector<std::string> TScriptedDialogs::SavePresets() const {
    std::lock_guard<std::mutex> guard(lock);
    return savePresets;
}

size_t TScriptedDialogs::Pending() const {
    std::lock_guard<std::mutex> guard(lock);
    return expected.size();
}

std::optional<TScriptedDialogs::TExpected>
TScriptedDialogs::Take(TScriptedKind kind, const std::string& text,
                       std::optional<TDialogKind> dialogKind) {
    std::lock_guard<std::mutex> guard(lock);
    shown.push_back(Describe(kind, text));
    if (expected.empty()) {
        ADD_FAILURE() << "unanswered dialog, nothing was expected: " << Describe(kind, text);
        return std::nullopt;
    }
    const TExpected& next = expected.front();
    if (next.kind != kind || next.text != text) {
        ADD_FAILURE() << "unexpected dialog " << Describe(kind, text) << ", expected "
                      << Describe(next.kind, next.text);
        return std::nullopt;
    }
    if (next.dialogKind && dialogKind && *next.dialogKind != *dialogKind) {
        ADD_FAILURE() << Describe(kind, text) << " shown as " << DialogKindName(*dialogKind)
                      << ", expected " << DialogKindName(*next.dialogKind);
    }
    TExpected taken = next;
    expected.pop_front();
    return taken;
}

std::optional<std::string> TScriptedDialogs::Answer(TScriptedKind kind, const std::string& text) {
    std::optional<TExpected> e = Take(kind, text);
    return e ? e->answer : std::nullopt;
}

void TScriptedDialogs::ShowMessage(const std::string& text, TDialogKind kind) {
    Take(TScriptedKind::Message, text, kind);
}

TDialogButton TScriptedDialogs::Ask(const std::string& text, TDialogKind kind,
                                    const std::vector<TDialogButton>& buttons) {
    std::optional<TExpected> e = Take(TScriptedKind::Ask, text, kind);
    if (!e) return HarmlessButton(buttons);
    if (std::find(buttons.begin(), buttons.end(), e->button) == buttons.end()) {
        ADD_FAILURE() << Describe(TScriptedKind::Ask, text) << " has no button "
                      << DialogButtonName(e->button);
        return HarmlessButton(buttons);
    }
    return e->button;
}

std::optional<std::string>
TScriptedDialogs::InputQuery(const std::string&, const std::string& prompt, const std::string&) {
    return Answer(TScriptedKind::Input, prompt);
}

std::optional<std::string> TScriptedDialogs::OpenFile(const std::string& title, const std::string&,
                                                      const std::string&) {
    return Answer(TScriptedKind::OpenFile, title);
}

std::optional<std::string> TScriptedDialogs::SaveFile(const std::string& title,
                                                      const std::string& fileName,
                                                      const std::string&) {
    {
        std::lock_guard<std::mutex> guard(lock);
        savePresets.push_back(fileName);
    }
    return Answer(TScriptedKind::SaveFile, title);
}

std::optional<std::string> TScriptedDialogs::PickFolder(const std::string& title,
                                                        const std::string&) {
    return Answer(TScriptedKind::PickFolder, title);
}
