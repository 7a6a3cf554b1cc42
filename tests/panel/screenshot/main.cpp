// Starts the panel on the display it is given, opens the port declared as
// COM30 (a cutter-sim pty), types a line, and saves a picture of the main
// window as the screen shows it; with "sensors", a picture of the sensor
// window filled by the sensor loop instead; given another window's object
// name, shows that window and saves its picture.
//   panel_screenshot PTY PNG [sensors | WINDOW]
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/splash.h"
#include "shared/Option.h"
#include "shared/ui/ScreenPositionForm.h"

#include <QApplication>
#include <QElapsedTimer>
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
} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: panel_screenshot PTY PNG [sensors | WINDOW]\n");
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
        } else {
            for (char c : std::string("hello\r"))
                main.MemoKeyPress(uint8_t(c));
            Wait(1500);
            if (argc == 4) shown = main.findChild<QWidget*>(argv[3]);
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
        const bool saved = shot.save(argv[2], "PNG");
        printf("%s %dx%d %s\n", shown->windowTitle().toLatin1().constData(), shot.width(),
               shot.height(), saved ? "saved" : "not saved");
        result = saved ? 0 : 1;
        main.SetClosing(true);
    }
    FreeUsbList();
    return result;
}
