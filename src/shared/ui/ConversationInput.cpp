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
#include <QShortcutEvent>
#include <QStyle>
#include <QWidget>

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

// A chosen menu item acts during a wait when it is marked; a submenu, a
// separator or a disabled item chooses nothing.
bool ChoicePasses(const QAction* item) {
    if (!item || item->menu() || item->isSeparator() || !item->isEnabled()) return true;
    return item->property(EndsProperty).toBool() || item->property(NeverTalksProperty).toBool();
}

bool ChoosesActive(const QWidget* menu, const QKeyEvent* key) {
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return true;
    case Qt::Key_Space:
        return !qobject_cast<const QMenu*>(menu) ||
               menu->style()->styleHint(QStyle::SH_Menu_SpaceActivatesItem, nullptr, menu);
    default:
        return false;
    }
}

// The item a letter chooses in an open menu, as the menu reads it: the one
// visible item with that mnemonic. Clashing mnemonics, a search by letters
// and the menu bar's letters only move.
const QAction* ChosenByMnemonic(const QMenu* menu, const QKeyEvent* key) {
    const Qt::KeyboardModifiers mods = key->modifiers();
    if (key->text().size() != 1 ||
        (mods != Qt::NoModifier && mods != Qt::AltModifier && mods != Qt::ShiftModifier))
        return nullptr;
    if (mods == Qt::NoModifier &&
        menu->style()->styleHint(QStyle::SH_Menu_KeyboardSearch, nullptr, menu))
        return nullptr;
    const int letter = key->text().at(0).toUpper().unicode();
    const QAction* chosen = nullptr;
    for (const QAction* item : menu->actions()) {
        if (!item->isVisible() ||
            (QKeySequence::mnemonic(item->text())[0].toCombined() & 0xffff) != letter)
            continue;
        if (chosen) return nullptr;
        chosen = item;
    }
    return chosen;
}

// The item a key press in an open menu or the menu bar chooses, or null
// when the key only moves, opens or closes.
const QAction* ChosenByKey(QWidget* menu, const QKeyEvent* key) {
    auto* popup = qobject_cast<QMenu*>(menu);
    if (ChoosesActive(menu, key))
        return popup ? popup->activeAction() : static_cast<QMenuBar*>(menu)->activeAction();
    return popup ? ChosenByMnemonic(popup, key) : nullptr;
}

// The menu bar item whose mnemonic the shortcut is.
const QAction* ChosenByShortcut(const QMenuBar* bar, const QShortcutEvent* shortcut) {
    for (const QAction* item : bar->actions())
        if (QKeySequence::mnemonic(item->text()) == shortcut->key()) return item;
    return nullptr;
}

// An open menu or the menu bar, else null.
QWidget* AsMenu(QObject* target) {
    if (auto* bar = qobject_cast<QMenuBar*>(target)) return bar;
    return qobject_cast<QMenu*>(target);
}

QAction* ActionAt(QWidget* menu, QPoint at) {
    if (auto* popup = qobject_cast<QMenu*>(menu)) return popup->actionAt(at);
    return static_cast<QMenuBar*>(menu)->actionAt(at);
}

// An open menu and the menu bar take the keys and clicks that move through
// them, so that a marked item can be reached; choosing any other item (a
// release on it, a key that triggers it) is dropped, as its click is.
bool MenuPasses(QWidget* menu, QEvent* event) {
    auto* bar = qobject_cast<QMenuBar*>(menu);
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        return ChoicePasses(ActionAt(menu, static_cast<QMouseEvent*>(event)->position().toPoint()));
    case QEvent::KeyPress:
        return ChoicePasses(ChosenByKey(menu, static_cast<QKeyEvent*>(event)));
    case QEvent::Shortcut:
        return !bar || ChoicePasses(ChosenByShortcut(bar, static_cast<QShortcutEvent*>(event)));
    default:
        return true;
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

bool Passes(QObject* target, QEvent* event) {
    if (!target->isWidgetType()) return true;
    if (MarkedFree(target)) return true;
    if (QWidget* menu = AsMenu(target)) return MenuPasses(menu, event);
    if (event->type() == QEvent::MouseButtonRelease && Marked(target, ReleaseProperty)) return true;
    return !StartsCommands(target);
}

// A dropped press says what runs, and so does a menu item's choice by its
// release or its mnemonic.
bool Tells(QObject* target, QEvent::Type type) {
    return IsPress(type) ||
           (AsMenu(target) && (type == QEvent::MouseButtonRelease || type == QEvent::Shortcut));
}

// The window the user clicked in: a menu's is the one it belongs to.
QWidget* Clicked(QObject* target) {
    auto* widget = qobject_cast<QWidget*>(target);
    while (qobject_cast<QMenu*>(widget) && widget->parentWidget())
        widget = widget->parentWidget();
    return widget;
}

class TInputFilter : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override {
        // A modal dialog's own loop runs deeper than the hold.
        if (EventNesting() != holdDepth || !IsInput(event->type())) return false;
        if (Passes(target, event)) return false;
        ++dropped;
        if (Tells(target, event->type()) && holdBusy && *holdBusy) (*holdBusy)(Clicked(target));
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

bool ActsDuringWait(const QAction* item) {
    return item->property(EndsProperty).toBool() || item->property(NeverTalksProperty).toBool();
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
