// cutter-sim as a program: each test starts its own on its own pty.
#include "SimProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class SimProgram : public testing::Test {
protected:
    void Start(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<TSimProcess>(options, dir / "messages.log");
        ASSERT_FALSE(sim->Path().empty()) << "cutter-sim did not start";
        fd = OpenRawTty(sim->Path());
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string Ask(const std::string& request, std::chrono::milliseconds limit = 2s) {
        Send("\x1b" + request + "\r");
        return ReadReplyLine(fd, limit);
    }

    TTempDir dir;
    std::unique_ptr<TSimProcess> sim;
    int fd = -1;
};

std::string RunHelp(int& status) {
    std::string command = std::string(std::getenv("GRV_BIN_DIR")) + "/cutter-sim --help";
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, out))
        text.append(chunk, n);
    status = pclose(out);
    return text;
}

} // namespace

TEST(SimProgramHelp, DocumentsTransportsAndSwitches) {
    int status = -1;
    std::string help = RunHelp(status);
    EXPECT_EQ(status, 0);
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
                             "capture off"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST_F(SimProgram, AnswersOverItsPtyAndLogsEveryMessage) {
    Start({"--set", "position=1016,-2032"});
    EXPECT_EQ(Ask(".vforce:"), "500\r");
    EXPECT_EQ(Ask(".wforce;650:"), "650\r");
    EXPECT_EQ(Ask(".vposition:"), "1016,-2032\r");
    // A diagnostic without a screen answers nothing.
    Send("\x1b.cdiag_run;5:\r");
    EXPECT_EQ(Ask(".a"), "cutter-sim 1.0\r");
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
    for (int i = 0; i < 200 && logged != sent; ++i) {
        std::this_thread::sleep_for(10ms);
        logged = sim->Messages();
    }
    EXPECT_EQ(logged, sent);
}

TEST_F(SimProgram, SilenceFromTheControlChannelCoversTheFirstTries) {
    Start();
    ASSERT_EQ(sim->Control("silence force 2"), "ok");
    EXPECT_EQ(Ask(".vforce:", 300ms), "");
    EXPECT_EQ(Ask(".vforce:", 300ms), "");
    EXPECT_EQ(Ask(".vforce:"), "500\r");
    EXPECT_EQ(Ask(".voffset:"), "25\r");
}

// A reply of the test's choosing, control bytes included, stands in for
// the request's own; the cutter's state is as if it had answered.
TEST_F(SimProgram, AChosenReplyStandsInForTheRequestsOwn) {
    Start({"--reply", ".vjog:=5\\e[2J"});
    EXPECT_EQ(Ask(".vjog:"), "5\x1b[2J\r");
    ASSERT_EQ(sim->Control("reply .cd;0;1610612746: 300"), "ok");
    EXPECT_EQ(Ask(".cd;0;1610612746:"), "300\r");
    EXPECT_EQ(Ask(".cd;0;1610612748:"), "6\r") << "only that request";
    ASSERT_EQ(sim->Control("reply .wforce;600:"), "ok");
    EXPECT_EQ(Ask(".wforce;600:"), "\r") << "no text: an empty line";
    EXPECT_EQ(sim->Control("get force"), "600");
    ASSERT_EQ(sim->Control("reply off"), "ok");
    EXPECT_EQ(Ask(".vjog:"), "10\r");
}

TEST_F(SimProgram, SlowRepliesComeOneByteAtATime) {
    Start({"--slow", "100"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(".vforce:"), "500\r");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(SimProgram, XoffFromThePanelHoldsTheReplyUntilXon) {
    Start();
    Send("\x13");
    EXPECT_EQ(Ask(".vforce:", 300ms), "");
    Send("\x11");
    EXPECT_EQ(ReadReplyLine(fd, 2s), "500\r");
}

TEST_F(SimProgram, HangUpDropsTheLineAndEnds) {
    Start();
    ASSERT_EQ(sim->Control("hangup"), "ok");
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    char c;
    EXPECT_LE(read(fd, &c, 1), 0);
    EXPECT_EQ(sim->WaitExit(2s), 0);
}

TEST_F(SimProgram, WaAnswersWhenTheSlowMotionEndsWhileRequestsGoOn) {
    Start();
    ASSERT_EQ(sim->Control("speed 1000"), "ok");
    const auto start = std::chrono::steady_clock::now();
    Send("pupa0,0;pd;pr300,0;wa;oc;\r");
    EXPECT_EQ(Ask(".vforce:"), "500\r") << "answered during the motion";
    EXPECT_EQ(sim->Control("moving"), "yes");
    EXPECT_EQ(ReadReplyLine(fd, 2s), "\r");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(ReadReplyLine(fd, 2s), "300,0\r");
    EXPECT_EQ(sim->Control("plot"), "0,0-300,0");
    EXPECT_EQ(sim->Control("moving"), "no");
    ASSERT_EQ(sim->Control("motion stuck"), "ok");
    Send("wa;\r");
    EXPECT_EQ(ReadReplyLine(fd, 300ms), "") << "stuck: no answer";
    ASSERT_EQ(sim->Control("motion off"), "ok");
    EXPECT_EQ(ReadReplyLine(fd, 2s), "\r");
}

TEST_F(SimProgram, RefusesAnUnknownSwitch) {
    sim = std::make_unique<TSimProcess>(std::vector<std::string>{"--bogus", "1"},
                                        dir / "messages.log");
    EXPECT_EQ(sim->Path(), "");
    EXPECT_EQ(sim->WaitExit(2s), 2);
}
