/*
 * Tests the conversion of line settings into termios flags, the normalising of baud rate and data
 * bits, the write timeout, and opening and configuring a real pseudo-terminal. The table test
 * starts each row from a deliberately dirty termios, so it can see which bits the builder clears,
 * which it sets and which it leaves alone. The pty fixture gives each test a master and slave
 * pair, with the master nonblocking so that reading it never hangs a test. The last test opens the
 * slave twice to show that output from the first open survives the reopen while unread input is
 * dropped.
 */
#include "platform/SerialLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Each row pairs the input settings with what the built termios must hold: parity keeps only the
// PARENB and PARODD bits, twoStops and cts say whether CSTOPB and CRTSCTS end up set.
struct TBuildCase {
    const char* what;
    TLineSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity; // PARENB | PARODD part
    bool twoStops;
    bool cts;
};

// As the rows show, the third setting code gives no parity for 0, odd for 1 and even for 2; the
// fourth gives one stop bit for 0 and CSTOPB for both 1 and 2, since termios has no one and a
// half; a true last flag turns CRTSCTS off.
const TBuildCase buildCases[] = {
    {"14400 falls back to 9600", {14400, 8, 0, 0, false}, B9600, CS8, 0, false, true},
    {"9 data bits become 8", {9600, 9, 0, 0, false}, B9600, CS8, 0, false, true},
    {"4 data bits become 8", {9600, 4, 0, 0, false}, B9600, CS8, 0, false, true},
    {"seven bits even parity", {115200, 7, 2, 0, false}, B115200, CS7, PARENB, false, true},
    {"five bits odd, one and a half",
     {4800, 5, 1, 1, false},
     B4800,
     CS5,
     PARENB | PARODD,
     true,
     true},
    {"six bits two stops, no handshake", {57600, 6, 0, 2, true}, B57600, CS6, 0, true, false},
    {"19200 and 38400 are kept", {38400, 8, 0, 0, true}, B38400, CS8, 0, false, false},
};

// Sets echo, canonical mode, CR translation, output processing, odd parity and two stops, so a row
// asking for none of these must actively clear them; HUPCL is a bit the builder has no reason to
// touch, and VMIN and VTIME are nonzero so their reset to 0 is visible.
termios Dirty() {
    termios tio{};
    tio.c_iflag = ICRNL | IXANY | ISTRIP;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    tio.c_cflag = CS8 | CSTOPB | PARENB | PARODD | HUPCL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    return tio;
}

} // namespace

TEST(SerialLine, BuildsLineSettingsFromTable) {
    for (const TBuildCase& c : buildCases) {
        SCOPED_TRACE(c.what);
        termios tio = Dirty();
        BuildLineTermios(tio, c.settings);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.parity);
        // INPCK must follow parity: set together with PARENB, cleared without it.
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parity != 0);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.cts);
        // Raw both ways, flow control by XON/XOFF, reads return at once.
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), IXON | IXOFF);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
        // HUPCL surviving shows the builder masks in only the fields it owns instead of zeroing
        // c_cflag.
        EXPECT_EQ(tio.c_cflag & HUPCL, tcflag_t(HUPCL))
            << "members not in the table keep their value";
        // VMIN 0 with VTIME 0 makes a read return at once with whatever has arrived, possibly
        // nothing.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
}

TEST(SerialLine, UnknownParityAndStopCodesLeaveTheLineAsRead) {
    termios tio = Dirty();
    // Parity code 7 and stop code 9 match no case, so Dirty()'s PARENB|PARODD and CSTOPB stay as
    // they were.
    BuildLineTermios(tio, {9600, 8, 7, 9, false});
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), tcflag_t(PARENB | PARODD));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
}

TEST(SerialLine, NormalisesBaudAndDataBits) {
    for (int baud : {4800, 9600, 19200, 38400, 57600, 115200})
        EXPECT_EQ(NormalBaud(baud), baud);
    // Any rate outside the six supported ones, including 0 and -1, falls back to 9600.
    for (int baud : {0, 300, 14400, 230400, -1})
        EXPECT_EQ(NormalBaud(baud), 9600) << baud;
    EXPECT_EQ(NormalDataBits(5), 5);
    EXPECT_EQ(NormalDataBits(8), 8);
    EXPECT_EQ(NormalDataBits(9), 8);
    // 5 and 8 are kept, while 9 and 0 (and 4, in the table) become 8.
    EXPECT_EQ(NormalDataBits(0), 8);
}

TEST(SerialLine, WriteTimeoutFollowsTheIdleInterval) {
    // The cases show a 5000 ms interval used as it is, a 300 ms interval raised to 2000, and a
    // first argument of 100 adding 200 to 5000.
    EXPECT_EQ(WriteTimeoutMs(0, 5000), 5000);
    EXPECT_EQ(WriteTimeoutMs(0, 300), 2000);
    EXPECT_EQ(WriteTimeoutMs(100, 5000), 5200);
}

class SerialLinePty : public testing::Test {
protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        // Nonblocking, so the echo check below gets -1 at once instead of waiting forever.
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        close(master);
        close(slave);
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

TEST_F(SerialLinePty, ConfiguresADeviceAndReadsTheSettingsBack) {
    int fd = OpenSerialDevice(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ConfigureSerialLine(fd, {19200, 8, 0, 2, false}));
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    // A pty has no modem lines: nothing holds output back.
    EXPECT_FALSE(DsrHoldsOutput(fd));
    // Raw: a CR from the far end arrives as it is, not echoed.
    ASSERT_EQ(write(master, "a\r", 2), 2);
    // Gives the pty time to pass the bytes across before the read, which returns straight away
    // with VMIN and VTIME at 0.
    usleep(20000);
    char got[8] = {};
    EXPECT_EQ(read(fd, got, sizeof got), 2);
    EXPECT_EQ(std::string(got, 2), "a\r");
    // The master is nonblocking, so -1 here means no byte came back from the slave side.
    EXPECT_EQ(read(master, got, sizeof got), -1) << "nothing was echoed";
    close(fd);
}

TEST_F(SerialLinePty, RefusesWhatIsNotATerminal) {
    // /dev/null opens but is not a terminal, so the call fails with errno ENOTTY; a path that does
    // not exist also gives -1.
    EXPECT_EQ(OpenSerialDevice("/dev/null"), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(OpenSerialDevice("/nonexistent/tty"), -1);
}

TEST(SerialLine, ReopeningKeepsWhatTheLastOpenWroteButDropsStaleInput) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    // The far end keeps a descriptor of its own, as the simulator does.
    const int first = OpenSerialDevice(name);
    ASSERT_GE(first, 0);
    // Empty braces configure the line with the default settings.
    ASSERT_TRUE(ConfigureSerialLine(first, {}));
    ASSERT_EQ(write(master, "stale", 5), 5);
    // A far end that reads late: the line holds what it has not read yet.
    const std::string block(4096, 'b');
    size_t written = 0;
    // The loop stops only when write no longer returns a positive count, that is, once the line's
    // output buffer is full.
    for (ssize_t n; (n = write(first, block.data(), block.size())) > 0;)
        written += size_t(n);
    ASSERT_GT(written, 0u);
    // The slave descriptor from openpty stays open, so closing this one does not hang up the far
    // end.
    close(first);
    const int second = OpenSerialDevice(name);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(ConfigureSerialLine(second, {}));
    size_t arrived = 0;
    char got[4096];
    for (ssize_t n; (n = read(master, got, sizeof got)) > 0;)
        arrived += size_t(n);
    // Every byte written before the close reaches the master after the reopen, so neither opening
    // nor configuring flushed pending output.
    EXPECT_EQ(arrived, written);
    // "stale" was sent to the slave before the first close, and it is gone after reopening and
    // configuring.
    EXPECT_LE(read(second, got, sizeof got), 0); // the stale input went
    close(second);
    close(slave);
    close(master);
}
