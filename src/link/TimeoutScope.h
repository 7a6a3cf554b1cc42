#pragma once
// A window's own reply time-out for as long as it talks: set when the
// object is made, the port's previous one given back when it goes. The
// port holds whatever the last command left, and a numbered diagnostic
// leaves ten minutes, which a request that gets no reply would wait out.
#include "link/serial.h"

#include <memory>

class TTimeoutScope {
public:
    // Nothing happens without a port.
    TTimeoutScope(std::shared_ptr<TSerial> port, TDaySpan timeout);
    ~TTimeoutScope();
    TTimeoutScope(const TTimeoutScope&) = delete;
    TTimeoutScope& operator=(const TTimeoutScope&) = delete;

private:
    std::shared_ptr<TSerial> port;
    TDaySpan saved = 0;
};
