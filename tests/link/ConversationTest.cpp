// One conversation with the cutter at a time: what an event handled inside
// another conversation's wait may do, and that the outer one never notices.
#include "link/Conversation.h"
#include "FakeClock.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "TestLog.h"
#include "shared/EventNesting.h"
#include "shared/LogOutput.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// Found by the test's printer next to the port's own type.
static void PrintTo(const TSerial::TPortState& s, std::ostream* out) {
    *out << "error flag " << s.error_flag << ", count " << s.error_count << ", failures "
         << s.failures << ", time-out " << s.timeout * 86400 << " s, retries " << s.retry_count
         << ", terminal " << s.terminal_mode << ", binary " << s.binary_mode << ", no drain "
         << s.no_drain;
}

namespace {

class ConversationTest : public testing::Test {
protected:
    void SetUp() override {
        link().make_port = [this] { return MakeScriptedPort(cutter); };
        link().OpenPort();
        port = link().ComPort();
        port->protocol_echo = true;
        // Each message gets its own name back.
        cutter->answer = [](TScriptedCutter& c, const std::string& message) {
            c.Say(message.substr(2) + "\r", 300ms);
        };
    }
    void TearDown() override {
        port.reset();
        link().SetComPort(nullptr);
    }
    TFakeMainLink& link() { return main.link; }
    // Runs the call at the third pump of an outer exchange.
    std::string Outer(std::function<void()> intruder, const std::string& name = "Save Settings") {
        link().at_pump[3] = std::move(intruder);
        const TConversation talk(port, name);
        std::string reply;
        port->send_and_read_retry("\x1b.vouter:", 80, reply);
        return reply;
    }

    TScopedFakeClock clock;
    TScopedMainLink main;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::shared_ptr<TSerial> port;
};

struct TIntruder {
    const char* name;
    // Returns True when the intruder saw a failure it cannot take for success.
    std::function<bool(TSerial&)> call;
};

bool FailedExchange(TSerial& port, std::string& reply) {
    return reply.empty() && port.error_flag.load() && port.error_count.load() > 0;
}

const TIntruder intruders[] = {
    {"send_and_read_retry",
     [](TSerial& p) {
         std::string r = "x";
         p.send_and_read_retry("\x1b.vin:", 80, r);
         return FailedExchange(p, r);
     }},
    {"send_and_read",
     [](TSerial& p) {
         std::string r = "x";
         p.send_and_read("\x1b.vin:", 80, r);
         return FailedExchange(p, r);
     }},
    {"read_reply",
     [](TSerial& p) {
         std::string r = "x";
         p.read_reply(80, r);
         return FailedExchange(p, r);
     }},
    {"read_reply_retry",
     [](TSerial& p) {
         std::string r = "x";
         p.read_reply_retry(80, r);
         return FailedExchange(p, r);
     }},
    {"send_text",
     [](TSerial& p) {
         p.send_text("\x1b.win;1:");
         return p.error_flag.load();
     }},
    {"wait_input_byte",
     [](TSerial& p) { return p.wait_input_byte(100ms) == TSerial::InputRefused; }},
    {"terminal mode", [](TSerial& p) { return !p.set_terminal_mode(true); }},
    {"drain_input, then flags of its own",
     [](TSerial& p) {
         p.drain_input();
         // A handler that resets the port as a page's show routine does.
         p.error_count = 0;
         p.set_timeout(600 * OneSecond);
         p.set_binary_mode(true);
         p.no_drain = true;
         p.terminal_mode = true;
         p.retry_count = 9;
         return true;
     }},
    {"a command", [](TSerial& p) { return !TConversation(&p, "Main Menu"); }},
    {"a poll", [](TSerial& p) { return !TConversation(&p, "jog position", TTalk::Poll); }},
};

class Intruders : public ConversationTest, public testing::WithParamInterface<TIntruder> {};

void PrintTo(const TIntruder& intruder, std::ostream* out) {
    *out << intruder.name;
}

TEST_P(Intruders, AreRefusedAndTheOuterConversationNeverNotices) {
    port->error_count = 2;
    port->set_timeout(5 * OneSecond);
    bool failed = false;
    // The port as the outer exchange's wait had it before the round of the
    // intruder, and as the next round finds it.
    std::optional<TSerial::TPortState> before, after;
    link().at_pump[4] = [&] { after = port->save_state(); };
    const std::string reply = Outer([&] {
        before = port->save_state();
        failed = GetParam().call(*port);
    });
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, *before) << "every field the round puts back";
    EXPECT_TRUE(failed);
    EXPECT_EQ(reply, "vouter:");
    EXPECT_EQ(cutter->Messages(), std::vector<std::string>{"\x1b.vouter:"});
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(port->error_count, 2);
    EXPECT_EQ(port->reply_timeout.load(), 5 * OneSecond);
    EXPECT_FALSE(port->binary_mode);
    EXPECT_FALSE(port->no_drain);
    EXPECT_FALSE(port->terminal_mode);
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, Intruders, testing::ValuesIn(intruders), [](const auto& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
    return name;
});

TEST_F(ConversationTest, ACommandRefusalNamesWhatRunsAndAPollsIsSilent) {
    Outer([&] {
        TConversation(port, "Main Menu");
        TConversation(port, "jog position", TTalk::Poll);
    });
    EXPECT_THAT(link().busy, ElementsAre("Save Settings"));
}

TEST_F(ConversationTest, ItsOwnCodeTalksOnAtTheSameDepth) {
    const TConversation talk(port, "Save Setup");
    std::string first, second;
    port->send_and_read_retry("\x1b.va:", 80, first);
    {
        const TConversation inner(port, "a row");
        EXPECT_TRUE(bool(inner));
        port->send_and_read_retry("\x1b.vb:", 80, second);
    }
    EXPECT_EQ(first, "va:");
    EXPECT_EQ(second, "vb:");
    EXPECT_EQ(LinkTalk().Name(), "Save Setup");
}

TEST_F(ConversationTest, AModalLoopInsideTheConversationCountsAsAWait) {
    const TConversation talk(port, "Restore");
    TNestedEvents dialog;
    EXPECT_FALSE(port->may_talk());
    EXPECT_FALSE(TConversation(port, "jog position", TTalk::Poll));
}

TEST_F(ConversationTest, AnInterjectionSendsButNeverReads) {
    std::string nested = "x";
    Outer([&] {
        const TConversation pause(port, "Pause Job", TTalk::Interject);
        port->send_text("\x1b.cpause:");
        port->send_and_read_retry("\x1b.vin:", 80, nested);
    });
    EXPECT_EQ(nested, "");
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.vouter:", "\x1b.cpause:"));
}

TEST_F(ConversationTest, AHeldStreamRefusesCommandsButNotItsReader) {
    port->stream_busy = true;
    EXPECT_FALSE(TConversation(port, "Start Engineering Diagnostic"));
    EXPECT_FALSE(port->set_terminal_mode(true));
    const std::atomic<bool> stop{false};
    TSerial::set_stream_reader(&stop);
    EXPECT_TRUE(port->may_talk());
    TSerial::set_stream_reader(nullptr);
    port->stream_busy = false;
    EXPECT_THAT(link().busy, ElementsAre("capture"));
}

// A stop asked for inside an exchange's wait is the next thing on the wire
// once that exchange ends; asked for at rest, it goes out at once.
TEST_F(ConversationTest, AStopIsNeverDropped) {
    const std::string reply =
        Outer([&] { LinkTalk().SendStop(port, "\x1b.wjoyy;0:", 80); }, "jog move");
    EXPECT_EQ(reply, "vouter:");
    std::string next;
    port->send_and_read_retry("\x1b.vnext:", 80, next);
    EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.vouter:", "\x1b.wjoyy;0:", "\x1b.vnext:"));
    EXPECT_FALSE(port->error_flag);

    LinkTalk().SendStop(port, "\x1b.wjoyx;0:", 80);
    EXPECT_EQ(cutter->Messages().back(), "\x1b.wjoyx;0:");
}

TEST_F(ConversationTest, AStopQueuedBetweenTheExchangesOfAConversationGoesFirst) {
    const TConversation talk(port, "backup");
    std::string reply;
    {
        TNestedEvents wait; // as a handler inside the window's own pause
        LinkTalk().SendStop(port, "\x1b.wjoyy;0:", 80);
    }
    EXPECT_EQ(LinkTalk().QueuedStops(), 1u);
    port->send_and_read_retry("\x1b.vnext:", 80, reply);
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.wjoyy;0:", "\x1b.vnext:"));
    EXPECT_EQ(reply, "vnext:");
}

// A stop asked for inside a binary stream's wait (a memory dump) goes out
// before the stream's next read and is answered by a line: its exchange
// ends at the CR, once, instead of waiting for a byte count it never gets
// and trying again; the stream's mode and data are its own again after it.
TEST_F(ConversationTest, AStopInsideABinaryStreamIsAnsweredByALine) {
    const TConversation talk(port, "Memory Dump");
    port->set_binary_mode(true);
    {
        TNestedEvents wait; // as a handler inside the dump's wait
        LinkTalk().SendStop(port, "\x1b.wjoyy;0:", 80);
    }
    cutter->answer = [](TScriptedCutter& c, const std::string& message) {
        c.Say(message.substr(2) + "\r", 300ms);
        c.Say("0102", 400ms);
    };
    const auto start = clock.clock.Steady();
    std::string data;
    port->read_reply(4, data);
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.wjoyy;0:"));
    EXPECT_LT(clock.clock.Steady() - start, 2s);
    EXPECT_EQ(data, "0102");
    EXPECT_TRUE(port->binary_mode);
}

// The conversation is the link's: it holds with no port at all, and a
// port the open command makes in the middle of a command, the first one or
// one in place of the port the command began on, is in it for the rest of
// the command.
struct TPortInACommand {
    const char* name;
    bool portAtStart;
    std::function<void(TConversation&, TFakeMainLink&)> open;
};

const TPortInACommand portsInACommand[] = {
    {"OpenedByTheCommand", false,
     [](TConversation& talk, TFakeMainLink&) { EXPECT_TRUE(bool(talk.Ready(TReady::Opened))); }},
    {"ReplacedByTheOpenCommand", true,
     [](TConversation&, TFakeMainLink& link) { link.OpenPort(); }},
};

void PrintTo(const TPortInACommand& row, std::ostream* out) {
    *out << row.name;
}

class PortsInACommand : public ConversationTest,
                        public testing::WithParamInterface<TPortInACommand> {};

TEST_P(PortsInACommand, AreInItsConversationForTheRestOfIt) {
    const TPortInACommand& row = GetParam();
    const std::string command = "Read All Sensors Continuously";
    if (!row.portAtStart) link().SetComPort(nullptr);
    TConversation talk(command);
    EXPECT_EQ(bool(talk), row.portAtStart);
    EXPECT_FALSE(talk.refused());
    EXPECT_EQ(link().ConversationName(), command);
    const std::shared_ptr<TSerial> first = talk.Port();
    std::string reply;
    if (first) {
        first->send_and_read_retry("\x1b.vbefore:", 80, reply);
        EXPECT_EQ(reply, "vbefore:");
    }
    {
        TNestedEvents wait;
        EXPECT_TRUE(TConversation("Supply Motor On").refused());
    }
    row.open(talk, link());
    const std::shared_ptr<TSerial> now = talk.Port();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now.get(), first.get());
    EXPECT_EQ(now.get(), link().ComPort().get());
    // Inside the wait of the new port's exchange, another command is refused.
    bool refused = false;
    link().at_pump[link().pumps + 3] = [&] {
        refused = TConversation("Supply Motor On").refused();
    };
    now->send_and_read_retry("\x1b.vin:", 80, reply);
    EXPECT_EQ(reply, "vin:");
    EXPECT_TRUE(refused);
    EXPECT_FALSE(now->error_flag);
    EXPECT_EQ(link().ConversationName(), command);
    EXPECT_THAT(link().busy, ElementsAre(command, command));
}

INSTANTIATE_TEST_SUITE_P(Table, PortsInACommand, testing::ValuesIn(portsInACommand),
                         [](const auto& info) { return std::string(info.param.name); });

// A slew's stop owed on the link goes out on the port before it is
// replaced or closed, once, and is no longer owed after.
TEST_F(ConversationTest, AnOwedStopGoesOutBeforeThePortGoes) {
    for (const bool replaced : {false, true}) {
        const auto before = cutter->Messages().size();
        LinkTalk().Owe("\x1b.wjoyx;0:", 80);
        EXPECT_TRUE(LinkTalk().Owes("\x1b.wjoyx;0:"));
        if (replaced)
            link().OpenPort();
        else
            link().SetComPort(nullptr);
        const std::vector<std::string> sent = cutter->Messages();
        EXPECT_THAT(std::vector<std::string>(sent.begin() + long(before), sent.end()),
                    ElementsAre("\x1b.wjoyx;0:"));
        EXPECT_FALSE(LinkTalk().Owes("\x1b.wjoyx;0:"));
        EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
        link().OpenPort();
        port = link().ComPort();
    }
}

// The port going inside another exchange's wait (Close Com Port chosen
// there) pays the owed stop on it first, though that exchange is still in
// flight; the exchange is then abandoned.
TEST_F(ConversationTest, AnOwedStopGoesOutWhenThePortGoesInsideAWait) {
    LinkTalk().Owe("\x1b.wjoyx;0:", 80);
    const std::string reply = Outer([this] { link().SetComPort(nullptr); });
    EXPECT_EQ(reply, "") << "the outer exchange was abandoned";
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.vouter:", "\x1b.wjoyx;0:"));
    EXPECT_FALSE(LinkTalk().Owes("\x1b.wjoyx;0:"));
    EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
}

// A stop its device can no longer take (the device went) stays owed, and
// goes out first on that port once it opens again.
TEST_F(ConversationTest, AStopTheDeviceCouldNotTakeGoesFirstWhenItOpensAgain) {
    LinkTalk().Owe("\x1b.wjoyx;0:", 80);
    cutter->fail_open = true;
    port->close_comm(); // gone: every open fails from now on
    LinkTalk().PayOwed();
    EXPECT_THAT(cutter->Messages(), ElementsAre());
    EXPECT_EQ(LinkTalk().QueuedStops(), 1u) << "still owed";
    cutter->fail_open = false; // back
    std::string reply;
    {
        const TConversation talk(port, "Get Board Rev");
        port->send_and_read_retry("\x1b.vboard:", 80, reply);
    }
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.wjoyx;0:", "\x1b.vboard:"));
    EXPECT_EQ(reply, "vboard:");
    EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
}

// A key typed while the device is away is refused, not kept: kept, it would
// go out ahead of the owed stop once the port opens, glued to it.
TEST_F(ConversationTest, AKeyTypedWhileTheDeviceIsAwayDoesNotGoAheadOfTheOwedStop) {
    LinkTalk().Owe("\x1b.wjoyx;0:", 80);
    cutter->fail_open = true;
    port->close_comm();
    LinkTalk().PayOwed();
    port->send_char('P');
    EXPECT_TRUE(port->error_flag.load());
    cutter->fail_open = false;
    std::string reply;
    {
        const TConversation talk(port, "Get Board Rev");
        port->send_and_read_retry("\x1b.vboard:", 80, reply);
    }
    EXPECT_EQ(cutter->Written(), "\x1b.wjoyx;0:\r\x1b.vboard:\r");
}

// A stop of one exchange is asked once however long the cutter is silent;
// a send-only stop is its bytes alone.
TEST_F(ConversationTest, AStopOfOneExchangeIsAskedOnce) {
    cutter->answer = nullptr;
    port->set_timeout(10 * OneSecond);
    const auto start = GetClock().Steady();
    LinkTalk().SendStop(port, "ec32771", 80, TStopKind::Once);
    EXPECT_THAT(cutter->Messages(), ElementsAre("ec32771"));
    EXPECT_LE(GetClock().Steady() - start, 11s);
    LinkTalk().SendStop(port, "S\x03 S 23 ", 0, TStopKind::SendOnly);
    EXPECT_THAT(cutter->Messages(), ElementsAre("ec32771", "S\x03 S 23 "));
}

// Work kept for after a conversation runs once it ends, in order, before
// a later one starts; at rest it runs at once.
TEST_F(ConversationTest, WorkAfterTheConversationRunsInOrderOnceItEnds) {
    std::vector<std::string> done;
    Outer([&] {
        AfterConversation([&] {
            const TConversation own("Joy Stick");
            EXPECT_TRUE(bool(own));
            std::string reply;
            port->send_and_read_retry("\x1b.wjoystick;toff:", 80, reply);
            done.push_back(reply);
        });
        AfterConversation([&] { done.push_back("second"); });
        EXPECT_TRUE(done.empty());
    });
    EXPECT_THAT(done, ElementsAre("wjoystick;toff:", "second"));
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.vouter:", "\x1b.wjoystick;toff:"));
    AfterConversation([&] { done.push_back("at once"); });
    EXPECT_EQ(done.back(), "at once");
}

// Cut data in pieces: a stop queued before the first piece goes out before
// it; one asked for between two pieces waits for the last one, whether it
// was asked for inside a wait or by the sender's own code, and then goes
// out before anything else.
TEST_F(ConversationTest, AStopQueuedBeforeCutDataGoesFirstAndOneAskedForDuringItAfterIt) {
    UseTestLog();
    // Long pieces: the link ends none of them with CR.
    const std::string first(6000, 'a'), second(6000, 'b');
    // Cut data gets no answer.
    cutter->answer = [](TScriptedCutter& c, const std::string& message) {
        if (message[0] == '\x1b') c.Say(message.substr(2) + "\r", 300ms);
    };
    const TConversation talk(port, "Send File", TTalk::SendOnly);
    {
        TNestedEvents wait; // as inside the wait for the copy count
        LinkTalk().SendStop(port, "\x1b.wjoyx;0:", 80);
    }
    EXPECT_EQ(LinkTalk().QueuedStops(), 1u);
    {
        const THeldStops cut(*port);
        EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
        port->send_text(first);
        {
            TNestedEvents wait;
            LinkTalk().SendStop(port, "\x1b.wjoyy;0:", 80);
        }
        LinkTalk().SendStop(port, "\x1b.wjoyx;0:", 80);
        port->send_text(second + "\r");
        EXPECT_EQ(LinkTalk().QueuedStops(), 2u);
        EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.wjoyx;0:", first + second));
    }
    EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
    std::string reply;
    port->send_and_read_retry("\x1b.vnext:", 80, reply);
    EXPECT_THAT(cutter->Messages(), ElementsAre("\x1b.wjoyx;0:", first + second,
                                                "\x1b.wjoyy;0:", "\x1b.wjoyx;0:", "\x1b.vnext:"));
    EXPECT_EQ(reply, "vnext:");
    GetLog()->Write("", false, true);
    EXPECT_THAT(ReadWholeFile(GetLog()->FullPath), HasSubstr("stop queued>"));
}

// A cutter that never stops talking cannot hold a drain: it takes at most
// 64 KiB or 100 ms, and logs the head of what it took with a count of the
// rest. A burst arrives at once and meets the byte bound; a line that
// trickles a byte into every read meets the time bound.
struct TDrainRow {
    const char* name;
    size_t bytes;                          // what the cutter says
    std::chrono::milliseconds spacing;     // between its bytes, each read waiting for the next
    std::string logged;                    // the drain's log line after its text
    std::chrono::milliseconds least, most; // the drain's time on the test clock
};

const TDrainRow drainRows[] = {
    {"ABurstByItsBytes", 300 * 1024, 0ms,
     MakePrintable(std::string(1024, 'z')) + " (+" + std::to_string(64 * 1024 - 1024) + " bytes)",
     0ms, 0ms},
    // 35 bytes, 3 ms apart from the first: 102 ms. Five minutes of bytes stay.
    {"ATrickleByItsTime", 100000, 3ms, MakePrintable(std::string(35, 'z')), 100ms, 102ms},
};

void PrintTo(const TDrainRow& row, std::ostream* out) {
    *out << row.name;
}

class DrainBounds : public ConversationTest, public testing::WithParamInterface<TDrainRow> {};

TEST_P(DrainBounds, EndTheDrainOfACutterThatNeverStops) {
    const TDrainRow& row = GetParam();
    UseTestLog();
    const std::string folder = GetLog()->Folder, name = GetLog()->FileName;
    TTempDir dir;
    PointLogAt(dir.Path() + "/", "drain");
    // A queue that holds the whole burst.
    cutter = std::make_shared<TScriptedCutter>();
    cutter->read_waits = row.spacing > 0ms;
    link().make_port = [this] { return MakeScriptedPort(cutter, "COM1", 1 << 20); };
    link().OpenPort();
    port = link().ComPort();
    link().pump_moves = false; // the drain's own reads take every byte
    cutter->answer = nullptr;
    cutter->Say(std::string(row.bytes, 'z'), 0ms, row.spacing);
    const auto start = GetClock().Steady();
    port->drain_input();
    const auto took = GetClock().Steady() - start;
    EXPECT_GE(took, row.least);
    EXPECT_LE(took, row.most);
    PointLogAt(folder, name);
    const std::string log = ReadWholeFile(dir.Path() + "/drain.log");
    const size_t at = log.find("empty buffer(ignored)>");
    ASSERT_NE(at, std::string::npos);
    std::string line = log.substr(at, log.find('\n', at) - at);
    if (line.ends_with('\r')) line.pop_back();
    EXPECT_EQ(line, "empty buffer(ignored)>" + row.logged);
}

INSTANTIATE_TEST_SUITE_P(Table, DrainBounds, testing::ValuesIn(drainRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply slow to come: the request's echo is in the log while it is
// awaited, not only once the request ends.
TEST_F(ConversationTest, ARequestsEchoReachesTheLogWhileItsReplyIsAwaited) {
    UseTestLog();
    const std::string folder = GetLog()->Folder, name = GetLog()->FileName;
    TTempDir dir;
    PointLogAt(dir.Path() + "/", "slow");
    port->protocol_echo = false;
    const auto start = GetClock().Steady();
    std::optional<std::string> midway;
    link().each_pump = [&] {
        if (!midway && GetClock().Steady() - start >= 200ms)
            midway = ReadWholeFile(dir.Path() + "/slow.log");
    };
    std::string reply;
    port->send_and_read_retry("\x1b.vslow:", 80, reply);
    link().each_pump = nullptr;
    PointLogAt(folder, name);
    EXPECT_EQ(reply, "vslow:");
    ASSERT_TRUE(midway) << "no round while the reply was awaited";
    EXPECT_NE(midway->find(".vslow:"), std::string::npos) << *midway;
}

// The drain takes from the queue it fills: with a queue far smaller than
// the burst, its reads must never wait for room only it can make.
TEST_F(ConversationTest, ADrainThroughASmallQueueEnds) {
    cutter = std::make_shared<TScriptedCutter>();
    link().make_port = [this] { return MakeScriptedPort(cutter, "COM1", 64); };
    link().OpenPort();
    port = link().ComPort();
    cutter->answer = nullptr;
    cutter->Say(std::string(300 * 1024, 'z'));
    port->drain_input();
    EXPECT_FALSE(LinkTalk().InConversation());
}

} // namespace
