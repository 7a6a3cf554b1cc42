// The simulator's recorded motor positions in process: the "ec" replies of
// the plot, unescaped here byte by byte, and the control lines.
#include "sim/SimMotorPlot.h"
#include "sim/SimCutter.h"
#include "sim/SimFaults.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::string Bytes(const TSimPieces& pieces) {
    std::string out;
    for (const TSimPiece& p : pieces)
        out += p.bytes;
    return out;
}

// The data bytes between the CR LF pairs of a reply, unescaped.
std::vector<std::string> Records(const std::string& reply) {
    std::vector<std::string> records;
    EXPECT_EQ(reply.substr(0, 2), "\r\n");
    size_t i = 2;
    while (i < reply.size()) {
        const size_t end = reply.find("\r\n", i);
        if (end == std::string::npos) break;
        std::string data;
        for (size_t j = i; j < end; ++j) {
            const auto c = static_cast<unsigned char>(reply[j]);
            EXPECT_TRUE(c != 0x00 && c != 0x0A && c != 0x0D && c != 0x11 && c != 0x13) << j;
            data += c == 0x5C ? char(static_cast<unsigned char>(reply[++j]) - 0x20) : char(c);
        }
        records.push_back(data);
        i = end + 2;
    }
    EXPECT_EQ(i, reply.size());
    return records;
}

int32_t Field(const std::string& data, int n) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(data[size_t(4 * n + i)]);
    return int32_t(v);
}

TEST(SimMotorPlot, RepliesCarryEscapedRecordsAndTheFirstOneEndsCutShort) {
    TSimCutter cutter;
    TSimFaults faults;
    EXPECT_EQ(faults.Apply("motor records 40", cutter), "ok");
    std::set<int> escaped;
    for (long long k = SimMotorFirstRequest; k <= SimMotorLastRequest; ++k) {
        const std::string reply = Bytes(cutter.Respond("ec" + std::to_string(k) + ";"));
        for (size_t j = 0; j + 1 < reply.size(); ++j)
            if (reply[j] == 0x5C) escaped.insert(static_cast<unsigned char>(reply[++j]) - 0x20);
        const auto records = Records(reply);
        ASSERT_EQ(records.size(), 40u) << k;
        for (size_t i = 0; i < records.size(); ++i) {
            const long long g = (k - SimMotorFirstRequest) * 40 + long(i) + 1;
            const bool cut = k == SimMotorFirstRequest && i == 39;
            ASSERT_EQ(records[i].size(), cut ? 8u : 16u) << g;
            const TSimMotorRecord r = SimMotorRecord(g);
            EXPECT_EQ(Field(records[i], 0), r.A);
            EXPECT_EQ(Field(records[i], 1), r.B);
            if (cut) continue;
            EXPECT_EQ(Field(records[i], 2), r.C);
            EXPECT_EQ(Field(records[i], 3), r.D);
            EXPECT_EQ(r.A == 0, g % 16 == 0) << g;
            EXPECT_NE(r.B, 0);
        }
    }
    for (int b : {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x5C})
        EXPECT_TRUE(escaped.count(b)) << b;
    // The stream's numbers and others stay as they were.
    EXPECT_EQ(Bytes(cutter.Respond("ec32768;")), "");
    EXPECT_EQ(Bytes(cutter.Respond("ec32759;")), "");
}

TEST(SimMotorPlot, ExpectCountsWhatACorrectPlotShows) {
    struct TCase {
        const char* control;
        const char* answer;
        const char* expect;
    };
    // 1024 a reply: 8191 complete records, 511 of them with A = 0. Two a
    // reply: the first reply keeps g = 1, the rest g = 3 to 16 (16 has A = 0).
    // 2000 a reply: the plot takes 1024 of each, the first one's included.
    const TCase cases[] = {
        {nullptr, nullptr, "7680"},
        {"motor records 2", "ok", "14"},
        {"motor records 2000", "ok", "7680"},
        {"motor records 0", "ok", "0"},
        {"motor records -1", "error: motor records N | motor expect", "0"},
        {"motor colour", "error: motor records N | motor expect", "0"},
    };
    TSimCutter cutter;
    TSimFaults faults;
    for (const TCase& c : cases) {
        if (c.control) {
            EXPECT_EQ(faults.Apply(c.control, cutter), c.answer) << c.control;
        }
        EXPECT_EQ(faults.Apply("motor expect", cutter), c.expect) << (c.control ? c.control : "");
    }
}

} // namespace
