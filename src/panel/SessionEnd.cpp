/*
 * Turns SIGTERM, SIGHUP and SIGINT into a close of the window by reading them from a signalfd that
 * a QSocketNotifier watches on the Qt event loop. HoldSessionEndSignals must block the set before
 * any other thread starts, since a signalfd only receives signals that are blocked.
 */
#include "panel/SessionEnd.h"

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t SessionEndSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&set, number);
    return set;
}

} // namespace

void HoldSessionEndSignals() {
    const sigset_t set = SessionEndSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TSessionEnd::TSessionEnd(QWidget& window) {
    const sigset_t set = SessionEndSignals();
    fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return;
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [this, &window] {
        signalfd_siginfo info;
        // Every queued record is read so the descriptor stops being readable; the nonblocking
        // descriptor ends the loop once it is empty.
        while (read(fd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        // A close already under way (inside a wait) finishes by itself.
        if (window.isVisible()) window.close();
    });
}

TSessionEnd::~TSessionEnd() {
    notifier.reset();
    if (fd >= 0) close(fd);
}
