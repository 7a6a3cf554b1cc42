// cutter-sim as a program: each test starts its own on its own pty.
#include "SimProcess.h"
#include "TempDir.h"
#include "TiedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Each test gets its own cutter-sim process with a message log in the test's own temp dir; Start
// must run before Send or Ask, as fd stays -1 until it does.
class SimProgram : public testing::Test {
protected:
    void Start(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<TSimProcess>(options, dir / "messages.log");
        // An empty path is how a failed start shows, as RefusesAnUnknownSwitch checks.
        ASSERT_FALSE(sim->Path().empty()) << "cutter-sim did not start";
        fd = OpenRawTty(sim->Path());
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // Only a descriptor that Start opened is closed; tests that build sim themselves never set
        // fd.
        if (fd >= 0) close(fd);
    }
    void Send(const std::string& bytes) {
        // A short write fails the test rather than being retried.
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string Ask(const std::string& request, std::chrono::milliseconds limit = 2s) {
        // A request goes framed as the cutter reads it, ESC first and CR last; an empty string
        // back means no line came within limit, which the silence and stuck tests rely on.
        Send("\x1b" + request + "\r");
        return ReadReplyLine(fd, limit);
    }

    TTempDir dir;
    std::unique_ptr<TSimProcess> sim;
    int fd = -1;
};

// Runs the built cutter-sim with --help from the directory in GRV_BIN_DIR, reads its output in
// 512-byte chunks until end of file, and hands back pclose's status.
std::string RunHelp(int& status) {
    std::string command = std::string(std::getenv("GRV_BIN_DIR")) + "/cutter-sim --help";
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, out))
        text.append(chunk, n);
    // pclose gives the wait status, so 0 means a normal exit with code 0.
    status = pclose(out);
    return text;
}

} // namespace

TEST(SimProgramHelp, DocumentsTransportsAndSwitches) {
    int status = -1;
    std::string help = RunHelp(status);
    EXPECT_EQ(status, 0);
    // Each word is a plain substring anywhere in the help text, and the one missing is printed;
    // the escaped quotes require the quotes themselves in the help.
    for (const char* word : {"pty",
                             "--device",
                             "--log",
                             "--silence",
                             "--reply",
                             "reply REQUEST",
                             "--slow",
                             "--overlong",
                             "--garbage",
                             "--hangup-after",
                             "standard input",
                             "diag_run",
                             "winterresetsensor",
                             "wintersupply",
                             "wintertakeup",
                             "wrev2set",
                             "vrev2get",
                             "vdynampresent",
                             "vampstatus",
                             "vintertop",
                             "vinterreed",
                             "vfooutput",
                             ".r:",
                             "received",
                             "enq-delay",
                             "chatty",
                             "Plotter text",
                             "PU, PD",
                             "PA, PR",
                             "WA",
                             "OC",
                             "AP, BJ, FO, PG",
                             "The head",
                             "position",
                             "speed N",
                             "plot",
                             "moving",
                             "motion stuck",
                             "motion off",
                             "streams",
                             "ec32770",
                             "ec32771",
                             "dump_mem",
                             "interline",
                             "spareout",
                             "stream records",
                             "stream expect",
                             "dump stop-after",
                             "dump xonxoff",
                             "line X Y W",
                             "spare answer",
                             "ec\" k \";\"",
                             "32760 to 32767",
                             "motor records N",
                             "motor expect",
                             "\"joyslew\"",
                             "\"jog\"",
                             "\"linelength\"",
                             "\"linepercent\"",
                             "setup N NAME [VALUE]",
                             "cell ADDR [VALUE]",
                             "nvrom crc",
                             "nvrom flashed",
                             "constants",
                             "calibrate;xd;xm;yd;ym",
                             "eerominit_checksum",
                             "eeromSendFlash",
                             "dynamicforce",
                             ".wjoyx",
                             "slewing",
                             "10 units a second",
                             "bj1;;fo Rx,Ry;",
                             "rectangle X0 Y0",
                             "spot SX SY",
                             "fooutput mirror x|y|off",
                             "fooutput broken five|word|off",
                             "Origin.x,Origin.y,Skew.x,Skew.y,Scale.x,Scale.y",
                             "Engineering diagnostic",
                             "cdiag_run;19:",
                             "ESC alone",
                             "\" S 23 \"",
                             "\"S 9 a \"",
                             "\"S 6 a g1 .. g50 \"",
                             "\"S 7 a p1 .. p19 \"",
                             "\"S 19 a \"",
                             "\"S 8 a \"",
                             "\"S 36 \"",
                             "begin <test> <accel>",
                             "\"0,0\"",
                             "\"eof\"",
                             "gains split K",
                             "gains A",
                             "capture lines N [series M] [noise K]",
                             "capture no-begin",
                             "capture no-eof",
                             "capture off",
                             "--link PATH",
                             "/dev/serial/by-id",
                             "unplug",
                             "replug"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST_F(SimProgram, AnswersOverItsPtyAndLogsEveryMessage) {
    // The head starts at 1016,-2032 instead of its default, so .vposition: shows the switch took
    // effect.
    Start({"--set", "position=1016,-2032"});
    EXPECT_EQ(Ask(".vforce:"), "500\r");
    // The write form echoes the new value: 650.
    EXPECT_EQ(Ask(".wforce;650:"), "650\r");
    EXPECT_EQ(Ask(".vposition:"), "1016,-2032\r");
    // A diagnostic without a screen answers nothing.
    Send("\x1b.cdiag_run;5:\r");
    EXPECT_EQ(Ask(".a"), "cutter-sim 1.0\r");
    // Messages are logged without their CR and with ESC written as the four characters \x1b; the
    // diagnostic that got no answer is logged all the same.
    EXPECT_EQ(sim->Messages(),
              (std::vector<std::string>{"\\x1b.vforce:", "\\x1b.wforce;650:", "\\x1b.vposition:",
                                        "\\x1b.cdiag_run;5:", "\\x1b.a"}));
}

// The log is written in runs, yet nothing waits in it once the simulator
// has read a message: here no answer and no control line comes after.
TEST_F(SimProgram, MessagesWithoutAnAnswerReachTheLogBeforeTheSimulatorWaits) {
    Start();
    Send("PU0,0;\rPD1016,0;\rPD1016,1016;\r");
    const std::vector<std::string> sent = {"PU0,0;", "PD1016,0;", "PD1016,1016;"};
    std::vector<std::string> logged;
    // Polls the log every 10ms for up to 2s (200 tries), since it may lag the simulator a little;
    // it stops as soon as the three lines are there.
    for (int i = 0; i < 200 && logged != sent; ++i) {
        std::this_thread::sleep_for(10ms);
        logged = sim->Messages();
    }
    EXPECT_EQ(logged, sent);
}

TEST_F(SimProgram, SilenceFromTheControlChannelCoversTheFirstTries) {
    Start();
    // Two tries of .vforce: go unanswered, each given 300ms, the third answers; .voffset:
    // afterwards is not held back by it.
    ASSERT_EQ(sim->Control("silence force 2"), "ok");
    EXPECT_EQ(Ask(".vforce:", 300ms), "");
    EXPECT_EQ(Ask(".vforce:", 300ms), "");
    EXPECT_EQ(Ask(".vforce:"), "500\r");
    EXPECT_EQ(Ask(".voffset:"), "25\r");
}

// A reply of the test's choosing, control bytes included, stands in for
// the request's own; the cutter's state is as if it had answered.
TEST_F(SimProgram, AChosenReplyStandsInForTheRequestsOwn) {
    // The switch takes REQUEST=TEXT; "\\e" reaches the simulator as backslash and e, and comes
    // back as ESC, as the expected reply shows.
    Start({"--reply", ".vjog:=5\\e[2J"});
    EXPECT_EQ(Ask(".vjog:"), "5\x1b[2J\r");
    // Over the control channel a space parts request and text, and the match is on the whole
    // request: the neighbouring .cd;0;1610612748: still gets its own 6.
    ASSERT_EQ(sim->Control("reply .cd;0;1610612746: 300"), "ok");
    EXPECT_EQ(Ask(".cd;0;1610612746:"), "300\r");
    EXPECT_EQ(Ask(".cd;0;1610612748:"), "6\r") << "only that request";
    ASSERT_EQ(sim->Control("reply .wforce;600:"), "ok");
    EXPECT_EQ(Ask(".wforce;600:"), "\r") << "no text: an empty line";
    // The write behind the chosen empty reply still took effect: force is now 600.
    EXPECT_EQ(sim->Control("get force"), "600");
    ASSERT_EQ(sim->Control("reply off"), "ok");
    // Off drops every chosen reply, the one from the command line as well, so .vjog: gives its own
    // 10.
    EXPECT_EQ(Ask(".vjog:"), "10\r");
}

TEST_F(SimProgram, SlowRepliesComeOneByteAtATime) {
    // Each reply byte waits 100ms: "500\r" has four bytes, so at least three gaps, 300ms, pass
    // before the line is whole.
    Start({"--slow", "100"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(".vforce:"), "500\r");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(SimProgram, XoffFromThePanelHoldsTheReplyUntilXon) {
    Start();
    // XOFF (0x13) holds the reply, so nothing comes in 300ms; the XON (0x11) releases it without
    // the request being sent again.
    Send("\x13");
    EXPECT_EQ(Ask(".vforce:", 300ms), "");
    Send("\x11");
    EXPECT_EQ(ReadReplyLine(fd, 2s), "500\r");
}

TEST_F(SimProgram, HangUpDropsTheLineAndEnds) {
    Start();
    ASSERT_EQ(sim->Control("hangup"), "ok");
    pollfd p{fd, POLLIN, 0};
    // The hang-up shows as POLLHUP on the panel's side, reads then end, and the process exits with
    // status 0 within 2s.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    char c;
    EXPECT_LE(read(fd, &c, 1), 0);
    EXPECT_EQ(sim->WaitExit(2s), 0);
}

TEST_F(SimProgram, WaAnswersWhenTheSlowMotionEndsWhileRequestsGoOn) {
    Start();
    // At 1000 units a second, pr300,0 takes about 300ms; pupa0,0 and pd put the pen down at 0,0
    // first, so the move draws 0,0-300,0.
    ASSERT_EQ(sim->Control("speed 1000"), "ok");
    const auto start = std::chrono::steady_clock::now();
    Send("pupa0,0;pd;pr300,0;wa;oc;\r");
    EXPECT_EQ(Ask(".vforce:"), "500\r") << "answered during the motion";
    EXPECT_EQ(sim->Control("moving"), "yes");
    // The empty line is wa;'s answer at the motion's end, then oc; reports where the head is:
    // 300,0.
    EXPECT_EQ(ReadReplyLine(fd, 2s), "\r");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(ReadReplyLine(fd, 2s), "300,0\r");
    EXPECT_EQ(sim->Control("plot"), "0,0-300,0");
    EXPECT_EQ(sim->Control("moving"), "no");
    // Stuck, the motion never ends, so wa; stays unanswered; motion off ends it and the held wa;
    // answers.
    ASSERT_EQ(sim->Control("motion stuck"), "ok");
    Send("wa;\r");
    EXPECT_EQ(ReadReplyLine(fd, 300ms), "") << "stuck: no answer";
    ASSERT_EQ(sim->Control("motion off"), "ok");
    EXPECT_EQ(ReadReplyLine(fd, 2s), "\r");
}

TEST_F(SimProgram, RefusesAnUnknownSwitch) {
    // An unknown switch gives no path and exit status 2.
    sim = std::make_unique<TSimProcess>(std::vector<std::string>{"--bogus", "1"},
                                        dir / "messages.log");
    EXPECT_EQ(sim->Path(), "");
    EXPECT_EQ(sim->WaitExit(2s), 2);
}

// The head's x position, from ".vposition:" ("x,y").
long long PositionX(const std::string& reply) {
    // atoll stops at the comma: "1016,-2032\r" gives 1016.
    return std::atoll(reply.c_str());
}

// Unplugged, the pty fails as a USB device that went: writes give an I/O
// error, reads end, the node and the stable link are gone. The cutter
// behind it runs on: its slew goes on, and its control channel answers.
TEST_F(SimProgram, AnUnpluggedPtyFailsAsAVanishedDeviceWhileTheCutterRunsOn) {
    const std::string link = dir / "by-id-cutter";
    // With --link the reported path is the link, which points at a /dev/pts node.
    Start({"--link", link});
    EXPECT_EQ(sim->Path(), link);
    const std::string node = std::filesystem::read_symlink(link);
    EXPECT_EQ(node.rfind("/dev/pts/", 0), 0u) << node;
    // Starts a slew in x that runs until it is set back to 0; the control line "slewing" names it.
    ASSERT_EQ(Ask(".wjoyx;100:"), "100\r");
    EXPECT_EQ(sim->Control("replug"), "error: not unplugged");
    ASSERT_EQ(sim->Control("unplug"), "ok");
    // After the unplug a write fails with EIO, as on a vanished device.
    EXPECT_EQ(write(fd, "\x1b.a\r", 4), -1);
    EXPECT_EQ(errno, EIO);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    char c;
    EXPECT_LE(read(fd, &c, 1), 0);
    // symlink_status, so a dangling link would still count as there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_FALSE(std::filesystem::exists(node));
    EXPECT_EQ(sim->Control("slewing"), "x");
    // The control channel refuses a second unplug and any argument, and still reports the cutter's
    // state.
    EXPECT_EQ(sim->Control("unplug"), "error: unplugged already");
    EXPECT_EQ(sim->Control("unplug now"), "error: unplug takes no argument");
    EXPECT_EQ(sim->Control("get force"), "500");
}

// Plugged back, the same link leads to a fresh pty; the head is where its
// slew took it meanwhile, and a reply cut by the unplug is not finished on
// the new line. The link goes when the simulator does.
TEST_F(SimProgram, ReplugBringsTheDeviceBackAtItsLinkWithTheHeadAsItWas) {
    const std::string link = dir / "by-id-cutter";
    // Each reply byte waits 200ms, hence the 5s limits until slow is turned off.
    Start({"--link", link, "--slow", "200"});
    ASSERT_EQ(Ask(".wjoyx;100:", 5s), "100\r");
    const long long before = PositionX(Ask(".vposition:", 5s));
    // Its reply takes a second, byte by byte: the unplug cuts it.
    Send("\x1b.vforce:\r");
    // Waits, up to 2s, until the log holds the third message, .vforce:, so its slow reply has
    // begun before the unplug cuts it.
    for (int i = 0; i < 200 && sim->Messages().size() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sim->Control("unplug"), "ok");
    // The old descriptor belongs to the vanished pty; closing it frees fd for the new one.
    close(fd);
    // Long enough for the slew to move on at 1000 units a second.
    std::this_thread::sleep_for(50ms);
    // Replug answers with the new /dev/pts node, which the same link now points at.
    const std::string fresh = sim->Control("replug");
    EXPECT_EQ(fresh.rfind("/dev/pts/", 0), 0u) << fresh;
    EXPECT_EQ(std::filesystem::read_symlink(link), fresh);
    fd = OpenRawTty(link);
    ASSERT_GE(fd, 0);
    // Slow off lets the remaining requests answer within Ask's 2s default.
    ASSERT_EQ(sim->Control("slow off"), "ok");
    EXPECT_EQ(Ask(".a"), "cutter-sim 1.0\r") << "nothing of the cut reply comes first";
    // At least 50ms at 1000 units a second is about 50 units; 40 leaves room for timing.
    EXPECT_GT(PositionX(Ask(".vposition:")), before + 40) << "the slew went on meanwhile";
    // A rate of 0 ends the slew, and "slewing" then gives an empty answer.
    EXPECT_EQ(Ask(".wjoyx;0:"), "0\r");
    EXPECT_EQ(sim->Control("slewing"), "");
    // Ending the TSimProcess takes the link away with it.
    sim.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// A link is kept only where no file of another kind is.
TEST_F(SimProgram, KeepsItsLinkOnlyWhereNoOtherFileIs) {
    const std::string taken = dir / "taken";
    // A regular file stands at the link's path: the start fails with exit status 1, not the 2 of a
    // bad switch, and the file keeps its text.
    std::ofstream(taken) << "kept";
    sim = std::make_unique<TSimProcess>(std::vector<std::string>{"--link", taken},
                                        dir / "messages.log");
    EXPECT_EQ(sim->Path(), "");
    EXPECT_EQ(sim->WaitExit(2s), 1);
    std::ifstream in(taken);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
}

// Run only by the test below, in a binary of its own that it kills while
// this holds its simulator.
TEST_F(SimProgram, DISABLED_HoldsItsSimulatorUntilKilled) {
    Start();
    ASSERT_EQ(Ask(".a"), "cutter-sim 1.0\r");
    // The pid goes on a line of its own after a newline, so the parent finds "simulator " at a
    // line's start; the flush is needed because stdout is a pipe and would otherwise stay
    // buffered.
    printf("\nsimulator %d\n", int(sim->Pid()));
    fflush(stdout);
    // Sleeps long enough for the parent to kill this binary mid-test.
    std::this_thread::sleep_for(60s);
}

namespace {

// The text a child writes up to the line that starts with prefix, at most
// limit long; the rest of that line.
std::string ReadLineAfter(int fd, const std::string& prefix, std::chrono::milliseconds limit) {
    // The output gathers across reads, and the search is for a newline followed by prefix, so the
    // prefix must start a line after some earlier one; an empty string means the limit passed, the
    // pipe ended, or reading failed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        const size_t at = text.find("\n" + prefix);
        const size_t end = at == std::string::npos ? at : text.find('\n', at + 1);
        if (end != std::string::npos) return text.substr(at + 1 + prefix.size(), end - at - 1);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // Each poll waits only what is left of the whole limit, so the total stays within it.
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return {};
        text.append(chunk, size_t(n));
    }
}

// Running: a process that has not ended (a zombie has).
bool Running(pid_t pid) {
    // Reads the state letter from /proc/PID/stat, found after the last ')' because the command
    // name in parentheses may itself hold one; a missing file, as after reaping, counts as not
    // running.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") != 0 &&
           line.compare(close, 3, ") X") != 0;
}

} // namespace

TEST(SimChild, DiesWithItsTestBinaryKilledInTheMiddleOfAnEndToEndTest) {
    int out[2];
    // O_CLOEXEC keeps the pipe from leaking into other children; the write end becomes the child's
    // stdout through dups.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    TChildSetup setup;
    setup.dups = {{out[1], 1}};
    const std::vector<char*> environment = UnshardedEnvironment();
    // Runs this very test binary, with only the disabled holder test let through.
    const pid_t binary = SpawnTiedChild(
        {std::filesystem::read_symlink("/proc/self/exe"), "--gtest_also_run_disabled_tests",
         "--gtest_filter=SimProgram.DISABLED_HoldsItsSimulatorUntilKilled"},
        setup, environment.data());
    // The parent closes its write end so that its reads end once the child's copy is gone.
    close(out[1]);
    ASSERT_GT(binary, 0);
    const std::string line = ReadLineAfter(out[0], "simulator ", 20s);
    close(out[0]);
    const pid_t simulator = pid_t(std::atoi(line.c_str()));
    EXPECT_GT(simulator, 0) << "the test binary did not start its simulator";
    // SIGKILL runs none of the binary's destructors, so the simulator's end cannot come from
    // TSimProcess cleaning up; waitpid then reaps the binary.
    kill(binary, SIGKILL);
    waitpid(binary, nullptr, 0);
    if (simulator <= 0) return;
    const auto killed = std::chrono::steady_clock::now();
    // Gives the simulator up to 1s to end, checking every 10ms.
    while (Running(simulator) && std::chrono::steady_clock::now() - killed < 1s)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Running(simulator)) << "its simulator outlived it";
    // A survivor is killed so it does not outlive the test run.
    if (Running(simulator)) kill(simulator, SIGKILL);
}
