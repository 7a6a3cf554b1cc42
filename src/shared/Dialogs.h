#pragma once
// Every message box, question, input box and file picker of both programs
// goes through this interface: the windows install the Qt version, tests a
// scripted one, and a run without a display the headless one.
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TDialogKind { Information, Warning, Error, Confirmation };
enum class TDialogButton { Ok, Cancel, Yes, No, Abort, Retry, Ignore, YesToAll, NoToAll };

// Unless an implementation shows something, each call is answered as a
// run without a display answers it: messages and questions go to the log,
// a question gets its harmless choice (HarmlessButton), inputs and pickers
// are cancelled.
class TDialogs {
public:
    virtual ~TDialogs() = default;
    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text, TDialogKind kind);
    // A question with the buttons the caller names; returns the one chosen.
    virtual TDialogButton Ask(const std::string& text, TDialogKind kind,
                              const std::vector<TDialogButton>& buttons);
    // An input box with OK and Cancel; nullopt on Cancel.
    virtual std::optional<std::string>
    InputQuery(const std::string& caption, const std::string& prompt, const std::string& value);
    // An input box whose Cancel returns the default.
    std::string InputBox(const std::string& caption, const std::string& prompt,
                         const std::string& value);
    // File pickers; nullopt when the user cancels. filter is the Qt form
    // ("Text files (*.txt);;All files (*)").
    virtual std::optional<std::string> OpenFile(const std::string& title, const std::string& folder,
                                                const std::string& filter);
    virtual std::optional<std::string>
    SaveFile(const std::string& title, const std::string& fileName, const std::string& filter);
    virtual std::optional<std::string> PickFolder(const std::string& title,
                                                  const std::string& folder);
};

// The choice that changes nothing among buttons: Cancel, Abort, No,
// NoToAll in that order, else the first one (Ok when there are none).
TDialogButton HarmlessButton(const std::vector<TDialogButton>& buttons);
// "Yes", "No" ...: the name of a button, for logs and test messages.
const char* DialogButtonName(TDialogButton button);

// Without a display: every answer is the one TDialogs gives of itself.
class THeadlessDialogs : public TDialogs {};

// The dialogs in use (the headless ones until a program installs others).
TDialogs& GetDialogs();
// Installs dialogs; the caller keeps ownership. nullptr restores headless.
void SetDialogs(TDialogs* dialogs);
