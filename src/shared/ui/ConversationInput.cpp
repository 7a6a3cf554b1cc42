#include "shared/ui/ConversationInput.h"

#include "shared/EventNesting.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace {

const char* const EndsProperty = "grvEndsConversation";
const char* const NeverTalksProperty = "grvNeverTalks";
const char* const ReleaseProperty = "grvReleaseEndsConversation";

int holds = 0;
int holdDepth = -1;
int dropped = 0;
THeldInput::TBusy* holdBusy = nullptr;

bool IsPress(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
           type == QEvent::KeyPress;
}

bool IsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

bool Marked(QObject* object, const char* property) {
    for (; object; object = object->parent())
        if (object->property(property).toBool()) return true;
    return false;
}

// Ends the conversation or never talks: takes its input during a wait.
bool MarkedFree(QObject* object) {
    return Marked(object, EndsProperty) || Marked(object, NeverTalksProperty);
}

// An item that may be chosen during a wait: a marked one, one that only
// opens a menu, or one that chooses nothing (a separator, a disabled item).
bool MayChoose(const QAction* item) {
    return !item || item->menu() || item->isSeparator() || !item->isEnabled() ||
           item->property(EndsProperty).toBool() || item->property(NeverTalksProperty).toBool();
}

// Keys that move through an open menu or close it.
const int MenuMoves[] = {Qt::Key_Up,     Qt::Key_Down, Qt::Key_Left,   Qt::Key_Right,
                         Qt::Key_Home,   Qt::Key_End,  Qt::Key_PageUp, Qt::Key_PageDown,
                         Qt::Key_Escape, Qt::Key_Tab,  Qt::Key_Backtab};
const int MenuChoices[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space};

bool MenuKeyPasses(const QMenu& menu, const QKeyEvent& key) {
    if (std::find(std::begin(MenuMoves), std::end(MenuMoves), key.key()) != std::end(MenuMoves))
        return true;
    const bool chooses = std::find(std::begin(MenuChoices), std::end(MenuChoices), key.key()) !=
                         std::end(MenuChoices);
    // A letter chooses the item it underlines: dropped with the others.
    return chooses && MayChoose(menu.activeAction());
}

// A menu opens, by mouse or keys, so that a marked item can be chosen;
// choosing any other item (on release, or by its key) is dropped.
bool MenuPasses(QObject* target, QEvent* event) {
    if (qobject_cast<QMenuBar*>(target)) return true;
    auto* menu = qobject_cast<QMenu*>(target);
    if (!menu) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return true;
    case QEvent::MouseButtonRelease:
        return MayChoose(menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return MenuKeyPasses(*menu, *static_cast<QKeyEvent*>(event));
    default:
        return false;
    }
}

// Buttons and lists to choose from start commands; edits, views and scroll
// bars only change what the window shows.
bool StartsCommands(QObject* target) {
    for (QObject* object = target; object && object->isWidgetType(); object = object->parent()) {
        if (qobject_cast<QAbstractButton*>(object) || qobject_cast<QComboBox*>(object)) return true;
        if (static_cast<QWidget*>(object)->isWindow()) break;
    }
    return false;
}

// What says the input was dropped: a press, or the release that would
// have chosen a menu item (the press that opened the menu got through).
bool Announced(QObject* target, QEvent* event) {
    return IsPress(event->type()) ||
           (event->type() == QEvent::MouseButtonRelease && qobject_cast<QMenu*>(target));
}

// A popup menu is told by the window it drops down from.
QWidget* NoticeTarget(QObject* target) {
    auto* widget = qobject_cast<QWidget*>(target);
    while (qobject_cast<QMenu*>(widget) && widget->parentWidget())
        widget = widget->parentWidget();
    return widget;
}

bool Passes(QObject* target, QEvent* event) {
    if (!target->isWidgetType()) return true;
    if (MarkedFree(target) || MenuPasses(target, event)) return true;
    if (qobject_cast<QMenu*>(target)) return false;
    if (event->type() == QEvent::MouseButtonRelease && Marked(target, ReleaseProperty)) return true;
    return !StartsCommands(target);
}

class TInputFilter : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override {
        // A modal dialog's own loop runs deeper than the hold.
        if (EventNesting() != holdDepth || !IsInput(event->type())) return false;
        if (Passes(target, event)) return false;
        ++dropped;
        if (Announced(target, event) && holdBusy && *holdBusy) (*holdBusy)(NoticeTarget(target));
        return true;
    }
};

TInputFilter* Filter() {
    static TInputFilter* filter = new TInputFilter;
    return filter;
}

} // namespace

void MarkEndsConversation(QWidget* control) {
    control->setProperty(EndsProperty, true);
}

void MarkEndsConversation(QAction* item) {
    item->setProperty(EndsProperty, true);
}

void MarkNeverTalks(QWidget* control) {
    control->setProperty(NeverTalksProperty, true);
}

void MarkNeverTalks(QAction* item) {
    item->setProperty(NeverTalksProperty, true);
}

void MarkReleaseEndsConversation(QWidget* control) {
    control->setProperty(ReleaseProperty, true);
}

THeldInput::THeldInput(TBusy b) : outerDepth(holdDepth), busy(std::move(b)), outerBusy(holdBusy) {
    holdDepth = EventNesting();
    holdBusy = &busy;
    if (holds++ == 0 && qApp) qApp->installEventFilter(Filter());
}

THeldInput::~THeldInput() {
    holdDepth = outerDepth;
    holdBusy = outerBusy;
    if (--holds == 0 && qApp) qApp->removeEventFilter(Filter());
}

int DroppedInputEvents() {
    return dropped;
}
