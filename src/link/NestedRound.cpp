#include "link/NestedRound.h"

#include "link/Conversation.h"
#include "link/MainLink.h"

TNestedRound::TNestedRound() {
    TMainLink* link = GetMainLink();
    std::shared_ptr<TSerial> found = link ? link->ComPort() : nullptr;
    if (!found || !link->InConversation()) return;
    port = std::move(found);
    state = port->save_state();
}

TNestedRound::~TNestedRound() {
    if (port) port->restore_state(state);
}
