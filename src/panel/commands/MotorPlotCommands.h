#pragma once
// The main window's motor-position plot and its exports: the requested
// and the actual positions put in the main window's plot data (its chart
// draws them), the plot data written as a spreadsheet, and the link trace
// (Do/Dump Stash).
#include <cstdint>

class TMainFrmHook;
class TSerial;

class TMotorPlotCommands {
public:
    explicit TMotorPlotCommands(TMainFrmHook& main) : main(main) {}

    void Plot();
    void WritePlotData();
    void DoStash();
    void DumpStash();
    // The plotted pairs of the main window's plot data freed.
    void FreePoints();

private:
    TMainFrmHook& main;
    // It guards the trace and its file dialog: the dump talks to no cutter.
    bool DumpActive = false;
    // One "ec" request of the plot, its records plotted; the records found,
    // or -1 when the wait was abandoned.
    int PlotRequest(TSerial& port, int request, bool logged);
    // The processor's time-stamp ticks over one second of the clock.
    uint64_t CpuTicksPerSecond();
};
