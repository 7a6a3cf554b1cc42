#pragma once
// The one progress window of the panel, "Transmit Progress": a smooth bar
// from 0 to 1000 that stays on top of the other windows.
#include "shared/ProgressHook.h"

#include <QWidget>

class QProgressBar;

class TProgressFrm : public QWidget, public TProgressHook {
    Q_OBJECT
public:
    explicit TProgressFrm(QWidget* parent = nullptr);

    QProgressBar* ProgressBar;

    void SetCaption(const std::string& caption) override;
    bool IsShown() const override;
    void Show() override;
    void Hide() override;
    // Moves the bar, then processes every pending event.
    void SetProgress(double fraction) override;
};

// The event round of SetProgress: the link's (ProcessMessages) once there
// is a main window; without one a nested round of the pending events.
void SetProgressEventRound(void (*round)());

// The shared instance (ProgressFrm), made on first use; it also becomes
// the progress hook of the Qt-free code.
TProgressFrm* GetProgressFrm();
