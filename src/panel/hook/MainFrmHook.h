#pragma once
// What the diagnostics windows and the main window's command families ask of
// the main window beyond the link (TMainLink): the main window sets itself
// here and hands itself to its command families, so neither library depends
// on the main window's.
#include "panel/core/PlotData.h"

#include <QList>
#include <QPointF>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>

class QChart;
class TMainLink;
class TSerial;

// The main window's menu items whose state a command reads or sets.
enum class TMainItem { PauseJob, ContinueJob, CancelJob, DebugLog, CharacterLog, DoStash };

class TMainFrmHook {
public:
    virtual ~TMainFrmHook() = default;
    // Terminal mode on or off: the menu check, the window's flag and the
    // port object's terminal_mode.
    virtual void SetTerminalMode(bool on) = 0;
    // Moves the main window's left edge (screen x), its top kept.
    virtual void SetLeft(int left) { (void)left; }
    // The tuning chart's data: a capture or a plot fills it, the chart
    // draws it and the plot export writes it.
    virtual TPlotData& PlotData() = 0;
    // The chart shows one part of the data, the other's series hidden.
    virtual void ShowPlot(TPlotPart part) = 0;
    // The chart draws that part anew from the data, its axes spanning it.
    virtual void DrawPlot(TPlotPart part) = 0;
    // The chart's title: the lines as plain text, one under the other.
    virtual void SetPlotTitle(const QStringList& lines) = 0;
    // The switch to the chart.
    virtual void ShowChart() {}

    // The window's link: the port object, the flags every wait obeys, the
    // open command, the terminal's text and the progress windows.
    virtual TMainLink& Link() = 0;
    // The close command.
    virtual void ClosePort() = 0;
    // The open command, its wait for the port bounded; the port when it is
    // open after it, else null.
    virtual std::shared_ptr<TSerial> OpenWithin(std::chrono::seconds bound) = 0;
    // The terminal view instead of the chart.
    virtual void ShowTerminal() = 0;
    // The terminal's lines emptied and their limit put back (the port
    // opened first when there is none).
    virtual void ClearTerminal() = 0;
    virtual void ShowStatus(const std::string& text) = 0;
    virtual bool IsEnabled(TMainItem item) const = 0;
    virtual void SetEnabled(TMainItem item, bool on) = 0;
    virtual bool IsChecked(TMainItem item) const = 0;
    virtual void SetChecked(TMainItem item, bool on) = 0;
    // The window's timer (terminal, title, cancel) started again.
    virtual void StartTimer() = 0;
};

// The main window, or null (tests, or before it is made).
TMainFrmHook* GetMainFrmHook();
void SetMainFrmHook(TMainFrmHook* hook);
