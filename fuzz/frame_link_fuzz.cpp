// The network frame link's receive path: whatever a peer sends, in pieces
// and with time passing between them, the link takes it on an in-memory
// socket without a fault, and what it delivers is what frames carried.
#include "FuzzClock.h"
#include "link/TelnetSocket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct TPeer {
    std::string incoming;
    bool up = false;
};

class TMemorySocket : public TNetSocket {
public:
    explicit TMemorySocket(TPeer& peer) : peer(peer) {}
    bool connect(const std::string&, int, int) override {
        peer.incoming.clear();
        return peer.up = true;
    }
    bool connected() const override { return peer.up; }
    bool send(const char*, int, int) override { return peer.up; }
    int read(char* buffer, int size) override {
        if (!peer.up) return -1;
        const int n = std::min(size, int(peer.incoming.size()));
        peer.incoming.copy(buffer, size_t(n));
        peer.incoming.erase(0, size_t(n));
        return n;
    }
    bool wait_readable(int timeout_ms) override {
        if (peer.incoming.empty()) GetClock().SleepFor(std::chrono::milliseconds(timeout_ms));
        return !peer.incoming.empty();
    }
    void shutdown_send() override {}
    void close() override { peer.up = false; }

private:
    TPeer& peer;
};

struct TOwner : TLanOwner {
    bool open() const override { return true; }
    bool stopped() const override { return false; }
    void keep_open() override {}
};

} // namespace

// Pieces: a byte of time (milliseconds), a byte of length, then that many
// bytes from the peer; the link runs a pass after each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzClock clock;
    TPeer peer;
    TOwner owner;
    TTelnetSocket link(&owner, std::make_unique<TMemorySocket>(peer), false);
    if (!link.connect("127.0.0.1", 23, 1000)) std::abort();
    size_t delivered = 0, sent = 0;
    char buffer[8192];
    for (size_t i = 0; i + 2 <= size;) {
        clock.Advance(std::chrono::milliseconds(data[i] * 4));
        const size_t length = std::min<size_t>(data[i + 1], size - i - 2);
        peer.incoming.append(reinterpret_cast<const char*>(data + i + 2), length);
        sent += length;
        i += 2 + length;
        link.pump();
        for (int n; (n = link.take_received(buffer, sizeof buffer)) > 0;)
            delivered += size_t(n);
    }
    // Payload comes only out of what was sent, never more.
    if (delivered > sent) std::abort();
    link.disconnect(0);
    return 0;
}
