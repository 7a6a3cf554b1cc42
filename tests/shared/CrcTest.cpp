/*
 * Tests the CRC-16/ARC calculator from GetCrc against known check values, a bit-at-a-time
 * reference, and Python's crcmod module, along with its parity helper, its use from two threads
 * and how a failed self-check is reported. GetCrc returns the same instance on every call; its
 * Table drives byte-at-a-time updates, LastCrc equals the last result and SelfTest equals the CRC
 * of the quick-brown-fox string. A failed self-check goes to the hook set by SetCrcFailureHook or,
 * without one, to an error message box caught here with TScriptedDialogs.
 */
#include "shared/utils.h"

#include "ScriptedDialogs.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

namespace {

// CRC-16/ARC one bit at a time, as the published definition reads.
uint16_t BitwiseCrc(const std::string& bytes) {
    // Reflected form: start at 0, xor each byte into the low end, then shift right eight times,
    // xoring 0xA001 whenever a 1 falls out; there is no final xor, so a lone zero byte leaves 0.
    uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

struct TCheckCase {
    std::string bytes;
    uint16_t crc;
};

TEST(Crc, CheckValues) {
    const TCheckCase cases[] = {
        {"THE,QUICK,BROWN,FOX,0123456789", 47470},
        {"123456789", 0xBB3D},
        {"abc", 0x9738},
        {"", 0},
        {std::string(1, '\0'), 0},
    };
    for (const TCheckCase& c : cases) {
        EXPECT_EQ(GetCrc().Calculate(c.bytes), c.crc) << c.bytes;
        EXPECT_EQ(GetCrc().LastCrc, c.crc);
        EXPECT_EQ(BitwiseCrc(c.bytes), c.crc) << c.bytes;
    }
    EXPECT_EQ(GetCrc().SelfTest, 47470);
    EXPECT_EQ(&GetCrc(), &GetCrc());
}

TEST(Crc, EveryTableEntryMatchesTheBitwiseCheck) {
    const Tcrc& crc = GetCrc();
    // For 128 the single set bit reaches bit 0 after seven plain shifts, and the eighth shift xors
    // 0xA001 in exactly once.
    EXPECT_EQ(crc.Table[1], 0xC0C1);
    EXPECT_EQ(crc.Table[128], 0xA001);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(crc.Table[i], BitwiseCrc(std::string(1, char(i)))) << i;
    // UpdateByte chains: the result for 'a' fed back in with 'b' equals the CRC of "ab".
    EXPECT_EQ(crc.UpdateByte(0, '1'), BitwiseCrc("1"));
    EXPECT_EQ(crc.UpdateByte(crc.UpdateByte(0, 'a'), 'b'), BitwiseCrc("ab"));
}

TEST(Crc, ParityOfTheLowEightBits) {
    // Only the low eight bits count: 0x100 gives 0, and 0x1FE has 0xFE low, seven set bits, so 1.
    const std::pair<unsigned, int> cases[] = {{0, 0},    {1, 1},    {3, 0},     {7, 1},
                                              {0xFF, 0}, {0x80, 1}, {0x100, 0}, {0x1FE, 1}};
    for (auto [value, parity] : cases)
        EXPECT_EQ(Tcrc::Parity(value), parity) << value;
}

TEST(Crc, AgreesWithCrcmodOnRandomBuffers) {
    ASSERT_TRUE(PeerPresent(EPeer::Crcmod));
    // A fixed seed makes the buffers, of 0 to 299 bytes, the same on every run.
    std::mt19937 random(1016);
    std::string hexes, expectedList;
    std::vector<uint16_t> ours;
    for (int n = 0; n < 20; ++n) {
        std::string bytes(random() % 300, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        char hex[3];
        for (unsigned char b : bytes) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            hexes += hex;
        }
        // Commas go only between buffers; an empty buffer leaves an empty field, which fromhex
        // turns into empty bytes.
        hexes += n < 19 ? "," : "";
        ours.push_back(GetCrc().Calculate(bytes));
    }
    // crcmod with polynomial 0x18005, reflected, init 0 and no final xor is CRC-16/ARC; it prints
    // one decimal per buffer, read back with fscanf.
    const std::string command = "/usr/bin/python3 -c 'import sys,crcmod;"
                                "f=crcmod.mkCrcFun(0x18005,initCrc=0,rev=True,xorOut=0);print(\" "
                                "\".join(str(f(bytes.fromhex(h))) for h in "
                                "sys.argv[1].split(\",\")))' " +
                                hexes;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<uint16_t> reference;
    unsigned value;
    while (std::fscanf(pipe, "%u", &value) == 1)
        reference.push_back(static_cast<uint16_t>(value));
    // A nonzero status means Python or crcmod failed, even if some numbers were read.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(reference, ours);
}

TEST(Crc, TwoThreadsGetTheirOwnResults) {
    const std::string first = "123456789", second = "THE,QUICK,BROWN,FOX,0123456789";
    auto run = [](const std::string& bytes, uint16_t expected) {
        for (int i = 0; i < 20000; ++i)
            if (GetCrc().Calculate(bytes) != expected) {
                ADD_FAILURE() << "a result from the other thread";
                return;
            }
    };
    // Both threads call Calculate on the one shared instance; each must keep getting the CRC of
    // its own string.
    std::thread a(run, first, 0xBB3D), b(run, second, 47470);
    a.join();
    b.join();
}

TEST(Crc, AFailedSelfCheckIsReportedThroughTheHook) {
    Tcrc crc;
    EXPECT_TRUE(crc.CheckSelf());
    crc.Table[0x54] ^= 1; // the table of 'T' ^ 0
    std::vector<std::string> reported;
    SetCrcFailureHook([&](const std::string& text) { reported.push_back(text); });
    // The flipped bit changes the CRC of the test string, so the check fails and the hook gets the
    // text.
    EXPECT_FALSE(crc.CheckSelf());
    // An empty hook restores the message box path that the next test relies on.
    SetCrcFailureHook({});
    EXPECT_EQ(reported, std::vector<std::string>{"crc of test string incorrect"});
    // SelfTest keeps the wrong value the failed check computed.
    EXPECT_NE(crc.SelfTest, 47470);
}

TEST(Crc, WithoutAHookTheFailureIsAMessageBox) {
    Tcrc crc;
    crc.Table[0x54] ^= 1;
    TScriptedDialogs dialogs;
    // The scripted dialogs fail the test if this Error message never appears.
    dialogs.ExpectMessage("crc of test string incorrect", TDialogKind::Error);
    EXPECT_FALSE(crc.CheckSelf());
}

} // namespace
