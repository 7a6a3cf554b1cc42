#pragma once
// The motor-position plot without a window: the parser of the cutter's
// "ec" replies (records of requested and actual positions), and the text
// of the link trace's export, "stashdata.xls". The plotted pairs and the
// plot export are the plot data's (PlotData.h).
#include "link/LinkTrace.h"
#include "panel/core/PlotData.h"
#include "shared/utils.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One record: the requested position (A, B) and the actual one (C, D).
struct TPlotRecord {
    int32_t A = 0;
    int32_t B = 0;
    int32_t C = 0;
    int32_t D = 0;
};

// The reply parser, one byte at a time. Its state is what the log shows:
// 0 to 15 the next data byte of a record, then the CR that ends it, the LF
// that may start the next one, or a search for a CR.
class TPlotRecordParser {
public:
    static constexpr int RecordBytes = 16;
    static constexpr int ExpectCr = 16;
    static constexpr int ExpectLf = 17;
    static constexpr int SeekCr = 18;
    // A reply holds this many records; no more are parsed from it.
    static constexpr int ReplyRecords = 1024;

    int State() const { return state; }
    int Complete() const { return complete; }
    // True when the byte completed a record (then in Last()).
    bool Feed(unsigned char byte);
    const TPlotRecord& Last() const { return last; }

private:
    int state = SeekCr;
    bool escaped = false;
    int complete = 0;
    unsigned char data[RecordBytes] = {};
    TPlotRecord last;
};

// The records of a whole reply, at most maxRecords; the bytes after the
// last one taken are left. Returns the bytes used.
size_t ParsePlotReply(std::string_view reply, std::vector<TPlotRecord>& records,
                      int maxRecords = TPlotRecordParser::ReplyRecords);

// The log lines of the first request: one per byte, one per record.
std::string PlotByteLogLine(size_t index, int state, unsigned char byte);
std::string PlotRecordLogLine(size_t index, const TPlotRecord& record);

// "stashdata.xls": seconds since the first record, the event, the value
// and the text made printable. ticksPerSecond 0 counts as 1.
std::string StashDataText(const std::vector<TStash>& records, uint64_t ticksPerSecond);
