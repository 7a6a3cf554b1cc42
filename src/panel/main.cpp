// GRVRemotePanel: the remote front panel and service tool of the cutter.
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/SessionEnd.h"
#include "shared/Dialogs.h"
#include "shared/ExceptionReporting.h"
#include "shared/ui/ExceptionReporting.h"
#include "shared/ui/QtDialogs.h"
#include "shared/ui/ScreenPositionForm.h"

#include <QGuiApplication>

namespace {
// Platforms that show nothing: their dialogs could never be answered.
bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    // Qt's offscreen and minimal platforms show no windows, so no Qt dialogs are installed there.
    return platform != "offscreen" && platform != "minimal";
}
} // namespace

int main(int argc, char** argv) {
    HoldSessionEndSignals();
    InstallExceptionHooks();
    TReportingApplication application(argc, argv);
    QCoreApplication::setApplicationName(MainCaption);
    TQtDialogs dialogs;
    if (HasDisplay()) SetDialogs(&dialogs);
    InstallScreenSizeSource();
    int result = 0;
    {
        std::unique_ptr<TPanelWindows> windows = CreatePanelWindows();
        // Declared after the windows, the session-end object is destroyed before them when the
        // block ends, and both are gone before the USB list, dialogs and exception hooks are
        // released.
        TSessionEnd sessionEnd(*windows->MainFrm);
        windows->MainFrm->show();
        result = QApplication::exec();
    }
    FreeUsbList();
    // The dialogs object is local to main, so it is unset before main returns.
    SetDialogs(nullptr);
    RemoveExceptionHooks();
    return result;
}
