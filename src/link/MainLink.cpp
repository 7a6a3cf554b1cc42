#include "link/MainLink.h"

#include "link/Conversation.h"
#include "link/NestedRound.h"
#include "platform/Clock.h"

#include <algorithm>
#include <utility>

namespace {
std::atomic<TMainLink*> mainLink{nullptr};
}

TMainLink::TMainLink() : uiThread(std::this_thread::get_id()), talk(std::make_unique<TLinkTalk>()) {
    SetNestedGuard(&LinkNestedGuard);
}

bool TMainLink::InConversation() const {
    return talk->InConversation();
}

const std::string& TMainLink::ConversationName() const {
    return talk->Name();
}

std::chrono::steady_clock::time_point TMainLink::ConversationSince() const {
    return talk->Since();
}

TMainLink::~TMainLink() = default;

std::shared_ptr<TSerial> TMainLink::ComPort() const {
    std::lock_guard g(portLock);
    return comPort;
}

void TMainLink::SetComPort(std::shared_ptr<TSerial> port) {
    if (const std::shared_ptr<TSerial> going = ComPort(); going && going != port && IsUiThread())
        talk->PayOwed();
    std::shared_ptr<TSerial> old;
    {
        std::lock_guard g(portLock);
        old = std::exchange(comPort, std::move(port));
        if (old == comPort) return;
    }
    // Detach first, then let the old object go (its destructor closes the
    // port) outside the lock; a wait that still holds it stops at once.
    if (old) old->detach();
}

bool TMainLink::IsComPort(const TSerial* port) const {
    std::lock_guard g(portLock);
    return comPort.get() == port;
}

TMainLink* GetMainLink() {
    return mainLink.load();
}

void SetMainLink(TMainLink* link) {
    mainLink.store(link);
}

void ProcessMessages() {
    TMainLink* link = GetMainLink();
    if (!link || !link->IsUiThread()) return;
    RunNestedLoop(TNestedLoop::Round, [link] {
        link->ProcessPendingEvents();
        return 0;
    });
}

void WaitProcessingEvents(std::chrono::milliseconds duration) {
    const TClockSource& clock = GetClock();
    const auto end = clock.Steady() + duration;
    for (auto now = clock.Steady(); now < end; now = clock.Steady()) {
        // As every wait of the link: what runs in it is not taken for the
        // conversation's code, its port state is undone and input is held.
        ProcessMessages();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        clock.SleepFor(std::min(left, std::chrono::milliseconds(50)));
    }
}
