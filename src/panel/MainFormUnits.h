#pragma once
// What the units of the main window (MainForm, MainFormMenus, MainFormPort)
// share: the port item's caption, the terminal's line limit, the log line
// of a command, and Latin-1 texts at the widgets.
#include "shared/LogOutput.h"

#include <QString>

#include <string>

inline constexpr int TerminalLineLimit = 40;
inline const char* const SelectPortCaption = "Select port";

inline QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

inline std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

inline void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}
