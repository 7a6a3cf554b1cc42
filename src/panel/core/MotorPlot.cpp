/*
 * Parses "ec" replies into records of four little-endian 32-bit values, formats the log lines of a
 * first request and builds the stash trace export text. The parser starts by seeking a CR and then
 * needs an LF to begin a record. It collects sixteen data bytes with backslash escapes and takes
 * the record only when a CR follows. Its count of complete records lets ParsePlotReply stop at
 * maxRecords.
 */
#include "panel/core/MotorPlot.h"

#include "shared/StringUtils.h"

#include <cstring>

namespace {

constexpr unsigned char EscapeByte = 0x5C;
constexpr unsigned char EscapeOffset = 0x20;

int32_t LittleEndian(const unsigned char* bytes) {
    return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24);
}

} // namespace

bool TPlotRecordParser::Feed(unsigned char byte) {
    switch (state) {
    case SeekCr:
        if (byte == '\r') state = ExpectLf;
        return false;
    case ExpectLf:
        // Any byte other than LF goes back to seeking a CR. The escape flag is cleared so a stray
        // backslash cannot carry into the next record.
        state = byte == '\n' ? 0 : SeekCr;
        escaped = false;
        return false;
    case ExpectCr:
        if (byte != '\r') {
            state = SeekCr;
            return false;
        }
        last = {LittleEndian(data), LittleEndian(data + 4), LittleEndian(data + 8),
                LittleEndian(data + 12)};
        ++complete;
        state = ExpectLf;
        return true;
    default:
        if (!escaped && byte == EscapeByte) {
            escaped = true;
            return false;
        }
        // An escaped byte is stored less 0x20, so a doubled backslash stores 0x3C.
        data[state] = escaped ? static_cast<unsigned char>(byte - EscapeOffset) : byte;
        escaped = false;
        ++state;
        return false;
    }
}

size_t ParsePlotReply(std::string_view reply, std::vector<TPlotRecord>& records, int maxRecords) {
    TPlotRecordParser parser;
    size_t used = 0;
    // Stops as soon as the maxRecords-th record completes, so the returned count points just past
    // its CR and the LF after it is left unread.
    while (used < reply.size() && parser.Complete() < maxRecords)
        if (parser.Feed(static_cast<unsigned char>(reply[used++])))
            records.push_back(parser.Last());
    return used;
}

std::string PlotByteLogLine(size_t index, int state, unsigned char byte) {
    return "jdx " + std::to_string(index) + " motor_pos_idx " + std::to_string(state) + " value " +
           std::to_string(byte);
}

std::string PlotRecordLogLine(size_t index, const TPlotRecord& record) {
    return std::to_string(index) + "\t" + std::to_string(record.A) + "\t" +
           std::to_string(record.B) + "\t" + std::to_string(record.C) + "\t" +
           std::to_string(record.D);
}

std::string StashDataText(const std::vector<TStash>& records, uint64_t ticksPerSecond) {
    std::string text = "When (seconds)\tWhat              \tHowmany\tString\r\n";
    if (records.empty()) return text;
    const long double perSecond = ticksPerSecond ? (long double)ticksPerSecond : 1.0L;
    const uint64_t zero = records.front().Stamp;
    for (const TStash& record : records) {
        // A stamp from a core whose counter runs behind reads as before the start.
        const auto ticks = static_cast<int64_t>(record.Stamp - zero);
        const auto event = static_cast<unsigned>(record.Event);
        text += FloatToTextF(6, (long double)ticks / perSecond);
        text += '\t';
        // Event numbers outside the name table give an empty column.
        text += event < unsigned(TraceEventCount) ? TraceEventNames[event] : "";
        text += '\t';
        text += std::to_string(record.Value);
        text += '\t';
        text += MakePrintable(record.Text);
        text += "\r\n";
    }
    return text;
}
