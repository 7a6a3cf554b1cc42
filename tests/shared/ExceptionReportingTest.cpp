/*
 * Tests the exception-reporting unit: turning addresses into "name + $offset" text from a map
 * file, reading the symbol section of a map, recording backtraces, building reports, and sending
 * reports to a presenter or to the log. The unit keeps its backtraces, busy flag, load offset and
 * anchor address in shared globals between calls, so the fixture resets them before and after
 * every test. Some tests spawn a separate probe program, found through GRV_BIN_DIR, and read the
 * log it writes. One test compares lookups in the probe's own map with the names addr2line gives
 * for the same offsets.
 */
#include "shared/ExceptionReporting.h"

#include "FakeClock.h"
#include "TempDir.h"
#include "TestLog.h"
#include "shared/LogOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process environment, which RunProgram copies into the child.
extern char** environ;

using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the "\r\n" line ends that the log and map checks expect. A missing file
    // gives an empty string because the failed stream's iterator is at its end at once.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Env(const char* name) {
    // An unset variable reads as empty, so ProbePath becomes "/exception_probe" when GRV_BIN_DIR
    // is missing.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string ProbePath() {
    return Env("GRV_BIN_DIR") + "/exception_probe";
}

// Runs argv with extra environment entries; returns the wait status.
int RunProgram(const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}) {
    // The extra entries go in front of the inherited ones. glibc's getenv takes the first match,
    // so an extra entry wins over an inherited one of the same name.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid;
    // posix_spawn takes argv[0] as a path and does no PATH search; -1 stands for a failed spawn.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    // Blocks until the child ends; the status holds what WIFSIGNALED and WTERMSIG read.
    waitpid(pid, &status, 0);
    return status;
}

// Output of a command, read through a pipe.
std::string Capture(const std::string& command) {
    std::string out;
    // popen runs the command through the shell, so callers must quote paths themselves. A failed
    // popen gives empty output.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Every unit variable back to its state at program start.
class ExceptionReportingTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Counts of 0 empty both backtraces. Clearing the busy flag lets the next RecordBacktrace walk
    // again. Zeroing the load offset and anchor address leaves the next map lookup with neither
    // set.
    static void Reset() {
        CurrentBacktrace.Count = 0;
        PreviousBacktrace.Count = 0;
        BacktraceBusy = false;
        MapLoadOffset = 0;
        ReportFormCreateAddress = 0;
    }
};

// ---- map lookups

// The usable part of a map, as ReadMapText leaves it: entries and the blank
// that stood before the second segment.
const std::string FixtureMap = " 0001:00001000       First\r\n"
                               " 0001:00001200       Second\r\n"
                               " 0001:000012G0       Malformed\r\n"
                               " 0001:00001400       Third\r\n"
                               " 0001:00001500       Last\r\n"
                               " ";

TEST_F(ExceptionReportingTest, MapLookupNamesTheEntryAtOrBeforeAnAddress) {
    // With base 0x40000000, each expected offset is the address minus base minus the entry's
    // start. For example, base+0x11FF falls 0x1FF past First at 0x1000, and base+0x1250 falls 0x50
    // past Second at 0x1200 because the line with "G" is skipped.
    constexpr uintptr_t base = 0x40000000;
    struct {
        uintptr_t address;
        const char* expected;
    } cases[] = {
        {base - 1, ""},                      // below the program
        {base + 0xFFF, ""},                  // before the first entry
        {base + 0x1000, "    First + $0"},   // at an entry
        {base + 0x11FF, "    First + $1FF"}, // inside
        {base + 0x1250, "    Second + $50"}, // past a malformed line
        {base + 0x1400, "    Third + $0"},   // the malformed line named nothing
        {base + 0x1600, ""},                 // past the last entry
    };
    for (const auto& c : cases) {
        // Set again for every case, since a lookup can write MapLoadOffset, as the anchor test
        // shows.
        MapLoadOffset = base;
        EXPECT_EQ(MapLookup(FixtureMap, c.address), c.expected) << std::hex << c.address;
    }
    // An empty map names nothing, even for an address that the fixture would name.
    EXPECT_EQ(MapLookup("", base + 0x1000), "");
}

TEST_F(ExceptionReportingTest, MapLookupStopsAtAShortLine) {
    const std::string map = " 0001:00001000       First\r\n"
                            "abc\r\n"
                            " 0001:00002000       Second\r\n"
                            " 0001:00003000       Third\r\n";
    MapLoadOffset = 0x1000000;
    // Without the "abc" line this would read "Second + $500"; the short line ends the search, so
    // nothing is named.
    EXPECT_EQ(MapLookup(map, 0x1000000 + 0x2500), "");
    // A line too short for a name still holds an offset.
    EXPECT_EQ(MapLookup(" 0001:00001000\r\n 0001:00002000       B\r\n", 0x1000000 + 0x1001),
              "     + $1");
}

TEST_F(ExceptionReportingTest, MapLookupFindsTheLoadOffsetFromTheAnchorEntry) {
    const std::string map = " 0001:00001000       TExceptionReportForm.FormCreate [clone .cold]\r\n"
                            " 0001:00002000       TExceptionReportForm.FormCreate\r\n"
                            " 0001:00002100       TExceptionReportForm.TimerTimer\r\n"
                            " 0001:00002200       TExceptionReportForm.PauseButtonClick\r\n"
                            " ";
    constexpr uintptr_t base = 0x7F0000000000;
    // The anchor address lies 8 bytes inside FormCreate at 0x2000. The load offset is still
    // derived as exactly base, and the "[clone .cold]" entry at 0x1000 is not taken as the anchor.
    // The lookup of base+0x2110 then lands 0x10 past TimerTimer at 0x2100.
    ReportFormCreateAddress = base + 0x2000 + 8;
    EXPECT_EQ(MapLookup(map, base + 0x2110), "    TExceptionReportForm.TimerTimer + $10");
    EXPECT_EQ(MapLoadOffset.load(), base);
}

TEST_F(ExceptionReportingTest, ReadMapTextKeepsTheEntriesBetweenHeadingAndSecondSegment) {
    TTempDir dir;
    // The map holds a segment table, then the "Publics by Value" heading and blank lines, then
    // entries. ReadMapText should keep only the 0001 entries, plus the lone blank at the start of
    // the first 0002 line.
    WriteFile(dir / "prog.map",
              "\r\n Start         Length     Name\r\n 0002:00000000 00000010H .data\r\n"
              "\r\n  Address             Publics by Value\r\n\r\n\r\n"
              " 0001:00001000       First\r\n"
              " 0001:00001200       Second\r\n"
              " 0002:00000000       DataStart\r\n");
    const std::string entries = " 0001:00001000       First\r\n 0001:00001200       Second\r\n ";
    EXPECT_EQ(ReadMapText(dir / "prog.map"), entries);
    // Padded to the bound it is read; a byte more and it is no map of ours.
    std::filesystem::resize_file(dir / "prog.map", 64 * 1024 * 1024);
    EXPECT_EQ(ReadMapText(dir / "prog.map"), entries);
    std::filesystem::resize_file(dir / "prog.map", 64 * 1024 * 1024 + 1);
    EXPECT_EQ(ReadMapText(dir / "prog.map"), "");
    EXPECT_EQ(ReadMapText(dir / "missing.map"), "");
    WriteFile(dir / "other.map", " 0001:00001000       First\r\n");
    // A file without the heading is not taken as a map.
    EXPECT_EQ(ReadMapText(dir / "other.map"), "");
}

// Whatever sits at the map's path, the reader answers "no map" and never
// throws or blocks: it runs at start-up and inside the fault report.
TEST_F(ExceptionReportingTest, AnUnreadableMapCountsAsNoMap) {
    TTempDir dir;
    // A folder, a FIFO that would block a plain open for reading, a heading cut short, a heading
    // with nothing after it, and a file with no permissions.
    ASSERT_EQ(mkdir((dir / "folder.map").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.map").c_str(), 0600), 0);
    WriteFile(dir / "cut.map", "\r\n  Address             Publics by Va");
    WriteFile(dir / "heading.map", "\r\n  Address             Publics by Value");
    WriteFile(dir / "closed.map", "\r\n  Address             Publics by Value\r\n\r\n x\r\n");
    ASSERT_EQ(chmod((dir / "closed.map").c_str(), 0), 0);
    for (const char* name : {"folder.map", "fifo.map", "cut.map", "heading.map"})
        EXPECT_EQ(ReadMapText(dir / name), "") << name;
    // Root reads a file despite mode 0, so that case is checked only for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(ReadMapText(dir / "closed.map"), "");
    }
    const std::string path = dir / "folder.map";
    // A compile-time check that ReadMapText cannot throw.
    static_assert(noexcept(ReadMapText(path)));
}

// The names addr2line gives, in the map's dotted form.
std::string DottedName(std::string name) {
    // Each listed qualifier is stripped at most once, in this order; " &&" comes before " &" so an
    // rvalue qualifier goes whole. For example, "ns::C::f(int) const" loses " const", then its
    // parameter list, and becomes "ns.C.f".
    for (const char* qualifier : {" const", " volatile", " &&", " &", " noexcept"})
        if (name.size() > std::strlen(qualifier) &&
            name.compare(name.size() - std::strlen(qualifier), std::string::npos, qualifier) == 0)
            name.resize(name.size() - std::strlen(qualifier));
    if (!name.empty() && name.back() == ')') {
        // Counts parentheses from the end so that a parameter list with nested parentheses, as in
        // a function-pointer type, is cut at its own opening one. A name that is only a
        // parenthesised group is left as it is (i > 0).
        int depth = 0;
        for (size_t i = name.size(); i-- > 0;) {
            if (name[i] == ')')
                ++depth;
            else if (name[i] == '(' && --depth == 0) {
                if (i > 0) name.resize(i);
                break;
            }
        }
    }
    // Each search starts again from the front; this ends because every "::" becomes a single ".".
    for (size_t at; (at = name.find("::")) != std::string::npos;)
        name.replace(at, 2, ".");
    return name;
}

// addr2line names functions of an anonymous namespace without it.
std::string WithoutAnonymous(std::string name) {
    // Used after DottedName, when "(anonymous namespace)::" has already become "(anonymous
    // namespace).".
    const std::string anonymous = "(anonymous namespace).";
    for (size_t at; (at = name.find(anonymous)) != std::string::npos;)
        name.erase(at, anonymous.size());
    return name;
}

TEST_F(ExceptionReportingTest, TheBuiltMapNamesWhatAddr2lineNames) {
    const std::string probe = ProbePath();
    const std::string map = ReadMapText(probe + ".map");
    ASSERT_FALSE(map.empty()) << "no map beside " << probe;

    struct TEntry {
        uint32_t offset;
        std::string name;
    };
    std::vector<TEntry> entries;
    std::istringstream lines(map);
    // Map lines have the form " 0001:XXXXXXXX       Name\r": the offset is at columns 6-13 and the
    // name starts at column 21. The trailing '\r' that getline leaves is dropped. Lines of 21
    // characters or fewer, such as the final blank, are skipped.
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 21)
            entries.push_back({uint32_t(std::stoul(line.substr(6, 8), nullptr, 16)),
                               line.substr(21, line.size() - 22)});
    ASSERT_GT(entries.size(), 20u);

    // Our own functions, and a spread of the rest, at the entry and inside.
    std::vector<uint32_t> samples;
    // Stops one short of the end so every sample has a next entry to take a midpoint from. For
    // example, entries at 0x1000 and 0x1200 give samples 0x1000 and 0x1100.
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const bool ours = entries[i].name.rfind("GrvProbe.", 0) == 0 ||
                          entries[i].name.rfind("TExceptionReporting.", 0) == 0;
        if (entries[i].name.find("[clone") != std::string::npos) continue;
        const bool plain = entries[i].name.find_first_of("<{") == std::string::npos;
        // Keeps the probe's and the unit's own functions, plus every fifth entry whose name has no
        // '<' or '{'. Cloned entries are skipped.
        if (!ours && !(plain && i % 5 == 0)) continue;
        samples.push_back(entries[i].offset);
        samples.push_back(entries[i].offset + (entries[i + 1].offset - entries[i].offset) / 2);
    }
    // With -i a place inside inlined code names the inlined functions first
    // and the function that holds them last; -a starts each answer.
    std::string command = "addr2line -a -f -i -C -e '" + probe + "'";
    for (uint32_t offset : samples) {
        char hex[16];
        // Lower-case hex with a leading space, which separates the addresses on the command line.
        snprintf(hex, sizeof hex, " %x", offset);
        command += hex;
    }
    std::map<uint32_t, std::string> outermost;
    std::istringstream answer(Capture(command));
    uint32_t current = 0;
    // Each answer starts with a "0x" address line, followed by function and place line pairs.
    // Later pairs overwrite earlier ones, so only the last (outermost) function stays. The place
    // line is read only to skip it.
    for (std::string line; std::getline(answer, line);) {
        if (line.rfind("0x", 0) == 0)
            current = uint32_t(std::stoul(line, nullptr, 16));
        else if (std::string place; std::getline(answer, place))
            outermost[current] = line;
    }

    // Any load address will do: looking up base+offset must give back the map's own entry.
    constexpr uintptr_t base = 0x10000000;
    int compared = 0;
    for (uint32_t offset : samples) {
        ASSERT_TRUE(outermost.count(offset)) << std::hex << offset;
        const std::string& function = outermost[offset];
        // Code without debug information, and a lambda's invoker.
        if (function == "??" || function.find("_FUN") != std::string::npos) continue;
        MapLoadOffset = base;
        const std::string found = MapLookup(map, base + offset);
        ASSERT_THAT(found, StartsWith("    ")) << std::hex << offset;
        const size_t plus = found.rfind(" + $");
        // The offset after " + $" is subtracted to get the entry's start. For example, sample
        // 0x1100 found as "X + $100" gives start 0x1000.
        const uint32_t start = offset - uint32_t(std::stoul(found.substr(plus + 4), nullptr, 16));
        // Functions folded into one share an offset; addr2line names one of them.
        std::vector<std::string> names;
        for (const auto& entry : entries)
            if (entry.offset == start) names.push_back(WithoutAnonymous(entry.name));
        EXPECT_THAT(names, Contains(WithoutAnonymous(found.substr(4, plus - 4))));
        const std::string expected = WithoutAnonymous(DottedName(function));
        // The map name must be a prefix of addr2line's dotted name. When addr2line gives a bare
        // name with no '.', only the map name's last dotted part is compared.
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [&](const std::string& name) {
                                    // addr2line may name an inlined member without its class.
                                    const bool bare = expected.find('.') == std::string::npos;
                                    const std::string tail =
                                        bare ? name.substr(name.rfind('.') + 1) : name;
                                    return expected.substr(0, tail.size()) == tail;
                                }))
            << std::hex << offset << " " << expected << " in " << testing::PrintToString(names);
        ++compared;
    }
    // Guards against a run where nearly every sample was skipped and so nothing was really
    // compared.
    EXPECT_GT(compared, 10);
}

// ---- the probe program: faults and unhandled exceptions

TEST_F(ExceptionReportingTest, AFaultLeavesItsReportInTheLogAndEndsWithTheSignal) {
    TTempDir dir;
    // The sanitizers' own fault handling would report first.
    const int status = RunProgram({ProbePath(), "segv", dir.Path()},
                                  {"ASAN_OPTIONS=handle_segv=0:" + Env("ASAN_OPTIONS")});
    // The probe must end by the signal itself, not by an exit code, after writing its report to
    // probe.log in the given folder.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string log = ReadFile(dir / "probe.log");
    EXPECT_THAT(log, HasSubstr(":Exception in routine ExceptHandler\r\n"));
    EXPECT_THAT(log,
                HasSubstr(":Unhandled exception SIGSEGV (Segmentation fault), fault address "));
    // The expected place is at least 8 upper-case hex digits, then the four-space-indented "name +
    // $offset" text that MapLookup produces.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(": at [0-9A-F]{8,}    GrvProbe\\.TouchGuardPage \\+ \\$")))
        << log;
    EXPECT_THAT(log, HasSubstr(":Last backtrace recorded \r\n"));
}

TEST_F(ExceptionReportingTest, AnExceptionThatEscapesEverythingIsReportedBeforeTheEnd) {
    TTempDir dir;
    const int status = RunProgram({ProbePath(), "terminate", dir.Path()});
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // An exception that escapes everything ends the probe with SIGABRT.
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string log = ReadFile(dir / "probe.log");
    EXPECT_THAT(log, HasSubstr(":Exception in routine ExceptHandler\r\n"));
    EXPECT_THAT(log, HasSubstr(":Unhandled exception 'std::runtime_error': probe escaped\r\n"));
    EXPECT_TRUE(
        std::regex_search(log, std::regex(": at [0-9A-F]{8,}    GrvProbe\\.ThrowUncaught \\+ \\$")))
        << log;
    // The walk taken where it was thrown.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\r\n[0-9A-F]{8,} [0-9A-F]{8,}    GrvProbe\\.ThrowUncaught \\+ \\$")))
        << log;
}

// ---- building reports (this test program has no map)

[[gnu::noinline]] void ThrowRecorded(const char* text) {
    // Kept out of line (noinline) so the throw happens in a frame of its own.
    ThrowWithBacktrace(std::runtime_error(text));
}

TEST_F(ExceptionReportingTest, AReportOfAThrownExceptionCarriesItsPlaceAndBacktrace) {
    try {
        ThrowRecorded("boom");
    } catch (const std::exception& e) {
        // The arguments are routine, message, exception and mode. The routine comes back prefixed
        // with "Exception in routine ".
        const TExceptionReport report = BuildExceptionReport("TSerial.write_comm", "msg", &e, 0);
        EXPECT_EQ(report.RoutineText, "Exception in routine TSerial.write_comm");
        EXPECT_EQ(report.Message, "msg");
        // No map beside this program: the address without a name.
        EXPECT_TRUE(std::regex_match(report.PlaceText, std::regex(" at [0-9A-F]{8,}")))
            << report.PlaceText;
        EXPECT_TRUE(report.HasException);
        EXPECT_EQ(report.ExceptionMessage, "boom");
        EXPECT_TRUE(
            std::regex_match(report.BacktraceText, std::regex("Last backtrace recorded \r\n"
                                                              "([0-9A-F]{8,} [0-9A-F]{8,}\r\n)+")))
            << report.BacktraceText;
    }
    // Building the report used up the current backtrace.
    EXPECT_EQ(CurrentBacktrace.Count, 0);
    // Both backtraces were used up.
    EXPECT_EQ(BuildExceptionReport("r", "", nullptr, 0).BacktraceText, "");
}

TEST_F(ExceptionReportingTest, EachWalkKeepsTheOneBeforeIt) {
    RecordBacktrace();
    // A copy, because the next RecordBacktrace moves the current walk into PreviousBacktrace.
    const TBacktrace first = CurrentBacktrace;
    ASSERT_GT(first.Count, 1);
    RecordBacktrace();
    EXPECT_EQ(PreviousBacktrace.Count, first.Count);
    EXPECT_EQ(PreviousBacktrace.Pairs[1].Return, first.Pairs[1].Return);

    const std::string text = BuildExceptionReport("r", "", nullptr, 0).BacktraceText;
    EXPECT_THAT(text, StartsWith("Last backtrace recorded \r\n"));
    EXPECT_THAT(text, HasSubstr("\r\n\r\nPrevious backtrace recorded \r\n"));

    // A walk that finds another one running leaves both as they are.
    BacktraceBusy = true;
    RecordBacktrace();
    // The report built above used both walks up, so a walk skipped because of the busy flag leaves
    // the count at 0.
    EXPECT_EQ(CurrentBacktrace.Count, 0);
}

TEST_F(ExceptionReportingTest, AReportWithoutAnExceptionHasNoPlace) {
    // TZ set to UTC and tzset make the stamp independent of the machine's zone.
    TScopedEnv tz("TZ", "UTC");
    tzset();
    TScopedFakeClock clock;
    // The fake wall clock, 1700000000 s plus 42 ms, should format as month/day/year with ".042"
    // milliseconds.
    clock.clock.SetWall(std::chrono::system_clock::from_time_t(1700000000) +
                        std::chrono::milliseconds(42));
    const TExceptionReport report = BuildExceptionReport("Routine", "", nullptr, 3);
    EXPECT_EQ(report.Stamp, "11/14/2023 22:13:20.042");
    EXPECT_EQ(report.PlaceText, "");
    EXPECT_FALSE(report.HasException);
    EXPECT_EQ(report.Mode, 3);
    // An exception handled but not thrown by us has no known place either.
    try {
        throw std::logic_error("plain");
    } catch (const std::exception& e) {
        EXPECT_EQ(BuildExceptionReport("Routine", "", &e, 0).PlaceText, "");
    }
}

TEST_F(ExceptionReportingTest, ReportPartsComeInOrderWithTheirAudience) {
    TExceptionReport full{
        "Exception in routine R",       "stamp", "message", " at 00001234", true, "what",
        "Last backtrace recorded \r\n", 0};
    using Parts = std::vector<std::pair<std::string, bool>>;
    // The routine and message carry true and the later parts false, in this order. Empty parts are
    // left out, except the exception message, which is kept while HasException is set.
    EXPECT_EQ(ReportParts(full), (Parts{{"Exception in routine R", true},
                                        {"message", true},
                                        {" at 00001234", false},
                                        {"what", false},
                                        {"Last backtrace recorded \r\n", false}}));
    TExceptionReport bare{"Exception in routine R", "stamp", "", "", true, "", "", 0};
    // An exception given with an empty message still has its part.
    EXPECT_EQ(ReportParts(bare), (Parts{{"Exception in routine R", true}, {"", false}}));
}

TEST_F(ExceptionReportingTest, UnhandledExceptionTextNamesTypeAndMessage) {
    // A null exception_ptr gives the terminate note. Otherwise the text is the quoted type name,
    // then ": " and what() for a std::exception.
    EXPECT_EQ(UnhandledExceptionText(nullptr), " (terminate called without an active exception)");
    EXPECT_EQ(UnhandledExceptionText(std::make_exception_ptr(std::out_of_range("index 7"))),
              " 'std::out_of_range': index 7");
    EXPECT_EQ(UnhandledExceptionText(std::make_exception_ptr(42)), " 'int'");
    // A 2000-character message is cut so that the whole text is 1024 characters.
    EXPECT_EQ(
        UnhandledExceptionText(std::make_exception_ptr(std::runtime_error(std::string(2000, 'x'))))
            .size(),
        1024u);
}

// ---- where reports go

class TFakePresenter : public TExceptionPresenter {
public:
    // Records each report and the thread that presented it. With throwOnPresent set it throws
    // instead, to check that ReportException contains the failure.
    void PresentReport(const TExceptionReport& report) override {
        if (throwOnPresent) throw std::runtime_error("window gone");
        presented.push_back(report);
        presentedOn.push_back(std::this_thread::get_id());
    }
    void PostReport(TExceptionReport report) override {
        // Locked because reports are posted from other threads.
        std::lock_guard lock(queueLock);
        queued.push_back(std::move(report));
    }
    // Runs what was posted, as the window's event loop would.
    void RunQueued() {
        std::vector<TExceptionReport> reports;
        {
            std::lock_guard lock(queueLock);
            // Swapped out under the lock and presented after it is released, so presenting never
            // holds the lock.
            reports.swap(queued);
        }
        for (const auto& report : reports)
            PresentReport(report);
    }
    std::vector<TExceptionReport> presented;
    std::vector<std::thread::id> presentedOn;
    bool throwOnPresent = false;
    std::mutex queueLock;
    std::vector<TExceptionReport> queued;
};

class ReportRoutingTest : public ExceptionReportingTest {
protected:
    // The presenter is registered after the base reset and cleared before the base teardown, so it
    // is never left registered once the fixture is destroyed.
    void SetUp() override {
        ExceptionReportingTest::SetUp();
        SetExceptionPresenter(&presenter);
    }
    void TearDown() override {
        ClearExceptionPresenter(&presenter);
        ExceptionReportingTest::TearDown();
    }
    TFakePresenter presenter;
};

TEST_F(ReportRoutingTest, AReportOnThePresentersThreadIsShownAtOnce) {
    // On the presenter's own thread the report is presented at once, with no RunQueued call.
    ReportException("TSerial.write_comm", "Error writing to serial port", nullptr, 0);
    ASSERT_EQ(presenter.presented.size(), 1u);
    EXPECT_EQ(presenter.presented[0].RoutineText, "Exception in routine TSerial.write_comm");
    EXPECT_EQ(presenter.presented[0].Message, "Error writing to serial port");
}

TEST_F(ReportRoutingTest, AReportFromAnotherThreadIsShownOnThePresentersThread) {
    std::thread reader([] {
        RecordBacktrace();
        ReportException("TCommThread.execute", "Error reading from serial port", nullptr, 0);
    });
    reader.join();
    // A report from another thread is only posted; nothing shows until the queue is run on this
    // thread.
    EXPECT_TRUE(presenter.presented.empty());
    presenter.RunQueued();
    ASSERT_EQ(presenter.presented.size(), 1u);
    EXPECT_EQ(presenter.presentedOn[0], std::this_thread::get_id());
    EXPECT_EQ(presenter.presented[0].Message, "Error reading from serial port");
    // The reader's walk travelled with its report.
    EXPECT_THAT(presenter.presented[0].BacktraceText, StartsWith("Last backtrace recorded "));
}

TEST_F(ReportRoutingTest, ReportsFromManyThreadsAllArrive) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i) {
                RecordBacktrace();
                ReportException("TCommThread.execute", "again", nullptr, 0);
            }
        });
    for (auto& thread : threads)
        thread.join();
    presenter.RunQueued();
    // 4 threads times 25 reports each should give 100 posted reports, none lost under contention.
    EXPECT_EQ(presenter.presented.size(), 100u);
}

TEST_F(ReportRoutingTest, AReportNeverRaises) {
    presenter.throwOnPresent = true;
    EXPECT_NO_THROW(ReportException("r", "m", nullptr, 0));
}

TEST_F(ReportRoutingTest, TheApplicationsExceptionEventReportsAsAppException) {
    // Called before the event check, which expects the event to be in place afterwards.
    GetExceptionReporting();
    ASSERT_TRUE(HasApplicationExceptionEvent());
    try {
        throw std::runtime_error("handler failed");
    } catch (...) {
        // Called inside the catch, where a rethrow is possible; a std::exception gives what() as
        // the message.
        HandleApplicationException(nullptr);
    }
    try {
        throw 42;
    } catch (...) {
        HandleApplicationException(nullptr);
    }
    ASSERT_EQ(presenter.presented.size(), 2u);
    EXPECT_EQ(presenter.presented[0].RoutineText,
              "Exception in routine TExceptionReporting.AppException");
    EXPECT_EQ(presenter.presented[0].Message, "handler failed");
    EXPECT_FALSE(presenter.presented[0].HasException);
    // An exception that is not a std::exception is reported by its type name.
    EXPECT_EQ(presenter.presented[1].Message, "exception of type 'int'");

    // A handler installed later takes the event over.
    std::string seen;
    SetApplicationExceptionEvent([&](void*, const std::exception& e) { seen = e.what(); });
    try {
        throw std::runtime_error("for the main window");
    } catch (...) {
        HandleApplicationException(nullptr);
    }
    EXPECT_EQ(seen, "for the main window");
    // The handler installed later received the event, so no third report reached the presenter.
    EXPECT_EQ(presenter.presented.size(), 2u);
    // Removed because the handler holds a reference to a local that goes out of scope when the
    // test ends.
    SetApplicationExceptionEvent(nullptr);
}

TEST_F(ExceptionReportingTest, WithoutAWindowReportsGoToTheLog) {
    TTempDir dir;
    // The base fixture registers no presenter, so the report goes to early.log in this folder.
    PointLogAt(dir.Path(), "early");
    ReportException("TSerial.write_comm", "Error writing to serial port", nullptr, 0);
    const std::string log = ReadFile(dir / "early.log");
    EXPECT_THAT(log, HasSubstr(":Exception in routine TSerial.write_comm\r\n"));
    EXPECT_THAT(log, HasSubstr(":Error writing to serial port\r\n"));
}

TEST_F(ExceptionReportingTest, HooksAreInstalledAndGivenBack) {
    struct sigaction before {
    }, during{}, after{};
    sigaction(SIGBUS, nullptr, &before);
    const std::terminate_handler formerTerminate = std::get_terminate();
    InstallExceptionHooks();
    sigaction(SIGBUS, nullptr, &during);
    // The SIGBUS handler is installed with SA_ONSTACK.
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    EXPECT_NE(std::get_terminate(), formerTerminate);
    EXPECT_TRUE(HasApplicationExceptionEvent());
    RemoveExceptionHooks();
    sigaction(SIGBUS, nullptr, &after);
    // Removing the hooks restores the SIGBUS handler, the terminate handler and the event exactly
    // as they were.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(std::get_terminate(), formerTerminate);
    EXPECT_FALSE(HasApplicationExceptionEvent());
}

} // namespace
