// Starts the panel on the display it is given, opens the port declared as
// COM30 (a cutter-sim pty), types a line, and saves a picture of the main
// window as the screen shows it; with "sensors", a picture of the sensor
// window filled by the sensor loop instead; given another window's object
// name, shows that window and saves its picture. Given a folder (a path
// with a "/"), it then opens the line sensor, setup and options pages from
// their menu items and the model change dialog, and saves a picture of each
// there. With "plot", the chart view after a motor-position plot; with
// "capture", after an engineering capture; with "calibrate", the
// Calibrate 07 dialog after a Calibrate To Printer 07 run; with "joystick-inch" or
// "joystick-cm", the Joy Stick window from its menu item after its first
// activation. The registration-mark setup ("TegrionForm") opens from its
// menu item; beside its picture, the whole screen goes to PNG's "-screen"
// twin.
//   panel_screenshot PTY PNG [sensors | plot | capture | calibrate |
//                             joystick-inch | joystick-cm | WINDOW | FOLDER]
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/splash.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/Model.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "panel/settings/Tegrion.h"
#include "panel/settings/joystick.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"
#include "shared/ui/ScreenPositionForm.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {
void Wait(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}
bool Save(QWidget& window, const std::string& png) {
    const QPixmap shot = window.screen()->grabWindow(window.winId());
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
        Wait(500);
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
    Wait(500);
    saved = Save(model, folder + "/model-change.png") && saved;
    model.Password->clear();
    model.hide();
    return saved;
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
    int result = 1;
    {
        std::unique_ptr<TPanelWindows> windows = CreatePanelWindows();
        TMainFrm& main = *windows->MainFrm;
        main.show();
        Wait(300);
        main.FormActivate();
        if (SplashForm) SplashForm->hide();
        main.OpenMenu->trigger();
        const std::string extra = argc == 4 ? argv[3] : "";
        const bool folder = extra.find('/') != std::string::npos;
        QPixmap shot;
        QWidget* shown = &main;
        if (sensors) {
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
            Wait(500);
            JoystickFrm->FormActivate();
            Wait(1500);
            shot = JoystickFrm->screen()->grabWindow(JoystickFrm->winId());
        } else if (extra == "capture") {
            // The chart view after an engineering capture (xshoot).
            main.TuningMenu->trigger();
            Wait(500);
            MenuItem(*EngineeringFrm, "Start", "Start Engineering Diagnostic")->trigger();
            Wait(500);
            MenuItem(*EngineeringFrm, "Start", "xshoot")->trigger();
            EngineeringFrm->hide();
            Wait(1500);
            shot = main.screen()->grabWindow(main.winId());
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
        } else if (extra == "plot") {
            // The chart view after a motor-position plot.
            main.MotorPositionPlotMenuClick(nullptr);
            Wait(2000);
            shot = main.screen()->grabWindow(main.winId());
        } else {
            for (char c : std::string("hello\r"))
                main.MemoKeyPress(uint8_t(c));
            Wait(1500);
            if (argc == 4 && !folder) shown = main.findChild<QWidget*>(argv[3]);
            if (!shown) {
                fprintf(stderr, "panel_screenshot: no window %s\n", argv[3]);
                return 1;
            }
            if (shown != &main) {
                shown->show();
                Wait(1500);
            }
            shot = shown->screen()->grabWindow(shown->winId());
        }
        bool saved = shot.save(argv[2], "PNG");
        printf("%s %dx%d %s\n", shown->windowTitle().toLatin1().constData(), shot.width(),
               shot.height(), saved ? "saved" : "not saved");
        if (folder) saved = SavePages(main, extra) && saved;
        result = saved ? 0 : 1;
        main.SetClosing(true);
    }
    FreeUsbList();
    return result;
}
