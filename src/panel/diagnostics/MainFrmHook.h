#pragma once
// What the diagnostics windows ask of the main window beyond the link
// (TMainLink): the main window sets itself here, so this library never
// depends on the main window's.
class TMainFrmHook {
public:
    virtual ~TMainFrmHook() = default;
    // Terminal mode on or off: the menu check, the window's flag and the
    // port object's terminal_mode.
    virtual void SetTerminalMode(bool on) = 0;
    // Moves the main window's left edge (screen x), its top kept.
    virtual void SetLeft(int left) { (void)left; }
};

// The main window, or null (tests, or before it is made).
TMainFrmHook* GetMainFrmHook();
void SetMainFrmHook(TMainFrmHook* hook);
