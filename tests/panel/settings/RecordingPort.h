#pragma once
// A port on a scripted cutter that records every request with its reply
// limit and the time-out in effect, and a cutter that answers from a list.
#include "ScriptedPort.h"
#include "TempDir.h"
#include "link/serial.h"

#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct TRecordedRequest {
    std::string text; // without the escape character
    int limit = 0;
    double timeoutSeconds = 0;
    bool operator==(const TRecordedRequest&) const = default;
};

class TRecordingPort : public TSerial {
public:
    using TSerial::TSerial;
    void send_and_read_retry(const std::string& text, int max, std::string& reply) override;
    std::vector<TRecordedRequest> requests;
};

// The cutter answers each message with the next reply and CR; with none
// left it stays silent.
class TListCutter {
public:
    TListCutter();
    void Answer(std::vector<std::string> replies);
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();

private:
    std::shared_ptr<std::deque<std::string>> queue = std::make_shared<std::deque<std::string>>();
};

std::shared_ptr<TRecordingPort> MakeRecordingPort(std::shared_ptr<TScriptedCutter> cutter);
void PrintTo(const TRecordedRequest& r, std::ostream* os);

// A registry of the test's own, holding a "OneMS" that spares the settings
// object its busy measurement when it loads.
struct TOwnSettings {
    TOwnSettings();
    TTempDir dir;
    TScopedEnv root{"GRV_REGISTRY_ROOT", dir.Path()};
    TScopedEnv data{"XDG_DATA_HOME", dir / "data"};
};
