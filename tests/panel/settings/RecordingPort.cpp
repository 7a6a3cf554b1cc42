/*
 * Records each request before the serial port sends it, builds such a port on a scripted cutter,
 * lets a cutter answer from a queue, and presets a registry value before the options load.
 */
#include "RecordingPort.h"

#include "platform/Registry.h"
#include "shared/Option.h"

void TRecordingPort::send_and_read_retry(const std::string& text, int max, std::string& reply) {
    // Text led by the escape is kept without it, and other text gets "?": "wa;" becomes "?wa;".
    const std::string shown = !text.empty() && text[0] == '\x1b' ? text.substr(1) : "?" + text;
    // The 86400 seconds of a day turn reply_timeout into seconds.
    requests.push_back({shown, max, reply_timeout.load() * 86400});
    TSerial::send_and_read_retry(text, max, reply);
}

TListCutter::TListCutter() {
    cutter->answer = [queue = queue](TScriptedCutter& c, const std::string&) {
        if (queue->empty()) return;
        c.Say(queue->front() + "\r");
        queue->pop_front();
    };
}

void TListCutter::Answer(std::vector<std::string> replies) {
    queue->assign(replies.begin(), replies.end());
}

std::shared_ptr<TRecordingPort> MakeRecordingPort(std::shared_ptr<TScriptedCutter> cutter) {
    return MakePort<TRecordingPort>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                    std::make_unique<TScriptedTransport>(std::move(cutter)));
}

void PrintTo(const TRecordedRequest& r, std::ostream* os) {
    *os << "{" << r.text << ", " << r.limit << ", " << r.timeoutSeconds << " s}";
}

TOwnSettings::TOwnSettings() {
    TRegKey key;
    if (key.Open(THive::CurrentUser, SettingsKeyPath, true)) key.WriteDWord("OneMS", 1000);
    GetOption();
}
