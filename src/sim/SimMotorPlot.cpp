/*
 * Builds the motor plot's answers from a fixed formula, so a test knows exactly what the panel
 * should show. SimMotorRequest takes an EC request number, and SimMotorReply numbers records
 * continuously across the eight replies, escaping each data byte through AddData. SimMotorExpected
 * replays the same records to count what a correct plot keeps. SimMotorControl changes the records
 * per reply kept in the cutter's service state.
 */
#include "sim/SimMotorPlot.h"

#include "sim/SimCutter.h"
#include "sim/SimFaults.h"

#include <algorithm>

namespace {

constexpr long long Span = 30480000;
constexpr size_t CutBytes = 8;

bool Escaped(unsigned char byte) {
    return byte == 0x00 || byte == 0x0A || byte == 0x0D || byte == 0x11 || byte == 0x13 ||
           byte == 0x5C;
}

void AddData(std::string& out, const TSimMotorRecord& record, size_t bytes) {
    const int32_t values[] = {record.A, record.B, record.C, record.D};
    for (size_t i = 0; i < bytes; ++i) {
        // Byte i comes from value i / 4, shifted by 8 * (i % 4); 8 bytes therefore cover only A
        // and B. An escaped 0x0D goes as 0x5C 0x2D.
        const auto byte = static_cast<unsigned char>(uint32_t(values[i / 4]) >> (8 * (i % 4)));
        if (Escaped(byte)) {
            out += char(0x5C);
            out += char(byte + 0x20);
        } else {
            out += char(byte);
        }
    }
}

} // namespace

TSimMotorRecord SimMotorRecord(long long g) {
    TSimMotorRecord r;
    // Example for g = 1: A = 7933, B = -4477, C = 7933 + 1 - 3 = 7931, D = -4477 + 1 - 2 = -4478;
    // g = 16 gives A = 0.
    r.A = g % 16 == 0 ? 0 : int32_t((g * 7919 + 13) % Span + 1);
    r.B = int32_t(-((g * 4447 + 29) % Span + 1));
    r.C = int32_t(r.A + g % 7 - 3);
    r.D = int32_t(r.B + g % 5 - 2);
    return r;
}

std::string SimMotorReply(const TSimMotorPlot& plot, long long request) {
    const long long reply = request - SimMotorFirstRequest;
    std::string out = "\r\n";
    out.reserve(size_t(plot.records) * 24 + 2);
    for (long long i = 0; i < plot.records; ++i) {
        const bool cut = reply == 0 && i == plot.records - 1;
        AddData(out, SimMotorRecord(reply * plot.records + i + 1), cut ? CutBytes : 16);
        out += "\r\n";
    }
    return out;
}

long long SimMotorExpected(const TSimMotorPlot& plot) {
    long long count = 0;
    for (long long reply = 0; reply <= SimMotorLastRequest - SimMotorFirstRequest; ++reply) {
        // The cut-short last record of reply 0 is never counted, and at most 1024 per reply are;
        // with 1024 records that is 1023 from reply 0 and 1024 from each other reply.
        const long long complete = plot.records - (reply == 0 && plot.records > 0 ? 1 : 0);
        for (long long i = 0; i < std::min(complete, SimMotorReplyRecords); ++i) {
            const TSimMotorRecord r = SimMotorRecord(reply * plot.records + i + 1);
            if (r.A != 0 && r.B != 0) ++count;
        }
    }
    return count;
}

bool SimMotorRequest(TSimCutter& cutter, double request, TSimPieces& answer) {
    if (request < SimMotorFirstRequest || request > SimMotorLastRequest ||
        request != double((long long)request))
        return false;
    answer = SimRaw(SimMotorReply(cutter.service.motorPlot, (long long)request));
    return true;
}

std::string SimMotorControl(TSimFaults&, TSimCutter& cutter, const TSimWords& words) {
    TSimMotorPlot& plot = cutter.service.motorPlot;
    if (words.first == "expect" && words.rest.empty())
        return std::to_string(SimMotorExpected(plot));
    long long records = 0;
    if (words.first != "records" || !ParseSimInteger(words.rest, records) || records < 0 ||
        records > 100000)
        return "error: motor records N | motor expect";
    plot.records = records;
    return "ok";
}
