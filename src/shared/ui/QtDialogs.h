#pragma once
// The dialogs of a run with a display: Qt message boxes, input boxes and
// file dialogs, modal to the active window.
#include "shared/Dialogs.h"

class QWidget;

class TQtDialogs : public TDialogs {
public:
    void ShowMessage(const std::string& text, TDialogKind kind) override;
    // Escape or closing the box chooses HarmlessButton(buttons).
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

    // The window the dialogs belong to: the given one, else the active one.
    QWidget* Parent = nullptr;

private:
    QWidget* Owner() const;
};
