#pragma once
// In a window that talks to the cutter Enter in an edit must click nothing:
// a dialog presses its default button on Enter, and makes the first
// auto-default button the default when none is.
class QWidget;

// Every push button the window holds now: neither default nor auto-default.
void NoDefaultButtons(QWidget* window);
