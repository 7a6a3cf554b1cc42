// The memory dump window offscreen: the address and count rules, the
// command, the records written two words a line, the 5 s wait.
#include "panel/diagnostics/Memory.h"

#include "DiagnosticsFixture.h"
#include "ProgressRecorder.h"
#include "shared/LogOutput.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace std::chrono_literals;

// One record: four words, a counter byte, LF.
std::string DumpRecord(int32_t a, int32_t b, int32_t c, int32_t d, char end = '\n') {
    // Four little-endian words, lowest byte first, then the fixed 0x07 and the end byte: 18 bytes,
    // misframed when end is not LF.
    std::string out;
    for (int32_t v : {a, b, c, d})
        for (int i = 0; i < 4; ++i)
            out += char(uint32_t(v) >> (8 * i));
    out += '\x07';
    return out + end;
}

// Typed address, its parsed value, the hex it is shown as afterwards, and the signed decimal sent.
struct TAddressCase {
    const char* typed;
    uint32_t value;
    const char* shown;
    const char* sent;
};

// Hex is read with or without 0x; 0x80000000 goes out as -2147483648, nine digits keep only the
// last eight (0x23456789 = 591751049), and empty is 0.
const TAddressCase addressCases[] = {
    {"1A2b", 6699, "00001A2B", "6699"},
    {"0x100", 256, "00000100", "256"},
    {"80000000", 0x80000000u, "80000000", "-2147483648"},
    {"123456789", 0x23456789u, "23456789", "591751049"},
    {"", 0, "00000000", "0"},
};

// Each dump is one click; the save dialog and closing messages it raises must be queued in dialogs
// beforehand.
class MemoryTest : public TDiagnosticsTest {
protected:
    // Runs a dump of the typed address and count into memdump.xls.
    void Dump(const std::string& address, const std::string& count) {
        form.StartAddress->setText(QString::fromStdString(address));
        form.NumberOfWords->setText(QString::fromStdString(count));
        form.StartButton->click();
    }
    std::string File() { return ReadWholeFile(dir / "memdump.xls"); }
    // More records than the input queue holds: they come a byte a
    // millisecond, as a line would bring them.
    void SayRecords(int count) {
        // The reply ignores the message and returns nothing, so only the records said here reach
        // the port: 2048 of them are 36864 bytes.
        reply = [this, count](const std::string&) {
            std::string records;
            for (int i = 0; i < count; ++i)
                records += DumpRecord(i, 1, 2, 3);
            cutter->Say(records, 0ms, 1ms);
            return std::string();
        };
    }
    TMemoryForm form;
};

TEST_F(MemoryTest, AddressesAreShownInHexAndSentInSignedDecimal) {
    // One record of four words answers any command, matching each count of 4.
    reply = [](const std::string&) { return DumpRecord(1, 2, 3, 4); };
    for (const TAddressCase& c : addressCases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(MemoryAddressValue(c.typed), c.value);
        dialogs.ExpectSaveFile("Save As", dir / "memdump.xls").ExpectMessage("dump complete");
        Dump(c.typed, "4");
        EXPECT_EQ(form.StartAddress->text().toStdString(), c.shown);
        // The command carries the address in signed decimal and the count, ending in a colon.
        EXPECT_EQ(Messages().back(), std::string("^.cdump_mem;") + c.sent + ";4:");
    }
}

TEST_F(MemoryTest, TheCountIsRoundedToRecordsAndEachRecordMakesTwoLines) {
    // Words pass through as signed 32-bit values: -2, 2147483647 and 0x80000000 as -2147483648,
    // then 0x11 = 17, 0x13 = 19, 0x1311 = 4881.
    reply = [](const std::string&) {
        return DumpRecord(1, -2, 2147483647, int32_t(0x80000000)) +
               DumpRecord(0x11, 0x13, 0x1311, 10);
    };
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls").ExpectMessage("dump complete");
    Dump("1A2b", "5");
    // Five words round up to the next whole record of four, 8, which the field then shows.
    EXPECT_EQ(form.NumberOfWords->text().toStdString(), "8");
    EXPECT_EQ(Messages(), std::vector<std::string>{"^.cdump_mem;6699;8:"});
    EXPECT_EQ(File(), "1\t-2\r\n2147483647\t-2147483648\r\n17\t19\r\n4881\t10\r\n");
    EXPECT_FALSE(port()->binary_mode) << "binary only from the command to the end";
}

TEST_F(MemoryTest, ACountThatIsNoNumberOrTooLargeSendsNothing) {
    // Not a number, negative, too large, or with trailing text; 2147483646 is refused while
    // 2147483644, a multiple of four, is taken below.
    for (const char* count : {"abc", "2147483646", "-8", "99999999999999999999", "5x"}) {
        SCOPED_TRACE(count);
        dialogs.ExpectMessage("Invalid value");
        Dump("10", count);
        EXPECT_EQ(form.NumberOfWords->text().toStdString(), count);
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(MemoryWordCount("2147483644"), 2147483644);
    // The parse alone turns a negative count into 0; the window still refuses "-8" above.
    EXPECT_EQ(MemoryWordCount("-5"), 0);
}

TEST_F(MemoryTest, CountZeroStillSendsAndWaitsFiveSecondsForOneRecord) {
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls")
        .ExpectMessage("timeout receiving characters.  Words left 0")
        .ExpectMessage("dump complete");
    // Old content, to show the file is rewritten whole and ends empty.
    WriteWholeFile(dir / "memdump.xls", "old");
    const auto start = clock.clock.Steady();
    Dump("0", "0");
    const auto waited = clock.clock.Steady() - start;
    EXPECT_EQ(Messages(), std::vector<std::string>{"^.cdump_mem;0;0:"});
    // Measured on the test clock, so the 2 s and 5 s waits cost no real time.
    EXPECT_GE(waited, 7000ms) << "2 s before terminal mode goes off, then 5 s";
    EXPECT_LT(waited, 7200ms);
    EXPECT_EQ(File(), "") << "written whole, also after a time-out";
}

TEST_F(MemoryTest, ARecordOutOfStepIsWrittenAsReceivedAndTheNextLfRealigns) {
    reply = [](const std::string&) {
        // The first record ends in 'x' and "yz\n" follows before the second; both records still
        // come out as four lines.
        return DumpRecord(1, 2, 3, 4, 'x') + "yz\n" + DumpRecord(5, 6, 7, 8);
    };
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls").ExpectMessage("dump complete");
    Dump("0", "8");
    EXPECT_EQ(File(), "1\t2\r\n3\t4\r\n5\t6\r\n7\t8\r\n");
}

TEST_F(MemoryTest, AnAnswerThatStopsEarlyTellsTheWordsLeftAndKeepsWhatCame) {
    // Two records for 16 words leave 8 unread when the wait runs out.
    reply = [](const std::string&) { return DumpRecord(1, 2, 3, 4) + DumpRecord(5, 6, 7, 8); };
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls")
        .ExpectMessage("timeout receiving characters.  Words left 8")
        .ExpectMessage("dump complete");
    Dump("0", "16");
    EXPECT_EQ(File(), "1\t2\r\n3\t4\r\n5\t6\r\n7\t8\r\n");
}

TEST_F(MemoryTest, EventsAreNeverHeldBackMoreThan50MsFromTheClickToTheEnd) {
    // Bytes that trickle in, so the queue runs dry between them, and one
    // record short, so the dump also waits out its time-out.
    reply = [this](const std::string&) {
        // The first byte comes after 2.1 s, then one each 7 ms: two records against the three that
        // 12 words need, so 4 words are left.
        cutter->Say(DumpRecord(1, 2, 3, 4) + DumpRecord(5, 6, 7, 8), 2100ms, 7ms);
        return std::string();
    };
    std::vector<std::chrono::steady_clock::time_point> rounds;
    // Every event pump stamps the test-clock time, so the gaps between stamps are the longest
    // stretches without events.
    link().each_pump = [&] { rounds.push_back(clock.clock.Steady()); };
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls")
        .ExpectMessage("timeout receiving characters.  Words left 4")
        .ExpectMessage("dump complete");
    rounds.push_back(clock.clock.Steady());
    Dump("0", "12");
    rounds.push_back(clock.clock.Steady());
    link().each_pump = nullptr;
    EXPECT_EQ(File(), "1\t2\r\n3\t4\r\n5\t6\r\n7\t8\r\n");
    // The whole run spans at least the 2 s and 5 s waits, which must themselves pump events.
    EXPECT_GE(rounds.back() - rounds.front(), 7000ms);
    std::chrono::steady_clock::duration longest{};
    for (size_t i = 1; i < rounds.size(); ++i)
        longest = std::max(longest, rounds[i] - rounds[i - 1]);
    EXPECT_LE(longest, 50ms);
}

TEST_F(MemoryTest, CancelInTheFileDialogDoesNothingAndNoPortWritesAnEmptyFile) {
    // Cancel: nothing is sent and no file is expected.
    dialogs.ExpectSaveFile("Save As", std::nullopt);
    Dump("0", "4");
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    link().SetComPort(nullptr);
    // Without a port or a way to make one, the dump still writes an empty file.
    link().make_port = nullptr;
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls");
    Dump("0", "4");
    EXPECT_EQ(File(), "");
}

// The shared progress window under its caption, moved each time a multiple
// of 4096 words is left, and hidden at the end.
TEST_F(MemoryTest, TheProgressMovesEach4096WordsUnderItsCaption) {
    // Records the calls made to the shared progress window while in scope.
    TProgressRecorder progress;
    // 2048 records are 8192 words: progress 0.5 at 4096 left, 1 at 0.
    SayRecords(2048);
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls").ExpectMessage("dump complete");
    Dump("0", "8192");
    EXPECT_EQ(progress.Calls(), (std::vector<std::string>{
                                    "caption Receiving Memory data from Engraver",
                                    "show",
                                    "progress 0.5",
                                    "progress 1",
                                    "hide",
                                }));
}

// What came before the command is drained and not taken for dump data.
TEST_F(MemoryTest, BytesBeforeTheCommandAreNotTakenForTheDump) {
    // A stray record waits in the input before the click; it must be drained, not read as the
    // first record.
    cutter->Say(DumpRecord(9, 9, 9, 9));
    link().ProcessPendingEvents();
    reply = [](const std::string&) { return DumpRecord(1, 2, 3, 4); };
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls").ExpectMessage("dump complete");
    Dump("0", "4");
    EXPECT_EQ(File(), "1\t2\r\n3\t4\r\n");
}

// An exception while the records come: the window hides, the file keeps
// what came, the report names the routine, and "dump complete" is not shown.
TEST_F(MemoryTest, AnExceptionHidesTheProgressKeepsWhatCameAndReportsIt) {
    TProgressRecorder progress;
    // Throws at the first progress call, at 4096 words left, after 1024 records: 2048 lines.
    progress.onProgress = [](double) { throw std::runtime_error("window gone"); };
    SayRecords(2048);
    dialogs.ExpectSaveFile("Save As", dir / "memdump.xls");
    Dump("0", "8192");
    const std::vector<std::string> calls = progress.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "hide");
    const std::string file = File();
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2048) << "the 1024 records before it";
    // The exception still leaves binary mode off and the log naming the click handler.
    EXPECT_FALSE(port()->binary_mode.load());
    EXPECT_NE(ReadWholeFile(GetLog()->FullPath).find("TMemoryForm.StartButtonClick"),
              std::string::npos);
}

} // namespace
