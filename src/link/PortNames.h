#pragma once
// Port names and the devices they stand for. The transport follows from
// the first three letters of the name; a device path comes only from the
// one mapping below, never from the name's text itself:
//   - a path the user declared for the name (the "Ports" key of the
//     panel's registry settings: value name = port name, e.g. "COM5",
//     value = absolute device path, e.g. "/dev/ttyUSB0" or a pty);
//   - else "COMn" (n 1..256) is /dev/ttyS<n-1>, "LPTn" (n 1..9) /dev/lp<n-1>;
//   - else there is no device.
#include <string>

enum class TPortMode { Serial, File, Lan, None };

// "lpt" / "lan" in any case by the first three letters, "none" exactly,
// anything else (a "COM" name) serial.
TPortMode PortModeOf(const std::string& name);

// The registry key of the declared port paths, in the current user's hive.
extern const char* const PortPathsKey;

// The device path of a port name, empty when there is none.
std::string PortDevicePath(const std::string& name);
// Declares (or, with an empty path, removes) the path of a port name;
// false when it could not be stored or the path is not absolute.
bool DeclarePortPath(const std::string& name, const std::string& path);
