// The motor-position plot's reply parser on any bytes: its state stays in
// 0..18, the reply parse agrees with the byte-by-byte one and stops at 1024
// records. With the first byte odd, the rest are records sent as the cutter
// does (escaped, each after CR LF): every one comes back unchanged.
#include "panel/core/MotorPlot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Same(const TPlotRecord& a, const TPlotRecord& b) {
    return a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D;
}

std::vector<TPlotRecord> Check(const std::string& reply) {
    std::vector<TPlotRecord> records;
    const size_t used = ParsePlotReply(reply, records);
    if (used > reply.size() || records.size() > size_t(TPlotRecordParser::ReplyRecords))
        std::abort();
    if (records.size() < size_t(TPlotRecordParser::ReplyRecords) && used != reply.size())
        std::abort();
    TPlotRecordParser parser;
    size_t n = 0;
    for (size_t i = 0; i < used; ++i) {
        if (parser.State() < 0 || parser.State() > TPlotRecordParser::SeekCr) std::abort();
        if (parser.Feed(static_cast<unsigned char>(reply[i]))) {
            if (n >= records.size() || !Same(parser.Last(), records[n])) std::abort();
            ++n;
        }
    }
    if (n != records.size() || parser.Complete() != int(n)) std::abort();
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (!(data[0] & 1)) {
        Check(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    std::string reply;
    std::vector<TPlotRecord> sent;
    for (size_t i = 1; i + 16 <= size; i += 16) {
        TPlotRecord r;
        std::memcpy(&r.A, data + i, 4);
        std::memcpy(&r.B, data + i + 4, 4);
        std::memcpy(&r.C, data + i + 8, 4);
        std::memcpy(&r.D, data + i + 12, 4);
        sent.push_back(r);
        reply += "\r\n";
        for (size_t j = 0; j < 16; ++j) {
            const unsigned char byte = data[i + j];
            if (byte == 0x00 || byte == 0x0A || byte == 0x0D || byte == 0x11 || byte == 0x13 ||
                byte == 0x5C) {
                reply += char(0x5C);
                reply += char(byte + 0x20);
            } else {
                reply += char(byte);
            }
        }
    }
    if (!sent.empty()) reply += "\r\n";
    const std::vector<TPlotRecord> records = Check(reply);
    const size_t expected = std::min(sent.size(), size_t(TPlotRecordParser::ReplyRecords));
    if (records.size() != expected) std::abort();
    for (size_t i = 0; i < expected; ++i)
        if (!Same(records[i], sent[i])) std::abort();
    return 0;
}
