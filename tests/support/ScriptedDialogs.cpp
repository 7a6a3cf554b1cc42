/*
 * Implements the dialog interface from a queue of expectations: the Expect calls push onto it, and
 * each dialog call goes through Take, which compares it with the front entry, pops it only on a
 * match of kind and text, and reports failures through gtest. The call is then recorded with the
 * answer given, the scripted one on a match and Cancel or the harmless button otherwise. One mutex
 * guards the queue and every log, and the destructor reports expectations left over.
 */
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// Indexed by TScriptedKind's value, so the names must stay in that enum's declaration order.
const char* KindName(TScriptedKind kind) {
    static const char* const names[] = {"message",   "question",  "input box",
                                        "open file", "save file", "folder picker"};
    return names[static_cast<int>(kind)];
}

// Indexed the same way by TDialogKind's value.
const char* DialogKindName(TDialogKind kind) {
    static const char* const names[] = {"Information", "Warning", "Error", "Confirmation"};
    return names[static_cast<int>(kind)];
}

std::string Describe(TScriptedKind kind, const std::string& text) {
    return std::string(KindName(kind)) + ": \"" + text + "\"";
}

} // namespace

// For example, an input box with caption "Rename", prompt "Name", empty default and no answer
// reads: input box "Rename": "Name", preset "", answered Cancel. An input box always shows its
// preset, even empty; other kinds only when set. Messages get no answered part.
std::string DescribeAsked(const TAskedDialog& a) {
    std::string text = KindName(a.kind);
    if (!a.caption.empty()) text += " \"" + a.caption + "\"";
    text += ": \"" + a.text + "\"";
    if (a.dialogKind) text += std::string(" as ") + DialogKindName(*a.dialogKind);
    if (a.kind == TScriptedKind::Input || !a.preset.empty())
        text += ", preset \"" + a.preset + "\"";
    if (!a.filter.empty()) text += ", filter \"" + a.filter + "\"";
    if (a.kind == TScriptedKind::Ask)
        text += std::string(", answered ") + DialogButtonName(a.button);
    else if (a.kind != TScriptedKind::Message)
        text += ", answered " + (a.answer ? "\"" + *a.answer + "\"" : std::string("Cancel"));
    return text;
}

// Lets gtest print a TAskedDialog through DescribeAsked when an assertion on Asked() fails.
void PrintTo(const TAskedDialog& asked, std::ostream* out) {
    *out << DescribeAsked(asked);
}

TScriptedDialogs::TScriptedDialogs() {
    SetDialogs(this);
}

// Uninstalls first, then adds one non-fatal failure per expectation left, so a test that ends
// early still reports each dialog that never came.
TScriptedDialogs::~TScriptedDialogs() {
    SetDialogs(nullptr);
    for (const TExpected& e : expected)
        ADD_FAILURE() << "expected dialog never came: " << Describe(e.kind, e.text);
}

// Returns the object so expectations chain in the order the dialogs must appear.
TScriptedDialogs& TScriptedDialogs::Expect(TExpected e) {
    std::lock_guard<std::mutex> guard(lock);
    expected.push_back(std::move(e));
    return *this;
}

TScriptedDialogs& TScriptedDialogs::ExpectMessage(const std::string& text,
                                                  std::optional<TDialogKind> kind) {
    // Ok and nullopt only fill the fields; Take never compares them for a message.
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

std::vector<TAskedDialog> TScriptedDialogs::Asked() const {
    std::lock_guard<std::mutex> guard(lock);
    return asked;
}

std::vector<TAskedDialog> TScriptedDialogs::Asked(TScriptedKind kind) const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<TAskedDialog> ofKind;
    // Filters a copy under the lock, keeping call order.
    std::copy_if(asked.begin(), asked.end(), std::back_inserter(ofKind),
                 [kind](const TAskedDialog& a) { return a.kind == kind; });
    return ofKind;
}

void TScriptedDialogs::Record(TAskedDialog call) {
    std::lock_guard<std::mutex> guard(lock);
    asked.push_back(std::move(call));
}

std::optional<TScriptedDialogs::TExpected> TScriptedDialogs::Take(const TAskedDialog& call) {
    std::lock_guard<std::mutex> guard(lock);
    // Every call is logged as shown, even one that fails below.
    shown.push_back(Describe(call.kind, call.text));
    if (expected.empty()) {
        ADD_FAILURE() << "unanswered dialog, nothing was expected: " << DescribeAsked(call);
        return std::nullopt;
    }
    const TExpected& next = expected.front();
    // A mismatch leaves the front expectation in place, so later dialogs are compared with it too
    // and the destructor reports it as never come.
    if (next.kind != call.kind || next.text != call.text) {
        ADD_FAILURE() << "unexpected dialog " << DescribeAsked(call) << ", expected "
                      << Describe(next.kind, next.text);
        return std::nullopt;
    }
    // Checked only when both sides give a kind; a wrong kind fails but still consumes the
    // expectation.
    if (next.dialogKind && call.dialogKind && *next.dialogKind != *call.dialogKind) {
        ADD_FAILURE() << Describe(call.kind, call.text) << " shown as "
                      << DialogKindName(*call.dialogKind) << ", expected "
                      << DialogKindName(*next.dialogKind);
    }
    // Copied before pop_front, which would leave the reference dangling.
    TExpected taken = next;
    expected.pop_front();
    return taken;
}

std::optional<std::string> TScriptedDialogs::Answer(TAskedDialog call) {
    std::optional<TExpected> e = Take(call);
    // Without a match the answer is nullopt, which callers see as Cancel.
    call.answer = e ? e->answer : std::nullopt;
    Record(call);
    return call.answer;
}

void TScriptedDialogs::ShowMessage(const std::string& text, TDialogKind kind) {
    TAskedDialog call{.kind = TScriptedKind::Message, .text = text, .dialogKind = kind};
    // Only the match is checked; a message has no answer to return.
    Take(call);
    Record(call);
}

TDialogButton TScriptedDialogs::Ask(const std::string& text, TDialogKind kind,
                                    const std::vector<TDialogButton>& buttons) {
    TAskedDialog call{
        .kind = TScriptedKind::Ask, .text = text, .dialogKind = kind, .buttons = buttons};
    std::optional<TExpected> e = Take(call);
    // Starts from HarmlessButton, kept when nothing matched or the scripted button is not among
    // those offered; a scripted button absent from the list fails and returns HarmlessButton's
    // choice.
    call.button = HarmlessButton(buttons);
    if (e && std::find(buttons.begin(), buttons.end(), e->button) == buttons.end()) {
        ADD_FAILURE() << Describe(TScriptedKind::Ask, text) << " has no button "
                      << DialogButtonName(e->button);
    } else if (e) {
        call.button = e->button;
    }
    Record(call);
    return call.button;
}

std::optional<std::string> TScriptedDialogs::InputQuery(const std::string& caption,
                                                        const std::string& prompt,
                                                        const std::string& value) {
    // The caption goes only into the record; matching uses the prompt.
    return Answer(
        {.kind = TScriptedKind::Input, .caption = caption, .text = prompt, .preset = value});
}

std::optional<std::string> TScriptedDialogs::OpenFile(const std::string& title,
                                                      const std::string& folder,
                                                      const std::string& filter) {
    return Answer(
        {.kind = TScriptedKind::OpenFile, .text = title, .preset = folder, .filter = filter});
}

std::optional<std::string> TScriptedDialogs::SaveFile(const std::string& title,
                                                      const std::string& fileName,
                                                      const std::string& filter) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Logged in its own lock block because Answer calls Take, which locks the same
        // non-recursive mutex.
        savePresets.push_back(fileName);
    }
    return Answer(
        {.kind = TScriptedKind::SaveFile, .text = title, .preset = fileName, .filter = filter});
}

std::optional<std::string> TScriptedDialogs::PickFolder(const std::string& title,
                                                        const std::string& folder) {
    return Answer({.kind = TScriptedKind::PickFolder, .text = title, .preset = folder});
}
