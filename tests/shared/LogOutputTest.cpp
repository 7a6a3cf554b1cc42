/*
 * Checks a log writer that holds raw text until a carriage return, stamps lines with day and time,
 * starts each file with a creation-date header, and rotates the file into numbered copies by that
 * date and by size. The fixture gives every case a temporary folder, the C locale and a fake clock
 * fixed at one moment. NewRun replaces the log object to act as a fresh program start, so a run's
 * first write, which adds the header and checks rotation, can be repeated. Later cases drive
 * threads, holds, a second object on the same file, and the process-wide GetLog in child
 * processes.
 */
#include "shared/LogOutput.h"

#include "FakeClock.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds a time point from local calendar fields. tm_isdst = -1 lets mktime pick daylight saving,
// so the local clock shows exactly the given hour in any zone. The milliseconds are added
// afterwards because tm has no field below a second.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second, int ms) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so April 2025 becomes tm_year 125 and tm_mon 3.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// Binary mode keeps the CR LF pairs intact. A missing file reads as an empty string, and the limit
// cases rely on that when nothing was written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line opens it.
    std::ofstream(path, std::ios::binary) << content;
}

// The fixture clock's moment as a stamp: day of month, hour, minute, second and milliseconds, then
// a colon. Header is how a fresh file begins in the C locale: the creation date as
// month/day/two-digit year, then the line each run adds.
const std::string Stamp = "14.15:33:35.123:";
const std::string Header = "File Created 04/14/25\r\nFile Opened\r\n";

// A log in a fresh folder at 15:33:35.123 on 14 April 2025, in the C locale.
class LogTest : public testing::Test {
protected:
    // The clock is set in the constructor, so it is fixed before any test body or NewRun reads it.
    LogTest() { clock.clock.SetWall(LocalTime(2025, 4, 14, 15, 33, 35, 123)); }

    // Each new object stands for a new run of the program.
    TLogOutput& NewRun() {
        // The old object is destroyed only once the new one exists. The new object has not opened
        // the file yet, so its first write does the run's header and rotation check again.
        log = std::make_unique<TLogOutput>(dir.Path(), "serial");
        return *log;
    }
    std::string Path(const std::string& name = "serial.log") const { return dir / name; }
    std::string Content(const std::string& name = "serial.log") const {
        return ReadFile(Path(name));
    }

    TTempDir dir;
    // The C locale fixes the header date as 04/14/25. Cases that need another locale override
    // LC_ALL in a narrower scope.
    TScopedEnv locale{"LC_ALL", "C"};
    TScopedFakeClock clock;
    std::unique_ptr<TLogOutput> log;
};

TEST_F(LogTest, LocationFieldsFollowFolderNameAndExtension) {
    TLogOutput& l = NewRun();
    EXPECT_EQ(l.FullPath, dir.Path() + "/serial.log");
    // 3145728 is 3 × 1024 × 1024 bytes.
    EXPECT_EQ(l.MaxSize, 3145728);
    EXPECT_EQ(l.MaxFiles, 15);
    EXPECT_EQ(l.MaxAgeDays, 7);
    // An empty folder becomes "./". A folder that already ends in a slash gets no second one.
    l.SetFolder("");
    EXPECT_EQ(l.FullPath, "./serial.log");
    l.SetFolder("/var/x/");
    l.SetExtension("txt");
    EXPECT_EQ(l.FullPath, "/var/x/serial.txt");
    EXPECT_FALSE(fs::exists(Path())) << "creating the object touches no file";
}

// One call to Write: the text, whether it gets a stamp, and whether a line end follows.
struct TWriteStep {
    std::string text;
    bool stamp;
    bool endLine;
};

struct THoldCase {
    const char* name;
    std::vector<TWriteStep> steps;
    std::string body; // what follows the header lines
};

// The cases show the stamp rule. Text whose first three characters already look like a stamp, such
// as "12.5", is written as it is. A first digit above 3 ("42.5") or fewer than three characters
// ("1.") still gets a stamp. Unstamped pieces are joined until a CR arrives. Trailing CR and LF
// characters are cut before a single CR LF is added.
TEST_F(LogTest, HeldTextAndStamps) {
    const THoldCase cases[] = {
        {"ordinary line", {{"Open Menu Click", true, true}}, Stamp + "Open Menu Click\r\n"},
        {"begins like a stamp", {{"12.5 volts", true, true}}, "12.5 volts\r\n"},
        {"first digit above 3", {{"42.5", true, true}}, Stamp + "42.5\r\n"},
        {"shorter than three", {{"1.", true, true}}, Stamp + "1.\r\n"},
        {"raw pieces joined",
         {{"ab", false, false}, {"cd", false, false}, {"\r\n", false, false}},
         "abcd\r\n"},
        {"stamp after held text",
         {{"abc", false, false}, {"x", true, true}},
         "abc" + Stamp + "x\r\n"},
        {"line ends trimmed", {{"a\r\n\r", false, true}}, "a\r\n"},
        {"stamp without line end is held",
         {{"x", true, false}, {"\r\n", false, false}},
         Stamp + "x\r\n"},
    };
    for (const THoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file each time, so every case's body follows the same header.
        fs::remove(Path());
        TLogOutput& l = NewRun();
        for (const TWriteStep& s : c.steps)
            l.Write(s.text, s.stamp, s.endLine);
        EXPECT_EQ(Content(), Header + c.body);
        // Each case ends in a CR, so nothing may stay held.
        EXPECT_TRUE(l.Pending.empty());
    }
}

// Every field is zero-padded to its width: two digits for day, hour, minute and second, and three
// for milliseconds. For example, 7 ms prints as 007.
TEST_F(LogTest, StampFieldsKeepTheirWidth) {
    struct {
        std::chrono::system_clock::time_point at;
        const char* stamp;
    } cases[] = {
        {LocalTime(2025, 1, 1, 0, 0, 0, 0), "01.00:00:00.000:"},
        {LocalTime(2025, 4, 5, 9, 3, 7, 45), "05.09:03:07.045:"},
        {LocalTime(2025, 12, 31, 23, 59, 59, 999), "31.23:59:59.999:"},
        {LocalTime(2025, 4, 14, 10, 20, 30, 7), "14.10:20:30.007:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        fs::remove(Path());
        clock.clock.SetWall(c.at);
        NewRun().Write("x", true, true);
        const std::string content = Content();
        // 13 is the length of "File Opened\r\n", so the substring starts just after the header.
        EXPECT_EQ(content.substr(content.find("File Opened\r\n") + 13),
                  c.stamp + std::string("x\r\n"));
    }
}

// Text that never meets a CR (a wrong baud rate) is held no further than
// the limit: it goes out in lines of the limit's length, cut where the limit
// falls whatever the pieces were, and the rest stays held.
TEST_F(LogTest, HeldTextPastTheLimitGoesOutAsLinesOfItsOwn) {
    struct TLimitCase {
        const char* name;
        std::vector<TWriteStep> steps;
        std::string body;
        std::string held;
    };
    const TLimitCase cases[] = {
        {"below the limit", {{"abc", false, false}}, "", "abc"},
        {"at the limit", {{"abcd", false, false}}, "abcd\r\n", ""},
        {"pieces across it", {{"ab", false, false}, {"cde", false, false}}, "abcd\r\n", "e"},
        {"many lines at once", {{"abcdefghij", false, false}}, "abcd\r\nefgh\r\n", "ij"},
        {"a CR ends the rest",
         {{"abcdef", false, false}, {"\r\n", false, false}},
         "abcd\r\nef\r\n",
         ""},
        {"stamp after the cut",
         {{"abcde", false, false}, {"x", true, true}},
         "abcd\r\ne" + Stamp + "x\r\n",
         ""},
    };
    for (const TLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Path());
        TLogOutput& l = NewRun();
        // With a limit of 4, "abcdefghij" goes out as "abcd" and "efgh", each followed by CR LF,
        // and "ij" stays held. In the last case the held "e" is followed on the same line by the
        // stamp of the next write.
        l.PendingLimit = 4;
        for (const TWriteStep& s : c.steps)
            l.Write(s.text, s.stamp, s.endLine);
        // An empty body means the file was never created, which reads as "" and not as a bare
        // header.
        EXPECT_EQ(Content(), c.body.empty() ? "" : Header + c.body);
        EXPECT_EQ(l.Pending, c.held);
    }
}

TEST_F(LogTest, TextWithoutCarriageReturnNeverTouchesTheFile) {
    TLogOutput& l = NewRun();
    l.Write("ab", false, false);
    // A bare LF does not end a line, so "c\n" is still held and no file is opened.
    l.Write("c\n", false, false);
    EXPECT_FALSE(fs::exists(Path()));
    EXPECT_EQ(l.Pending, "abc\n");
}

TEST_F(LogTest, EveryRunAppendsFileOpenedAndItsLines) {
    NewRun().Write("one", true, true);
    TLogOutput& second = NewRun();
    for (const char* text : {"a", "b", "c"})
        second.Write(text, true, true);
    NewRun().Write("d", true, true);
    // A run after the first adds only "File Opened". The file is fresh by date and small, so it
    // never rotates.
    EXPECT_EQ(Content(), Header + Stamp + "one\r\n" + "File Opened\r\n" + Stamp + "a\r\n" + Stamp +
                             "b\r\n" + Stamp + "c\r\n" + "File Opened\r\n" + Stamp + "d\r\n");
    EXPECT_FALSE(fs::exists(Path("serial1.log")));
}

TEST_F(LogTest, HeaderDateUsesTheUsersShortDateForm) {
    struct {
        const char* locale;
        std::string header;
    } cases[] = {
        {"C", "File Created 04/14/25\r\n"},
        {"de_DE.UTF-8", "File Created 14.04.2025\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The scope sets the locale for this case only. The log objects are created under it, so
        // both the writing and the reading back use that locale's date form.
        TScopedEnv env("LC_ALL", c.locale);
        fs::remove(Path());
        NewRun().Write("x", true, true);
        EXPECT_EQ(Content().substr(0, c.header.size()), c.header);
        // The next run reads the date back and finds the file fresh.
        NewRun().Write("y", true, true);
        // The second run parses the date written in the same locale and judges the file fresh, so
        // it does not rotate.
        EXPECT_FALSE(fs::exists(Path("serial1.log")));
    }
}

// The clock stands at 15:33 on 14 April, and a header date counts as that day's midnight. 04/08 is
// about 6.6 days back and is kept. 04/07 is 7 days and 15 hours back, past the 7-day limit.
TEST_F(LogTest, HeaderDateDecidesRotationAtTheFirstWriteOfARun) {
    struct {
        const char* date;
        bool rotates;
    } cases[] = {
        {"04/14/25", false},   {"04/08/25", false}, // 6 days and a half
        {"04/07/25", true},                         // midnight of the 7th: more than 7 days back
        {"04/06/25", true},                         // 8 days back
        {"2025-04-14", false}, // the fixed form of a locale that has none fitting
        {"02/30/25", true},    // not a date
        {"garbage", true},     {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        fs::remove(Path());
        fs::remove(Path("serial1.log"));
        const std::string old =
            "File Created " + std::string(c.date) + "\r\nFile Opened\r\nold\r\n";
        WriteFile(Path(), old);
        TLogOutput& l = NewRun();
        l.Write("first", true, true);
        // The first write of a run appends "File Opened" and its line to the old file before the
        // rotation check moves that file away.
        const std::string appended = old + "File Opened\r\n" + Stamp + "first\r\n";
        if (!c.rotates) {
            EXPECT_EQ(Content(), appended);
            continue;
        }
        // The rotating write still ends in the file that goes away.
        EXPECT_EQ(Content("serial1.log"), appended);
        EXPECT_FALSE(fs::exists(Path()));
        l.Write("second", true, true);
        EXPECT_EQ(Content(), Header + Stamp + "second\r\n");
    }
}

// Only a size above MaxSize rotates. Exactly 3145728 bytes keeps the file. The check follows the
// write, so the line lands in the file that is then renamed.
TEST_F(LogTest, SizeRuleAtEveryWrite) {
    struct {
        off_t size;
        bool rotates;
    } cases[] = {{3145728, false}, {3145729, true}, {3200000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        fs::remove(Path());
        fs::remove(Path("serial1.log"));
        TLogOutput& l = NewRun();
        l.Write("start", true, true);
        // truncate extends the file with zero bytes to the exact size without writing content.
        ASSERT_EQ(truncate(Path().c_str(), c.size), 0);
        l.Write("x", true, true);
        const std::string kept = c.rotates ? "serial1.log" : "serial.log";
        const std::string content = Content(kept);
        // The file grew only by the stamp plus CR LF (3 bytes), so the second write added no
        // header.
        ASSERT_EQ(content.size(), static_cast<size_t>(c.size) + Stamp.size() + 3);
        EXPECT_EQ(content.substr(c.size), Stamp + "x\r\n");
        EXPECT_EQ(fs::exists(Path()), !c.rotates);
        EXPECT_EQ(fs::exists(Path("serial1.log")), c.rotates);
    }
}

TEST_F(LogTest, SizeRuleAlsoAtTheFirstWrite) {
    WriteFile(Path(), "File Created 04/14/25\r\n");
    ASSERT_EQ(truncate(Path().c_str(), 3145729), 0);
    NewRun().Write("x", true, true);
    EXPECT_FALSE(fs::exists(Path()));
    // 3145729 bytes, plus 13 for "File Opened\r\n", plus the 16-byte stamp and "x\r\n". The first
    // write appends these, and then the size rule rotates the file.
    EXPECT_EQ(fs::file_size(Path("serial1.log")), 3145729u + 13 + Stamp.size() + 3);
}

TEST_F(LogTest, RotationShiftsFifteenNumberedFiles) {
    WriteFile(Path(), "current");
    for (int n = 1; n <= 15; ++n)
        WriteFile(Path("serial" + std::to_string(n) + ".log"), "old" + std::to_string(n));
    TLogOutput& l = NewRun();
    // Both flags are set first to show that Rotate clears them. The next write therefore starts a
    // new file with a header.
    l.OpenedThisRun = true;
    l.RotateDue = true;
    l.Rotate();
    EXPECT_FALSE(l.OpenedThisRun);
    EXPECT_FALSE(l.RotateDue);
    EXPECT_FALSE(fs::exists(Path()));
    EXPECT_EQ(Content("serial1.log"), "current");
    // Each numbered file moves up by one. The content of serial15 ("old15") is gone, and no
    // serial16 is made.
    for (int n = 2; n <= 15; ++n)
        EXPECT_EQ(Content("serial" + std::to_string(n) + ".log"), "old" + std::to_string(n - 1));
    EXPECT_FALSE(fs::exists(Path("serial16.log")));
}

TEST_F(LogTest, RotationPassesOverGaps) {
    WriteFile(Path(), "current");
    WriteFile(Path("serial3.log"), "old3");
    // Only existing files are renamed. serial3 becomes serial4, and the empty slot at 2 stays
    // empty.
    NewRun().Rotate();
    EXPECT_EQ(Content("serial1.log"), "current");
    EXPECT_FALSE(fs::exists(Path("serial2.log")));
    EXPECT_EQ(Content("serial4.log"), "old3");
}

TEST_F(LogTest, ShortFileIsTreatedAsNew) {
    // Ten bytes cannot hold a header. The file is written over from the start with a full header
    // and is not rotated.
    WriteFile(Path(), "0123456789");
    NewRun().Write("x", true, true);
    EXPECT_EQ(Content(), Header + Stamp + "x\r\n");
    EXPECT_FALSE(fs::exists(Path("serial1.log")));
}

TEST_F(LogTest, NewFileIsOpenToEveryoneWithoutExecuteBits) {
    // A umask of 022 would clear group and other write from a plain 0666 create. The result is
    // still 0666, so the mode does not depend on the umask.
    const mode_t old = umask(022);
    NewRun().Write("x", true, true);
    // The umask is restored before any assertion, so a failure cannot leave it changed for later
    // cases.
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(LogTest, MissingFolderIsCreatedAndTheLineKept) {
    TLogOutput l(dir / "a/b/c", "serial");
    l.Write("first", true, true);
    EXPECT_EQ(ReadFile(dir / "a/b/c/serial.log"), Header + Stamp + "first\r\n");
}

TEST_F(LogTest, FolderRemovedDuringTheRunIsCreatedAgain) {
    TLogOutput l(dir / "sub", "serial");
    l.Write("first", true, true);
    // The next write finds the folder gone, creates it again, and starts the file with a full
    // header.
    fs::remove_all(dir / "sub");
    l.Write("second", true, true);
    EXPECT_EQ(ReadFile(dir / "sub/serial.log"), Header + Stamp + "second\r\n");
}

TEST_F(LogTest, FailingWriteIsSwallowedAndTheNextOneSucceeds) {
    WriteFile(dir / "blocker", "a regular file");
    // "blocker" is a regular file, so the folder under it cannot be created and the write fails.
    TLogOutput l(dir / "blocker/sub", "serial");
    l.Write("lost", true, true);
    // The run stays unopened, so after the blocker is removed the next write makes the folder and
    // writes a header.
    EXPECT_FALSE(l.OpenedThisRun);
    EXPECT_TRUE(l.Pending.empty()) << "the failed write's text is dropped, not held";
    fs::remove(dir / "blocker");
    l.Write("kept", true, true);
    EXPECT_EQ(ReadFile(dir / "blocker/sub/serial.log"), Header + Stamp + "kept\r\n");
}

// Writes the lines named writer-first up to writer-(lines - 1), from each
// writer's own thread.
void WriteAtOnce(const std::vector<std::pair<TLogOutput*, std::string>>& writers, int lines,
                 int first = 0) {
    // All threads are started before any is joined, so their writes overlap. Each writes the
    // indices from first up to lines - 1.
    std::vector<std::thread> threads;
    for (const auto& [log, name] : writers)
        threads.emplace_back([log, name, lines, first] {
            for (int i = first; i < lines; ++i)
                log->Write(name + "-" + std::to_string(i), true, true);
        });
    for (std::thread& t : threads)
        t.join();
}

// Every line after the header is a whole stamped line of writer A or B, each
// writer's in order; a run's "File Opened" may stand between them.
void ExpectWholeLinesInOrder(const std::string& content, int lines) {
    std::istringstream in(content);
    std::string line;
    // Skips the "File Created" line. getline drops the LF, so each line checked below still ends
    // in CR.
    std::getline(in, line);
    const std::regex whole(R"(14\.15:33:35\.123:([AB])-(\d+)\r)");
    // The next index expected from A and from B. Any line that is missing, repeated or out of
    // order breaks the count or the equality.
    int next[2] = {0, 0};
    while (std::getline(in, line)) {
        if (line == "File Opened\r") continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        int& expected = next[m[1] == "A" ? 0 : 1];
        EXPECT_EQ(std::stoi(m[2]), expected);
        ++expected;
    }
    // Both counts must reach lines, so every line arrived. With first = 1 the callers write index
    // 0 beforehand.
    EXPECT_EQ(next[0], lines);
    EXPECT_EQ(next[1], lines);
}

TEST_F(LogTest, TwoThreadsWriteWholeLines) {
    TLogOutput& l = NewRun();
    // 2000 lines from each thread make interleaving very likely.
    const int lines = 2000;
    WriteAtOnce({{&l, "A"}, {&l, "B"}}, lines);
    ExpectWholeLinesInOrder(Content(), lines);
}

// A request holds its echo lines to write them in one opening of the file:
// they still reach it whole, in the order written, before any other
// thread's line and at the end of the outer hold.
TEST_F(LogTest, HeldLinesReachTheFileInTheirOrder) {
    TLogOutput& l = NewRun();
    l.Write("first", true, true);
    const std::string start = Header + Stamp + "first\r\n";
    {
        const TLogHold outer(l);
        l.Write("sent", true, true);
        {
            const TLogHold inner(l);
            l.Write("reply", true, true);
        }
        EXPECT_EQ(Content(), start) << "the inner release writes nothing";
        // The thread is joined at once, so its check runs before "after" is written. Its write
        // puts the holder's lines out ahead of its own.
        std::thread([&] {
            const TLogHold theirs(l); // another thread's hold holds nothing
            l.Write("other thread", true, true);
            EXPECT_EQ(Content(), start + Stamp + "sent\r\n" + Stamp + "reply\r\n" + Stamp +
                                     "other thread\r\n");
        }).join();
        l.Write("after", true, true);
    }
    EXPECT_EQ(Content(), start + Stamp + "sent\r\n" + Stamp + "reply\r\n" + Stamp +
                             "other thread\r\n" + Stamp + "after\r\n");
    const TLogHold report(l);
    l.Write("fault", true, true);
    // A write during a hold followed by Flush still reaches the file.
    l.Flush();
    EXPECT_EQ(Content().substr(Content().size() - 7), "fault\r\n") << "a fault report is not held";
}

// A hold keeps lines only briefly: the holder's next write after the limit
// takes them out with it.
TEST_F(LogTest, AHoldKeepsNoLineLongerThanItsLimit) {
    TLogOutput& l = NewRun();
    l.Write("first", true, true);
    const std::string start = Header + Stamp + "first\r\n";
    const TLogHold hold(l);
    l.Write("sent", true, true);
    // The held lines keep their own stamps. 35.172 sits 49 ms after 35.123, so HoldLimit is 50 ms,
    // and the write at exactly the limit takes all held lines out.
    clock.clock.Advance(TLogOutput::HoldLimit - std::chrono::milliseconds(1));
    l.Write("soon after", true, true);
    EXPECT_EQ(Content(), start) << "within the limit";
    clock.clock.Advance(std::chrono::milliseconds(1));
    l.Write("late", true, true);
    EXPECT_EQ(Content(), start + Stamp + "sent\r\n14.15:33:35.172:soon after\r\n" +
                             "14.15:33:35.173:late\r\n");
}

// Another program on the same file (a second panel) has a log object and a
// lock of its own: its lines and ours are each written whole, none over
// another.
TEST_F(LogTest, TwoProgramsOnOneFileKeepEachOthersLines) {
    TLogOutput& ours = NewRun();
    TLogOutput theirs(dir.Path(), "serial");
    const int lines = 2000;
    // Both runs have begun: a run's first write may take a short file for
    // new and write over it.
    ours.Write("A-0", true, true);
    theirs.Write("B-0", true, true);
    // Index 0 of each writer is already written, so the threads start from index 1.
    WriteAtOnce({{&ours, "A"}, {&theirs, "B"}}, lines, 1);
    ExpectWholeLinesInOrder(Content(), lines);
}

// GetLog's object is the process's own, so these run in a child process that
// starts afresh (a forked one would inherit a log an earlier test made).
TEST(GetLog, OneObjectAtTheLocationSetBeforeFirstUse) {
    // The threadsafe style re-executes the binary for the child process. The child therefore
    // starts with no log object made by an earlier case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TTempDir dir;
    EXPECT_EXIT(
        {
            SetLogLocation(dir.Path(), "serial");
            TLogOutput* seen[8] = {};
            std::vector<std::thread> threads;
            for (auto& slot : seen)
                threads.emplace_back([&slot] { slot = GetLog(); });
            for (auto& t : threads)
                t.join();
            bool same = true;
            for (TLogOutput* p : seen)
                same = same && p == seen[0];
            SetLogLocation(dir / "elsewhere", "other");
            const bool kept = GetLog()->FullPath == dir.Path() + "/serial.log";
            std::exit(same && kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// With XDG_DATA_HOME set, the folder and the file are named after the running program,
// shared_tests, and GetLog creates the folder.
TEST(GetLog, DefaultsToTheProgramNameInTheDataFolder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TTempDir dir;
    EXPECT_EXIT(
        {
            setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
            const std::string folder = dir.Path() + "/shared_tests/";
            const bool ok =
                GetLog()->FullPath == folder + "shared_tests.log" && fs::is_directory(folder);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
