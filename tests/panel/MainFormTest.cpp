// The main window: the port choice at the first activation, the open
// command, closing, the terminal view and the notices.
#include "PanelFixture.h"

#include "link/ui/usbdevform.h"
#include "link/usbdevs.h"
#include "shared/EventNesting.h"
#include "shared/ExceptionReporting.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testing::HasSubstr;

// ---- the port choice at the first activation

struct TPortChoiceCase {
    // Becomes the generated test's name through the lambda at the end of the instantiation, so
    // each must be unique and use only letters, digits and underscores.
    const char* name;
    std::string stored;
    std::vector<std::string> manual; // manual addresses in the list
    // Each entry answers one showing of the port selection window: -1 cancels it, and 1 picks the
    // second listed entry, for example lan10.0.0.6.
    std::vector<int> answers;        // the port selection window's answers
    std::string port;                // the port afterwards
    std::string caption;             // of "Select Port"
    // Whether the select item ends checked; NoComm must always hold the opposite state.
    bool selectChecked;
};

// Used by the table test below and also as a plain fixture for later TEST_F tests, which never
// call GetParam.
class PortChoice : public TPanelTest, public testing::WithParamInterface<TPortChoiceCase> {};

// Sets the stored port and the manual list before the windows are made, then queues the selection
// window's answers before Activate, since the choice happens at the first activation. The test
// then checks the chosen port, the select item's caption and check state, and that no port object
// was made.
TEST_P(PortChoice, AtFirstActivation) {
    const TPortChoiceCase& c = GetParam();
    GetOption().Port = c.stored;
    SetManualPorts(c.manual);
    MakeWindows();
    selectionAnswers = c.answers;
    // Taken from the case rather than from selectionAnswers, so it stays the number of answers
    // supplied whatever Activate does to that queue; an empty list means the window must never
    // appear.
    const size_t dialogsWanted = c.answers.size();
    Activate();
    EXPECT_EQ(selectionsShown, int(dialogsWanted));
    EXPECT_EQ(GetOption().Port, c.port);
    EXPECT_EQ(main->Com1Menu->text().toStdString(), c.caption);
    EXPECT_EQ(main->Com1Menu->isChecked(), c.selectChecked);
    EXPECT_EQ(main->NoComm->isChecked(), !c.selectChecked);
    // The port is chosen, not opened.
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(portsMade, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortChoice,
    testing::Values(
        TPortChoiceCase{
            "NothingStoredNothingListedCancelled", "", {}, {-1}, "", "Select port", true},
        TPortChoiceCase{
            "NothingStoredOneAddress", "", {"lan10.0.0.5"}, {}, "lan10.0.0.5", "lan10.0.0.5", true},
        TPortChoiceCase{"StoredPortReplacedByTheOneEntry",
                        "COM4",
                        {"lan10.0.0.5"},
                        {},
                        "lan10.0.0.5",
                        "lan10.0.0.5",
                        true},
        TPortChoiceCase{"StoredPortKeptWithTwoEntries",
                        "COM4",
                        {"lan10.0.0.5", "lan10.0.0.6"},
                        {},
                        "COM4",
                        "COM4",
                        true},
        TPortChoiceCase{"StoredPortKeptWithNone", "COM4", {}, {}, "COM4", "COM4", true},
        TPortChoiceCase{"NothingStoredTwoEntriesChosenInTheWindow",
                        "",
                        {"lan10.0.0.5", "lan10.0.0.6"},
                        {1},
                        "lan10.0.0.6",
                        "lan10.0.0.6",
                        true},
        TPortChoiceCase{"NothingStoredTwoEntriesCancelled",
                        "",
                        {"lan10.0.0.5", "lan10.0.0.6"},
                        {-1},
                        "",
                        "Select port",
                        true},
        TPortChoiceCase{"None", "none", {"lan10.0.0.5"}, {}, "none", "Select Port", false}),
    [](const testing::TestParamInfo<TPortChoiceCase>& info) { return info.param.name; });

// PortOfChoice turns the selection window's text, its chosen object and the address prefix into a
// port name, or into nullopt when no port follows from them.
TEST(PortOfChoice, EachKindOfEntry) {
    TUsbDev device;
    device.FriendlyName = "XOLM Cutter (COM12)";
    TXOLMEquipment cutter;
    cutter.Address = "192.168.1.20";
    // A manual address is returned as typed; a USB device yields the COM name from its friendly
    // name; a cutter yields the prefix plus its address, so "Lan" or "lan" carries through. Text
    // naming USB with no device object behind it yields nothing.
    const struct {
        std::string text;
        TPortChoice chosen;
        std::string prefix;
        std::optional<std::string> port;
    } cases[] = {
        {"lan10.0.0.5", std::monostate{}, "Lan", "lan10.0.0.5"},
        {"usb XOLM Cutter - XOLM Cutter (COM12)", &device, "Lan", "COM12"},
        {"usb typed by hand", std::monostate{}, "Lan", std::nullopt},
        {"192.168.1.20   XOLM cutter", &cutter, "Lan", "Lan192.168.1.20"},
        {"192.168.1.20   XOLM cutter", &cutter, "lan", "lan192.168.1.20"},
        // Case-sensitive: "LAN..." is not a manual address.
        {"LAN10.0.0.5", std::monostate{}, "lan", std::nullopt},
        {"anything typed", std::monostate{}, "lan", std::nullopt},
    };
    // The text and prefix are streamed with each failure, since several cases share the same text.
    for (const auto& c : cases)
        EXPECT_EQ(PortOfChoice(c.text, c.chosen, c.prefix), c.port) << c.text << " " << c.prefix;
}

// A declared device named as a cutter on COM7 is taken as the port with nothing stored and no
// window shown. EXPECT rather than ASSERT lets the removal at the end always run, so later tests
// do not see COM7.
TEST_F(PortChoice, DeclaredCutterDeviceBecomesItsComPort) {
    DeclareComPort({7, "/dev/null", "XOLM Cutter"});
    GetOption().Port = "";
    MakeWindows();
    Activate();
    EXPECT_EQ(GetOption().Port, "COM7");
    EXPECT_EQ(main->Com1Menu->text().toStdString(), "COM7");
    RemoveDeclaredComPort(7);
}

TEST_F(PortChoice, ChoosingAnotherPortReopensAtOnce) {
    SetManualPorts({"lan10.0.0.5", "lan10.0.0.6"});
    MakeWindows();
    Activate();
    const auto first = OpenPort();
    ASSERT_NE(first, nullptr);
    selectionAnswers = {1};
    main->Com1MenuClick(main->Com1Menu);
    EXPECT_EQ(GetOption().Port, "lan10.0.0.6");
    ASSERT_NE(main->ComPort(), nullptr);
    EXPECT_NE(main->ComPort(), first);
    EXPECT_EQ(main->ComPort()->port_name(), "lan10.0.0.6");
}

// ---- the open command

TEST_F(TPanelClockTest, OpenWaitsForAPortThatOpensOnTheThirdTry) {
    // failOpens of 2 makes the first two tries fail, so the third succeeds.
    MakeWindows();
    cutter->failOpens = 2;
    std::string titleMeanwhile;
    // Runs the title refresh from inside a try while the command still waits, and captures the
    // title it shows then.
    cutter->onOpen = [&](int attempt) {
        if (attempt != 2) return;
        main->TimerTimer();
        titleMeanwhile = main->windowTitle().toStdString();
    };
    const auto before = GetClock().Steady();
    const auto port = OpenPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(titleMeanwhile, "Sorvan Remote Panel. Waiting for port COM7");
    // Two failures and one success make three tries but a single port object; the two waits
    // between the tries give the 400 ms floor checked below.
    EXPECT_EQ(cutter->Opens(), 3);
    EXPECT_EQ(portsMade, 1);
    // About 200 ms between the tries.
    EXPECT_GE(GetClock().Steady() - before, 400ms);
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel COM7");
    // After success the waiting flags are cleared and the port is wired to the terminal: text
    // handler, lent terminal, terminal mode and a 40-line limit.
    EXPECT_FALSE(main->WaitingForPort);
    EXPECT_FALSE(OpenBusy);
    EXPECT_TRUE(port->has_on_text());
    EXPECT_TRUE(port->terminal_lent());
    EXPECT_TRUE(port->terminal_mode.load());
    EXPECT_EQ(port->max_terminal_lines.load(), 40);
    main->TimerTimer();
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel COM7");
}

// The open command's wait between its tries is a nested round like every
// wait of the link, on the real clock (a local event loop) and on the test
// clock: a handler run in it is never taken for the command's own code.
int ShallowestHandlerDuring(const std::function<void()>& run) {
    // Starts far above any nesting depth, so that whatever any round reports becomes the minimum;
    // if no round runs during run(), 1000 is returned and the caller's check fails.
    int shallowest = 1000;
    QTimer rounds;
    rounds.setInterval(0);
    // A zero-interval timer fires on each pass of whatever event loop is running, so it samples
    // the nesting depth of every round inside run().
    QObject::connect(&rounds, &QTimer::timeout,
                     [&] { shallowest = std::min(shallowest, EventNesting()); });
    rounds.start();
    run();
    return shallowest;
}

TEST_F(TPanelTest, AHandlerInsideTheOpenCommandsWaitRunsOneNestingDeeper) {
    MakeWindows();
    // The first pass uses the real clock; on the second, the emplaced TScopedFakeClock lasts only
    // until the end of that pass.
    for (const bool testClock : {false, true}) {
        SCOPED_TRACE(testClock ? "test clock" : "real clock");
        std::optional<TScopedFakeClock> clock;
        if (testClock) clock.emplace();
        // The first try fails: one wait before the second.
        const int opens = cutter->Opens();
        // Set relative to the opens so far, since the cutter's count carries over between passes;
        // with 3 opens so far, the 4th try fails and the 5th succeeds, matching opens + 2 below.
        cutter->failOpens = opens + 1;
        // A result of 1 means every handler that ran during the open's wait ran one level deeper
        // than the command itself.
        EXPECT_EQ(ShallowestHandlerDuring([&] { ASSERT_NE(OpenPort(), nullptr); }), 1);
        EXPECT_EQ(cutter->Opens(), opens + 2);
    }
}

TEST_F(TPanelClockTest, SecondClickInsideTheWaitDoesNothingAndCancelStopsIt) {
    MakeWindows();
    // With 1000 failures the open never succeeds on its own, so only the cancel below can end it.
    cutter->failOpens = 1000;
    cutter->onOpen = [&](int attempt) {
        // Re-triggers the open command from inside its own wait; portsMade staying 1 shows that
        // this second click made nothing.
        if (attempt == 2) main->OpenMenu->trigger();
        // Cancelling after the fourth try is why exactly four opens are counted.
        if (attempt == 4) main->CancelRequested = true;
    };
    const auto port = OpenPort();
    EXPECT_EQ(portsMade, 1);
    EXPECT_EQ(cutter->Opens(), 4);
    // The object stays, not open and not wired; the next open replaces it.
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->is_open.load());
    EXPECT_FALSE(port->has_on_text());
    EXPECT_FALSE(main->WaitingForPort);
    EXPECT_FALSE(OpenBusy);
    // Both are reset so the next open succeeds at once; portsMade going to 2 shows that a fresh
    // object replaced the unopened one.
    main->CancelRequested = false;
    cutter->failOpens = 0;
    const auto next = OpenPort();
    EXPECT_EQ(portsMade, 2);
    EXPECT_NE(next, port);
    EXPECT_TRUE(next->has_on_text());
}

// The open menu leaves the port with a 20-minute time-out, while EnsurePortOpen leaves one of 3
// seconds. reply_timeout is kept in days, so 00:20:00 is 1200 / 86400 of a day.
TEST_F(TPanelClockTest, TimeOutLeftBehindFromTheMenuAndFromElsewhere) {
    MakeWindows();
    main->Com1Menu->setChecked(false);
    main->OpenMenu->trigger();
    ASSERT_NE(main->ComPort(), nullptr);
    EXPECT_DOUBLE_EQ(main->ComPort()->reply_timeout.load(), TimeTextToDays("00:20:00"));
    EnsurePortOpen(); // there is a port: nothing happens
    main->CloseMenuClick(nullptr);
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel");
    EnsurePortOpen();
    ASSERT_NE(main->ComPort(), nullptr);
    EXPECT_DOUBLE_EQ(main->ComPort()->reply_timeout.load(), TimeTextToDays("00:00:03"));
}

// With nothing stored, the open offers the port choice; answering -1 cancels it, so no port object
// is made at all.
TEST_F(TPanelClockTest, OpenOffersThePortChoiceAndStopsWhenNoneIsMade) {
    GetOption().Port = "";
    MakeWindows();
    selectionAnswers = {-1};
    main->OpenMenuClick(nullptr);
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(portsMade, 0);
}

// A queued close runs inside the wait of a pending request; the request must return at once with
// an empty reply, the reader must be joined once, the port closed, and the font and echo settings
// made before the close saved to the stored options.
TEST_F(TPanelClockTest, ClosingDuringAPendingRequest) {
    MakeWindows();
    Activate();
    const auto port = OpenPort();
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(cutter->ReaderRunning());
    main->FontSize12MenuClick(nullptr);
    main->LocalEchoMenuClick(nullptr);
    // One minute, well above the 5-second bound below, so the bound shows that the request ended
    // early rather than by time-out.
    port->set_timeout(TimeTextToDays("00:01:00"));
    // Queued so that the close runs only once the request below is waiting and processing events.
    QMetaObject::invokeMethod(
        main, [this] { main->close(); }, Qt::QueuedConnection);
    const auto before = GetClock().Steady();
    std::string reply;
    port->send_and_read_retry("\x1b.vforce:", 80, reply);
    // The request returned at once: the close waited its one second only.
    EXPECT_LT(GetClock().Steady() - before, 5s);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(main->Closing.load());
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(cutter->ReadersJoined(), 1);
    EXPECT_FALSE(cutter->IsOpen());
    // A fresh Toption loaded from storage, so these checks see what the close saved rather than
    // the settings held in memory.
    Toption saved;
    saved.Load();
    EXPECT_EQ(saved.FontSize, 12);
    EXPECT_TRUE(saved.LocalEcho);
    // A handler resuming after the close makes no port.
    main->OpenMenuClick(nullptr);
    EnsurePortOpen();
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(portsMade, 1);
}

TEST_F(TPanelClockTest, ClosingWhileTheOpenCommandWaits) {
    MakeWindows();
    cutter->failOpens = 1000;
    // The close is queued after the third try, so it runs during the wait that follows it; the
    // open then ends with no port kept and OpenBusy cleared.
    cutter->onOpen = [&](int attempt) {
        if (attempt == 3)
            QMetaObject::invokeMethod(
                main, [this] { main->close(); }, Qt::QueuedConnection);
    };
    OpenPort();
    EXPECT_TRUE(main->Closing.load());
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(portsMade, 1);
    EXPECT_FALSE(OpenBusy);
}

// ---- the title

TEST_F(TPanelClockTest, Title) {
    // With no open port the title is the name plus a trailing space; WaitingForPort replaces that
    // with the waiting text naming the fixture's COM7.
    MakeWindows();
    main->TimerTimer();
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel ");
    const auto port = OpenPort();
    main->TimerTimer();
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel COM7");
    port->close_comm();
    main->TimerTimer();
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel ");
    main->WaitingForPort = true;
    main->TimerTimer();
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel. Waiting for port COM7");
    main->WaitingForPort = false;
}

// ---- AddText

TEST(TerminalText, ControlBytesAndNul) {
    // Worked cases: each NUL is dropped, and the byte moving into its place is passed over, so
    // "x\0\0y" keeps one NUL. Other control bytes become "#" and their decimal code, bell as "#7"
    // and 0xff as "#255", except the last byte. An escape in the middle becomes "#27", but one at
    // the start vanishes, as do surrounding spaces, tabs and line ends.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {std::string("a\0b", 3), "ab"},
        // The character moving into a NUL's place is passed over as it is.
        {std::string("x\0\0y", 4), std::string("x\0y", 3)},
        {std::string("a\0\x07z", 4), "a\x07z"},
        {std::string("a\0", 2) + "\x07", "a"},
        {"ring\x07 bell", "ring#7 bell"},
        {"a\x07\x07x", "a#7#7x"},
        {"  \t padded \r\n", "padded"},
        // The last character is left as it is.
        {"end\xff", "end\xff"},
        {"end\xff.", "end#255."},
        {"\x1b[5;10H", "[5;10H"},
        {"a\x1b"
         "b",
         "a#27b"},
        {"", ""},
    };
    // PrintToString shows the input's NULs and control bytes readably in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(TerminalText(c.in), c.out) << testing::PrintToString(c.in);
}

// A 150-character message is cut to its first 100 characters plus a marker for display, while the
// log keeps the whole line ending in CR LF.
TEST_F(TPanelTest, AddTextTruncatesForDisplayAndLogsTheWhole) {
    MakeWindows();
    const std::string message = "M" + std::string(149, 'x');
    main->AddText(message, false);
    EXPECT_EQ(main->TerminalLines.back(), message.substr(0, 100) + " ... truncate for display.");
    EXPECT_THAT(LogText(), HasSubstr(message + "\r\n"));
}

TEST_F(TPanelTest, AddTextStampsAndKeepsTheBannerFirst) {
    MakeWindows();
    ASSERT_FALSE(main->TerminalLines.empty());
    EXPECT_THAT(main->TerminalLines.front(),
                testing::MatchesRegex("[0-9][0-9]\\.[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9]+ "
                                      "Sorvan Remote Panel Version TR-61-27-904 Build 12-s "
                                      "10-5-11 Started"));
}

// Character-log fragments join the last line, here the banner ending "Started", rather than
// starting lines of their own; the next ordinary line starts afresh, and the log shows the glued
// line ending before it.
TEST_F(TPanelTest, CharacterLogFragmentsAreGluedIntoOneLine) {
    MakeWindows();
    main->EnableCharacterLogMenuClick(nullptr);
    const auto port = OpenPort();
    ASSERT_TRUE(port->char_log.load());
    // The fragment reaches the lines only once the posted event is processed, hence processEvents.
    port->char_log_received("OK\r");
    port->post_char_log();
    QApplication::processEvents();
    EXPECT_THAT(main->TerminalLines.back(), testing::EndsWith("Started<O!<K!<#13!"));
    main->AddText("closing message", false);
    EXPECT_EQ(main->TerminalLines.back(), "closing message");
    EXPECT_THAT(LogText(), HasSubstr("<O!<K!<#13!\r\nclosing message\r\n"));
    // Past 100 characters a fragment starts a new line.
    main->TerminalLines.clear();
    // Each fragment is 3 characters: 34 of them fill a line to 102 characters before one starts a
    // new line, so the last line holds the remaining 6.
    for (int i = 0; i < 40; ++i)
        main->AddText("<x!", false);
    EXPECT_EQ(main->TerminalLines.back(), "<x!<x!<x!<x!<x!<x!");
}

TEST_F(TPanelTest, LineLimitPushesTheFirstLineOut) {
    MakeWindows();
    OpenPort();
    main->TerminalLines.clear();
    for (int i = 1; i <= 41; ++i)
        main->AddText("line " + std::to_string(i), false);
    // The list is trimmed before each line is added, and by the refresh.
    EXPECT_EQ(main->TerminalLines.size(), 41u);
    main->TimerTimer();
    ASSERT_EQ(main->TerminalLines.size(), 40u);
    EXPECT_EQ(main->TerminalLines.front(), "line 2");
    EXPECT_EQ(main->TerminalLines.back(), "line 41");
    // Without a port object the list is not trimmed.
    main->CloseMenuClick(nullptr);
    // After the close there is no port object, so 40 plus 9 more lines stay at 49 through the
    // refresh.
    for (int i = 42; i <= 50; ++i)
        main->AddText("line " + std::to_string(i), false);
    EXPECT_EQ(main->TerminalLines.size(), 49u);
    main->TimerTimer();
    EXPECT_EQ(main->TerminalLines.size(), 49u);
}

TEST(TerminalCaretPosition, PPlusTheColumn) {
    const struct {
        std::string text;
        int line, column, position;
    } cases[] = {
        {"abc\ndef\nghi", 0, 1, 2},
        {"abc\ndef\nghi", 1, 1, 6},
        {"abc\ndef\nghi", 2, 0, 9},
        {"abc\ndef\nghi", 2, 9, 11}, // at most the end
        {"abc\ndef", 5, 1, 7},       // fewer lines: the end
        {"", 0, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalCaretPosition(c.text, c.line, c.column), c.position)
            << testing::PrintToString(c.text) << " line " << c.line << " column " << c.column;
}

// ---- the memo and its caret

TEST_F(TPanelTest, CaretFollowsTheCutterCursor) {
    // Six 16-character lines follow a screen clear, then a cursor move; the refresh places the
    // memo's caret at the cutter's cursor.
    MakeWindows();
    const auto port = OpenPort();
    std::string screen = "\x1b[2J";
    for (int i = 0; i < 6; ++i)
        screen += "0123456789abcdef\r\n";
    port->terminal_text(screen + "\x1b[5;10H");
    main->TimerTimer();
    // p is the line's first character counted from 1, so the caret stands
    // one past the column.
    QTextCursor caret = main->Memo->textCursor();
    EXPECT_EQ(caret.blockNumber(), 4);
    EXPECT_EQ(caret.positionInBlock(), 11);
    // A column beyond the line's end runs on into the next lines.
    {
        // The cursor and the change bit are set together under TerminalLock, so the refresh below
        // has a change to act on.
        std::lock_guard lock(main->TerminalLock);
        port->cursor_line = 1;
        port->cursor_column = 20;
        port->terminal_changes |= TerminalCharWritten;
    }
    main->TimerTimer();
    caret = main->Memo->textCursor();
    EXPECT_EQ(caret.position(), 17 + 1 + 20);
    // Plain added lines: the caret follows the end of the text.
    main->AddText("a message", false);
    main->TimerTimer();
    caret = main->Memo->textCursor();
    EXPECT_TRUE(caret.atEnd());
}

// The banner is wider than a narrow terminal: following the end of the
// text must not scroll the view sideways, with a port or without.
TEST_F(TPanelTest, TerminalStartsAtTheFirstColumn) {
    // Uses a window narrower than the banner, checked below, so that following the end of the text
    // would need a sideways scroll.
    MakeWindows();
    main->resize(420, 300);
    main->show();
    QApplication::processEvents();
    const int bannerWidth =
        main->Memo->fontMetrics().horizontalAdvance(QString::fromStdString(main->TerminalLines[0]));
    ASSERT_GT(bannerWidth, main->Memo->viewport()->width()) << "the view shows the whole banner";
    // Without a port, and then with a port and the wide banner added again as the last line, which
    // is the line that following the end reaches.
    for (bool withPort : {false, true}) {
        SCOPED_TRACE(withPort ? "with a port" : "without a port");
        if (withPort) {
            OpenPort();
            main->AddText(main->TerminalLines[0], false);
        }
        main->TimerTimer();
        QApplication::processEvents();
        EXPECT_EQ(main->Memo->horizontalScrollBar()->value(), 0);
        // A point near the view's top-left corner must map to the text's first character.
        const QTextCursor first = main->Memo->cursorForPosition(QPoint(2, 4));
        EXPECT_EQ(first.position(), 0) << "the banner's first character shows";
    }
    main->hide();
}

// With no port and a cancel pending, a key typed in the memo opens the port, clears the cancel,
// enters terminal mode and sends the key; Return is sent as a carriage return.
TEST_F(TPanelClockTest, TypingWithNoPortOpensItAndSendsTheKey) {
    MakeWindows();
    main->Com1Menu->setChecked(false);
    main->CancelRequested = true;
    QTest::keyClick(main->Memo, 'a');
    ASSERT_NE(main->ComPort(), nullptr);
    EXPECT_EQ(cutter->Written(), "a");
    EXPECT_FALSE(main->CancelRequested.load());
    EXPECT_TRUE(main->TerminalMode);
    QTest::keyClick(main->Memo, Qt::Key_Return);
    EXPECT_EQ(cutter->Written(), "a\r");
    // Typing never edits the memo.
    EXPECT_THAT(main->Memo->toPlainText().toStdString(), testing::Not(HasSubstr("a\r")));
}

TEST_F(TPanelTest, CancelRequestLastsTwentyTicks) {
    MakeWindows();
    main->CancelRequested = true;
    // The flag survives 19 refreshes and clears on the 20th.
    for (int i = 0; i < 19; ++i) {
        main->TimerTimer();
        EXPECT_TRUE(main->CancelRequested.load()) << i;
    }
    main->TimerTimer();
    EXPECT_FALSE(main->CancelRequested.load());
}

// ---- notices

struct TPresenceCase {
    const char* name;
    std::string port;
    int number; // the COM number whose presence is cleared, 0 none
    bool closed;
};

// Parameterized over COM port names and the presence entry cleared.
class Presence : public TPanelTest, public testing::WithParamInterface<TPresenceCase> {};

TEST_P(Presence, NoticeClosesAVanishedComPort) {
    const TPresenceCase& c = GetParam();
    GetOption().Port = c.port;
    MakeWindows();
    const auto port = OpenPort();
    ASSERT_TRUE(port->is_open.load());
    // Every COM is marked present first, so only the cleared entry can close the port.
    for (auto& present : ComPresent)
        present = true;
    // ComPresent is indexed from 0, so COM n is entry n - 1.
    if (c.number) ComPresent[c.number - 1] = false;
    // The notice is posted, and processEvents delivers it.
    main->PostNotice(TLinkNotice::ComPresence);
    QApplication::processEvents();
    EXPECT_EQ(!port->is_open.load(), c.closed);
    EXPECT_EQ(main->ComPort(), port); // the object stays
}

// Matching ignores case and needs the whole number: "com12" closes when COM12 vanishes, COM123
// stays open, COM3 stays while only COM4 is gone, and COM31 has no entry to clear.
INSTANTIATE_TEST_SUITE_P(Table, Presence,
                         testing::Values(TPresenceCase{"Com3Absent", "COM3", 3, true},
                                         TPresenceCase{"Com3Present", "COM3", 4, false},
                                         TPresenceCase{"LowerCaseCom12", "com12", 12, true},
                                         TPresenceCase{"Com31OutOfRange", "COM31", 0, false},
                                         TPresenceCase{"Com123IsNotCom12", "COM123", 12, false}),
                         [](const testing::TestParamInfo<TPresenceCase>& info) {
                             return info.param.name;
                         });

// Creating a node under the test's device folder starts a rescan that fills the list with the
// declared COM9.
TEST_F(TPanelTest, DeviceChangesRescanTheListOnTheWindowThread) {
    MakeWindows();
    ASSERT_EQ(main->usbdevform->usbdevcb->count(), 0);
    DeclareComPort({9, "/dev/null", "XOLM Cutter"});
    // A device node comes: the watch hands the rescan to the window.
    std::ofstream(dir / "root/dev/ttyUSB0") << "";
    // qWait runs the event loop while polling, which the rescan handed to the window thread needs
    // in order to run; 5 seconds is the upper bound.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (main->usbdevform->usbdevcb->count() == 0 && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    EXPECT_EQ(main->usbdevform->usbdevcb->count(), 1);
    RemoveDeclaredComPort(9);
}

TEST_F(TPanelTest, ExceptionsOfEventHandlersReachTheTerminal) {
    MakeWindows();
    Activate();
    // Thrown and caught so that HandleApplicationException runs while an exception is being
    // handled, as it would for an event handler.
    try {
        throw std::runtime_error("handler failed");
    } catch (...) {
        HandleApplicationException(nullptr);
    }
    bool found = false;
    for (const std::string& line : main->TerminalLines)
        found = found || line.find("ApplicationEventsException") != std::string::npos;
    EXPECT_TRUE(found);
}

// ---- menus and switches

TEST_F(TPanelTest, ViewFontEchoAndLogSwitches) {
    // Switches between chart and terminal views, then sets the font, echo, debug log and terminal
    // mode, checking that each reaches the menus and the port.
    MakeWindows();
    const auto port = OpenPort();
    main->ChartMenu->trigger();
    EXPECT_TRUE(main->ChartMenu->isChecked());
    EXPECT_FALSE(main->TerminalMenu->isChecked());
    EXPECT_TRUE(main->Memo->isHidden());
    EXPECT_FALSE(main->ScrollBox->isHidden());
    main->TerminalMenu->trigger();
    EXPECT_TRUE(main->TerminalMenu->isChecked());
    EXPECT_FALSE(main->Memo->isHidden());
    EXPECT_TRUE(main->ScrollBox->isHidden());

    // Menu i stands for point size i + 6, so index 2 is size 8 and is the only one checked.
    main->FontSizeMenus[8 - 6]->trigger();
    EXPECT_EQ(main->Memo->font().pointSize(), 8);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(main->FontSizeMenus[i]->isChecked(), i == 2) << i;

    main->LocalEchoMenu->trigger();
    EXPECT_TRUE(main->LocalEchoMenu->isChecked());
    EXPECT_TRUE(port->local_echo.load());
    // The debug log also turns on the port's protocol echo.
    main->EnableDebugLogMenu->trigger();
    EXPECT_TRUE(GetOption().Log);
    EXPECT_TRUE(port->protocol_echo.load());
    main->TerminalModeMenu->trigger();
    EXPECT_FALSE(port->terminal_mode.load());
    EXPECT_FALSE(main->TerminalModeMenu->isChecked());
}

TEST_F(TPanelTest, ClearLogWithAndWithoutAPort) {
    GetOption().Port = "";
    MakeWindows();
    // Cancels the port choice, so the clear finds no port and shows its message.
    selectionAnswers = {-1};
    dialogs->ExpectMessage("Must open serial port to clear log");
    main->ClearLogMenuClick(nullptr);
    GetOption().Port = "COM7";
    const auto port = OpenPort();
    // A value other than 40, so the check below shows that clearing restores the 40-line limit.
    port->max_terminal_lines = 700;
    main->ClearLogMenuClick(nullptr);
    EXPECT_EQ(port->max_terminal_lines.load(), 40);
    EXPECT_TRUE(main->TerminalLines.empty());
}

TEST_F(TPanelTest, AdvancedModeShowsAndHidesItsItems) {
    GetOption().Advanced = false;
    MakeWindows();
    Activate();
    // 80 objects are registered as advanced controls; with advanced mode off the open item and the
    // interconnect submenu are hidden, while Settings stays visible.
    EXPECT_EQ(main->AdvancedControls.size(), 80u);
    EXPECT_FALSE(main->OpenMenu->isVisible());
    EXPECT_FALSE(main->LabelInterconnectMenu->menuAction()->isVisible());
    EXPECT_TRUE(main->SettingsMenu->isVisible());
    EXPECT_TRUE(main->usbdevform->AddPortBt->isHidden());
    GetOption().Advanced = true;
    main->ApplyAdvancedMode();
    EXPECT_TRUE(main->OpenMenu->isVisible());
    EXPECT_FALSE(main->usbdevform->AddPortBt->isHidden());
    // A class the mode does not know is named and left alone.
    QObject stranger;
    // A plain QObject is of no class the mode knows, so its class name appears in the message.
    main->AdvancedControls.push_back(&stranger);
    dialogs->ExpectMessage("New menu type needs to be added to set advanced \r\nQObject\r\n");
    main->ApplyAdvancedMode();
    // Removed at once, since stranger is a local object and leaving it listed would leave a
    // pointer to it after the test.
    main->AdvancedControls.pop_back();
}

// The watch of the device folder stops before the main window's way to the
// user-interface thread goes, also while devices come and go, and starts
// again with the next main window.
TEST_F(TPanelTest, TheDeviceWatchStopsBeforeTheWindowGoes) {
    MakeWindows();
    ASSERT_TRUE(UsbList().Watching());
    std::atomic<bool> stop{false};
    // Creates and removes four device nodes in turn, about every millisecond, so the watch keeps
    // seeing changes while the windows are torn down.
    std::thread churn([&] {
        for (int i = 0; !stop; ++i) {
            const std::filesystem::path file =
                std::filesystem::path(dir.Path()) / "root/dev" / ("ttyACM" + std::to_string(i % 4));
            std::ofstream(file.string()) << "";
            std::filesystem::remove(file);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Destroying the windows must stop the watch by the time reset returns.
    windows.reset();
    EXPECT_FALSE(UsbList().Watching());
    // The churn goes on after the windows are gone, so device changes keep coming with no main
    // window to take them.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop = true;
    churn.join();
    // The churn thread is joined first; the next main window must start the watch again.
    MakeWindows();
    EXPECT_TRUE(UsbList().Watching());
}
