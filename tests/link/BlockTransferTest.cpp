/*
 * Tests the block transfer: the framing helpers (NextBlockNumber, EscapeCrcByte, BuildBlock) and
 * TSerial's send_blocks and flush_receiver talking to the simulator's loader in memory.
 * TLoaderPeer wraps a TSimLoader, TLoaderTransport forwards the port's reads and writes to it, and
 * TTransferLink hands the port a progress that records every call. The BlockTransfer fixture wires
 * these together under a fake clock, installing the main link before it makes the port. Tests
 * rebuild the frames from the written bytes with SplitBlocks and Tail and compare them with
 * BuildBlock and with the images the loader kept. Without Start the loader never sends its NAK.
 */
#include "link/BlockTransfer.h"
#include "link/serial.h"

#include "FakeClock.h"
#include "ScriptedPort.h"
#include "shared/utils.h"
#include "sim/SimLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <regex>

using namespace std::chrono_literals;
using namespace BlockBytes;

namespace {

// The cutter's loader in memory: the simulator's own, so its checks are
// not the panel's. A script, when given, replaces the loader's answer to
// each block in turn ("" is silence).
class TLoaderPeer {
public:
    // Returns a copy taken under the lock, so a test never sees a write half appended.
    std::string Written() {
        std::lock_guard g(lock);
        return written;
    }
    // The loader announced and was told the file code: it answers NAK.
    void Start(const std::string& before = "") {
        std::lock_guard g(lock);
        loader.Enter();
        // The greeting goes in before the loader's reply to the file code, so the port reads it
        // first, as it would on a real line.
        readable += before + loader.Feed("\x0e\x17\r", 3);
    }
    void Say(const std::string& bytes) {
        std::lock_guard g(lock);
        readable += bytes;
    }
    int Read(char* buffer, int size) {
        std::lock_guard g(lock);
        // The chatty byte is appended before the take, so it comes back in this same read.
        if (onRead && size > 0 && onRead()) readable += 'x';
        // Hands out at most size bytes, oldest first; 0 when nothing is queued, which the port
        // sees as silence.
        const int n = std::min<int>(size, readable.size());
        readable.copy(buffer, n);
        readable.erase(0, n);
        return n;
    }
    int Write(const char* data, int size) {
        // Truncated before the loader sees anything, so the port gets a short write and must send
        // the rest later; with a limit of 1000, a 3975-byte big block takes four writes.
        if (writeLimit > 0) size = std::min(size, writeLimit);
        std::lock_guard g(lock);
        written.append(data, size);
        // The callback gets the total written so far and runs while the lock is held.
        if (onWritten) onWritten(written.size());
        std::string out = loader.Feed(data, size);
        // Only a reply that is exactly one ACK or one NAK is replaced by a script entry. Any other
        // loader output passes through, and so do block answers once the script is used up.
        const bool blockAnswer =
            out == std::string(1, char(ACK)) || out == std::string(1, char(NAK));
        if (blockAnswer && !script.empty()) {
            out = script.front();
            script.pop_front();
        }
        readable += out;
        return size;
    }

    TSimLoader loader;
    std::deque<std::string> script;
    int writeLimit = 0;
    std::function<void(size_t)> onWritten;
    // Called on every read; true adds one chatty byte.
    std::function<bool()> onRead;

private:
    std::mutex lock;
    std::string written;
    std::string readable;
};

// Open always succeeds and tx_empty is always true, so the port never waits for a line to drain.
class TLoaderTransport : public TLinkTransport {
public:
    explicit TLoaderTransport(std::shared_ptr<TLoaderPeer> peer) : peer(std::move(peer)) {}
    bool open(TSerial&) override { return opened = true; }
    void close() override { opened = false; }
    bool is_open() const override { return opened; }
    int read(char* buffer, int size) override { return peer->Read(buffer, size); }
    int write(const char* data, int size) override { return peer->Write(data, size); }
    bool tx_empty() override { return true; }

private:
    std::shared_ptr<TLoaderPeer> peer;
    bool opened = false;
};

// Keeps captions and fractions in call order; shown follows Show and Hide, so a test can check
// that the dialog ended hidden.
class TRecordingProgress : public TLinkProgress {
public:
    void SetCaption(const std::string& c) override { captions.push_back(c); }
    bool IsShown() const override { return shown; }
    void Show() override { shown = true; }
    void Hide() override { shown = false; }
    void SetProgress(double f) override { fractions.push_back(f); }
    std::vector<std::string> captions;
    std::vector<double> fractions;
    bool shown = false;
};

class TTransferLink : public TFakeMainLink {
public:
    TLinkProgress* SharedProgress() override { return &progress; }
    TRecordingProgress progress;
};

// The blocks on the wire after the start, as their raw bytes.
std::vector<std::string> SplitBlocks(const std::string& wire, bool big) {
    std::vector<std::string> blocks;
    size_t at = 0;
    while (at < wire.size() && wire[at] == char(SOH)) {
        size_t end = at + 3 + (big ? BigBlockSize : SmallBlockSize);
        if (big) {
            // The bound stops a cut-off last frame from being read past the wire's end; substr
            // then takes what is there.
            for (int i = 0; i < 2 && end < wire.size(); ++i)
                end += wire[end] == char(Escape) ? 2 : 1;
            end += 2;
        } else {
            end += 1;
        }
        blocks.push_back(wire.substr(at, end - at));
        at = end;
    }
    return blocks;
}

// The bytes after the frames, such as the EOT pair or the run of CANs.
std::string Tail(const std::string& wire, const std::vector<std::string>& blocks) {
    size_t length = 0;
    for (const auto& block : blocks)
        length += block.size();
    return wire.substr(length);
}

class BlockTransfer : public ::testing::Test {
protected:
    // The main link is set before the port is made. ack_timeout is in days: 3/86400 is three
    // seconds, which matches the 30 to 32 s that ten silent tries take in AnswerRule.
    BlockTransfer() {
        SetMainLink(&link);
        // 20000 is the queue capacity; CancelInTheMiddleOfABlock uses 2000 to make a queue smaller
        // than a block.
        port = MakePort<TSerial>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                 std::make_unique<TLoaderTransport>(peer));
        link.SetComPort(port);
        port->ack_timeout = 3.0 / 86400;
        port->big_blocks = true;
    }
    ~BlockTransfer() override {
        // Undoes the constructor in reverse order: the port leaves the link before the main link
        // is cleared.
        link.SetComPort(nullptr);
        SetMainLink(nullptr);
    }
    // Both sides have to change: the port sends small blocks and the loader expects them.
    void Small() {
        port->big_blocks = false;
        peer->loader.faults.SmallBlocks = true;
    }
    // The image as the loader must have received it.
    static std::string Padded(const std::string& image, size_t block) {
        std::string padded = image;
        padded.resize((image.size() / block + 1) * block, char(Padding));
        return padded;
    }

    TScopedFakeClock clock;
    TTransferLink link;
    std::shared_ptr<TLoaderPeer> peer = std::make_shared<TLoaderPeer>();
    std::shared_ptr<TSerial> port;
};

// In big mode a number whose low byte would be 0xFF or 0x00 is skipped: 254 is followed by 257,
// and 510 (0x1FE) by 513 (0x201). Small mode uses every value.
TEST(BlockFrames, NumbersSkipFFAndZeroOnlyInBigMode) {
    EXPECT_EQ(NextBlockNumber(253, true), 254);
    EXPECT_EQ(NextBlockNumber(254, true), 257);
    EXPECT_EQ(NextBlockNumber(510, true), 513);
    EXPECT_EQ(NextBlockNumber(254, false), 255);
    EXPECT_EQ(NextBlockNumber(255, false), 256);
}

// 0x00, 0x11, 0x13 and 0x5C each become 0x5C followed by the byte plus 0x20, so 0x11 becomes 5C
// 31. Every other byte, the 0x7E padding among them, goes out as itself.
TEST(BlockFrames, OnlyTheFourSpecialCrcBytesAreEscaped) {
    struct {
        uint8_t Byte;
        std::string Wire;
    } cases[] = {{0x00, "\x5c\x20"}, {0x11, "\x5c\x31"}, {0x13, "\x5c\x33"},
                 {0x5c, "\x5c\x7c"}, {0x41, "\x41"},     {0x7e, "\x7e"}};
    for (const auto& c : cases)
        EXPECT_EQ(EscapeCrcByte(c.Byte), c.Wire) << int(c.Byte);
}

// An image of one big block whose CRC is the one wanted, found by trying
// its last two bytes.
std::string ImageWithCrc(uint16_t wanted) {
    // The CRC of the 3966 'x' bytes is computed once; then all 65536 pairs for the last two bytes
    // are tried. Returns "" if no pair gives the wanted CRC.
    std::string image(BigBlockSize - 2, 'x');
    uint16_t prefix = 0;
    for (unsigned char c : image)
        prefix = GetCrc().UpdateByte(prefix, c);
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            if (GetCrc().UpdateByte(GetCrc().UpdateByte(prefix, a), b) == wanted)
                return image + char(a) + char(b);
    return "";
}

// With CRC 0x1311 both bytes need escaping, low byte first: 5C 31 5C 33, for 3977 bytes. With
// 0x4142 neither does: 42 41, for 3975 bytes. The header is SOH, block number 1 and its complement
// 0xFE.
TEST(BlockFrames, BigBlockEndsWithTheEscapedCrcLowByteFirstAndCrLf) {
    unsigned crc = 0;
    std::string block = BuildBlock(ImageWithCrc(0x1311), 0, 1, true, &crc);
    EXPECT_EQ(crc, 0x1311u);
    EXPECT_EQ(block.size(), 3977u);
    EXPECT_EQ(block.substr(3971), "\x5c\x31\x5c\x33\r\n");
    block = BuildBlock(ImageWithCrc(0x4142), 0, 1, true, &crc);
    EXPECT_EQ(block.size(), 3975u);
    EXPECT_EQ(block.substr(3971), "\x42\x41\r\n");
    EXPECT_EQ(block.substr(0, 3), "\x01\x01\xfe");
}

// 100 bytes of 0x02 are padded with 28 bytes of 0x7E. The last byte is the sum of all 128 data
// bytes mod 256, and the header carries 3 and its complement 0xFC.
TEST(BlockFrames, SmallBlockCarriesTheSumAndPadding) {
    const std::string block = BuildBlock(std::string(100, '\x02'), 0, 3, false);
    ASSERT_EQ(block.size(), 132u);
    EXPECT_EQ(block.substr(0, 3), "\x01\x03\xfc");
    EXPECT_EQ(block.substr(103, 28), std::string(28, '\x7e'));
    EXPECT_EQ(static_cast<unsigned char>(block[131]), (100 * 2 + 28 * 0x7e) & 0xFF);
}

// Each case gets a fresh peer and port, so scripts and NAK counts do not carry over. Only the last
// byte of a burst counts: anything but ACK counts as a NAK and the same block goes out again. Ten
// silent tries end with CANs as long as a frame.
TEST_F(BlockTransfer, AnswerRule) {
    struct {
        std::vector<std::string> Answers;
        TransferResult Result;
        int Naks;
        int Sends;
    } cases[] = {
        {{"\x06"}, TransferSuccess, 0, 1},
        {{"\r\n\x06"}, TransferSuccess, 0, 1},
        {{"\x15\x06"}, TransferSuccess, 0, 1},         // one burst: its last byte counts
        {{"\x06\x15", "\x06"}, TransferSuccess, 1, 2}, // ACK then NAK is a failure
        {{std::string("\0\x06", 2)}, TransferSuccess, 0, 1},
        {{"\x15", "x", "\x06"}, TransferSuccess, 2, 3},
        {std::vector<std::string>(10, ""), TransferNoAckAtEof, 10, 10},
    };
    for (const auto& c : cases) {
        peer = std::make_shared<TLoaderPeer>();
        port = MakePort<TSerial>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                 std::make_unique<TLoaderTransport>(peer));
        link.SetComPort(port);
        port->ack_timeout = 3.0 / 86400;
        port->big_blocks = true;
        peer->script.assign(c.Answers.begin(), c.Answers.end());
        peer->Start();
        const auto start = GetClock().Steady();
        const std::string image(100, 'i');
        SCOPED_TRACE(testing::PrintToString(c.Answers));

        EXPECT_EQ(port->send_blocks(image, "Transmit"), c.Result);
        EXPECT_EQ(port->nak_count, c.Naks);
        const std::string wire = peer->Written();
        const auto blocks = SplitBlocks(wire, true);
        ASSERT_EQ(blocks.size(), size_t(c.Sends));
        for (const auto& block : blocks)
            EXPECT_EQ(block, BuildBlock(image, 0, 1, true));
        if (c.Result == TransferSuccess) {
            EXPECT_EQ(Tail(wire, blocks), "\x04\x04");
        } else {
            EXPECT_EQ(Tail(wire, blocks), std::string(blocks[0].size(), char(CAN)));
            // Each silent try waited the ACK time-out.
            EXPECT_GE(GetClock().Steady() - start, 30s);
            EXPECT_LT(GetClock().Steady() - start, 32s);
        }
    }
}

// Each image byte depends on its position, so a misplaced byte changes the data. An image of
// 255*3968+1 bytes pads to 256 blocks. The number after 254 is 257, which goes out as low byte 01
// with complement FE, and block_number stops at 258.
TEST_F(BlockTransfer, ImageSizes) {
    struct {
        size_t Size;
        bool Big;
        size_t Blocks;
    } cases[] = {{100, false, 1},
                 {128, false, 2},
                 {3968, true, 2},
                 {3969, true, 2},
                 {255 * 3968 + 1, true, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        peer = std::make_shared<TLoaderPeer>();
        peer->loader.faults.SmallBlocks = !c.Big;
        port = MakePort<TSerial>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                 std::make_unique<TLoaderTransport>(peer));
        link.SetComPort(port);
        port->big_blocks = c.Big;
        peer->Start();
        std::string image(c.Size, '\0');
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + i / 251) & 0xFF);

        ASSERT_EQ(port->send_blocks(image, "Transmit"), TransferSuccess);
        const size_t block = c.Big ? BigBlockSize : SmallBlockSize;
        ASSERT_EQ(peer->loader.images.size(), 1u);
        EXPECT_EQ(peer->loader.images[0].Data, Padded(image, block));
        EXPECT_EQ(peer->loader.blocksRefused, 0);
        const std::string wire = peer->Written();
        const auto blocks = SplitBlocks(wire, c.Big);
        ASSERT_EQ(blocks.size(), c.Blocks);
        EXPECT_EQ(Tail(wire, blocks), "\x04\x04");
        if (c.Blocks == 256) {
            EXPECT_EQ(blocks[253].substr(1, 2), "\xfe\x01");
            EXPECT_EQ(blocks[254].substr(1, 2), "\x01\xfe");
            EXPECT_EQ(blocks[255].substr(1, 2), "\x02\xfd");
            EXPECT_EQ(port->block_number, 258);
        }
    }
}

// An empty image makes no block and no progress, and it reports TransferNoAckAtEof.
TEST_F(BlockTransfer, AnEmptyImageSendsNothing) {
    peer->Start();
    EXPECT_EQ(port->send_blocks("", "Transmit"), TransferNoAckAtEof);
    EXPECT_EQ(peer->Written(), "");
    EXPECT_TRUE(link.progress.fractions.empty());
}

// Without Start the loader stays silent. The wait for NAK ends between 5 and 6 s on the fake
// clock, and nothing is written or shown.
TEST_F(BlockTransfer, NoNakWithinFiveSeconds) {
    const auto start = GetClock().Steady();
    EXPECT_EQ(port->send_blocks(std::string(10, 'x'), "Transmit"), TransferNoNak);
    EXPECT_EQ(peer->Written(), "");
    EXPECT_GE(GetClock().Steady() - start, 5s);
    EXPECT_LT(GetClock().Steady() - start, 6s);
    EXPECT_FALSE(link.progress.shown);
}

// A loader that keeps talking and never sends NAK (a byte every other read)
// still ends the wait after 5 s; a millisecond passes with each byte, and it
// falls silent after 20 s so that a wait which never looks at the clock
// cannot hang the test.
TEST_F(BlockTransfer, AChattyPeerWithoutNakEndsTheWaitAfterFiveSeconds) {
    const auto start = GetClock().Steady();
    int reads = 0;
    peer->onRead = [&] {
        if (++reads % 2 == 0 || GetClock().Steady() - start > 20s) return false;
        clock.clock.Advance(1ms);
        return true;
    };
    EXPECT_EQ(port->send_blocks(std::string(10, 'x'), "Transmit"), TransferNoNak);
    EXPECT_GE(GetClock().Steady() - start, 5s);
    EXPECT_LT(GetClock().Steady() - start, 6s);
}

TEST_F(BlockTransfer, TheGreetingBeforeTheNakShowsInTheTerminal) {
    // These give the port the link's terminal, so bytes read before the NAK land in TerminalLines.
    port->terminal_lines.store(&link.TerminalLines);
    port->terminal_lock.store(&link.TerminalLock);
    peer->Start("loader v2\r\n");
    EXPECT_EQ(port->send_blocks(std::string(10, 'x'), "Transmit"), TransferSuccess);
    bool shown = false;
    for (const auto& line : link.TerminalLines)
        shown = shown || line.find("loader v2") != std::string::npos;
    EXPECT_TRUE(shown);
}

TEST_F(BlockTransfer, ProgressEveryBlockWithTheRateAndClampedToOne) {
    // 2*3968+5 bytes pad to three blocks: fraction 0 comes first, then one per block, ending at
    // exactly 1. The last caption adds the rate and the block count.
    peer->Start();
    ASSERT_EQ(port->send_blocks(std::string(2 * 3968 + 5, 'p'), "Transmit dspic.hex to cutter"),
              TransferSuccess);
    const auto& progress = link.progress;
    EXPECT_FALSE(progress.shown);
    ASSERT_EQ(progress.fractions.size(), 4u); // 0, then every block
    EXPECT_EQ(progress.fractions.front(), 0);
    EXPECT_EQ(progress.fractions.back(), 1);
    EXPECT_EQ(progress.captions.front(), "Transmit dspic.hex to cutter");
    const std::regex caption("Transmit dspic\\.hex to cutter [0-9]+ b/s 3 block");
    EXPECT_TRUE(std::regex_match(progress.captions.back(), caption)) << progress.captions.back();
}

TEST_F(BlockTransfer, SmallModeShowsProgressEveryTenthBlock) {
    Small();
    peer->Start();
    // 3200 bytes pad to 26 small blocks, and progress is reported at 0, block 10 and block 20.
    ASSERT_EQ(port->send_blocks(std::string(25 * 128, 's'), "T"), TransferSuccess);
    EXPECT_EQ(link.progress.fractions.size(), 3u); // 0, block 10, block 20
}

TEST_F(BlockTransfer, CancelWhileABlockWaitsForItsAnswerSendsNothingMore) {
    peer->writeLimit = 1000; // the block leaves in pieces, with events between
    peer->Start();
    peer->onWritten = [&](size_t count) {
        // 3975 bytes is the whole first frame, so the cancel comes while that frame waits for its
        // answer.
        if (count >= 3975) link.CancelRequested = true;
    };
    EXPECT_EQ(port->send_blocks(std::string(3 * 3968, 'c'), "Transmit"), TransferNoAckAtEof);
    const std::string wire = peer->Written();
    const auto blocks = SplitBlocks(wire, true);
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Tail(wire, blocks), "");
    EXPECT_EQ(port->nak_count, 0);
    EXPECT_FALSE(link.progress.shown);
    link.CancelRequested = false;
}

TEST_F(BlockTransfer, CancelInTheMiddleOfABlockQueuesNoMoreOfIt) {
    // A queue smaller than a block: the block waits for room, and the
    // events of that wait bring the cancel.
    port = MakePort<TSerial>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 2000, false,
                             std::make_unique<TLoaderTransport>(peer));
    link.SetComPort(port);
    port->big_blocks = true;
    peer->Start();
    peer->onWritten = [&](size_t) { link.CancelRequested = true; };
    EXPECT_EQ(port->send_blocks(std::string(3968, 'c'), "Transmit"), TransferNoAckAtEof);
    // Counts what was written plus what is still queued: more than nothing but less than a frame,
    // with no EOT and the sending flag cleared.
    const size_t sent = peer->Written().size() + port->output_queue.count();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 3975u);
    EXPECT_EQ(peer->Written().find(char(EOT)), std::string::npos);
    EXPECT_FALSE(port->sending.load());
    link.CancelRequested = false;
}

TEST_F(BlockTransfer, FlushFillsOneBlockLengthWithEtb) {
    port->flush_receiver();
    // 3973 ETB bytes, the 3968-byte block plus five. The fresh port below, whose big_blocks is
    // never set, writes 132.
    EXPECT_EQ(peer->Written(), std::string(3973, char(ETB)));
    Small();
    peer = std::make_shared<TLoaderPeer>();
    port = MakePort<TSerial>("COM1", 9600, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                             std::make_unique<TLoaderTransport>(peer));
    port->flush_receiver();
    EXPECT_EQ(peer->Written(), std::string(132, char(ETB)));
}

TEST(TransferResults, Names) {
    // The names are indexed by the enum value.
    EXPECT_STREQ(TransferResultNames[TransferSuccess], "Success");
    EXPECT_STREQ(TransferResultNames[TransferNoNak], "No Nak Received");
    EXPECT_STREQ(TransferResultNames[TransferNoAck], "No Ack");
    EXPECT_STREQ(TransferResultNames[TransferNoAckAtEof], "No Ack at EOF");
    EXPECT_STREQ(TransferResultNames[TransferNoEnq], "No Enq received");
}

} // namespace
