/*
 * Claims a conversation on the main window's port before readying the port, so a refused claim
 * changes nothing and drops the port. A port that readying creates or replaces gets a conversation
 * of its own, kept in made.
 */
#include "panel/settings/CutterTalk.h"

#include "link/serial.h"

#include <utility>

TCutterTalk::TCutterTalk(std::string n, TReady ready, TTalk k) : name(std::move(n)), kind(k) {
    port = MainComPort();
    if (port && found.emplace(port, name, kind).refused()) {
        wasRefused = true;
        port.reset();
        return;
    }
    Ready(ready);
}

const std::shared_ptr<TSerial>& TCutterTalk::Ready(TReady ready) {
    if (wasRefused) return port;
    std::shared_ptr<TSerial> readied = MainComPort();
    if (ready == TReady::Prepared) {
        readied = PreparePort();
    } else if (ready == TReady::Opened) {
        EnsurePortOpen();
        readied = MainComPort();
    }
    // A port made (or replaced) by the open command gets the conversation too.
    if (readied && readied != port) {
        // The claim on an earlier made port is let go before the new one is asked for.
        made.reset();
        if (made.emplace(readied, name, kind).refused()) {
            wasRefused = true;
            readied.reset();
        }
    }
    port = std::move(readied);
    return port;
}
