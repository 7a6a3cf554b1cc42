#pragma once
// When the session ends the panel (SIGTERM, SIGHUP) or the user stops it
// from its terminal (SIGINT), it closes as its window's close does: the
// stops it owes go out, its port closes and its settings are saved.
#include <memory>

class QSocketNotifier;
class QWidget;

// Holds the three signals back in this thread and in every thread started
// after it, so that only TSessionEnd takes them; call before any thread
// starts.
void HoldSessionEndSignals();

class TSessionEnd {
public:
    // Closes window at the first of the signals held back.
    explicit TSessionEnd(QWidget& window);
    ~TSessionEnd();
    TSessionEnd(const TSessionEnd&) = delete;
    TSessionEnd& operator=(const TSessionEnd&) = delete;

private:
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};
