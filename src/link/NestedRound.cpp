/*
 * On the UI thread, runs each nested loop through the main link with the conversation port's state
 * saved before it and restored after it returns.
 */
#include "link/NestedRound.h"

#include "link/Conversation.h"
#include "link/MainLink.h"

TNestedRound::TNestedRound() {
    TMainLink* link = GetMainLink();
    std::shared_ptr<TSerial> found = link ? link->ComPort() : nullptr;
    // Outside a conversation no port is kept, so the destructor restores nothing.
    if (!found || !link->InConversation()) return;
    port = std::move(found);
    state = port->save_state();
}

TNestedRound::~TNestedRound() {
    if (port) port->restore_state(state);
}

int LinkNestedGuard(TNestedLoop kind, const std::function<int()>& loop) {
    TMainLink* link = GetMainLink();
    if (!link || !link->IsUiThread()) return loop();
    const TNestedRound round;
    return link->RunNested(kind, loop);
}
