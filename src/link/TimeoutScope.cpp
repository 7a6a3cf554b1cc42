/*
 * Holds a shared port's reply time-out at a given value, restoring the saved one on destruction.
 */
#include "link/TimeoutScope.h"

TTimeoutScope::TTimeoutScope(std::shared_ptr<TSerial> p, TDaySpan timeout) : port(std::move(p)) {
    if (!port) return;
    saved = port->reply_timeout.load();
    port->set_timeout(timeout);
}

TTimeoutScope::~TTimeoutScope() {
    if (port) port->set_timeout(saved);
}
