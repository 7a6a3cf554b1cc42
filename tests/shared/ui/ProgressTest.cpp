/*
 * Tests the transmit progress window: its designed geometry and range, how SetProgress turns a
 * fraction into a bar position of 0 to 1000, that SetProgress delivers events posted before it,
 * the focus hints set when it is shown, and that the shared window from GetProgressFrm is also the
 * TProgressHook handed out by GetProgressHook.
 */
#include "shared/ui/progress.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QProgressBar>
#include <QWindow>

#include <cmath>
#include <limits>

namespace {

TEST(Progress, TheWindowIsAsDesigned) {
    TProgressFrm frm;
    EXPECT_EQ(frm.objectName(), "ProgressFrm");
    EXPECT_EQ(frm.windowTitle(), "Transmit Progress");
    EXPECT_EQ(frm.pos(), QPoint(33, 116));
    EXPECT_EQ(frm.size(), QSize(582, 62));
    EXPECT_TRUE(frm.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(frm.ProgressBar->minimum(), 0);
    EXPECT_EQ(frm.ProgressBar->maximum(), 1000);
    // A fresh window starts halfway along its 0 to 1000 range.
    EXPECT_EQ(frm.ProgressBar->value(), 500);
    frm.SetCaption("Saving EEROM takes about 11 minutes.");
    EXPECT_EQ(frm.windowTitle(), "Saving EEROM takes about 11 minutes.");
}

TEST(Progress, SetProgressTakesTheWholePartOfAThousandthsWithinTheRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut, not rounded (0.4567 gives 456, 0.9999 gives 999) and clamped to 0 to
    // 1000; NaN and minus infinity give 0, infinity 1000.
    const std::pair<double, int> cases[] = {
        {0.4567, 456}, {1, 1000},   {0, 0},   {0.9999, 999}, {0.001, 1},
        {-0.5, 0},     {1.5, 1000}, {NAN, 0}, {inf, 1000},   {-inf, 0},
    };
    TProgressFrm frm;
    for (auto [fraction, position] : cases) {
        frm.SetProgress(fraction);
        EXPECT_EQ(frm.ProgressBar->value(), position) << fraction;
        // ProgressPosition gives the same number the bar is set to.
        EXPECT_EQ(ProgressPosition(fraction), position) << fraction;
    }
}

class TReceiver : public QObject {
public:
    // Counts only User events so the test can see exactly when its posted event is delivered; the
    // rest go on to QObject.
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++received;
        return true;
    }
    int received = 0;
};

TEST(Progress, SetProgressRunsTheEventsPostedBeforeIt) {
    TProgressFrm frm;
    TReceiver receiver;
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    EXPECT_EQ(receiver.received, 0);
    // SetProgress itself processes the pending events, so the event posted before it is delivered
    // by the time it returns.
    frm.SetProgress(0.5);
    EXPECT_EQ(receiver.received, 1);
}

// Shown over the window the user works in, it leaves the keys there: the
// window system is told so by the shown window itself (the offscreen
// platform of the tests activates whatever it shows, so only the hints can
// be seen here).
TEST(Progress, TheShownWindowAsksTheWindowSystemNotToTakeTheFocus) {
    TProgressFrm* frm = GetProgressFrm();
    frm->Show();
    ASSERT_NE(frm->windowHandle(), nullptr);
    EXPECT_TRUE(frm->windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(frm->windowHandle()->property("_q_showWithoutActivating").toBool());
    frm->Hide();
    // A plain show() on another window also gets the flag, so it does not come from Show alone.
    TProgressFrm second;
    second.show();
    EXPECT_TRUE(second.windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
    second.hide();
}

TEST(Progress, TheSharedWindowIsTheProgressHook) {
    TProgressFrm* frm = GetProgressFrm();
    EXPECT_EQ(GetProgressFrm(), frm);
    TProgressHook* hook = GetProgressHook();
    // The shared window and the hook are the same object, so calls through the hook act on the
    // window.
    ASSERT_EQ(hook, static_cast<TProgressHook*>(frm));
    hook->SetCaption("Load Settings Progress");
    hook->Show();
    EXPECT_TRUE(hook->IsShown());
    hook->SetProgress(1.0 / 7);
    // 1/7 is 0.142857..., cut to 142 thousandths.
    EXPECT_EQ(frm->ProgressBar->value(), 142);
    hook->Hide();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(frm->windowTitle(), "Load Settings Progress");
}

} // namespace
