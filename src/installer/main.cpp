// Permora: runs one installer command from its command line. Its exit code
// is always 0, whatever the command did.
#include "installer/mainform.h"
#include "installer/question.h"

#include <QApplication>
#include <QByteArray>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool HasDisplay() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Without a screen, or when the window system cannot be reached, the
// offscreen platform keeps an installer's script from hanging or crashing.
void ChoosePlatform() {
    if (!HasDisplay()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.isEmpty()) platforms = std::getenv("WAYLAND_DISPLAY") ? "wayland;xcb" : "xcb";
    if (!platforms.contains("offscreen")) platforms += ";offscreen";
    qputenv("QT_QPA_PLATFORM", platforms);
}

bool IsHeadlessPlatform() {
    const QString name = QGuiApplication::platformName();
    return name == "offscreen" || name == "minimal";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    ChoosePlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Permora");
    QApplication::setApplicationDisplayName("Permora");

    TPermoraConsoleDialogs console;
    TPermoraDialogs windowed;
    if (IsHeadlessPlatform())
        SetDialogs(&console);
    else
        SetDialogs(&windowed);

    TPermoraForm form(args);
    form.QuestionForm->NoDisplay = IsHeadlessPlatform();
    form.show();
    app.exec();
    SetDialogs(nullptr);
    return 0;
}
