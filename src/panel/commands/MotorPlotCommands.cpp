/*
 * Plot clears the plotted pairs and readies the port, then sends the "ec" requests 32760 to 32767
 * through PlotRequest in binary mode with a five-second time-out. Each request adds its completed
 * records as pairs and redraws once. The loop stops when the port changes, the link closes or a
 * request returns -1. WritePlotData and DumpStash save through WriteExport. DoStash toggles the
 * menu check and mirrors it into LinkTraceOn, and DumpStash switches tracing off before it writes
 * and frees the trace, with DumpActive keeping a second click out.
 */
#include "panel/commands/MotorPlotCommands.h"

#include "link/Conversation.h"
#include "link/LinkTrace.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "panel/core/MotorPlot.h"
#include "panel/core/PlotData.h"
#include "panel/diagnostics/ChartAxes.h"
#include "panel/hook/MainFrmHook.h"
#include "platform/AtomicFile.h"
#include "shared/Dialogs.h"
#include "shared/ExceptionReporting.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <cmath>

namespace {

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

// Sets a flag for the life of the object.
struct TActive {
    bool& flag;
    explicit TActive(bool& f) : flag(f) { flag = true; }
    ~TActive() { flag = false; }
};

const char* const PlotTitle = "Requested motor position vs actual motor position";
const char* const ExportFilter = "Excel files (*.xls);;All files (*)";
// Eight requests, 32760 through 32767; Plot logs the bytes and records of the first one only.
constexpr int FirstPlotRequest = 32760;
constexpr int LastPlotRequest = 32767;
// Cap on bytes read for one reply, whether or not its records are complete by then.
constexpr size_t PlotReplyBytes = 51200;
// Only the first 1999 bytes of a logged reply get a line each.
constexpr size_t PlotLoggedBytes = 1999;

std::chrono::milliseconds DaysToMs(TDaySpan span) {
    // Days to milliseconds, rounded: a five-second time-out is 5/86400 days, and times 86400000
    // that is 5000 ms.
    return std::chrono::milliseconds(std::llround(span * 86400000.0));
}

// After a failure the old file is still there; the failure is reported.
void WriteExport(const char* routine, const std::string& path, const std::string& text) {
    std::string error;
    if (!WriteFileAtomically(path, text, &error)) ReportException(routine, error, nullptr, 0);
}

} // namespace

int TMotorPlotCommands::PlotRequest(TSerial& port, int request, bool logged) {
    // Within the plot's conversation; a refusal is no empty reply.
    const TConversation talk(&port, "Motor Position Plot");
    // The reader would hand the reply to the terminal.
    if (!talk || !port.set_terminal_mode(false)) return -1;
    // Stale input is dropped before the request unless the port's no_drain flag asks that it be
    // kept.
    if (!port.no_drain.load()) port.drain_input();
    port.send_text("ec" + std::to_string(request) + ";");
    if (port.abandoned()) return -1;
    port.wait_sent();
    TPlotRecordParser parser;
    TPlotData& data = main.PlotData();
    const auto quiet = DaysToMs(port.reply_timeout.load());
    // A reply ends after its records: waiting for the silence after them
    // would cost the time-out for every request.
    for (size_t index = 1;
         index <= PlotReplyBytes && parser.Complete() < TPlotRecordParser::ReplyRecords; ++index) {
        const int byte = port.wait_input_byte(quiet);
        // -2 and InputRefused abandon the whole plot; any other negative value ends only this
        // reply, keeping the records found so far.
        if (byte == -2 || byte == TSerial::InputRefused) return -1;
        if (byte < 0) break;
        const int state = parser.State();
        const bool complete = parser.Feed(static_cast<unsigned char>(byte));
        if (logged && index <= PlotLoggedBytes)
            Log(PlotByteLogLine(index, state, static_cast<unsigned char>(byte)));
        if (!complete) continue;
        const TPlotRecord& record = parser.Last();
        if (logged) Log(PlotRecordLogLine(index, record));
        // Such a record still counts in Complete, but it is not plotted.
        if (record.A == 0 || record.B == 0) continue;
        data.AddPair(ExtendedPoint(record.A, record.B), ExtendedPoint(record.C, record.D));
    }
    // Drawn once a request: point by point a series redraws for every
    // point added.
    main.DrawPlot(TPlotPart::Pairs);
    return parser.Complete();
}

void TMotorPlotCommands::Plot() {
    Log("Motion Position Plot Menu Click");
    TMainLink& link = main.Link();
    TConversation talk("Motor Position Plot", TReady::AsItIs);
    if (talk.refused()) return;
    main.SetTerminalMode(false);
    main.ShowPlot(TPlotPart::Pairs);
    FreePoints();
    main.DrawPlot(TPlotPart::Pairs);
    main.ShowTerminal();
    main.SetPlotTitle({PlotTitle});
    const auto port = talk.Ready(TReady::Opened);
    if (!port) return;
    // The chart shows once the port's modes are back, on every way out.
    struct TShowChart {
        TMainFrmHook& main;
        ~TShowChart() { main.ShowChart(); }
    } showChart{main};
    // Declared after showChart, so it is destroyed first: the modes are restored before ShowChart
    // runs.
    TPortModes modes(port);
    modes.Binary(true);
    modes.Timeout(TimeTextToDays("00:00:05"));
    for (int request = FirstPlotRequest; request <= LastPlotRequest; ++request) {
        // A replaced or closed port ends the plot before another request is sent.
        if (link.ComPort() != port || link.Closing.load()) return;
        const int found = PlotRequest(*port, request, request == FirstPlotRequest);
        if (found < 0) return;
        link.AddText("found " + std::to_string(found) + " out of 1024 points", true);
    }
}

void TMotorPlotCommands::WritePlotData() {
    Log("Write Plot Data to XLS Menu Click");
    const auto chosen =
        GetDialogs().SaveFile("Save As", GetOption().Directory + "plotdata.xls", ExportFilter);
    if (!chosen) return;
    WriteExport("TMainFrm.WritePlotDatatoExcelMenuClick", *chosen, main.PlotData().ExportText());
}

void TMotorPlotCommands::DoStash() {
    main.SetChecked(TMainItem::DoStash, !main.IsChecked(TMainItem::DoStash));
    // Tracing follows the new state of the check.
    LinkTraceOn.store(main.IsChecked(TMainItem::DoStash));
}

uint64_t TMotorPlotCommands::CpuTicksPerSecond() {
    return TicksPerSecond(ReadCpuTicks, [] { ProcessMessages(); });
}

void TMotorPlotCommands::DumpStash() {
    Log("Dump Stash Menu Click");
    // With no trace list there is nothing to dump; a click while the save dialog is open is
    // ignored.
    if (!LinkTraceListExists() || DumpActive) return;
    TActive active(DumpActive);
    // Tracing is switched off, and its item unchecked, before the trace is read.
    if (main.IsChecked(TMainItem::DoStash)) DoStash();
    const auto chosen =
        GetDialogs().SaveFile("Save As", GetOption().Directory + "stashdata.xls", ExportFilter);
    if (chosen) {
        const uint64_t perSecond = CpuTicksPerSecond();
        const std::string text = StashDataText(LinkTraceRecords(), perSecond);
        // The next trace starts empty, whatever becomes of the file.
        FreeLinkTrace();
        WriteExport("TMainFrm.DumpStashMenuClick", *chosen, text);
    }
    // Runs whether or not a file was chosen.
    main.StartTimer();
}

void TMotorPlotCommands::FreePoints() {
    main.PlotData().ClearPairs();
}
