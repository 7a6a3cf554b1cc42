// The position-stream decoder, the capture file and the reader thread on a
// threaded scripted cutter (the ThreadSanitizer tree runs these too).
#include "panel/core/MotorCapture.h"

#include "ScriptedPort.h"
#include "TempDir.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// One record as the cutter sends it: the value bytes escaped where the
// stream needs it, CR LF unescaped.
std::string Record(int32_t x, int32_t y, const char* end = "\r\n") {
    std::string out;
    for (int32_t v : {x, y})
        for (int i = 0; i < 4; ++i) {
            // Takes byte i of v with the least significant first, so each value goes out as four
            // little-endian bytes.
            const auto b = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
            // LF, CR and backslash are escaped as 5C followed by the byte plus 0x20, e.g. 0x0D
            // goes as 5C 2D and 0x5C as 5C 7C.
            if (b == 0x0A || b == 0x0D || b == 0x5C)
                out += {'\\', char(b + 0x20)};
            else
                out += char(b);
        }
    // Cases pass "\n" or "\rx" as the end to break the framing after a record.
    return out + end;
}

// Holds the decoder's five counters so that one EXPECT_EQ compares them all and gtest prints them
// through PrintTo when they differ.
struct TCounts {
    int32_t points, outOfSync, noLineFeed, noReturn, outOfLimit;
    bool operator==(const TCounts&) const = default;
};

void PrintTo(const TCounts& c, std::ostream* os) {
    *os << c.points << " " << c.outOfSync << " lf " << c.noLineFeed << " cr " << c.noReturn
        << " bad " << c.outOfLimit;
}

TCounts CountsOf(const TPositionDecoder& d) {
    return {d.PointsCollected, d.OutOfSyncCount, d.NoLineFeedCount, d.NoReturnCount,
            d.OutOfLimitCount};
}

// A leading CR LF lets the first real record be written; the cases show it costs one out-of-sync
// count, while a stream without it loses its first record.
constexpr char Sync[] = "\r\n";

struct TDecodeCase {
    const char* name;
    std::string stream;
    std::string lines; // after the header
    TCounts counts;
};

// Each expected counter is written as a sum of its causes, and the lines are what the capture file
// holds after its "xs\tys" header.
const TDecodeCase decodeCases[] = {
    {"5C 2D is the byte 13",
     std::string(Sync) + std::string("\x5c\x2d\0\0\0\0\0\0\0\r\n", 11),
     "13\t0\r\n",
     {1, 1, 0, 0, 0}},
    {"the limit itself is written",
     Sync + Record(30480000, -30480000),
     "30480000\t-30480000\r\n",
     {1, 1, 0, 0, 0}},
    {"one beyond it is bad and loses the next",
     Sync + Record(1, -30480001) + Record(2, 2) + Record(3, 3),
     "3\t3\r\n",
     {1, 1 + 1 + 9, 0, 0, 1}},
    {"LF in place of CR",
     Sync + Record(5, 6, "\n") + Record(7, 8) + Record(9, 9),
     "9\t9\r\n",
     {1, 1 + 9, 0, 1, 0}},
    {"CR not followed by LF",
     Sync + Record(5, 6, "\rx") + Record(7, 8) + Record(9, 9),
     "5\t6\r\n9\t9\r\n",
     {2, 1 + 9, 1, 0, 0}},
    {"the first record is always lost", Record(1, 1) + Record(2, 2), "2\t2\r\n", {1, 9, 0, 0, 0}},
    {"garbage is counted until the first CR",
     "abcde" + Record(1, 1) + Record(-2, -3),
     "-2\t-3\r\n",
     {1, 5 + 9, 0, 0, 0}},
    {"escapes for every framing byte",
     Sync + Record(0x005C0A0D, 0x000D5C0A) + Record(int32_t(0x8000000D), 0),
     "6031885\t875530\r\n",
     {1, 1 + 1, 0, 0, 1}},
};

class DecodeTable : public testing::TestWithParam<TDecodeCase> {};

// Each stream is fed whole and then in pieces of 1, 3 and 7 bytes, so any state the decoder
// carries between Feed calls must give the same lines and counters.
TEST_P(DecodeTable, LinesAndCountersWholeAndSplitAcrossReads) {
    const TDecodeCase& c = GetParam();
    for (size_t piece : {c.stream.size(), size_t(1), size_t(3), size_t(7)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TTempDir dir;
        TCaptureFile file;
        ASSERT_TRUE(file.Create(dir / "motorpos.xls"));
        TPositionDecoder decoder(&file);
        decoder.Reset();
        for (size_t at = 0; at < c.stream.size(); at += piece)
            decoder.Feed(std::string_view(c.stream).substr(at, piece));
        // The lines are read only after Commit, since the target path is written at commit.
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(ReadWholeFile(dir / "motorpos.xls"), "xs\tys\r\n" + c.lines);
        EXPECT_EQ(CountsOf(decoder), c.counts);
    }
}

// gtest parameter names take only letters, digits and underscores, so every other character of the
// case name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Decoder, DecodeTable, testing::ValuesIn(decodeCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The cast keeps isalnum away from negative char values.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The target is a symbolic link to another file, which must keep its text while lines are written
// and after the commit, when the path has become a regular file.
TEST(CaptureFile, TheTargetAppearsOnlyAtCommitAndReplacesALinkNotItsTarget) {
    TTempDir dir;
    WriteWholeFile(dir / "elsewhere", "kept");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "motorpos.xls").c_str()), 0);
    TCaptureFile file;
    ASSERT_TRUE(file.Create(dir / "motorpos.xls"));
    for (int i = 0; i < 20000; ++i)
        file.WriteLine(i, -i);
    EXPECT_EQ(ReadWholeFile(dir / "elsewhere"), "kept");
    ASSERT_TRUE(file.Commit());
    EXPECT_FALSE(file.IsOpen());
    const std::string text = ReadWholeFile(dir / "motorpos.xls");
    // 16 characters: the 7 of the header, "0\t0\r\n" and "1\t-1".
    EXPECT_EQ(text.substr(0, 16), "xs\tys\r\n0\t0\r\n1\t-1");
    EXPECT_EQ(text.substr(text.size() - 14), "19999\t-19999\r\n");
    struct stat st;
    // lstat does not follow a link, so S_ISREG shows the link itself was replaced.
    ASSERT_EQ(lstat((dir / "motorpos.xls").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadWholeFile(dir / "elsewhere"), "kept");
    file.WriteLine(1, 1); // closed: nothing, no crash
}

TEST(CaptureFile, AFolderThatCannotHoldItFailsAtCreate) {
    TCaptureFile file;
    std::string error;
    EXPECT_FALSE(file.Create("/nonexistent-folder-24/motorpos.xls", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(file.IsOpen());
}

// The reader against a scripted cutter with its own reader thread, on the
// real clock; nothing here waits out the 10 s read time-out.
class Readmotor : public testing::Test {
protected:
    // The factory makes OpenPort hand out a port on the scripted cutter; the 10 s time-out is what
    // Stop has to cut short.
    void SetUp() override {
        cutter->threaded = true;
        link().make_port = [this] { return MakeScriptedPort(cutter); };
        link().OpenPort();
        port = link().ComPort();
        port->set_timeout(10 * OneSecond);
        port->set_binary_mode(true);
        ASSERT_TRUE(file.Create(dir / "motorpos.xls"));
        decoder.Reset();
    }
    // The reader goes first, then the test's and the link's references to the port.
    void TearDown() override {
        reader.reset();
        port.reset();
        link().SetComPort(nullptr);
    }
    TFakeMainLink& link() { return main.link; }
    // Polls every millisecond and gives up after 5 s, so a stuck condition fails the assertion
    // instead of hanging the test.
    template <typename F> bool Eventually(F condition) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    void StartReader() {
        reader = std::make_unique<TReadmotor>(port, &link(), decoder);
        reader->Start();
    }

    TScopedMainLink main;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::shared_ptr<TSerial> port;
    TTempDir dir;
    TCaptureFile file;
    // file is declared before decoder, so the decoder is given a file that already exists; reader,
    // declared last, is destroyed first.
    TPositionDecoder decoder{&file};
    std::unique_ptr<TReadmotor> reader;
};

TEST_F(Readmotor, DecodesTheStreamAndStopWhileItWaitsEndsItAtOnce) {
    StartReader();
    std::string stream = Sync;
    for (int i = 0; i < 300; ++i)
        stream += Record(i * 1000, -i);
    cutter->Say(stream);
    // Reads of 500 bytes come back at once; the rest waits in a read that
    // would last 10 s.
    ASSERT_TRUE(Eventually([&] { return decoder.PointsCollected.load() >= 240; }));
    // A short pause so that any further decoding would show before the count is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_LT(decoder.PointsCollected.load(), 300) << "the last records sit in the waiting read";

    const auto before = std::chrono::steady_clock::now();
    // Stop has to end the pending 10 s read at once, and the bytes that read took are still
    // decoded.
    reader->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(reader->Finished());
    EXPECT_FALSE(port->stream_busy);
    EXPECT_EQ(decoder.PointsCollected.load(), 300) << "what the ended read took is decoded";
    const int64_t taken = reader->BytesRead();

    cutter->Say(Record(1, 1) + Record(2, 2));
    // Two 10-byte records, none of whose bytes need escaping, stay in the port's queue because the
    // reader no longer reads.
    ASSERT_TRUE(Eventually([&] { return port->input_queue.count() == 20; }));
    EXPECT_EQ(reader->BytesRead(), taken) << "nothing is read after Stop";
    ASSERT_TRUE(file.Commit());
    const std::string text = ReadWholeFile(dir / "motorpos.xls");
    EXPECT_NE(text.find("\r\n299000\t-299\r\n"), std::string::npos);
}

TEST_F(Readmotor, WhileItRunsOtherReadsAreRefusedAndTextStillGoesOut) {
    StartReader();
    ASSERT_TRUE(port->stream_busy);
    std::string reply = "x";
    // While the reader owns the stream, a request is refused: its reply is cleared and the error
    // flag set.
    port->send_and_read_retry("\x1b.vknife:", 80, reply);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(port->error_flag);
    port->send_text("job");
    EXPECT_TRUE(Eventually([&] { return cutter->Messages().size() == 1; }));
    reader->Stop();
    EXPECT_FALSE(port->stream_busy);
}

TEST_F(Readmotor, ThePortDroppedByTheMainWindowEndsTheReaderSafely) {
    StartReader();
    cutter->Say(Sync + Record(1, 2) + Record(3, 4));
    // The weak pointer shows the reader keeps the port object alive until the reader itself is
    // destroyed.
    std::weak_ptr<TSerial> watch = port;
    port.reset();
    link().SetComPort(nullptr);
    ASSERT_TRUE(Eventually([&] { return reader->Finished(); }));
    EXPECT_FALSE(watch.expired()) << "the reader still holds the object";
    reader->Stop();
    reader.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(Readmotor, ClosingTheMainWindowEndsTheReader) {
    StartReader();
    // Closing alone is not enough while the reader waits; wake ends the pending read so it sees
    // the flag.
    link().Closing = true;
    port->wake();
    EXPECT_TRUE(Eventually([&] { return reader->Finished(); }));
    link().Closing = false;
}

} // namespace
