#pragma once
// The installer tool's one window: 100 ms after it shows it runs the one
// command of the command line, reports through message boxes and the log,
// and closes.
#include "shared/Dialogs.h"
#include "shared/ui/QtDialogs.h"

#include <QMainWindow>
#include <string>
#include <vector>

class QTimer;
class TQuestionForm;

class TPermoraForm : public QMainWindow {
    Q_OBJECT
public:
    // args is the program's argument vector, args[0] as started.
    explicit TPermoraForm(std::vector<std::string> args, QWidget* parent = nullptr);

    void Timer1Timer();
    void showdisp(const std::string& Msg);
    void LaunchReaderSetup();

    virtual void DeleteTreeCommand(bool debug);
    void DeleteTree(bool debug, const std::string& folder);
    virtual void DeleteFileCommand(bool debug);
    virtual void MoveCommand(bool debug);
    virtual void CopyCommand();
    virtual void KillCommand();

    virtual void RegistryCommand();
    virtual void PathCommand(bool debug);
    virtual void FixHelp(bool debug);
    virtual void InstallXolmDriver();
    virtual void InstallBafoDriver();
    virtual void AddFirewallException();
    virtual void QuestionCommand(bool debug);

    // The index-th argument, "" beyond the last; 0 is the program as started.
    std::string ParamStr(int index) const;
    int ParamCount() const;

    std::string Command;
    QTimer* Timer1;
    // Made with the window, hidden until "ques" asks.
    TQuestionForm* QuestionForm;
    // The program file, whose name and folder the launcher looks at.
    std::string ProgramPath;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Dispatch();
    void ReportException(const std::string& message);
    bool Confirm(const std::string& text);
    // Shown and logged when the path is one no command may touch.
    bool Refused(const char* word, const std::string& path);
    void DeleteTreeAt(int folderFd, const std::string& folder, bool debug);

    std::vector<std::string> Args;
    bool Started = false;
};

// The lines of the usage text, each ended by CR LF.
extern const char* const PermoraUsageText;
// Where the launcher looks for "setup.dat" when none lies beside it.
extern const char* const ReaderSetupFallbackFolder;
// The download page of the help viewer that fixhelp offers to open.
extern const char* const WinHelpDownloadPage;

// The device-console program for a GetProcessorArchitecture value.
std::string DeviceConsoleProgram(int architecture);
// Whether an installed driver description (GetWindowsDir() + "/inf/oem*.inf",
// names in any case) holds text, byte for byte. An unreadable description
// throws.
bool DriverInstalled(const std::string& text);

// Without a display: messages go to standard error (showdisp has logged
// them already), questions get their harmless answer.
class TPermoraConsoleDialogs : public THeadlessDialogs {
public:
    void ShowMessage(const std::string& text, TDialogKind kind) override;
    TDialogButton Ask(const std::string& text, TDialogKind kind,
                      const std::vector<TDialogButton>& buttons) override;
};

// With a display: the shared Qt dialogs, except that the folder picker also
// takes a typed folder that does not exist yet; the caller offers to make it.
class TPermoraDialogs : public TQtDialogs {
public:
    std::optional<std::string> PickFolder(const std::string& title,
                                          const std::string& folder) override;
};
