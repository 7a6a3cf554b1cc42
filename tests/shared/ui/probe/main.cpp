// A window program whose event handler throws: prints every report part it
// receives, one a line as "user:" or "programmer:" and the text, then the
// anchor address and load offset the map lookups used.
#include "shared/ui/ExceptionReporting.h"

#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace GrvUiProbe {

class TThrowingObject : public QObject {
public:
    [[gnu::noinline]] bool event(QEvent* event) override {
        if (event->type() == QEvent::User) ThrowWithBacktrace(std::runtime_error("handler failed"));
        return QObject::event(event);
    }
};

} // namespace GrvUiProbe

int main(int argc, char** argv) {
    InstallExceptionHooks();
    TReportingApplication app(argc, argv);
    TExceptionReportForm form;
    form.OnLog = [](const std::string& text, bool toUser) {
        std::printf("%s:%s\n", toUser ? "user" : "programmer", text.c_str());
    };
    GrvUiProbe::TThrowingObject thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // The loop goes on after the report.
    QTimer::singleShot(0, &app, [] {
        std::printf("loop goes on\n");
        QCoreApplication::quit();
    });
    const int result = app.exec();
    std::printf("anchor %llx offset %llx\n", (unsigned long long)ReportFormCreateAddress.load(),
                (unsigned long long)MapLoadOffset.load());
    RemoveExceptionHooks();
    return result;
}
