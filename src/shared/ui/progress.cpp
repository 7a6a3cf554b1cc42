#include "shared/ui/progress.h"

#include "shared/EventNesting.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QVBoxLayout>

TProgressFrm::TProgressFrm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    // It only shows how far a long operation is: the keys stay with the
    // window the user works in (Alt+A on the main window during a send).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName("ProgressFrm");
    setWindowTitle("Transmit Progress");
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 1000);
    ProgressBar->setValue(500);
    ProgressBar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ProgressBar);
    move(33, 116);
    resize(582, 62);
}

void TProgressFrm::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromLatin1(caption.data(), qsizetype(caption.size())));
}

bool TProgressFrm::IsShown() const {
    return isVisible();
}

void TProgressFrm::Show() {
    show();
}

void TProgressFrm::Hide() {
    hide();
}

namespace {
void (*eventRound)() = nullptr;
}

void SetProgressEventRound(void (*round)()) {
    eventRound = round;
}

void TProgressFrm::SetProgress(double fraction) {
    ProgressBar->setValue(ProgressPosition(fraction));
    // A nested round, as in every wait of the link: a handler run in it is
    // not taken for the code of the conversation that moves the bar.
    if (eventRound) return eventRound();
    RunNestedLoop(TNestedLoop::Round, [] {
        QCoreApplication::processEvents();
        return 0;
    });
}

TProgressFrm* GetProgressFrm() {
    static TProgressFrm* frm = [] {
        auto* made = new TProgressFrm;
        SetProgressHook(made);
        return made;
    }();
    return frm;
}
