// In terminal mode every received byte reaches the log file. The reads
// hand the log what they brought in runs; the file must read exactly as it
// did when each byte was written on its own, wherever the reads cut.
#include "FakeClock.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "TestLog.h"
#include "shared/LogOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Mixed(size_t size) {
    const std::string pieces[] = {
        "line\r\n", "lf only\n", std::string(1, '\0'), "\xff", "\x1b[2J", "a\rb", "\x07#", "\r"};
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += pieces[(i * 7 + i / 3) % std::size(pieces)];
    return bytes.substr(0, size);
}

struct TLogRow {
    const char* name;
    std::string bytes;
    // Where the reads cut: every position (two pieces), or none (the reads
    // take 1000 bytes at a time, full reads kept for one write).
    bool everyCut;
};

void PrintTo(const TLogRow& row, std::ostream* out) {
    *out << row.name;
}

const TLogRow logRows[] = {
    {"CR LF lines", "one\r\ntwo\r\n", true},
    {"text after the last CR", "x\r\nyz", true},
    {"CR at the end", "abc\r", true},
    {"LF only", "a\nb\nc", true},
    {"control bytes and 255", std::string("\0\x07\xff\x1b[1;2H\r\x7f", 10), true},
    {"mixed, reads of 1000", Mixed(5321), false},
    {"255 without CR past the held limit", std::string(70000, '\xff') + "\r\nz", false},
    {"NUL without CR past the held limit", std::string(140000, '\0'), false},
};

class TerminalLog : public testing::TestWithParam<TLogRow> {
protected:
    void SetUp() override {
        UseTestLog();
        folder = GetLog()->Folder;
        name = GetLog()->FileName;
        PointLogAt(dir.Path() + "/", "ours");
    }
    void TearDown() override {
        port.reset();
        main.link.SetComPort(nullptr);
        PointLogAt(folder, name);
    }
    void Open() {
        main.link.make_port = [this] { return MakeScriptedPort(cutter); };
        main.link.OpenPort();
        port = main.link.ComPort();
        port->terminal_mode = true;
    }
    // The file once the line is read, and after a CR LF ends what was held.
    using TFile = std::pair<std::string, std::string>;
    // Each piece is read as it comes, then one read finds the line empty.
    TFile Logged(const std::vector<std::string>& pieces) {
        PointLogAt(dir.Path() + "/", "ours");
        std::filesystem::remove(dir / "ours.log");
        for (const std::string& piece : pieces) {
            cutter->Say(piece);
            while (port->read_comm())
                port->input_queue.get_all(drained);
        }
        const std::string read = ReadFile(dir / "ours.log");
        held = GetLog()->Pending.size();
        GetLog()->Write("\r\n", false, false);
        return {read, ReadFile(dir / "ours.log")};
    }
    // The log as it was written with one write per received byte.
    TFile ByteByByte(const std::string& bytes) {
        std::filesystem::remove(dir / "reference.log");
        TLogOutput reference(dir.Path(), "reference");
        for (char c : bytes)
            reference.Write(TSerial::char_text(static_cast<unsigned char>(c)), false, false);
        const std::string read = ReadFile(dir / "reference.log");
        reference.Write("\r\n", false, false);
        return {read, ReadFile(dir / "reference.log")};
    }

    TTempDir dir;
    std::string folder, name;
    TScopedFakeClock clock;
    TScopedMainLink main;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::shared_ptr<TSerial> port;
    std::string drained = std::string(20000, '\0');
    size_t held = 0; // text the log held once the line was read
};

TEST_P(TerminalLog, TheFileReadsAsWhenEachByteWasLoggedAlone) {
    const TLogRow& row = GetParam();
    Open();
    const TFile expected = ByteByByte(row.bytes);
    ASSERT_GT(expected.second.size(), row.bytes.size());
    if (!row.everyCut) {
        EXPECT_EQ(Logged({row.bytes}), expected);
        EXPECT_LT(held, GetLog()->PendingLimit);
        return;
    }
    for (size_t cut = 0; cut <= row.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Logged({row.bytes.substr(0, cut), row.bytes.substr(cut)}), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalLog, testing::ValuesIn(logRows), [](const auto& info) {
    std::string text = info.param.name;
    for (char& c : text)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
});

// Text held for the log is never left behind by a close.
TEST_F(TerminalLog, HeldTextReachesTheFileWhenThePortCloses) {
    Open();
    PointLogAt(dir.Path() + "/", "ours");
    cutter->Say(std::string(1000, 'a') + "\r\n" + std::string(998, 'b'));
    ASSERT_TRUE(port->read_comm());
    ASSERT_TRUE(port->read_comm());
    port->close_comm();
    EXPECT_EQ(ReadFile(dir / "ours.log"),
              ByteByByte(std::string(1000, 'a') + "\r\n" + std::string(998, 'b')).first);
}

} // namespace
