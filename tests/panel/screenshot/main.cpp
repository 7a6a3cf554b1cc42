// Starts the panel on the display it is given, opens the port declared as
// COM30 (a cutter-sim pty), types a line, and saves a picture of the main
// window as the screen shows it; with "sensors", a picture of the sensor
// window filled by the sensor loop instead; given another window's object
// name, shows that window and saves its picture. Given a folder (a path
// with a "/"), it then opens the line sensor, setup and options pages from
// their menu items and the model change dialog, and saves a picture of each
// there. With "plot", the chart view after a motor-position plot; with
// "capture", after an engineering capture; with "calibrate", the
// Calibrate 07 dialog after a Calibrate To Printer 07 run; with
// "waiting:LAN", the windows whose commands wait (SaveWaitingWindows),
// the NVROM save over the network port LAN; with "joystick-inch" or
// "joystick-cm", the Joy Stick window from its menu item after its first
// activation. The registration-mark setup ("TegrionForm") opens from its
// menu item; beside its picture, the whole screen goes to PNG's "-screen"
// twin.
// With "placement", the screen with the sensor and Joy Stick windows open
// over the main window and then over Tegrion Setup, where each window's
// place is checked (SavePlacement).
// With "first", the main window as a first start shows it, before a port
// is opened; with "chart", the empty chart of Window > Chart then; with
// "dynamic-ask", Dynamic Force Adjust asking whether to save in the
// eerom; with "main-menu-rubber", the Main Menu page's Rubber tab.
//   panel_screenshot PTY PNG [first | chart | dynamic-ask | main-menu-rubber |
//                             sensors | plot | capture | calibrate |
//                             waiting:LAN | joystick-inch | joystick-cm | placement |
//                             WINDOW | FOLDER]
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/splash.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Model.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "panel/settings/Tegrion.h"
#include "panel/settings/joystick.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"
#include "shared/ui/QtDialogs.h"
#include "shared/ui/ScreenPositionForm.h"
#include "shared/ui/progress.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {
void Wait(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}
// Waits until ready() holds, at most limit ms, processing events.
bool WaitUntil(const std::function<bool()>& ready, int limit) {
    QElapsedTimer timer;
    timer.start();
    while (!ready() && timer.elapsed() < limit)
        Wait(20);
    return ready();
}

// Under a twentieth of the picture black: the window has been painted.
bool Painted(const QPixmap& shot) {
    const QImage picture = shot.toImage();
    if (picture.isNull()) return false;
    long black = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            black += c.red() + c.green() + c.blue() < 30;
        }
    return black * 20 < long(picture.width()) * picture.height();
}

bool Exposed(QWidget& window) {
    return window.windowHandle() && window.windowHandle()->isExposed();
}

bool TerminalHolds(TMainFrm& main, const std::string& text) {
    std::lock_guard lock(main.TerminalLock);
    for (const std::string& line : main.TerminalLines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The window as the screen shows it once it is exposed, painted and the
// same in two grabs in a row, events processed between them (a loaded
// machine paints late); the last grab after limit ms else.
QPixmap GrabSettled(QWidget& window, int limit = 10000) {
    QElapsedTimer timer;
    timer.start();
    WaitUntil([&] { return Exposed(window); }, limit);
    QImage last;
    for (;;) {
        Wait(50);
        const QPixmap shot = window.screen()->grabWindow(window.winId());
        const QImage picture = shot.toImage();
        if ((Painted(shot) && picture == last) || timer.elapsed() > limit) return shot;
        last = picture;
    }
}

bool Save(QWidget& window, const std::string& png) {
    const QPixmap shot = GrabSettled(window);
    const bool saved = !shot.isNull() && shot.save(QString::fromStdString(png), "PNG");
    printf("%s %dx%d %s\n", window.windowTitle().toLatin1().constData(), shot.width(),
           shot.height(), saved ? "saved" : "not saved");
    return saved;
}

// Opens the page from its menu item and saves it once it is open modally
// with its values loaded; Cancel closes it.
bool SavePage(QAction* item, TSettingsPage& page, const std::string& png) {
    bool saved = false;
    QTimer shoot;
    shoot.setSingleShot(true);
    shoot.setInterval(50);
    QObject::connect(&shoot, &QTimer::timeout, [&] {
        if (!page.isVisible() || !page.isModal()) return shoot.start();
        saved = Save(page, png);
        page.CancelButton->click();
    });
    shoot.start();
    item->trigger();
    return saved;
}

bool SavePages(TMainFrm& main, const std::string& folder) {
    bool saved = SavePage(main.LineSensorMenu1, *LineMenuFrm, folder + "/line-sensor-page.png");
    saved = SavePage(main.SettingsMenu, *SetupForm, folder + "/setup-page.png") && saved;
    saved = SavePage(main.OptionsMenu, *OptionForm, folder + "/options-page.png") && saved;
    TModelForm& model = *ModelForm;
    model.NewModelNumber->setText("591");
    model.Password->setText("xx");
    model.show();
    saved = Save(model, folder + "/model-change.png") && saved;
    model.Password->clear();
    model.hide();
    return saved;
}

// The item of the window's menu bar, or a dummy one.
QAction* MenuItem(TEngineeringFrm& window, const QString& menu, const QString& item) {
    for (QAction* top : window.MainMenu->actions())
        if (top->text() == menu)
            for (QAction* action : top->menu()->actions())
                if (action->text() == item) return action;
    fprintf(stderr, "panel_screenshot: no item %s\n", item.toLatin1().constData());
    static QAction none;
    return &none;
}

// The window as the screen shows it, by its own id.
bool SaveShown(QWidget& window, const std::string& png) {
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    return !shot.isNull() && shot.save(QString::fromStdString(png), "PNG");
}

// The window as the screen shows it once it has been painted (a loaded
// machine paints late), at most limit ms later; the last grab else.
QPixmap GrabPainted(QWidget& window, int limit) {
    QElapsedTimer timer;
    timer.start();
    QPixmap shot = window.screen()->grabWindow(window.winId());
    while (!Painted(shot) && timer.elapsed() < limit) {
        Wait(50);
        shot = window.screen()->grabWindow(window.winId());
    }
    return shot;
}

bool SavePainted(QWidget& window, const std::string& png) {
    const QPixmap shot = GrabPainted(window, 10000);
    return !shot.isNull() && shot.save(QString::fromStdString(png), "PNG");
}

// Windows whose commands wait, each grabbed while it shows: the engineering
// window's Gains and Axis Select menus, the memory dump window, and the
// progress window while an NVROM save runs over the network (LAN names the
// port). The pictures go beside png with these names.
bool SaveWaitingWindows(TMainFrm& main, const std::string& png, const char* lan) {
    const std::string folder = png.substr(0, png.rfind('/') + 1);
    main.TuningMenu->trigger();
    bool saved = WaitUntil([] { return EngineeringFrm->isVisible(); }, 10000);
    const std::pair<const char*, const char*> menus[] = {{"Gains", "gains-menu.png"},
                                                         {"Axis Select", "axis-select-menu.png"}};
    for (const auto& [name, file] : menus) {
        for (QAction* top : EngineeringFrm->MainMenu->actions())
            if (top->text() == name)
                top->menu()->popup(EngineeringFrm->mapToGlobal(
                    EngineeringFrm->MainMenu->actionGeometry(top).bottomLeft()));
        WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 10000);
        QWidget* open = QApplication::activePopupWidget();
        saved = open && SavePainted(*open, folder + file) && saved;
        if (open) open->hide();
        WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }, 10000);
    }
    MenuItem(*EngineeringFrm, "Start", "Memory Dump")->trigger();
    saved = WaitUntil([] { return MemoryForm->isVisible(); }, 10000) &&
            SavePainted(*MemoryForm, folder + "memory-dump-window.png") && saved;
    MemoryForm->hide();
    EngineeringFrm->hide();
    // The save's own wait must keep the progress window painted.
    GetOption().Port = lan;
    main.Com1Menu->setChecked(false);
    main.OpenMenuClick(nullptr);
    // Only a picture taken inside the save counts: a wait that processed
    // no events would run this after the save, the window hidden. Grabbed
    // again until it shows painted, as long as the save lasts.
    bool progress = false;
    QTimer grab;
    grab.setInterval(50);
    QObject::connect(&grab, &QTimer::timeout, [&] {
        if (!GetProgressFrm()->isVisible()) return;
        const QPixmap shot = GetProgressFrm()->screen()->grabWindow(GetProgressFrm()->winId());
        if (!Painted(shot)) return;
        progress =
            shot.save(QString::fromStdString(folder + "progress-during-nvrom-save.png"), "PNG");
        grab.stop();
    });
    grab.start();
    main.SaveEEROM1->trigger();
    grab.stop();
    if (!progress)
        fprintf(stderr, "panel_screenshot: no painted progress window during the save\n");
    return progress && saved;
}

// Dynamic Force Adjust from its menu item with its "Save in current
// setting in eerom on cutter?" box up after Send Force Setup to Cutter:
// the screen with both goes to png, the window alone to its "-window"
// twin; No closes the box.
bool SaveDynamicAsking(TMainFrm& main, const std::string& png) {
    TQtDialogs dialogs;
    SetDialogs(&dialogs);
    main.DynamicPowerAdjustMenu->trigger();
    Wait(1500);
    bool saved = false;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        answer.stop();
        Wait(1000);
        const std::string window = png.substr(0, png.rfind(".png")) + "-window.png";
        saved = SaveShown(*DynamicForm, window);
        saved = box->screen()->grabWindow(0).save(QString::fromStdString(png), "PNG") && saved;
        printf("%s asks: %s\n", DynamicForm->windowTitle().toLatin1().constData(),
               box->text().toLatin1().constData());
        box->button(QMessageBox::No)->click();
    });
    answer.start();
    DynamicForm->SendPowerButton->click();
    SetDialogs(nullptr);
    DynamicForm->hide();
    return saved;
}

// The Main Menu page from its menu item, on its Rubber tab.
bool SaveMainMenuRubber(TMainFrm& main, const std::string& png) {
    TMainMenuFrm& page = *MainMenuFrm;
    bool saved = false;
    QTimer shoot;
    shoot.setInterval(50);
    QObject::connect(&shoot, &QTimer::timeout, [&] {
        if (!page.isVisible() || !page.isModal()) return;
        shoot.stop();
        page.PageControl->setCurrentWidget(page.RubberTS);
        Wait(500);
        saved = SaveShown(page, png);
        page.CancelButton->click();
    });
    shoot.start();
    main.MainMenuMenu->trigger();
    return saved;
}

// ---- where windows open

QRect OnScreen(const QWidget& widget) {
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

bool Says(const std::string& what, bool ok) {
    printf("%s: %s\n", what.c_str(), ok ? "ok" : "FAILED");
    return ok;
}

std::string RectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

bool WhollyOnItsScreen(const QWidget& window) {
    const QRect free = window.screen()->availableGeometry();
    return Says(window.objectName().toStdString() + " at " + RectText(window.frameGeometry()) +
                    " wholly on its screen " + RectText(free),
                free.contains(window.frameGeometry()));
}

// The window's frame covers none of these controls of other windows.
bool OverNone(const QWidget& window, const std::vector<const QWidget*>& controls) {
    bool clear = true;
    for (const QWidget* control : controls)
        clear = Says(window.objectName().toStdString() + " clear of " +
                         control->window()->objectName().toStdString() + "'s " +
                         control->objectName().toStdString(),
                     !window.frameGeometry().intersects(OnScreen(*control))) &&
                clear;
    return clear;
}

// Shows the sensor window and the Joy Stick window (both stay on top) over
// the windows shown now, checks where they opened and saves the screen to
// png; hides them again.
bool OpenTheTopWindows(const std::vector<const QWidget*>& keepClear, const std::string& png) {
    QWidget* const windows[] = {GrvSensorForm, JoystickFrm};
    bool placed = true;
    for (QWidget* window : windows) {
        window->show();
        WaitUntil([&] { return Exposed(*window); }, 10000);
    }
    Wait(500);
    for (QWidget* window : windows)
        placed = WhollyOnItsScreen(*window) && OverNone(*window, keepClear) && placed;
    placed = OverNone(*JoystickFrm, {GrvSensorForm->Button1}) && placed;
    const bool saved =
        JoystickFrm->screen()->grabWindow(0).save(QString::fromStdString(png), "PNG");
    for (QWidget* window : windows)
        window->hide();
    return Says("saved " + png, saved) && placed;
}

// At a first start over the main window, then with Tegrion Setup open (the
// picture window at the left, the main window beside it): the main window
// and the dialog wholly on the screen, the sensor and Joy Stick windows
// over neither the menu bar nor OK and Cancel. The pictures go to png and
// its "-tegrion" twin.
bool SavePlacement(TMainFrm& main, const std::string& png) {
    main.menuBar()->setObjectName("MenuBar");
    bool placed = WhollyOnItsScreen(main) && OpenTheTopWindows({main.menuBar()}, png);
    const std::string tegrion = png.substr(0, png.rfind(".png")) + "-tegrion.png";
    bool ran = false;
    QTimer::singleShot(1500, [&] {
        ran = true;
        TTegrionForm& dialog = *TegrionForm;
        placed = WhollyOnItsScreen(main) && WhollyOnItsScreen(dialog) && placed;
        placed =
            OpenTheTopWindows({main.menuBar(), dialog.OKButton, dialog.CancelButton}, tegrion) &&
            placed;
        dialog.CancelButton->click();
    });
    main.TegrionSetup1->trigger();
    placed = Says("Tegrion Setup opened", ran) && placed;
    return WhollyOnItsScreen(main) && placed;
}

// Without a display's dialogs, but the calibration's preview is shown.
class TPreviewDialogs : public THeadlessDialogs {
public:
    TDialogButton Ask(const std::string& text, TDialogKind kind,
                      const std::vector<TDialogButton>& buttons) override {
        if (text == "Preview calibration numbers?") return TDialogButton::Yes;
        return THeadlessDialogs::Ask(text, kind, buttons);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr,
                "usage: panel_screenshot PTY PNG [sensors | plot | capture | joystick-inch | "
                "joystick-cm | WINDOW | FOLDER]\n");
        return 2;
    }
    const bool sensors = argc == 4 && std::string(argv[3]) == "sensors";
    QApplication application(argc, argv);
    InstallScreenSizeSource();
    DeclareComPort({30, argv[1], "XOLM cutter-sim"});
    GetOption().Port = "";
    // As the run script's first start: the advanced rows shown.
    const std::string mode = argc == 4 ? argv[3] : "";
    if (mode == "main-menu-rubber" || mode == "dynamic-ask") GetOption().Advanced = true;
    int result = 1;
    {
        std::unique_ptr<TPanelWindows> windows = CreatePanelWindows();
        TMainFrm& main = *windows->MainFrm;
        main.show();
        WaitUntil([&] { return Exposed(main); }, 10000);
        main.FormActivate();
        if (SplashForm) SplashForm->hide();
        const std::string extra = argc == 4 ? argv[3] : "";
        const bool first = extra == "first" || extra == "chart";
        if (!first) main.OpenMenu->trigger();
        const bool folder = extra.find('/') != std::string::npos;
        QPixmap shot;
        QWidget* shown = &main;
        // Saved by their own routine, not from the shot below.
        int ownResult = -1;
        if (first) {
            // As a first start shows it, before any port is opened; with
            // "chart", the empty chart from Window > Chart.
            if (extra == "chart") main.ChartMenu->trigger();
            shot = GrabSettled(main);
        } else if (sensors) {
            shown = GrvSensorForm;
            // The loop runs inside the item's handler until the window hides.
            QTimer::singleShot(1500, [&] {
                shot = GrvSensorForm->screen()->grabWindow(GrvSensorForm->winId());
                GrvSensorForm->Button1->click();
            });
            main.ReadLoopSensors->trigger();
        } else if (extra == "TegrionForm" && TegrionForm) {
            shown = TegrionForm;
            // The dialog runs modally inside the item's handler.
            QTimer::singleShot(1500, [&] {
                shot = TegrionForm->grab();
                const std::string png = argv[2];
                const std::string screen = png.substr(0, png.rfind(".png")) + "-screen.png";
                TegrionForm->screen()->grabWindow(0).save(QString::fromStdString(screen), "PNG");
                TegrionForm->CancelButton->click();
            });
            main.TegrionSetup1->trigger();
        } else if (extra == "joystick-inch" || extra == "joystick-cm") {
            // The window as its menu item shows it, after the first
            // activation has placed it, in the unit system named.
            GetOption().Units = extra == "joystick-cm" ? 1 : 0;
            shown = JoystickFrm;
            main.JoyStickMenu->trigger();
            JoystickFrm->activateWindow();
            WaitUntil([] { return Exposed(*JoystickFrm); }, 10000);
            JoystickFrm->FormActivate();
            shot = GrabSettled(*JoystickFrm);
        } else if (extra == "capture") {
            // The chart view after an engineering capture (xshoot).
            main.TuningMenu->trigger();
            WaitUntil([] { return Exposed(*EngineeringFrm); }, 10000);
            MenuItem(*EngineeringFrm, "Start", "Start Engineering Diagnostic")->trigger();
            MenuItem(*EngineeringFrm, "Start", "xshoot")->trigger();
            EngineeringFrm->hide();
            shot = GrabSettled(main);
        } else if (extra.rfind("waiting:", 0) == 0) {
            // Grabbed where it shows: a picture with a frame's worth of
            // the screen around the windows is not wanted here.
            shown = &main;
            const bool saved = SaveWaitingWindows(main, argv[2], extra.c_str() + 8);
            shot = main.screen()->grabWindow(0);
            if (!saved) shot = QPixmap();
        } else if (extra == "calibrate") {
            // "Calibrate 07" after "Calibrate To Printer 07" showed every row.
            TPreviewDialogs preview;
            SetDialogs(&preview);
            shown = CalibrateFrm;
            int runs = 0;
            QTimer press;
            press.setInterval(50);
            QObject::connect(&press, &QTimer::timeout, [&] {
                if (!CalibrateFrm->isVisible() || !CalibrateFrm->isModal()) return;
                Wait(1000);
                if (++runs == 2) shot = CalibrateFrm->screen()->grabWindow(CalibrateFrm->winId());
                CalibrateFrm->CancelButton->click();
            });
            press.start();
            main.CalibrateToPrinter071->trigger();
            main.Calibrate07Menu->trigger();
            SetDialogs(nullptr);
        } else if (extra == "placement") {
            ownResult = SavePlacement(main, argv[2]) ? 0 : 1;
        } else if (extra == "dynamic-ask" || extra == "main-menu-rubber") {
            const bool saved = extra == "dynamic-ask" ? SaveDynamicAsking(main, argv[2])
                                                      : SaveMainMenuRubber(main, argv[2]);
            ownResult = saved ? 0 : 1;
        } else if (extra == "plot") {
            // The chart view after a motor-position plot.
            main.MotorPositionPlotMenuClick(nullptr);
            shot = GrabSettled(main);
        } else {
            for (char c : std::string("hello\r"))
                main.MemoKeyPress(uint8_t(c));
            WaitUntil([&] { return TerminalHolds(main, "cutter-sim>"); }, 10000);
            if (argc == 4 && !folder) shown = main.findChild<QWidget*>(argv[3]);
            if (!shown) {
                fprintf(stderr, "panel_screenshot: no window %s\n", argv[3]);
                return 1;
            }
            if (shown != &main) shown->show();
            shot = GrabSettled(*shown);
        }
        if (ownResult >= 0) {
            main.SetClosing(true);
            result = ownResult;
        } else {
            bool saved = shot.save(argv[2], "PNG");
            printf("%s %dx%d %s\n", shown->windowTitle().toLatin1().constData(), shot.width(),
                   shot.height(), saved ? "saved" : "not saved");
            if (folder) saved = SavePages(main, extra) && saved;
            result = saved ? 0 : 1;
            main.SetClosing(true);
        }
    }
    FreeUsbList();
    return result;
}
