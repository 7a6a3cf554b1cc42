/*
 * Makes every panel window at start-up from a fixed table of class names and factories.
 * CreatePanelWindows builds the main window first, then calls each entry's factory with it in
 * table order and appends the name and the result to two parallel vectors, so ClassNames[i] names
 * Windows[i]. Most factories make a window with the main window passed in. Two also store the new
 * window in a main-window field, one hands back the shared progress window, and one returns
 * nullptr.
 */
#include "panel/PanelWindows.h"

#include "link/LanSelect.h"
#include "link/ui/usbdevform.h"
#include "panel/MainForm.h"
#include "panel/diagnostics/AboutDlg.h"
#include "panel/diagnostics/CalToPrint.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/ReadAndDisplay.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/motorequation.h"
#include "panel/diagnostics/motorpos.h"
#include "panel/diagnostics/spare.h"
#include "panel/diagnostics/splash.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Model.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "panel/settings/Tegrion.h"
#include "panel/settings/joystick.h"
#include "shared/ui/ExceptionReporting.h"
#include "shared/ui/progress.h"

#include <functional>

namespace {

struct TStartUpEntry {
    const char* className;
    std::function<QWidget*(TMainFrm&)> make;
};

// Passes the main window to T's constructor; the header gives the main window ownership of these
// windows.
template <typename T> QWidget* Owned(TMainFrm& main) {
    return new T(&main);
}

const TStartUpEntry startUpTable[] = {
    {"TAboutFrm", Owned<TAboutFrm>},
    {"TMainMenuFrm", Owned<TMainMenuFrm>},
    {"TCalibrateFrm", Owned<TCalibrateFrm>},
    {"TJoystickFrm", Owned<TJoystickFrm>},
    {"TEngineeringFrm", Owned<TEngineeringFrm>},
    {"TProgressFrm", [](TMainFrm&) -> QWidget* { return GetProgressFrm(); }},
    {"TDynamicForm", Owned<TDynamicForm>},
    {"TMemoryForm", Owned<TMemoryForm>},
    {"TReadAndDisplayForm", Owned<TReadAndDisplayForm>},
    {"TOptionForm", Owned<TOptionForm>},
    {"TSetupForm", Owned<TSetupForm>},
    {"TSplashForm", Owned<TSplashForm>},
    {"TExceptionReportForm",
     [](TMainFrm& main) -> QWidget* {
         auto* form = new TExceptionReportForm(&main);
         main.ExceptionReportForm = form;
         return form;
     }},
    {"TCalToPrintForm", Owned<TCalToPrintForm>},
    {"TTegrionForm", Owned<TTegrionForm>},
    {"TmotorposForm", Owned<TmotorposForm>},
    {"TGrvSensorForm", Owned<TGrvSensorForm>},
    {"TLineTestForm", Owned<TLineTestForm>},
    {"TSpareForm", Owned<TSpareForm>},
    // The list of discovered cutters has no window of its own.
    {"TLanSelectForm",
     [](TMainFrm&) -> QWidget* {
         // Called for its effect only; the null it returns leaves a null slot in Windows, so code
         // that walks Windows must skip it.
         LanSelectForm();
         return nullptr;
     }},
    {"TTuningForm", Owned<TTuningForm>},
    {"TModelForm", Owned<TModelForm>},
    {"Tusbdevform",
     [](TMainFrm& main) -> QWidget* {
         auto* form = new Tusbdevform(&main);
         // Until this entry runs, usbdevform is null, which the port code checks before each use.
         main.usbdevform = form;
         return form;
     }},
    {"TLineMenuFrm", Owned<TLineMenuFrm>},
};

} // namespace

// Defined here, where TMainFrm is complete, because the header only declares it and deleting
// through unique_ptr needs the full type.
TPanelWindows::~TPanelWindows() = default;

std::unique_ptr<TPanelWindows> CreatePanelWindows() {
    auto windows = std::make_unique<TPanelWindows>();
    windows->MainFrm = std::make_unique<TMainFrm>();
    windows->ClassNames.push_back("TMainFrm");
    windows->Windows.push_back(windows->MainFrm.get());
    for (const TStartUpEntry& entry : startUpTable) {
        windows->ClassNames.push_back(entry.className);
        windows->Windows.push_back(entry.make(*windows->MainFrm));
    }
    return windows;
}
