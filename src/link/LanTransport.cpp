/*
 * Runs a "lan" port over a TLanLink. open makes the link through the installable factory, connects
 * it to the host named after the three-character prefix, and starts a TCommThread on the link's
 * notification descriptor. Reads take the link's received text and writes hand it whole to
 * send_data. close stops the link taking frames before it ends the reader and disconnects.
 */
#include "link/LanTransport.h"

#include "link/MainLink.h"
#include "link/TelnetSocket.h"
#include "link/serial.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

std::mutex factoryLock;
TLanLinkFactory factory;

std::unique_ptr<TLanLink> MakeLanLink(TSerial& owner) {
    std::lock_guard<std::mutex> hold(factoryLock);
    return factory ? factory(owner) : std::make_unique<TTelnetSocket>(owner);
}

// errno tells why it failed.
bool Connect(TLanLink& link, const std::string& host) {
    try {
        return link.connect(host, LanPort, LanConnectTimeoutMs);
    } catch (...) {
        // An exception from connect counts as a failed connect with ECONNABORTED, so open can
        // still try a second link.
        errno = ECONNABORTED;
        return false;
    }
}

} // namespace

bool TLanLink::wait_idle(int timeout_ms) {
    if (idle()) return true;
    // A link without a notification of its own is looked at once more after min(timeout_ms, 1) ms;
    // a timeout of 0 looks again at once.
    GetClock().SleepFor(std::chrono::milliseconds(std::min(timeout_ms, 1)));
    return idle();
}

void SetLanLinkFactory(TLanLinkFactory made) {
    std::lock_guard<std::mutex> hold(factoryLock);
    factory = std::move(made);
}

TLanTransport::~TLanTransport() {
    close();
}

bool TLanTransport::open(TSerial& port) {
    close();
    std::string name = port.port_name();
    host = name.size() > 3 ? name.substr(3) : std::string();
    link = MakeLanLink(port);
    if (link && !Connect(*link, host)) {
        GetClock().SleepFor(std::chrono::milliseconds(10));
        ProcessMessages();
        link = MakeLanLink(port);
        if (link && !Connect(*link, host)) {
            // errno is saved across the reset, since destroying the link may change it.
            const int error = errno;
            link.reset();
            errno = error;
        }
    }
    if (!link || !link->connected()) return false;
    link->set_timeout(LanConnectTimeoutMs);
    thread = std::make_unique<TCommThread>(port, *this, link->notify_fd());
    // kick_target is set only once the thread exists, so wake_reader never reaches a half-made
    // reader.
    kick_target = thread.get();
    open_ = true;
    return true;
}

// The link stops taking frames first, so a reader waiting on an unanswered
// one returns at once; then the reader goes, so nothing hands the link text
// while it closes.
void TLanTransport::close() {
    if (link) link->begin_close();
    kick_target = nullptr;
    if (thread) thread->terminate();
    thread.reset();
    if (link) {
        link->set_timeout(LanDisconnectTimeoutMs);
        try {
            link->disconnect(LanDisconnectTimeoutMs);
        } catch (...) {
        }
    }
    open_ = false;
}

void TLanTransport::wake_reader() {
    if (TCommThread* reader = kick_target.load()) reader->kick();
}

int TLanTransport::read(char* buffer, int size) {
    return link ? link->take_received(buffer, size) : 0;
}

int TLanTransport::write(const char* data, int size) {
    const std::shared_ptr<TLanLink> held = link;
    if (!held) {
        errno = ENOTCONN;
        return -1;
    }
    held->send_data(std::string(data, size_t(size)));
    return size;
}

void TLanTransport::set_link_timeout(int timeout_ms) {
    if (link) link->set_timeout(timeout_ms);
}
