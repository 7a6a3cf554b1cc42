// The registration-mark setup offscreen: the spot size and offset from a
// scripted scan and head positions, on the test clock, over a port that
// records every request with its primitive, limit and time-out.
#include "panel/settings/Tegrion.h"

#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "shared/Option.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <gmock/gmock.h>

#include <optional>
#include <set>
#include <utility>

using testing::Contains;
using testing::ElementsAreArray;
using testing::Not;

namespace {

using namespace std::chrono_literals;

// ---- the arithmetic

struct TSizeCase {
    // The cutter's scan reply: six comma-separated whole numbers.
    const char* reply;
    // The size expected from it, in the cutter's units.
    TPoint size;
};

void PrintTo(const TSizeCase& c, std::ostream* os) {
    *os << c.reply;
}

class SensorSizeTable : public testing::TestWithParam<TSizeCase> {};

// Every row fits size = (scan distance − rectangle side) / 2, truncated: in the first, X = (3188 −
// 100 − 3048) / 2 = 20 from the scale target's x and Y = (6326 − 200 − 6096) / 2 = 15 from the
// skew target's y, both measured from the origin.
TEST_P(SensorSizeTable, FollowsFromTheScanOfTheDefaultRectangle) {
    const std::optional<TTargetScan> scan = ParseTargetScan(GetParam().reply);
    ASSERT_TRUE(scan);
    const TPoint size = SensorSizeFromScan(*scan, {3048, 6096});
    EXPECT_EQ(size.X, GetParam().size.X);
    EXPECT_EQ(size.Y, GetParam().size.Y);
}

// At the ends, X = (2147483647 + 2147483648 − 3048) / 2 = 2147482123 and Y = (0 − 0 − 6096) / 2 =
// −3048.
INSTANTIATE_TEST_SUITE_P(
    Cases, SensorSizeTable,
    testing::Values(TSizeCase{"100,200,120,6326,3188,230", {20, 15}},
                    // a scale target left of the origin is mirrored about it: 8088
                    TSizeCase{"5000,200,0,6326,1912,0", {20, 15}},
                    // so is a skew target below it
                    TSizeCase{"100,10000,0,3874,3188,0", {20, 15}},
                    // division truncates toward zero
                    TSizeCase{"0,0,0,6089,3041,0", {-3, -3}},
                    // no overflow at the ends of the range
                    TSizeCase{"-2147483648,0,0,0,2147483647,0", {2147482123, -3048}}));

// Fewer than six fields, a field that is not a number, a fractional field or an empty reply all
// fail to parse.
TEST(TargetScan, EverySixFieldsMustBeWholeNumbers) {
    for (const char* reply :
         {"100,200,120,6326,3188", "100,200,x,6326,3188,230", "", "100,200,120,6326,3188,2.5"})
        EXPECT_FALSE(ParseTargetScan(reply)) << reply;
    // A leading space, signs and fields past the sixth are accepted; Origin is the first pair and
    // Scale the third.
    const std::optional<TTargetScan> scan = ParseTargetScan(" -1,+2,3,4,5,6,extra");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->Origin.X, -1);
    EXPECT_EQ(scan->Scale.Y, 6);
}

// ---- the dialog

struct TCall {
    std::string primitive; // "retry", "read" or "text"
    std::string text;      // escape shown as "^"
    // The reply limit passed; 0 for send_text.
    int limit = 0;
    // The time-out in effect at the call, in seconds.
    double seconds = 0;
    bool operator==(const TCall&) const = default;
};

void PrintTo(const TCall& c, std::ostream* os) {
    *os << "{" << c.primitive << " " << c.text << " " << c.limit << " " << c.seconds << " s}";
}

// Records the outermost call of each exchange.
class TTegrionPort : public TRecordingPort {
public:
    using TRecordingPort::TRecordingPort;
    void send_and_read_retry(const std::string& text, int max, std::string& reply) override {
        Record("retry", text, max);
        // TRecordingPort's own override also adds to requests, so this port keeps both records.
        TRecordingPort::send_and_read_retry(text, max, reply);
        --depth;
    }
    void send_and_read(const std::string& text, int max, std::string& reply) override {
        Record("read", text, max);
        TSerial::send_and_read(text, max, reply);
        --depth;
    }
    void send_text(const std::string& text) override {
        Record("text", text, 0);
        TSerial::send_text(text);
        --depth;
    }
    std::vector<TCall> calls;

private:
    // depth rises on every call, recorded or not, and each override lowers it once the base
    // returns, so a call made inside another is left out.
    void Record(const char* primitive, std::string text, int max) {
        if (depth++ > 0) return;
        if (!text.empty() && text[0] == '\x1b') text[0] = '^';
        calls.push_back({primitive, text, max, reply_timeout.load() * 86400});
    }
    int depth = 0;
};

class TFakeWindows : public TTegrionWindows {
public:
    // The picture takes 560 by 700 at the screen's origin; the main window's frame lives here so
    // the dialog can move it.
    QRect ShowPicture() override {
        pictureShown = true;
        return {0, 0, 560, 700};
    }
    void HidePicture() override { pictureShown = false; }
    QRect MainWindowFrame() override { return main; }
    void MoveMainWindow(QPoint topLeft) override { main.moveTopLeft(topLeft); }
    bool pictureShown = false;
    // The main window starts at (300,50), 800 by 600.
    QRect main{300, 50, 800, 600};
};

class TPositionDialogs : public TScriptedDialogs {
public:
    std::function<void(const std::string&)> onMessage;
    // The scripted check runs first; the hook then lets a test change the cutter's state while the
    // message is up.
    void ShowMessage(const std::string& text, TDialogKind kind) override {
        TScriptedDialogs::ShowMessage(text, kind);
        if (onMessage) onMessage(text);
    }
};

const std::string ScanReply = "100,200,120,6326,3188,230";
// The scan reply sits between the heading and the instruction, so the message matches only while
// the scan gives ScanReply.
const std::string JoystickMessage =
    "Origin.x,Origin.y, Skew.x,Skew.y, Scale.x, Scale.y\r\n" + ScanReply +
    "\r\n\r\nUse joystick and bomb site to move carriage to lower right corner and click OK";

class TegrionTest : public TPageTest<TTegrionForm> {
protected:
    // The link's port maker is replaced, so every opening builds a TTegrionPort on the same
    // scripted cutter, and the port opened here is the one the tests read.
    void SetUp() override {
        TPageTest::SetUp();
        main.link.make_port = [this] {
            return MakePort<TTegrionPort>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                          std::make_unique<TScriptedTransport>(cutter));
        };
        main.link.OpenPort();
        // The cast holds because make_port builds a TTegrionPort, which derives from
        // TRecordingPort.
        port = std::static_pointer_cast<TRecordingPort>(main.link.ComPort());
        // The cutter answers by message: waits with a bare CR only while idle, the origin query
        // with 0,0, the scan read with scanReply, the position read with position or its failure,
        // the chosen opening reads with openingFailure, and any other escaped request from the
        // simulator; other plain text gets no reply.
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            if (onMessage) onMessage(message);
            if (message == "wa;" || message == "ap0pg0pupdwa;") {
                // With idle false the waits go unanswered, so the motion never seems to end.
                if (idle) c.Say("\r");
            } else if (message == "pg0;oc") {
                c.Say("0,0\r");
            } else if (message == "\x1b.vfooutput:") {
                c.Say(scanReply + "\r");
            } else if (message == "\x1b.vposition:") {
                if (!failPosition)
                    c.Say(std::to_string(position.X) + "," + std::to_string(position.Y) + "\r");
                else if (!positionFailure.empty())
                    c.Say(positionFailure + "\r");
            } else if (openingFailure && failedOpening.count(message)) {
                // An empty openingFailure is silence.
                if (!openingFailure->empty()) c.Say(*openingFailure + "\r");
            } else if (message[0] == '\x1b') {
                if (std::optional<std::string> reply = sim.Answer(message)) c.Say(*reply + "\r");
            }
        };
        // Opening values: 32 and −32 show as 0.031 and −0.031, and 32,−7 as 0.031 and −0.007, at
        // 1016 units to 3048's 3.000.
        sim.ForceSetting("scansensorxoffset", "32");
        sim.ForceSetting("scansensoryoffset", "-32");
        sim.ForceSetting("sensorsize", "32,-7");
        // The fake windows serve only this test; TearDown removes them and clears the link's
        // cancel flag so neither reaches the next test.
        SetTegrionWindows(&windows);
    }
    void TearDown() override {
        SetTegrionWindows(nullptr);
        main.link.CancelRequested.store(false);
        TPageTest::TearDown();
    }
    void ShowPage() override { ShowTegrionSetup(); }
    TTegrionPort& Port() { return static_cast<TTegrionPort&>(*port); }
    std::vector<TCall> Calls() { return Port().calls; }
    bool Sent(const std::string& text) { return Count(text) > 0; }
    // Counts exact matches among the outermost calls, with the escape shown as ^.
    size_t Count(const std::string& text) {
        size_t count = 0;
        for (const TCall& call : Calls())
            count += call.text == text;
        return count;
    }
    // However a search ends, the jog distance it found goes back.
    void ExpectJogPutBack() {
        EXPECT_GT(Count("^.wjog;1:"), 0u);
        // The search reads the jog as 10, sets 1 and writes 10 back, so the counts match only when
        // every search restores it.
        EXPECT_EQ(Count("^.wjog;10:"), Count("^.wjog;1:")) << "a search left the jog at 1";
    }
    static std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
    std::vector<std::string> Edits() {
        // Offset x, offset y, size x, size y, in this order.
        return {Text(page.FindSensorOffsetX), Text(page.FindSensorOffsetY), Text(page.SensorSize),
                Text(page.YSensorSize)};
    }
    // The head is at before until the joystick message, at after when it
    // closes.
    void MoveHeadAtTheMessage(TPoint before, TPoint after) {
        position = before;
        // position changes while the joystick message is up, so reads before and after it differ.
        dialogs.onMessage = [this, after](const std::string& text) {
            if (text == JoystickMessage) position = after;
        };
    }

    TFakeWindows windows;
    TPositionDialogs dialogs;
    std::string scanReply = ScanReply;
    TPoint position;
    bool idle = true;
    bool failPosition = false;
    std::string positionFailure; // the failed position's reply; "" is silence
    // The opening reads that fail, and their reply ("" is silence).
    std::optional<std::string> openingFailure;
    std::set<std::string> failedOpening;
    std::function<void(const std::string&)> onMessage;
};

TEST_F(TegrionTest, SearchFindsSizeAndOffsetWithTheRequestsOfItsTable) {
    dialogs.ExpectMessage(JoystickMessage, TDialogKind::Information);
    MoveHeadAtTheMessage({1000, 2000}, {1200, 1900});
    size_t searchStart = 0;
    Run([&] {
        EXPECT_EQ(Text(page.XSize), "3.000");
        EXPECT_EQ(Text(page.YSize), "6.000");
        EXPECT_EQ(Edits(), (std::vector<std::string>{"0.031", "-0.031", "0.031", "-0.007"}));
        // The terminal keeps 700 lines while the dialog is open and 40 again once it closes.
        EXPECT_EQ(port->max_terminal_lines.load(), 700);
        searchStart = Calls().size();
        page.FindSensorSizeButton->click();
    });
    // Size 20,15 shows as 0.020 and 0.015; offsets −180 and 115 show as −0.177 and 0.113, since
    // −180 / 1016 rounds to −0.177.
    EXPECT_EQ(Edits(), (std::vector<std::string>{"-0.177", "0.113", "0.020", "0.015"}));
    const std::vector<TCall> all = Calls();
    const std::vector<TCall> search(all.begin() + searchStart, all.end());
    // Each call with its limit and time-out: 5 s while the three values are zeroed and the jog
    // read, 60 s around the scan, 1 s in the motion polling, 2 s otherwise; OK writes the edits as
    // read back from their text.
    const TCall expected[] = {
        {"retry", "^.wscansensorxoffset;0:", 80, 5},
        {"retry", "^.wscansensoryoffset;0:", 80, 5},
        {"retry", "^.wsensorsize;0;0:", 80, 5},
        {"retry", "^.vjog:", 20, 5},
        {"retry", "^.wmode;draw:", 20, 2},
        {"retry", "^.wjog;1:", 20, 2},
        {"read", "pg0;oc", 100, 2},
        {"text", "bj1;;fo3048,6096;", 0, 2},
        {"read", "wa;", 80, 60},
        {"read", "wa;", 80, 60},
        {"read", "^.vfooutput:", 200, 60},
        {"read", "wa;", 500, 1},
        {"retry", "^.vposition:", 100, 1},
        {"read", "wa;", 500, 1},
        {"retry", "^.vposition:", 100, 1},
        {"read", "ap0pg0pupdwa;", 80, 2},
        {"retry", "^.vposition:", 100, 2},
        {"retry", "^.vposition:", 100, 2},
        {"text", "appdpu;", 0, 2},
        // The jog distance the search found.
        {"retry", "^.wjog;10:", 20, 2},
        // OK: the edits, offset then size
        {"retry", "^.wscansensorxoffset;-180:", 80, 2},
        {"retry", "^.wscansensoryoffset;115:", 80, 2},
        {"retry", "^.wsensorsize;20;15:", 80, 2},
    };
    EXPECT_THAT(search, ElementsAreArray(expected));
    EXPECT_EQ(port->max_terminal_lines.load(), 40);
}

TEST_F(TegrionTest, WindowsArePlacedBesideThePictureAndPutBack) {
    QRect dialog;
    QRect mainDuring;
    Run([&] {
        EXPECT_TRUE(windows.pictureShown);
        mainDuring = windows.main;
        dialog = page.frameGeometry();
    });
    // The main window stands against the picture's right edge, at 560.
    EXPECT_EQ(mainDuring.topLeft(), QPoint(560, 0));
    // 100 left of the main window, but wholly on the screen: this one is
    // narrower than the dialog's place there.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // x is 100 left of the main window's 560, pulled in so the dialog's right edge stays on the
    // screen; y is 200.
    EXPECT_EQ(dialog.topLeft(), QPoint(std::min(460, free.right() + 1 - dialog.width()), 200));
    EXPECT_TRUE(free.contains(dialog)) << dialog.x() << "+" << dialog.width();
    EXPECT_FALSE(windows.pictureShown);
    // Once the dialog closes the picture is hidden and the main window stands at (0,0).
    EXPECT_EQ(windows.main.topLeft(), QPoint(0, 0));
}

TEST_F(TegrionTest, TheProcedureNamesTheInstalledSampleFolder) {
    std::string folder = DefaultHpglDirectory();
    // The memo names the folder without this last character.
    folder.pop_back();
    const QStringList lines = page.ProcedureMemo->toPlainText().split('\n');
    // Thirteen lines; step 2 spans the fourth and fifth, split after "you ran".
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[3].toStdString(), "2. Print the 6x3 rectangle in " + folder +
                                          " directory on the same printer you ran ");
    EXPECT_EQ(lines[4], "    the calibrate to printer diagnostic.");
}

struct TUnitsCase {
    int units;
    const char* xSize;
    const char* ySize;
    const char* offsetRange;
    const char* sizeRange;
};

void PrintTo(const TUnitsCase& c, std::ostream* os) {
    *os << (c.units ? "cm" : "inch");
}

class TegrionUnitsTest : public TegrionTest, public testing::WithParamInterface<TUnitsCase> {};

TEST_P(TegrionUnitsTest, RangesAndDefaultRectangleFollowTheUnits) {
    const TUnitsCase& c = GetParam();
    // Units 0 is inch and 1 is cm: the 3048 by 6096 default rectangle shows as 3 by 6 inches or
    // 7.62 by 15.24 cm.
    GetOption().Units = uint8_t(c.units);
    Run([&] {
        EXPECT_EQ(Text(page.XSize), c.xSize);
        EXPECT_EQ(Text(page.YSize), c.ySize);
        EXPECT_EQ(page.LabelXSize->text().toStdString(),
                  c.units ? "7.6 to 150 cm" : "3 to 59 Inches");
        EXPECT_EQ(page.LabelYSensorOffset->text().toStdString(), c.offsetRange);
        EXPECT_EQ(page.LabelSensorSize->text().toStdString(), c.sizeRange);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Units, TegrionUnitsTest,
    testing::Values(TUnitsCase{0, "3.000", "6.000", "-4 to +4 Inches", "0 to 0.1 Inch"},
                    TUnitsCase{1, "7.620", "15.240", "-10 to +10 cm", "0 to 0.25 cm"}));

// 32 units show as 0.031 inch, which reads back as 31.
TEST_F(TegrionTest, CancelAfterASearchWritesTheOpeningValuesAsRead) {
    dialogs.ExpectMessage(JoystickMessage, TDialogKind::Information);
    MoveHeadAtTheMessage({1000, 2000}, {1200, 1900});
    Run([&] { page.FindSensorSizeButton->click(); }, false);
    // Cancel writes the values read at the opening, not the search's results, and the edits return
    // to their opening text.
    EXPECT_THAT(Written(), ElementsAreArray({".wscansensorxoffset;32:", ".wscansensoryoffset;-32:",
                                             ".wsensorsize;32;-7:"}));
    EXPECT_EQ(Edits(), (std::vector<std::string>{"0.031", "-0.031", "0.031", "-0.007"}));
    // The cancel flag the search may raise is clear again.
    EXPECT_FALSE(main.link.CancelRequested.load());
}

TEST_F(TegrionTest, RetryMovesByTheOffsetShownThenSearches) {
    dialogs.ExpectMessage(JoystickMessage, TDialogKind::Information);
    MoveHeadAtTheMessage({1000, 2000}, {1200, 1900});
    size_t retryAt = 0;
    Run([&] {
        page.FindSensorOffsetX->setText("0");
        page.FindSensorOffsetY->setText("0.000");
        retryAt = Calls().size();
        page.RetryButton->click();
    });
    ASSERT_GT(Calls().size(), retryAt + 1);
    // Retry first lifts the pen and moves relatively by the shown offsets, 0,0 here from "0" and
    // "0.000", with a 5-second time-out; the search's zeroing writes follow.
    EXPECT_EQ(Calls()[retryAt], (TCall{"text", "pupr0,0;", 0, 5}));
    EXPECT_EQ(Calls()[retryAt + 1].text, "^.wscansensorxoffset;0:");
    // The retried search finds the same offset as the plain search.
    EXPECT_EQ(Text(page.FindSensorOffsetX), "-0.177");
}

TEST_F(TegrionTest, ScanWithoutSixWholeNumbersShowsTheReplyAndKeepsZeros) {
    // The second reply has a third field that is not a number; the error shows it as given.
    for (const char* reply : {"100,200,120,6326,3188", "100,200,<b>x</b>,6326,3188,230"}) {
        SCOPED_TRACE(reply);
        scanReply = reply;
        dialogs.ExpectMessage(TargetsNotFoundText + scanReply, TDialogKind::Error);
        Run([&] { page.FindSensorSizeButton->click(); });
        // The zeros written at the search's start stay in place.
        EXPECT_EQ(Edits(), (std::vector<std::string>{"0", "0", "0", "0"}));
        // Without a valid scan no motion toward the corner is sent.
        EXPECT_FALSE(Sent("ap0pg0pupdwa;"));
        // OK writes the zeros the cutter now holds.
        EXPECT_THAT(Written(), ElementsAreArray({".wscansensorxoffset;0:", ".wscansensoryoffset;0:",
                                                 ".wsensorsize;0;0:"}));
        ExpectJogPutBack();
    }
}

// A cutter that never ends its motion: silent, or answering every wait.
TEST_F(TegrionTest, MotionThatNeverEndsStopsTheSearchAfterAMinute) {
    for (bool chatty : {false, true}) {
        SCOPED_TRACE(chatty ? "chatty" : "silent");
        // idle false leaves every wait unanswered.
        idle = false;
        std::chrono::steady_clock::time_point start;
        onMessage = [&](const std::string& message) {
            // A chatty cutter answers each wait with text that is not the bare CR.
            if (chatty && message == "wa;") cutter->Say("moving\r");
            // The clock starts at the scan read, which comes before the motion waits.
            if (message == "\x1b.vfooutput:") start = clock.clock.Steady();
        };
        dialogs.ExpectMessage(MotionNotFinishedText, TDialogKind::Error);
        std::chrono::steady_clock::time_point end;
        Run([&] {
            page.FindSensorSizeButton->click();
            end = clock.clock.Steady();
        });
        // On the test clock the search gives up between 60 and 62 seconds after the scan read.
        EXPECT_GE(end - start, 60s);
        EXPECT_LT(end - start, 62s);
        // The zeros from the search's start remain.
        EXPECT_EQ(Text(page.FindSensorOffsetX), "0");
        EXPECT_EQ(Text(page.SensorSize), "0");
        EXPECT_FALSE(Sent("ap0pg0pupdwa;"));
        onMessage = nullptr;
    }
    ExpectJogPutBack();
}

TEST_F(TegrionTest, CancelDuringTheMotionWaitEndsTheSearchAndRestores) {
    idle = false;
    int waits = 0;
    bool pending = false;
    std::chrono::steady_clock::time_point start;
    onMessage = [&](const std::string& message) {
        if (message == "\x1b.vfooutput:") start = clock.clock.Steady();
        // The third is the first of the motion wait.
        if (message == "wa;" && ++waits == 3) pending = true;
    };
    // The pump runs inside the link's waits, so the click comes during the wait, not from within
    // the cutter's callback.
    main.link.each_pump = [&] {
        if (std::exchange(pending, false)) page.CancelButton->click();
    };
    dialogs.ExpectMessage(MotionNotFinishedText, TDialogKind::Error);
    Run([&] { page.FindSensorSizeButton->click(); });
    main.link.each_pump = nullptr;
    // Well before the bound, though the link's request is long cleared.
    EXPECT_LT(clock.clock.Steady() - start, 5s);
    // Cancel closes the dialog as well as ending the search.
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(Sent("ap0pg0pupdwa;"));
    // The opening offset goes back as read, 32.
    EXPECT_THAT(Written(), Contains(".wscansensorxoffset;32:"));
    EXPECT_FALSE(main.link.CancelRequested.load());
    ExpectJogPutBack();
}

TEST_F(TegrionTest, FailedPositionReadEndsTheSearchWithZeroOffsets) {
    // An answer that is no position fails like silence.
    for (auto [afterMessage, reply] :
         {std::pair{false, ""}, std::pair{true, ""}, std::pair{false, "error: bad argument"},
          std::pair{true, "error: bad argument"}}) {
        SCOPED_TRACE(std::string(afterMessage ? "after " : "before ") + reply);
        positionFailure = reply;
        // Each case starts with readable positions; the third read fails before the message, or
        // the dialog hook makes them fail once it shows.
        position = {1000, 2000};
        failPosition = false;
        int reads = 0;
        onMessage = [&](const std::string& message) {
            // Reads 1 and 2 belong to the motion wait.
            if (message == "\x1b.vposition:" && ++reads == 3 && !afterMessage) failPosition = true;
        };
        if (afterMessage) dialogs.ExpectMessage(JoystickMessage, TDialogKind::Information);
        dialogs.onMessage = [&](const std::string& text) {
            if (text == JoystickMessage) failPosition = true;
        };
        dialogs.ExpectMessage(LostCommunicationText, TDialogKind::Error);
        Run([&] { page.FindSensorSizeButton->click(); });
        EXPECT_EQ(Text(page.FindSensorOffsetX), "0");
        EXPECT_EQ(Text(page.FindSensorOffsetY), "0");
        // The size came from the scan and stays: 20 shows as 0.020.
        EXPECT_EQ(Text(page.SensorSize), "0.020");
        // The closing motion of a finished search is never sent.
        EXPECT_FALSE(Sent("appdpu;"));
        ExpectJogPutBack();
        // OK writes what the cutter now holds, never an offset from nothing.
        EXPECT_THAT(Written(), ElementsAreArray({".wscansensorxoffset;0:", ".wscansensoryoffset;0:",
                                                 ".wsensorsize;20;15:"}));
        onMessage = nullptr;
        dialogs.onMessage = nullptr;
    }
}

// ---- opening reads that failed

const std::set<std::string> OffsetReads = {"\x1b.vscansensorxoffset:", "\x1b.vscansensoryoffset:"};
// With OffsetReads above, the opening reads a case makes fail.
const std::set<std::string> SizeReads = {"\x1b.vsensorsize:"};

struct TOpeningCase {
    const char* name;
    std::string reply; // "" is silence
    std::set<std::string> failing;
    bool ok;
    std::vector<std::string> edits; // after the dialog
    std::vector<std::string> written;
};

void PrintTo(const TOpeningCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string Bad = "error: bad argument";
// Four empty edits: a value that was not read is never shown.
const std::vector<std::string> NoEdits = {"", "", "", ""};

const TOpeningCase openingCases[] = {
    {"SilentCancel", "", {}, false, NoEdits, {}},
    {"SilentOK", "", {}, true, NoEdits, {}},
    {"BadArgumentCancel", Bad, {}, false, NoEdits, {}},
    {"BadArgumentOK", Bad, {}, true, NoEdits, {}},
    // one value read, the other not: only the one read is written back
    {"OffsetUnknownCancel",
     Bad,
     OffsetReads,
     false,
     {"", "", "0.031", "-0.007"},
     {".wsensorsize;32;-7:"}},
    {"SizeUnknownOK",
     "",
     SizeReads,
     true,
     {"0.031", "-0.031", "", ""},
     {".wscansensorxoffset;31:", ".wscansensoryoffset;-31:"}},
};

class TegrionOpeningTable : public TegrionTest, public testing::WithParamInterface<TOpeningCase> {};

TEST_P(TegrionOpeningTable, UnknownValuesAreNeverWritten) {
    const TOpeningCase& c = GetParam();
    openingFailure = c.reply;
    std::set<std::string> failing = c.failing;
    // An empty set makes all three opening reads fail.
    if (failing.empty())
        failing = {"\x1b.vscansensorxoffset:", "\x1b.vscansensoryoffset:", "\x1b.vsensorsize:"};
    failedOpening = failing;
    dialogs.ExpectMessage(LostCommunicationText, TDialogKind::Error);
    std::vector<std::string> shown;
    // The edits are checked open and closed: they never gain a value, and only values that were
    // read are written, 0.031 coming back as 31.
    EXPECT_TRUE(Run([&] { shown = Edits(); }, c.ok));
    EXPECT_EQ(shown, c.edits);
    EXPECT_EQ(Edits(), c.edits);
    EXPECT_EQ(Writes(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, TegrionOpeningTable, testing::ValuesIn(openingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Escape and the close box are Cancel: the search in progress stops and the
// opening values go back.
TEST_F(TegrionTest, EscapeAndTheCloseBoxStopASearchLikeCancel) {
    // The first wait is the scan's, of a minute, which only the link's
    // cancel ends at once; the third is the motion's.
    for (auto [escape, atWait] :
         {std::pair{true, 3}, std::pair{false, 3}, std::pair{true, 1}, std::pair{false, 1}}) {
        SCOPED_TRACE(std::string(escape ? "escape" : "close box") + " at wait " +
                     std::to_string(atWait));
        idle = false;
        int waits = 0;
        size_t at = 0;
        bool pending = false;
        std::chrono::steady_clock::time_point start;
        // Escape reaches the dialog as a key event and the close box is close(); the dialog takes
        // both as Cancel.
        const auto press = [&, escape] {
            at = port->requests.size();
            start = clock.clock.Steady();
            if (escape) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&page, &key);
            } else {
                page.close();
            }
        };
        // Wait 1 is the scan's and wait 3 the first of the motion's.
        onMessage = [&, atWait](const std::string& message) {
            if (message != "wa;" || ++waits != atWait) return;
            // Every wait of the search runs the test's pump, not the timers.
            pending = true;
        };
        main.link.each_pump = [&] {
            // The press runs from the pump, inside the link's wait.
            if (std::exchange(pending, false)) press();
        };
        // Only a stop in the motion wait reports unfinished motion; a stop in the scan's wait
        // shows no message.
        if (atWait == 3) dialogs.ExpectMessage(MotionNotFinishedText, TDialogKind::Error);
        Run([&] { page.FindSensorSizeButton->click(); });
        // Either way the stop takes effect within five seconds on the test clock, not after the
        // minute.
        EXPECT_LT(clock.clock.Steady() - start, 5s);
        EXPECT_FALSE(page.isVisible());
        EXPECT_FALSE(Sent("ap0pg0pupdwa;"));
        // The search's remaining requests end at once, but for the jog
        // distance it found, which goes back; then the opening values.
        Texts writes;
        // Only writes after the press count; rfind at 0 tests the .w prefix.
        for (const std::string& text : Since(at))
            if (text.rfind(".w", 0) == 0) writes.push_back(text);
        EXPECT_EQ(writes, (Texts{".wjog;10:", ".wscansensorxoffset;32:", ".wscansensoryoffset;-32:",
                                 ".wsensorsize;32;-7:"}));
        EXPECT_FALSE(main.link.CancelRequested.load());
        onMessage = nullptr;
        main.link.each_pump = nullptr;
    }
}

// A port that went away while the dialog was open is not opened again to
// write the values.
TEST_F(TegrionTest, OkAndCancelWithoutAPortWriteNothingAndOpenNothing) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        // A new port each pass, since the previous pass removed its port.
        main.link.OpenPort();
        port = std::static_pointer_cast<TRecordingPort>(main.link.ComPort());
        const int opens = main.link.opens;
        // The removed port is kept so its requests can be checked afterwards.
        const std::shared_ptr<TRecordingPort> gone = port;
        // The port is removed inside the open dialog, before OK or Cancel.
        Run([&] { main.link.SetComPort(nullptr); }, ok);
        // An unchanged open count shows that nothing reopened the port.
        EXPECT_EQ(main.link.opens, opens);
        EXPECT_EQ(main.link.ComPort(), nullptr);
        // None of the removed port's requests was a write.
        for (const TRecordedRequest& request : gone->requests)
            EXPECT_NE(request.text.rfind(".w", 0), 0u) << request.text;
    }
}

TEST_F(TegrionTest, NewStartsDuringASearchAreIgnored) {
    dialogs.ExpectMessage(JoystickMessage, TDialogKind::Information);
    MoveHeadAtTheMessage({1000, 2000}, {1200, 1900});
    bool pressed = false;
    onMessage = [&](const std::string& message) {
        // Only the first origin query queues the clicks; exchange marks that it has run.
        if (message != "pg0;oc" || std::exchange(pressed, true)) return;
        // singleShot runs the clicks from the event loop while the search waits.
        QTimer::singleShot(0, &page, [this] {
            page.FindSensorSizeButton->click();
            page.RetryButton->click();
        });
    };
    Run([&] { page.FindSensorSizeButton->click(); });
    int scans = 0, moves = 0;
    for (const TCall& call : Calls()) {
        scans += call.text.rfind("bj1;;fo", 0) == 0;
        moves += call.text.rfind("pupr", 0) == 0;
    }
    // One scan and no relative move: the second start and the retry were ignored.
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(moves, 0);
}

TEST_F(TegrionTest, WithoutAPortObjectNothingShows) {
    // Both the link's port and the fixture's pointer go.
    main.link.SetComPort(nullptr);
    port.reset();
    bool shown = false;
    QTimer check;
    // The zero-interval timer notes any showing and rejects the dialog, so a dialog that did show
    // cannot block the test.
    QObject::connect(&check, &QTimer::timeout, [&] {
        shown = shown || page.isVisible();
        page.reject();
    });
    check.start(0);
    ShowTegrionSetup();
    // Neither the dialog nor the picture showed.
    EXPECT_FALSE(shown);
    EXPECT_FALSE(windows.pictureShown);
}

} // namespace
