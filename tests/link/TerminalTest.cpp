// The terminal emulator: the screen model of the cutter's text channel.
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "TestPeers.h"
#include "link/serial.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

// Drives the serial port's terminal emulator and checks its screen: the kept lines, a cursor whose
// column counts from 1 and whose line counts from 0, and a set of change bits. Bytes go in one at
// a time through terminal_char or as a run through terminal_text, and the runs must end on the
// same screen as single bytes. The Terminal fixture owns the lines and the lock that each test's
// port is wired to, so SetUp must run before any byte is fed. The tests cover table cases, cuts at
// every position, memory bounds, cursor clamping, clearing and byte text, plus random streams
// checked against a separate Python emulator. environ lets that child process inherit this
// process's environment.
extern char** environ;

namespace {

class Terminal : public testing::Test {
protected:
    void SetUp() override {
        // Without these the port has no lines to write to and no lock to take, so both must be set
        // before the first byte.
        port->terminal_lines = &lines;
        port->terminal_lock = &lock;
    }
    void Feed(const std::string& bytes) {
        // The byte-by-byte path, which the run tests use as their reference.
        for (char c : bytes)
            port->terminal_char(static_cast<unsigned char>(c));
    }
    std::vector<std::string> Lines() const { return {lines.begin(), lines.end()}; }

    std::shared_ptr<TSerial> port =
        std::make_shared<TSerial>("none", 9600, uint8_t{0}, 8, uint8_t{0}, 100, false, nullptr);
    TTerminalLines lines;
    std::recursive_mutex lock;
};

struct TScreenCase {
    const char* name;
    int maxLines;
    std::vector<std::string> before;
    std::string bytes;
    std::vector<std::string> after;
    int column;
    int line;
    // A bit set; a clear leaves exactly 8 even when text and LF bits came before it in the same
    // feed, as the row "clear replaces other flags" shows.
    int changes;
};

const TScreenCase screenCases[] = {
    {"text CR LF", 100, {}, "AB\r\n", {"AB", ""}, 1, 1, 1 | 2},
    {"cursor position", 100, {}, "\x1b[3;5HX", {"", "", "    X"}, 6, 2, 2},
    {"clear screen", 100, {"a", "b"}, "\x1b[2J", {}, 1, 0, 8},
    {"clear replaces other flags", 100, {}, "ab\n\x1b[J", {}, 1, 0, 8},
    {"bell", 100, {}, "\x07", {"#7"}, 3, 0, 2},
    {"byte 200", 100, {}, "\xc8", {"#200"}, 5, 0, 2},
    {"byte 31", 100, {}, "\x1f", {"#31"}, 4, 0, 2},
    {"backspace at column 1", 100, {}, "\b\bA", {"A"}, 2, 0, 2},
    {"backspace overwrites", 100, {}, "AB\bC", {"AC"}, 3, 0, 2},
    {"ESC A is dropped",
     100,
     {},
     "\x1b"
     "AB",
     {"B"},
     2,
     0,
     2},
    {"unknown sequence swallowed to its first odd byte", 100, {}, "\x1b[12mZ", {"Z"}, 2, 0, 2},
    {"CR overwrites from column 1", 100, {}, "hello\rJ", {"Jello"}, 2, 0, 2},
    {"position clamps to the screen", 40, {}, "\x1b[0;0HA\x1b[99;3H", {"A"}, 3, 39, 2},
    {"huge numbers saturate", 40, {}, "\x1b[99999999999999;99999999999999H", {}, 9999, 39, 0},
    // The limit drops line 0 only when there is one (a cleared screen has none).
    {"LF at the limit on a cleared screen", 40, {}, "\x1b[2J\x1b[40;1H\n", {""}, 1, 39, 8 | 1},
    {"LF past a lowered limit",
     3,
     {"a", "b", "c", "d", "e"},
     "\x1b[3;1H\n\n",
     {"c", "d", "e", "", ""},
     1,
     2,
     1 | 4},
};

class ScreenTable : public Terminal, public testing::WithParamInterface<TScreenCase> {};

TEST_P(ScreenTable, LinesCursorAndChanges) {
    const TScreenCase& c = GetParam();
    port->max_terminal_lines = c.maxLines;
    lines.assign(c.before.begin(), c.before.end());
    Feed(c.bytes);
    EXPECT_EQ(Lines(), c.after);
    EXPECT_EQ(port->cursor_column, c.column);
    EXPECT_EQ(port->cursor_line, c.line);
    EXPECT_EQ(port->terminal_changes, c.changes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenTable, testing::ValuesIn(screenCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// The reader hands the emulator what one read brought, cut anywhere: in
// runs, the screen ends as it does byte by byte.
TEST_P(ScreenTable, TextInRunsCutAnywhereMatchesByteByByte) {
    const TScreenCase& c = GetParam();
    // Repeats the case after other text, then moves to a far column and writes past it, so the
    // cuts also fall inside escapes, far-right text and the closing CR LF.
    const std::string bytes = c.bytes + "tail " + c.bytes + "\x1b[1;9990Habcdefghijklm\r\nyz";
    auto fresh = [&] {
        lines.assign(c.before.begin(), c.before.end());
        port->max_terminal_lines = c.maxLines;
        port->cursor_column = 1;
        port->cursor_line = 0;
        // Clearing escape_state matters, because a cut inside an escape on the previous pass would
        // otherwise carry over into this one.
        port->escape_state = 0;
        port->terminal_changes = 0;
    };
    auto screen = [&] {
        return std::make_tuple(Lines(), port->cursor_column, port->cursor_line,
                               port->terminal_changes);
    };
    fresh();
    Feed(bytes);
    const auto byByte = screen();
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        fresh();
        // The two runs together hold every byte once, whatever the cut, from an empty first run
        // (cut 0) to an empty second run.
        port->terminal_text(std::string_view(bytes).substr(0, cut));
        port->terminal_text(std::string_view(bytes).substr(cut));
        EXPECT_EQ(screen(), byByte);
    }
}

TEST_F(Terminal, FortiethLineFeedDropsLineZero) {
    port->max_terminal_lines = 40;
    for (int i = 0; i < 39; ++i)
        Feed("L" + std::to_string(i) + "\r\n");
    EXPECT_EQ(port->cursor_line, 39);
    port->terminal_changes = 0;
    Feed("L39\r\n");
    EXPECT_EQ(port->cursor_line, 39);
    EXPECT_EQ(port->terminal_changes, 1 | 2 | 4);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front(), "L1");
    EXPECT_EQ(lines[38], "L39");
}

// Between two trims of the window's timer a sender can home the cursor and
// feed lines without end, or send one line without a CR: the emulator keeps
// both bounded itself, dropping the oldest lines and the excess columns.
TEST_F(Terminal, HostileStreamsStayWithinTheMemoryBounds) {
    port->max_terminal_lines = 40;
    std::string homeAndFeed = "\x1b[1;1H";
    for (int i = 0; i < 40; ++i)
        homeAndFeed += "row" + std::to_string(i) + "\n";
    // 200 rounds of homing and 40 feeds each; the line count must still settle at exactly the
    // bound for 40 lines.
    for (int round = 0; round < 200; ++round)
        port->terminal_text(homeAndFeed);
    EXPECT_EQ(lines.size(), size_t(TerminalLineBound(40)));
    EXPECT_NE(port->terminal_changes & TerminalFirstLineDropped, 0);
    EXPECT_LT(port->cursor_line, 40);

    port->clear_log();
    const std::string full(TerminalMaxColumn, 'x');
    // Three times the column limit plus a bell: only the first TerminalMaxColumn x's are kept, and
    // the bell's "#7" falls past the limit too.
    port->terminal_text(std::string(3 * TerminalMaxColumn, 'x') + "\x07");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), full.size());
    EXPECT_TRUE(lines[0] == full);
    port->terminal_text("\r\nnext");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0] == full);
    EXPECT_EQ(lines[1], "next");
}

// What the window passes in is clamped as an escape is: never before the
// start of a line, never beyond the lines the emulator keeps.
TEST_F(Terminal, SetCursorClampsToTheScreen) {
    port->max_terminal_lines = 40;
    struct {
        int column, line, wantColumn, wantLine;
    } cases[] = {
        {0, -1, 1, 0},
        {-5, 3, 1, 3},
        {1, 41, 1, 41}, // one past a full screen, where the window puts it
        {INT_MAX, INT_MAX, TerminalMaxColumn, TerminalLineBound(40) - 1},
        {INT_MIN, INT_MIN, 1, 0},
    };
    for (const auto& c : cases) {
        port->set_cursor(c.column, c.line);
        EXPECT_EQ(port->cursor_column, c.wantColumn) << c.column;
        EXPECT_EQ(port->cursor_line, c.wantLine) << c.line;
    }
    lines.clear();
    port->set_cursor(0, -1);
    Feed("AB");
    EXPECT_EQ(Lines(), std::vector<std::string>{"AB"});
}

TEST_F(Terminal, ClearLogWithAndWithoutAPort) {
    Feed("abc\ndef");
    TSerial::clear_log(port.get());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(port->cursor_column, 1);
    EXPECT_EQ(port->terminal_changes, 8);
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage("Must open serial port to clear log");
    // With no port, clear_log only shows the message, which the scripted dialogs expect.
    TSerial::clear_log(nullptr);
}

TEST_F(Terminal, CharTextOfEveryKind) {
    EXPECT_EQ(TSerial::char_text('A'), "A");
    EXPECT_EQ(TSerial::char_text('\r'), "\r");
    EXPECT_EQ(TSerial::char_text('\n'), "\n");
    EXPECT_EQ(TSerial::char_text(0), "#0");
    EXPECT_EQ(TSerial::char_text(127), "#127");
    EXPECT_EQ(TSerial::char_text(255), "#255");
}

// ---- against an independent emulator, on the subset where the two agree:
// printable text, CR, LF within the screen, BS, ESC [ r ; c H inside it.

constexpr int Rows = 12;
constexpr int Columns = 60;

// Row and column here count from 0 and track the stream as the reference screen would, so no LF
// goes past the last row and no printable byte reaches the last column. Kinds 0 to 3 each come one
// time in twenty; the other sixteen in twenty are printable bytes.
std::string RandomStream(std::mt19937& random) {
    std::string bytes;
    int row = 0;
    int column = 0;
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_int_distribution<int> printable(32, 126);
    for (int i = 0; i < 300; ++i) {
        switch (kind(random)) {
        case 0:
            bytes += '\r';
            column = 0;
            break;
        case 1:
            if (row < Rows - 1) {
                bytes += '\n';
                ++row;
            }
            break;
        case 2:
            bytes += '\b';
            column = std::max(0, column - 1);
            break;
        case 3: {
            row = std::uniform_int_distribution<int>(0, Rows - 1)(random);
            column = std::uniform_int_distribution<int>(0, Columns - 2)(random);
            // The escape counts from 1, so a column of 58 at most becomes 59, still inside the 60
            // columns.
            bytes += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
            break;
        }
        default:
            // Stay clear of the right margin, where the other one wraps.
            if (column < Columns - 1) {
                bytes += char(printable(random));
                ++column;
            }
        }
    }
    return bytes;
}

std::string ReferenceScreen(const TTempDir& dir, const std::string& stream) {
    // The stream and the screen travel through files in the temporary folder, which each round
    // overwrites.
    const std::string input = dir / "stream.bin";
    const std::string output = dir / "screen.txt";
    std::ofstream(input, std::ios::binary) << stream;
    const std::string script =
        std::string(std::getenv("GRV_SOURCE_DIR")) + "/tests/link/reference_terminal.py";
    std::vector<std::string> args = {
        PeerPath(EPeer::Python3), script, input, output, std::to_string(Rows),
        std::to_string(Columns)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must be the full peer path. An empty return,
    // from a failed spawn or a nonzero exit, is what the caller asserts against.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return "";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    return text.str();
}

TEST_F(Terminal, AgreesWithAnIndependentEmulatorOnTheCommonSubset) {
    ASSERT_TRUE(PeerPresent(EPeer::Pyte));
    ASSERT_NE(std::getenv("GRV_SOURCE_DIR"), nullptr);
    TTempDir dir;
    // A fixed seed gives the same 40 streams on every run, so a failing round number can be
    // replayed.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        const std::string stream = RandomStream(random);
        const std::string reference = ReferenceScreen(dir, stream);
        ASSERT_FALSE(reference.empty()) << "the reference emulator did not run";

        lines.clear();
        port->cursor_column = 1;
        port->cursor_line = 0;
        port->escape_state = 0;
        port->max_terminal_lines = Rows;
        Feed(stream);
        std::ostringstream ours;
        // The first line matches the reference's format: the line, then the column converted to
        // count from 0.
        ours << port->cursor_line << " " << port->cursor_column - 1 << "\n";
        for (int row = 0; row < Rows; ++row) {
            std::string text = row < int(lines.size()) ? lines[row] : "";
            // Trailing spaces are trimmed to match the reference; an all-space line has
            // find_last_not_of return npos, and npos plus 1 wraps to 0, so the whole line is
            // erased.
            text.erase(text.find_last_not_of(' ') + 1);
            ours << text << "\n";
        }
        ASSERT_EQ(ours.str(), reference) << "round " << round;
    }
}

} // namespace
