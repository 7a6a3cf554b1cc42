/*
 * Gives every TDialogs call the answer a run without a display gives: the text goes to the log,
 * and the result is the harmless button or a cancel. A process-wide atomic pointer holds the
 * dialogs in use and falls back to one static headless instance. InputBox is built on the virtual
 * InputQuery, so an implementation that overrides InputQuery changes InputBox too.
 */
#include "shared/Dialogs.h"

#include "shared/LogOutput.h"

#include <algorithm>
#include <atomic>

std::string TDialogs::InputBox(const std::string& caption, const std::string& prompt,
                               const std::string& value) {
    // A cancel, which is nullopt, returns the given default unchanged.
    return InputQuery(caption, prompt, value).value_or(value);
}

TDialogButton HarmlessButton(const std::vector<TDialogButton>& buttons) {
    // Cancel before No: "No" to "save changes?" throws work away.
    static const TDialogButton preferred[] = {TDialogButton::Cancel, TDialogButton::Abort,
                                              TDialogButton::No, TDialogButton::NoToAll};
    // The preferred list is walked, not the caller's order: for {Yes, No, Cancel} the result is
    // Cancel, and for {Yes, Retry} nothing matches, so the result is Yes, the first button.
    for (TDialogButton button : preferred)
        if (std::find(buttons.begin(), buttons.end(), button) != buttons.end()) return button;
    return buttons.empty() ? TDialogButton::Ok : buttons.front();
}

const char* DialogButtonName(TDialogButton button) {
    // Indexed by the enum's value, so this order must match the declaration of TDialogButton.
    static const char* const names[] = {"OK",    "Cancel", "Yes",        "No",       "Abort",
                                        "Retry", "Ignore", "Yes to All", "No to All"};
    return names[static_cast<int>(button)];
}

namespace {

void LogDialog(const std::string& text) {
    GetLog()->Write(text, true, true);
}

} // namespace

void TDialogs::ShowMessage(const std::string& text, TDialogKind) {
    LogDialog(text);
}

TDialogButton TDialogs::Ask(const std::string& text, TDialogKind,
                            const std::vector<TDialogButton>& buttons) {
    TDialogButton answer = HarmlessButton(buttons);
    // The log line shows the question and the button chosen for it, such as "Save changes? ->
    // Cancel".
    LogDialog(text + " -> " + DialogButtonName(answer));
    return answer;
}

std::optional<std::string> TDialogs::InputQuery(const std::string& caption,
                                                const std::string& prompt, const std::string&) {
    // The given value is ignored, and the line ends in "-> Cancel" to match the nullopt returned.
    LogDialog(caption + ": " + prompt + " -> Cancel");
    return std::nullopt;
}

std::optional<std::string> TDialogs::OpenFile(const std::string& title, const std::string&,
                                              const std::string&) {
    LogDialog(title + " -> Cancel");
    return std::nullopt;
}

std::optional<std::string> TDialogs::SaveFile(const std::string& title, const std::string&,
                                              const std::string&) {
    LogDialog(title + " -> Cancel");
    return std::nullopt;
}

std::optional<std::string> TDialogs::PickFolder(const std::string& title, const std::string&) {
    LogDialog(title + " -> Cancel");
    return std::nullopt;
}

namespace {

// The fallback lives for the whole run, so GetDialogs always has an object to return.
THeadlessDialogs headless;
std::atomic<TDialogs*> current{&headless};

} // namespace

TDialogs& GetDialogs() {
    return *current.load();
}

void SetDialogs(TDialogs* dialogs) {
    // Passing null restores the headless instance, so the pointer in use is never null.
    current.store(dialogs ? dialogs : &headless);
}
