/*
 * Tests TSimLoader, which takes images after Enter. Enter returns the greeting, and each Feed
 * returns the loader's answer bytes. Blocks are numbered, checked by CRC and answered ACK or NAK,
 * and EOT EOT stores the image and announces with ENQ. ETB floods and a silent half block reset
 * the loader. The silence is seen through a fake clock via Tick and NextDeadline. ApplyControl
 * switches the loader's faults, and SmallBlocks turns on a mode whose blocks carry a byte sum.
 */
#include "sim/SimLoader.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

namespace {

const std::string ENQ = "\x05", ACK = "\x06", NAK = "\x15", ETB = "\x17", EOT = "\x04";

// NUL, XON, XOFF and backslash go out as a backslash followed by the byte plus 0x20, so 0x11
// becomes "\" then "1". Other bytes go as they are.
std::string Escaped(unsigned byte) {
    if (byte == 0x00 || byte == 0x11 || byte == 0x13 || byte == 0x5C)
        return std::string{'\x5c', char(byte + 0x20)};
    return std::string(1, char(byte));
}

// A big block made here from the wire layout, not by the panel's code.
std::string BigBlock(int number, const std::string& data, int crcDelta = 0) {
    // A block is 0x01, the number's low byte and 255 minus it, the raw data, the data's CRC
    // (spoiled by crcDelta) low byte first with each byte escaped, then CR LF.
    std::string block{'\x01', char(number & 0xFF), char(255 - (number & 0xFF))};
    block += data;
    const unsigned crc = (SimCrc16(data) + crcDelta) & 0xFFFF;
    return block + Escaped(crc & 0xFF) + Escaped(crc >> 8) + "\r\n";
}

std::string Feed(TSimLoader& loader, const std::string& bytes) {
    return loader.Feed(bytes.data(), bytes.size());
}

class SimLoader : public ::testing::Test {
protected:
    // Enter's output, then the start of an image with code 0x0e.
    std::string Start() {
        std::string out = loader.Enter();
        return out + Feed(loader, "\x0e" + ETB + "\r");
    }
    TSimLoader loader;
    // Two blocks of 3968 bytes make the 7936 that ImagesText reports.
    const std::string data1 = std::string(3968, 'A');
    const std::string data2 = std::string(3968, 'B');
};

TEST(SimLoaderCrc, MatchesTheReferenceCheck) {
    EXPECT_EQ(SimCrc16("THE,QUICK,BROWN,FOX,0123456789"), 47470u);
}

// Block 1 is ACKed, and block 2 with a bad CRC is refused. A repeat of block 2 is ACKed without
// its data being added twice, and block 4, out of order, is refused. blocksRefused counts the bad
// CRC and the out-of-order block, but not the duplicate. 0x1F 0x1F leaves without a reply.
TEST_F(SimLoader, TakesAnImageBlockByBlockAndAnnouncesTheNext) {
    EXPECT_TRUE(TSimLoader::IsLoadCommand("\x1b.cload38400;1:"));
    EXPECT_EQ(Start(), TSimLoader::Greeting + ENQ + NAK);
    EXPECT_EQ(Feed(loader, BigBlock(1, data1)), ACK);
    EXPECT_EQ(Feed(loader, BigBlock(2, data2, 1)), NAK); // a bad CRC
    EXPECT_EQ(Feed(loader, BigBlock(2, data2)), ACK);
    EXPECT_EQ(Feed(loader, BigBlock(2, data2)), ACK); // a resend after a lost ACK
    EXPECT_EQ(Feed(loader, BigBlock(4, data2)), NAK); // out of order
    EXPECT_EQ(Feed(loader, EOT + EOT), ENQ);
    ASSERT_EQ(loader.images.size(), 1u);
    EXPECT_EQ(loader.images[0].Code, 0x0e);
    EXPECT_EQ(loader.images[0].Data, data1 + data2);
    EXPECT_EQ(loader.blocksRefused, 2);
    EXPECT_EQ(loader.ImagesText(),
              "image 0e 7936 bytes crc " + std::to_string(SimCrc16(data1 + data2)) + " blocks 2; ");
    EXPECT_EQ(Feed(loader, "\x1f\x1f"), "");
    EXPECT_FALSE(loader.Active());
}

TEST_F(SimLoader, BlockNumbersSkipLowBytesFFAndZero) {
    Start();
    int number = 1;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(Feed(loader, BigBlock(number, data1)), ACK) << number;
        ++number;
        // A number whose low byte would be 0xFF jumps by 2, so 255 becomes 257 and low bytes 0xFF
        // and 0x00 are never used. Blocks 1 to 254 and then 257 and 258 make 256 blocks, ending at
        // 259.
        if ((number & 0xFF) == 0xFF) number += 2;
    }
    EXPECT_EQ(number, 259);
}

TEST_F(SimLoader, AnEtbFlushDropsAHalfImageAndAnnouncesOnce) {
    Start();
    Feed(loader, BigBlock(1, data1));
    const std::string half = BigBlock(2, data2).substr(0, 1000);
    // The rest of the half block is filled with ETB: it fails its check;
    // the ETBs after it reset the loader, which announces once.
    EXPECT_EQ(Feed(loader, half + std::string(3973, '\x17')), NAK + ENQ);
    EXPECT_EQ(Feed(loader, "\x0f" + ETB + "\r"), NAK);
    EXPECT_EQ(Feed(loader, BigBlock(1, data2)), ACK);
    EXPECT_EQ(Feed(loader, EOT + EOT), ENQ);
    ASSERT_EQ(loader.images.size(), 1u);
    EXPECT_EQ(loader.images[0].Code, 0x0f);
    EXPECT_EQ(loader.images[0].Data, data2);
}

// Inside a block nothing is special, so without a time-out a panel that gave
// up half way could never leave: after a second of silence the block goes
// with a NAK and the next bytes are read afresh.
TEST_F(SimLoader, ASilentHalfBlockIsDroppedWithANakAfterASecond) {
    TScopedFakeClock fake;
    Start();
    EXPECT_EQ(Feed(loader, BigBlock(1, data1)), ACK);
    const std::string block = BigBlock(2, data2);
    EXPECT_EQ(Feed(loader, block.substr(0, 1000)), "");
    // The block timer runs from the first bytes of a block. At 999 ms Tick has nothing to send. At
    // 1999 ms it sends one NAK, sends nothing more after that, and leaves no deadline.
    EXPECT_EQ(loader.NextDeadline(), fake.clock.Steady() + TSimLoader::BlockTimeout);
    fake.clock.Advance(std::chrono::milliseconds(999));
    EXPECT_EQ(loader.Tick(), "");
    EXPECT_EQ(Feed(loader, block.substr(1000, 1000)), "") << "still the block";
    fake.clock.Advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(loader.Tick(), NAK);
    EXPECT_EQ(loader.Tick(), "");
    EXPECT_FALSE(loader.NextDeadline());
    EXPECT_EQ(loader.blocksRefused, 1);
    // The block sent again whole is taken.
    EXPECT_EQ(Feed(loader, block), ACK);

    // The silence noticed by the next bytes: 0x1F 0x1F leaves.
    EXPECT_EQ(Feed(loader, block.substr(0, 10)), "");
    fake.clock.Advance(std::chrono::seconds(2));
    // Feed itself notices the 2 s of silence: it refuses the stale block with a NAK and then takes
    // 0x1F 0x1F to leave. No EOT EOT ever came, so no image is stored.
    EXPECT_EQ(Feed(loader, "\x1f\x1f"), NAK);
    EXPECT_FALSE(loader.Active());
    ASSERT_TRUE(loader.images.empty());
}

TEST_F(SimLoader, FaultSwitches) {
    std::string answer;
    ASSERT_TRUE(loader.ApplyControl("loader garbage ~~~", answer));
    EXPECT_EQ(answer, "ok");
    ASSERT_TRUE(loader.ApplyControl("loader nak 2 3", answer));
    // "garbage ~~~" puts its text between the greeting and the ENQ. "nak 2 3" refuses block 2
    // three times before it is ACKed.
    EXPECT_EQ(Start(), TSimLoader::Greeting + std::string("~~~") + ENQ + NAK);
    EXPECT_EQ(Feed(loader, BigBlock(1, data1)), ACK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Feed(loader, BigBlock(2, data2)), NAK);
    EXPECT_EQ(Feed(loader, BigBlock(2, data2)), ACK);

    ASSERT_TRUE(loader.ApplyControl("loader silent", answer));
    EXPECT_EQ(Feed(loader, BigBlock(3, data2)), "");
    ASSERT_TRUE(loader.ApplyControl("loader off", answer));
    ASSERT_TRUE(loader.ApplyControl("loader no-enq", answer));
    EXPECT_EQ(Feed(loader, EOT + EOT), "");
    // A line that is not a loader control returns false. An unknown loader switch returns true
    // with an error text.
    EXPECT_FALSE(loader.ApplyControl("silence force", answer));
    ASSERT_TRUE(loader.ApplyControl("loader bogus", answer));
    EXPECT_EQ(answer, "error: unknown loader switch bogus");
}

TEST(SimLoaderSmall, TakesBlocksWithASum) {
    TSimLoader loader;
    loader.faults.SmallBlocks = true;
    loader.Enter();
    EXPECT_EQ(Feed(loader, "\x12" + ETB), NAK);
    std::string data(128, 'x');
    unsigned sum = 0;
    for (unsigned char c : data)
        sum += c;
    // In small mode a block is 0x01, the number, its complement, 128 data bytes and the low byte
    // of their sum. Here 128 × 120 = 15360, whose low byte is 0. Raising the sum by one makes
    // block 2 fail.
    std::string block = std::string{'\x01', '\x01', '\xfe'} + data + char(sum & 0xFF);
    EXPECT_EQ(Feed(loader, block), ACK);
    block.back() = char(block.back() + 1);
    block[1] = '\x02';
    block[2] = '\xfd';
    EXPECT_EQ(Feed(loader, block), NAK);
}

} // namespace
