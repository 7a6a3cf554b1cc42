#pragma once
// The application's hint hide pause: a control's tool tip is hidden once it
// has shown for the pause, counted on the injectable clock. The object
// filters the application's events while it lives.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class THintHidePause : public QObject {
    Q_OBJECT
public:
    explicit THintHidePause(std::chrono::milliseconds pause, QObject* parent = nullptr);
    std::chrono::milliseconds Pause() const { return pause; }
    // Hides the tip whose pause has run out. The object's timer calls it
    // while a tip shows; tests call it after moving the clock.
    void Tick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::chrono::milliseconds pause;
    std::optional<std::chrono::steady_clock::time_point> shownAt;
    QTimer timer;
};
