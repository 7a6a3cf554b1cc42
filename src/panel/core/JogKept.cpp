/*
 * Reads the jog distance at construction, registers the write that restores it as owed, and sends
 * that write at destruction.
 */
#include "panel/core/JogKept.h"

#include "link/Conversation.h"
#include "link/serial.h"
#include "shared/StringUtils.h"

namespace {

constexpr int JogReplyLimit = 20;

} // namespace

TJogKept::TJogKept(const std::shared_ptr<TSerial>& port) : asking(port) {
    if (!port) return;
    std::string reply;
    port->send_and_read_retry("\x1b.vjog:", JogReplyLimit, reply);
    int32_t steps = 0;
    // A failed read, an unparsable reply or a step below 1 leaves putBack empty, so nothing is
    // owed and the destructor sends nothing.
    if (port->error_flag.load() || !TextToInteger(reply, steps) || steps < 1) return;
    putBack = "\x1b.wjog;" + IntegerText(steps) + ":";
    LinkTalk().Owe(putBack, JogReplyLimit);
}

TJogKept::~TJogKept() {
    if (!putBack.empty()) LinkTalk().SendStop(asking.lock(), putBack, JogReplyLimit);
}
