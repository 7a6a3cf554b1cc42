#pragma once
// The one check of a typed or file value that goes inside a command to the
// cutter: it may not end the command or start another one.
#include <string>

// The message of a value refused because it would end the command.
extern const char* const InvalidValueText; // "Invalid value"

// A value inside a dot-command: no ESC, CR, LF, ":" or ";", nor any other
// byte below 32, nor 127.
bool DotCommandValueOk(const std::string& value);
