#pragma once
// Port names and the devices they stand for. The transport follows from
// the first three letters of the name; a device path comes only from the
// mappings below, never from the name's text itself:
//   - "COMn": the COM map of the device list (usbdevs.h: a port declared
//     by hand, else a listed device, else ttyS<n-1>);
//   - "lpt" names: a path declared for the name under LptMapKey (value
//     name = port name, e.g. "LPT1", value = absolute path), else "LPTn"
//     (n 1..9) is the parallel printer /dev/lp<n-1>;
//   - anything else has no device.
#include <string>

enum class TPortMode { Serial, File, Lan, None };

// "lpt" / "lan" in any case by the first three letters, "none" exactly,
// anything else (a "COM" name) serial.
TPortMode PortModeOf(const std::string& name);

// The user-hive key of the declared printer and file port paths.
extern const char* const LptMapKey;

// The device path of a port name, empty when there is none.
std::string PortDevicePath(const std::string& name);
// What the user is told of a port that will not open: the port name, the
// device path or network address and the system's text for error (an
// errno); for a device the user may not open, also its group and that the
// user is not in it.
std::string OpenFailureText(const std::string& name, const std::string& device, int error);
// Declares the path of a port name (a COM name in the COM map, any other
// under LptMapKey); false when the path is not absolute or the name is
// neither a COM nor an lpt name.
bool DeclarePortPath(const std::string& name, const std::string& path);
