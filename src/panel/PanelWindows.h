#pragma once
// The windows of the remote panel, made once at start-up in the order of
// the start-up table, the main window first, and kept to the end.
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TMainFrm;

struct TPanelWindows {
    TPanelWindows() = default;
    ~TPanelWindows();
    TPanelWindows(const TPanelWindows&) = delete;
    TPanelWindows& operator=(const TPanelWindows&) = delete;

    std::unique_ptr<TMainFrm> MainFrm;
    // Every window in table order (the main window first); the main window
    // owns the others, the progress window and the hidden list of
    // discovered cutters live on their own.
    std::vector<std::string> ClassNames;
    std::vector<QWidget*> Windows;
};

// Makes the 25 windows and wires the main window to those it works with.
std::unique_ptr<TPanelWindows> CreatePanelWindows();
