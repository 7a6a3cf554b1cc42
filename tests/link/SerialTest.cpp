// The command and reply primitives of the port object, against a scripted
// cutter on the test clock.
#include "FakeClock.h"
#include "ScriptedPort.h"
#include "link/Conversation.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Fixture that opens a scripted cutter through the link's make_port factory, on a fake clock.
// protocol_echo makes the port write its echoes into the link's texts, which Shown searches.
class SerialTest : public testing::Test {
protected:
    void SetUp() override {
        // The factory reads portName each time it runs, so a test that changes portName and calls
        // OpenPort again gets a port of the new name.
        link().make_port = [this] { return MakeScriptedPort(cutter, portName); };
        link().OpenPort();
        port = link().ComPort();
        port->protocol_echo = true;
    }
    // The test's reference goes first, so clearing ComPort releases the last owner the fixture
    // holds.
    void TearDown() override {
        port.reset();
        link().SetComPort(nullptr);
    }
    TFakeMainLink& link() { return main.link; }
    // Measured on the fake clock, so the tables' seconds are simulated time, not wall time.
    std::chrono::milliseconds Elapsed(std::chrono::steady_clock::time_point since) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.clock.Steady() - since);
    }
    bool Shown(const std::string& text) const {
        const auto& texts = main.link.texts;
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // The cutter answers every message with these bytes.
    void AnswerWith(const std::string& bytes, std::chrono::milliseconds delay = {},
                    std::chrono::milliseconds spacing = {}) {
        // Every message gets the same bytes. delay comes before the first byte and spacing between
        // the rest, so "ABC\r" with 1000 ms for both arrives at 1, 2, 3 and 4 s.
        cutter->answer = [=](TScriptedCutter& c, const std::string&) {
            c.Say(bytes, delay, spacing);
        };
    }

    TScopedFakeClock clock;
    TScopedMainLink main;
    std::string portName = "COM1";
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::shared_ptr<TSerial> port;
};

// One request row: the cutter's answer and byte spacing, binary or retrying mode and the max
// character count, then the expected reply, end, error flag, number of sends, rise in error count
// and elapsed bounds.
struct TRequestCase {
    const char* name;
    std::string answer;
    std::chrono::milliseconds spacing;
    bool binary;
    bool retry;
    int max;
    std::string reply;
    ReplyEnd end;
    bool error;
    int sends;
    int countRise;
    std::chrono::milliseconds minElapsed;
    std::chrono::milliseconds maxElapsed;
    bool writesFail = false; // the device takes nothing (it went)
};

// Worked rows: "a byte a second" spreads 8 bytes over about 8 s with no time-out, because each
// real byte restarts the wait. "a line feed every 0.8 s" still times out after 5 to 5.1 s, because
// line feeds do not restart it. "silence" retries three times within 15 to 15.5 s but raises the
// count only once.
const TRequestCase requestCases[] = {
    {"twelve CR LF", "12\r\n", 0ms, false, true, 80, "12", CRReceived, false, 1, 0, 0ms, 100ms},
    {"silence", "", 0ms, false, true, 80, "", Timeout, true, 3, 1, 15000ms, 15500ms},
    {"max-th byte before its CR", "12345\r", 0ms, false, false, 5, "12345", TooManyChars, true, 1,
     1, 0ms, 100ms},
    {"binary keeps CR and LF", "1\r\n45\r", 0ms, true, false, 5, "1\r\n45", Timeout, true, 1, 1,
     0ms, 100ms},
    {"a byte a second never times out", "ABCDEFG\r", 1000ms, false, true, 80, "ABCDEFG", CRReceived,
     false, 1, 0, 8000ms, 8100ms},
    {"slow bytes end at max", "ABCDEFG\r", 1000ms, false, false, 3, "ABC", TooManyChars, true, 1, 1,
     3000ms, 3100ms},
    // Line feeds without end: they count, and never restart the time-out.
    {"line feeds only", std::string(100000, '\n'), 0ms, false, false, 80, "", TooManyChars, true, 1,
     1, 0ms, 200ms},
    {"a line feed every 0.8 s", std::string(100, '\n'), 800ms, false, false, 80, "", Timeout, true,
     1, 1, 5000ms, 5100ms},
    {"line feeds between the bytes of a reply", "1\n2\n\n3\r", 300ms, false, false, 80, "123",
     CRReceived, false, 1, 0, 2100ms, 2200ms},
    // Up to max + 8 of them are let by; one more ends the exchange.
    {"max + 8 line feeds then a reply", std::string(88, '\n') + "12\r", 0ms, false, false, 80, "12",
     CRReceived, false, 1, 0, 0ms, 200ms},
    {"max + 9 line feeds then a reply", std::string(89, '\n') + "12\r", 0ms, false, false, 80, "",
     TooManyChars, true, 1, 1, 0ms, 200ms},
    // What never went out is answered by nothing: no try awaits a reply.
    // Each failed write counts (the text and its CR).
    {"the device refuses the text", "12\r\n", 0ms, false, true, 80, "", Timeout, true, 0, 2, 0ms,
     100ms, true},
};

class RequestTable : public SerialTest, public testing::WithParamInterface<TRequestCase> {};

// The reply starts as "old" so an empty expected reply proves it was overwritten. The count starts
// at 4 so countRise is what the call added.
TEST_P(RequestTable, ReplyEndErrorAndSends) {
    const TRequestCase& c = GetParam();
    // The first byte comes one spacing after the command, like the rest.
    if (!c.answer.empty()) AnswerWith(c.answer, c.spacing, c.spacing);
    port->binary_mode = c.binary;
    cutter->fail_writes = c.writesFail;
    port->error_count = 4;
    const auto start = clock.clock.Steady();
    std::string reply = "old";
    if (c.retry)
        port->send_and_read_retry("\x1b.vspeed:", c.max, reply);
    else
        port->send_and_read("\x1b.vspeed:", c.max, reply);

    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(port->reply_end.load(), c.end);
    EXPECT_EQ(port->error_flag.load(), c.error);
    EXPECT_EQ(port->error_count.load(), 4 + c.countRise);
    EXPECT_EQ(cutter->Messages(), std::vector<std::string>(c.sends, "\x1b.vspeed:"));
    EXPECT_GE(Elapsed(start), c.minElapsed);
    EXPECT_LE(Elapsed(start), c.maxElapsed);
}

// gtest parameter names may hold only letters, digits and underscores, so "max + 8 line feeds then
// a reply" becomes "max___8_line_feeds_then_a_reply".
INSTANTIATE_TEST_SUITE_P(Cases, RequestTable, testing::ValuesIn(requestCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !isalnum(ch); },
                                 '_');
                             return name;
                         });

// The command goes out with a CR appended. The echoes are ">" plus the printable command, and the
// end name plus "<" plus the reply.
TEST_F(SerialTest, ExactBytesAndEchoesOfAnExchange) {
    AnswerWith("250\r\n");
    std::string reply;
    port->send_and_read_retry("\x1b.cdiag_run;2:", 80, reply);
    EXPECT_EQ(cutter->Written(), "\x1b.cdiag_run;2:\r");
    EXPECT_EQ(reply, "250");
    EXPECT_TRUE(Shown(">" + MakePrintable("\x1b.cdiag_run;2:")));
    EXPECT_TRUE(Shown(":CRReceived<250"));
}

// In binary mode the echo gives a byte count instead of the bytes. All six bytes of "ab\r\ncd" are
// counted and the end is still Timeout.
TEST_F(SerialTest, BinaryEchoCountsTheBytes) {
    AnswerWith("ab\r\ncd");
    port->binary_mode = true;
    std::string reply;
    port->send_and_read("x", 6, reply);
    EXPECT_TRUE(Shown(":Timeout<6 binary bytes received"));
}

// One send row: the text length, whether the link already has a shared progress window, and
// whether a CR and a window of the port's own are expected.
struct TSendCase {
    size_t length;
    bool sharedWindow;
    bool cr;
    bool ownWindow;
};

class SendLengths : public SerialTest, public testing::WithParamInterface<TSendCase> {};

// The text cycles through the alphabet to the row's length. Whatever the length, the window
// pointer ends cleared, auto_close set and sending off.
TEST_P(SendLengths, CrAndProgressWindowByLength) {
    const TSendCase& c = GetParam();
    if (c.sharedWindow) link().shared_progress = std::make_unique<TFakeProgress>();
    std::string text;
    for (size_t i = 0; i < c.length; ++i)
        text += char('a' + i % 26);
    port->send_text(text);

    EXPECT_EQ(cutter->Written(), c.cr ? text + "\r" : text);
    EXPECT_FALSE(port->error_flag);
    ASSERT_EQ(link().made_progress.size(), c.ownWindow ? 1u : 0u);
    EXPECT_EQ(port->progress_form, nullptr);
    EXPECT_TRUE(port->auto_close);
    EXPECT_FALSE(port->sending);
    if (c.ownWindow) {
        const auto& made = *link().made_progress[0];
        EXPECT_EQ(made.caption, "Send Message Progress");
        EXPECT_TRUE(made.shown);
        EXPECT_TRUE(made.freed);
        ASSERT_FALSE(made.fractions.empty());
        EXPECT_EQ(made.fractions.front(), 0.0);
        // For the 5001-byte row, progress runs from 0 to 5000 / 5001 of the text.
        EXPECT_NEAR(made.fractions.back(), 5000.0 / 5001, 1e-9);
    }
}

// The rows place the cut-offs: up to 4999 bytes get a CR and 5000 or more do not. Only 5001 bytes
// with a shared window present make a window of the port's own, and without one no window is made
// at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendLengths,
    testing::Values(TSendCase{0, true, true, false}, TSendCase{4999, true, true, false},
                    TSendCase{5000, true, false, false}, TSendCase{5001, true, false, true},
                    TSendCase{5001, false, false, false}, TSendCase{12000, false, false, false}));

// A progress_form that is already set keeps receiving the fractions, so the long inner send makes
// no window and leaves the pointer as it found it.
TEST_F(SerialTest, ALongSendNestedInAnotherKeepsTheOuterWindow) {
    link().shared_progress = std::make_unique<TFakeProgress>();
    TFakeProgress outer;
    outer.shown = true;
    port->progress_form = &outer;
    port->send_text(std::string(6000, 'x'));
    EXPECT_TRUE(link().made_progress.empty());
    EXPECT_EQ(port->progress_form, &outer);
    EXPECT_FALSE(outer.fractions.empty());
}

// 201 characters are echoed as the first 200 plus "...", while exactly 200 are echoed whole.
TEST_F(SerialTest, EchoIsCutAt200PrintableCharacters) {
    std::string text;
    for (int i = 0; i < 201; ++i)
        text += char('a' + i % 26);
    port->send_text(text);
    port->send_text(text.substr(0, 200));
    EXPECT_TRUE(Shown(">" + text.substr(0, 200) + "..."));
    EXPECT_TRUE(Shown(">" + text.substr(0, 200)));
}

// Bytes arrive at 1, 2 and 3 s, and the cancel comes at 3.5 s, so the reply keeps "ABC". It ends
// as CRReceived with no error, no count, one send and no reply echo.
TEST_F(SerialTest, CancelJobStopsARequestKeepingWhatArrived) {
    AnswerWith("ABCDEFG\r", 1000ms, 1000ms);
    const auto start = clock.clock.Steady();
    // Each empty round of the read waits 50 ms: pump 70 is 3.5 s in.
    link().at_pump[70] = [this] { link().CancelRequested = true; };
    std::string reply;
    port->send_and_read_retry("\x1b.vx:", 80, reply);
    EXPECT_EQ(reply, "ABC");
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(port->error_count, 0);
    EXPECT_EQ(port->reply_end.load(), CRReceived);
    EXPECT_EQ(cutter->Messages().size(), 1u);
    EXPECT_LT(Elapsed(start), 3700ms);
    EXPECT_FALSE(Shown(":CRReceived<ABC"));
}

// With Closing set, every wait returns at once. The reply keeps its old value, no error is raised
// and the queued byte is never written.
TEST_F(SerialTest, ClosingTheMainWindowStopsEveryWait) {
    link().Closing = true;
    port->output_queue.put('z'); // dropped: the put is abandoned
    std::string reply = "kept";
    port->send_and_read_retry("x", 80, reply);
    EXPECT_EQ(reply, "kept");
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(cutter->Written(), "");
}

// At pump 10 the flag drops and the 10 s answer is no longer awaited, with no error. After that,
// close_comm followed by ensure_open does not reopen, so the cutter sees one open.
TEST_F(SerialTest, AliveFlagFalseStopsWaitsAndNeverReopens) {
    std::atomic<bool> present{true};
    port->alive = &present;
    AnswerWith("OK\r", 10s);
    link().at_pump[10] = [&] { present = false; };
    std::string reply;
    port->send_and_read_retry("x", 80, reply);
    EXPECT_FALSE(port->error_flag);
    port->close_comm();
    port->ensure_open();
    EXPECT_EQ(cutter->Opens(), 1);
}

// The port is closed (ComPort cleared) or replaced by a reopen during the
// wait: the request returns at once, and the object lives until it has.
class PortGoneDuringWait : public SerialTest, public testing::WithParamInterface<bool> {};

// The test drops its own reference and calls through a raw pointer. Once the link clears or
// replaces ComPort at pump 20, only the running request keeps the object, which is freed as soon
// as the call returns, well before the 10 s answer.
TEST_P(PortGoneDuringWait, RequestReturnsAndTheObjectIsFreedAfterIt) {
    const bool reopen = GetParam();
    AnswerWith("OK\r", 10s);
    std::weak_ptr<TSerial> weak = port;
    TSerial* raw = port.get();
    port.reset();
    const auto start = clock.clock.Steady();
    link().at_pump[20] = [&] {
        if (reopen)
            link().OpenPort();
        else
            link().SetComPort(nullptr);
        EXPECT_FALSE(weak.expired()); // the wait still holds it
    };
    std::string reply = "x";
    raw->send_and_read_retry("\x1b.vx:", 80, reply);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(weak.expired());
    EXPECT_LT(Elapsed(start), 2s);
    EXPECT_EQ(cutter->Messages().size(), 1u);
    EXPECT_EQ(link().ComPort() != nullptr, reopen);
    EXPECT_EQ(cutter->Opens(), reopen ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(CloseOrReopen, PortGoneDuringWait, testing::Bool());

// Once cleared from the link, the old object neither writes nor reopens, whether asked to request,
// send or change its time-out.
TEST_F(SerialTest, ADetachedObjectNeverReopens) {
    std::shared_ptr<TSerial> old = port;
    link().SetComPort(nullptr);
    EXPECT_FALSE(cutter->IsOpen()); // released at once for a successor
    std::string reply = "x";
    old->send_and_read_retry("x", 80, reply);
    old->send_text("y");
    old->set_timeout(2 * OneSecond);
    EXPECT_EQ(cutter->Opens(), 1);
    EXPECT_EQ(cutter->Written(), "");
}

// The request made at pump 3, inside the outer wait, is refused at once with an empty reply, the
// error flag and one count, and is echoed with "busy>". The outer request then completes cleanly
// and the conversation is over.
TEST_F(SerialTest, NestedExchangeIsRefusedAndTheOuterOneCompletes) {
    AnswerWith("OK\r", 500ms);
    std::string nested = "x";
    bool nestedError = false;
    int nestedCount = 0;
    link().at_pump[3] = [&] {
        port->send_and_read_retry("\x1b.vnested:", 80, nested);
        nestedError = port->error_flag;
        nestedCount = port->error_count;
    };
    std::string reply;
    port->send_and_read_retry("\x1b.vouter:", 80, reply);
    EXPECT_EQ(nested, "");
    EXPECT_TRUE(nestedError);
    EXPECT_EQ(nestedCount, 1);
    EXPECT_TRUE(Shown("busy>" + MakePrintable("\x1b.vnested:")));
    EXPECT_EQ(reply, "OK");
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(cutter->Messages(), std::vector<std::string>{"\x1b.vouter:"});
    EXPECT_FALSE(LinkTalk().InConversation());
}

// An Interject conversation lets the pause text go out while the outer request waits, so the
// cutter sees the outer command and then the pause.
TEST_F(SerialTest, NestedSendTextGoesBetweenTheOuterBytes) {
    AnswerWith("OK\r", 500ms);
    link().at_pump[3] = [&] {
        const TConversation pause(port, "Pause Job", TTalk::Interject);
        port->send_text("\x1b.cpause:");
    };
    std::string reply;
    port->send_and_read_retry("\x1b.vouter:", 80, reply);
    EXPECT_EQ(reply, "OK");
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(cutter->Messages(), (std::vector<std::string>{"\x1b.vouter:", "\x1b.cpause:"}));
}

// A port named "none" succeeds at once without touching the cutter: empty reply, CRReceived, open,
// and no simulated time spent.
TEST_F(SerialTest, NoneSucceedsAtOnceWithAnEmptyReply) {
    portName = "none";
    link().OpenPort();
    port = link().ComPort();
    port->send_text("abc");
    const auto start = clock.clock.Steady();
    std::string reply = "x";
    port->send_and_read_retry("\x1b.vx:", 80, reply);
    port->read_reply_retry(80, reply);
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(port->reply_end.load(), CRReceived);
    EXPECT_TRUE(port->is_open);
    EXPECT_EQ(Elapsed(start), 0ms);
    EXPECT_EQ(cutter->Written(), "");
    EXPECT_EQ(cutter->Opens(), 1); // only the COM1 port of SetUp
}

// Two calls, each with a failed open and a report, account for the count of 4. The echoes carry
// "not open" in place of the direction mark.
TEST_F(SerialTest, NotOpenIsReportedAndCounted) {
    cutter->fail_open = true;
    port->close_comm();
    port->error_count = 0;
    port->send_text("abc");
    EXPECT_TRUE(Shown("not open>abc"));
    std::string reply;
    port->read_reply(80, reply);
    EXPECT_TRUE(Shown(": not open <"));
    EXPECT_TRUE(port->error_flag);
    // Each failed open counts too, as each report does.
    EXPECT_EQ(port->error_count, 4);
}

// With no ComPort, PreparePort has the link make one, which is the second open counting SetUp's.
// The port is left closed with one error and a 2 s reply time-out.
TEST_F(SerialTest, PreparePortOnAPortThatCannotOpen) {
    link().SetComPort(nullptr);
    port.reset();
    cutter->fail_open = true;
    std::shared_ptr<TSerial> prepared = PreparePort();
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared, link().ComPort());
    EXPECT_FALSE(prepared->is_open);
    EXPECT_TRUE(prepared->error_flag);
    EXPECT_EQ(prepared->error_count, 1);
    EXPECT_DOUBLE_EQ(prepared->reply_timeout.load(), 2 * OneSecond);
    EXPECT_EQ(link().opens, 2);
}

// On an open port PreparePort returns the same object with its error state cleared and no new
// open, and SetShortTimeout then succeeds.
TEST_F(SerialTest, PreparePortClearsTheErrorStateOfAnOpenPort) {
    port->error_flag = true;
    port->error_count = 7;
    EXPECT_EQ(PreparePort(), port);
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(port->error_count, 0);
    EXPECT_EQ(link().opens, 1);
    EXPECT_TRUE(SetShortTimeout());
}

// With neither a ComPort nor a factory, nothing can be prepared and the short time-out cannot be
// set.
TEST_F(SerialTest, NoMainWindowPortMeansNoPrepare) {
    link().SetComPort(nullptr);
    link().make_port = nullptr;
    EXPECT_EQ(PreparePort(), nullptr);
    EXPECT_FALSE(SetShortTimeout());
}

// Local echo puts the sent character into the input queue as well. 300, outside the byte range, is
// neither written nor echoed. The send also clears CancelRequested and sets a 30 s reply time-out.
TEST_F(SerialTest, SendCharWithLocalEcho) {
    port->local_echo = true;
    link().CancelRequested = true;
    port->send_char('A');
    port->send_char(300);
    EXPECT_EQ(cutter->Written(), "A");
    EXPECT_EQ(port->input_queue.get(), 'A');
    EXPECT_EQ(port->input_queue.get(), -1);
    EXPECT_FALSE(link().CancelRequested);
    EXPECT_DOUBLE_EQ(port->reply_timeout.load(), 30 * OneSecond);
}

// 5001 ms, past the idle interval, does not close while a byte is still queued, and the idle timer
// keeps running. Once the byte is sent, the next interval closes the port, and the next send
// reopens it and writes after the queued "a".
TEST_F(SerialTest, IdleCloseIsDeferredWhileOutputIsQueued) {
    port->output_queue.put('a'); // queued, not yet written
    clock.clock.Advance(5001ms);
    port->idle_poll();
    EXPECT_TRUE(cutter->IsOpen());
    EXPECT_TRUE(port->idle_running());

    port->wait_sent();
    clock.clock.Advance(5001ms);
    port->idle_poll();
    EXPECT_FALSE(cutter->IsOpen());
    EXPECT_FALSE(port->is_open);

    // The next use reopens with the same settings.
    port->send_text("b");
    EXPECT_EQ(cutter->Opens(), 2);
    EXPECT_EQ(cutter->Written(), "ab\r");
}

// Opening at 4 s restarts the interval, so at 8 s the port stays open. Turning auto_close off then
// stops the idle timer altogether.
TEST_F(SerialTest, IdleCloseWaitsForActivityAndAutoClose) {
    clock.clock.Advance(4000ms);
    port->ensure_open(); // activity restarts the interval
    clock.clock.Advance(4000ms);
    port->idle_poll();
    EXPECT_TRUE(cutter->IsOpen());
    port->auto_close = false;
    clock.clock.Advance(2000ms);
    port->idle_poll();
    EXPECT_TRUE(cutter->IsOpen());
    EXPECT_FALSE(port->idle_running());
}

// Closing empties the input queue: while an answer may still be read, the
// idle close waits another interval, and closes once nothing holds it.
struct TIdleHold {
    // Row name, used as the test name and by PrintTo.
    const char* name;
    // Holds the port open until the release it returns runs.
    std::function<std::function<void()>(TSerial&)> hold;
};

// Two holds: an open conversation, released by dropping it, and one unread input byte, released by
// reading it back.
const TIdleHold idleHolds[] = {
    {"AConversationIsOpen",
     [](TSerial&) {
         auto talk = std::make_shared<TConversation>("Memory Dump");
         return std::function<void()>([talk]() mutable { talk.reset(); });
     }},
    {"InputIsUnread",
     [](TSerial& port) {
         port.input_queue.put('7');
         return std::function<void()>([&port] { EXPECT_EQ(port.input_queue.get(), '7'); });
     }},
};

// gtest prints this row by its name instead of its raw bytes.
void PrintTo(const TIdleHold& row, std::ostream* out) {
    *out << row.name;
}

class IdleHolds : public SerialTest, public testing::WithParamInterface<TIdleHold> {};

// Three intervals pass with the port held open and the idle timer still running. After the
// release, one more interval closes it.
TEST_P(IdleHolds, TheIdleCloseWaitsUntilNothingHoldsThePort) {
    const std::function<void()> release = GetParam().hold(*port);
    for (int interval = 0; interval < 3; ++interval) {
        clock.clock.Advance(5001ms);
        port->idle_poll();
        EXPECT_TRUE(cutter->IsOpen()) << "interval " << interval;
        EXPECT_TRUE(port->idle_running());
    }
    release();
    clock.clock.Advance(5001ms);
    port->idle_poll();
    EXPECT_FALSE(cutter->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Table, IdleHolds, testing::ValuesIn(idleHolds),
                         [](const auto& info) { return std::string(info.param.name); });

// The cutter takes at most 1500 bytes per write, so 9000 bytes need several partial writes.
// Cycling through 23 letters makes any lost or repeated block show in the comparison.
TEST_F(SerialTest, ShortWritesLoseNothing) {
    cutter->write_limit = 1500;
    std::string text;
    for (int i = 0; i < 9000; ++i)
        text += char('a' + i % 23);
    port->send_text(text);
    EXPECT_TRUE(cutter->Written() == text) << cutter->Written().size() << " bytes written";
}

// The reader thread may take the last bytes of a send from the queue and
// be handing them to the device still: the sender's wait ends only then,
// so that what it reads of the written count holds them.
TEST_F(SerialTest, WaitSentWaitsForAWriteUnderWayOnAnotherThread) {
    // The cutter's write blocks on this shared future until release sets the promise.
    std::promise<void> answered;
    cutter->write_waits = [held = answered.get_future().share()] { held.wait(); };
    bool released = false;
    // The cutter answers: the held write returns.
    const auto release = [&] {
        // exchange lets the promise be set only once, whether release runs from the wait's first
        // pump or from TJoin.
        if (std::exchange(released, true)) return;
        answered.set_value();
        for (int i = 0; i < 10000 && port->writing_elsewhere(); ++i)
            std::this_thread::sleep_for(1ms);
    };
    for (char c : std::string("PD40,40;"))
        port->output_queue.put(c);
    // write_comm takes the eight queued bytes and blocks inside the cutter's held write.
    std::thread reader([this] { port->write_comm(); });
    // The destructor releases and joins even when an ASSERT returns early, so the thread is never
    // left joinable at scope end, which would call std::terminate.
    struct TJoin {
        const std::function<void()> release;
        std::thread& reader;
        ~TJoin() {
            release();
            reader.join();
        }
    } join{release, reader};
    // Waits up to about 10 s for the reader to be inside the write before testing wait_sent.
    for (int i = 0; i < 10000 && !port->writing_elsewhere(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(port->writing_elsewhere());
    // The write is released only from a pump inside wait_sent. So released being true, and the
    // count of 8 (the length of "PD40,40;"), show that the wait outlasted the other thread's
    // write.
    link().each_pump = release; // at the first events the wait processes
    port->wait_sent();
    link().each_pump = nullptr;
    EXPECT_TRUE(released) << "the wait ended without waiting";
    EXPECT_EQ(port->bytes_written.load(), 8u) << "the wait ended before the write did";
}

// "stale" waits unread before the first request, and the drain discards it. With no_drain, the
// bytes already waiting are taken as the reply to "y".
TEST_F(SerialTest, DrainDiscardsStrayInputBeforeTheRequest) {
    cutter->Say("stale\r");
    AnswerWith("fresh\r");
    std::string reply;
    port->send_and_read_retry("x", 80, reply);
    EXPECT_EQ(reply, "fresh");
    port->no_drain = true;
    cutter->Say("early\r");
    port->send_and_read("y", 80, reply);
    EXPECT_EQ(reply, "early");
}

// The answer handler records terminal_mode while the cutter replies, showing that it is off during
// the exchange and set again afterwards.
TEST_F(SerialTest, TerminalModeIsOffDuringAnExchangeAndRestored) {
    port->terminal_mode = true;
    bool during = true;
    cutter->answer = [&](TScriptedCutter& c, const std::string&) {
        during = port->terminal_mode;
        c.Say("1\r");
    };
    std::string reply;
    port->send_and_read_retry("x", 80, reply);
    EXPECT_FALSE(during);
    EXPECT_TRUE(port->terminal_mode);
}

// set_timeout takes days, so "00:00:00.3" is a 300 ms idle interval: still open at 299 ms, closed
// at 301 ms.
TEST_F(SerialTest, SetTimeoutSetsTheIdleInterval) {
    port->set_timeout(TimeTextToDays("00:00:00.3"));
    clock.clock.Advance(299ms);
    port->idle_poll();
    EXPECT_TRUE(cutter->IsOpen());
    clock.clock.Advance(2ms);
    port->idle_poll();
    EXPECT_FALSE(cutter->IsOpen());
}

// Each received character is logged as "<" plus the character plus "!". Each write is logged as
// its byte count: 12 for the text and 1 for its CR. Taking a log empties it, and logging posts a
// CharLog notice.
TEST_F(SerialTest, CharacterLogEntriesAndNotice) {
    port->char_log = true;
    cutter->Say("A\r");
    port->read_comm();
    port->send_text("twelve bytes");
    EXPECT_EQ(port->take_received_log(), (std::vector<std::string>{"<A!", "<\r!"}));
    EXPECT_EQ(port->take_sent_log(), (std::vector<std::string>{"> 12 sent", "> 1 sent"}));
    EXPECT_TRUE(port->take_received_log().empty());
    EXPECT_FALSE(link().notices.empty());
    EXPECT_EQ(link().notices.front(), TLinkNotice::CharLog);
}

} // namespace

// While a stream reader holds the input queue, every other reading call is
// refused like a nested exchange; sending still goes out.
TEST_F(SerialTest, AHeldStreamRefusesOtherReadsButLetsTextOut) {
    // With stream_busy set, each reading call is refused with an empty reply, one error and a
    // "busy>" echo, and nothing is sent. send_text still goes out, and clearing the flag lets a
    // request through again.
    AnswerWith("OK\r");
    port->stream_busy = true;
    struct TCall {
        const char* name;
        std::function<void(std::string&)> call;
        std::string echoed;
    };
    const TCall calls[] = {
        {"send_and_read", [&](std::string& r) { port->send_and_read("\x1b.va:", 80, r); },
         "busy>" + MakePrintable("\x1b.va:")},
        {"send_and_read_retry",
         [&](std::string& r) { port->send_and_read_retry("\x1b.vb:", 80, r); },
         "busy>" + MakePrintable("\x1b.vb:")},
        {"read_reply", [&](std::string& r) { port->read_reply(80, r); }, "busy>"},
    };
    // The error state is reset before each call, so each one must add exactly one count.
    for (const TCall& c : calls) {
        SCOPED_TRACE(c.name);
        port->error_flag = false;
        port->error_count = 0;
        std::string reply = "x";
        c.call(reply);
        EXPECT_EQ(reply, "");
        EXPECT_TRUE(port->error_flag);
        EXPECT_EQ(port->error_count, 1);
        EXPECT_TRUE(Shown(c.echoed));
    }
    EXPECT_EQ(cutter->Messages(), std::vector<std::string>{});
    port->send_text("ec32770");
    EXPECT_EQ(cutter->Messages(), std::vector<std::string>{"ec32770"});

    port->stream_busy = false;
    std::string reply;
    port->send_and_read_retry("\x1b.vc:", 80, reply);
    EXPECT_EQ(reply, "OK");
}
