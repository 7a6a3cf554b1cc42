#pragma once
// While a conversation with the cutter waits, clicks and keys on the
// controls that start commands (buttons, lists to choose from, menu items)
// reach only those that end or cancel it (the progress window's Cancel, a
// capture's Stop, Pause/Continue/Cancel Job, a slew button's release) and
// those marked as never talking to the cutter (a view or log switch). The
// others are dropped, not replayed: a click that lands while the cutter is
// busy must not act seconds later. Input to edits, views and the terminal
// (which keeps its keys for later itself) gets through; paint, timer and
// socket events flow.
#include <QObject>

#include <functional>

class QAction;
class QWidget;

// The control (and what it holds) takes clicks and keys during a wait.
void MarkEndsConversation(QWidget* control);
// The menu item may be chosen during a wait.
void MarkEndsConversation(QAction* item);
// The control (and what it holds) neither talks to the cutter nor changes
// what a running conversation sends or remembers: it takes clicks and keys
// during a wait.
void MarkNeverTalks(QWidget* control);
// The menu item may be chosen during a wait: it never talks to the cutter.
void MarkNeverTalks(QAction* item);
// The menu item is marked to act inside a wait (either mark above).
bool ActsDuringWait(const QAction* item);
// Only the control's mouse release gets through (a slew button).
void MarkReleaseEndsConversation(QWidget* control);

// Holds user input back for its lifetime, on the user-interface thread;
// nested holds share one filter. A modal dialog opened inside the hold
// (a deeper event nesting) gets its input as usual. A press that is
// dropped, or a menu item's choice, is told to busy with the widget it was
// for (busy says what runs, there), so that it is not lost without a word.
class THeldInput {
public:
    using TBusy = std::function<void(QWidget* target)>;
    explicit THeldInput(TBusy busy = {});
    ~THeldInput();
    THeldInput(const THeldInput&) = delete;
    THeldInput& operator=(const THeldInput&) = delete;

private:
    int outerDepth;
    TBusy busy;
    TBusy* outerBusy;
};

// Input events dropped by holds so far (tests).
int DroppedInputEvents();
