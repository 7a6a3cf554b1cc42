#pragma once
// The settings object of the remote panel: port and line settings, folders,
// window positions, switches of the main window, display units and the
// user's materials, kept in the current user's registry.
#include "platform/Registry.h"
#include "shared/ScreenPosition.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One point of a material's force-by-velocity table.
struct TVelocityPower {
    int32_t Velocity = 0;  // percent, 1 to 100
    long double Power = 0; // percent, 0 to 99.9
    bool operator==(const TVelocityPower&) const = default;
};
using TVelocityPowerList = std::vector<TVelocityPower>;

// An entry of Toption::MaterialNames: the name and its points.
struct TMaterial {
    std::string Name;
    TVelocityPowerList Points;
    bool operator==(const TMaterial&) const = default;
};

extern const char* const SettingsKeyPath;  // "\Software\...\RQP Sorvan Remote Panel"
extern const char* const MaterialsKeyPath; // its "Materials" subkey
extern const char* const BaudKeyPath;      // the machine-wide per-port baud rates

class Toption {
public:
    bool Advanced = false;
    int32_t Baud = 0; // set only by SetPort
    bool CharacterLog = false;
    int32_t DataBits = 8;
    std::string Directory; // always ends in "/"
    int32_t DynamicLeft = 40;
    int32_t DynamicTop = 40;
    std::string FirmwareDirectory;
    int32_t FontSize = 10;
    std::string HpglDirectory;
    TScreenPosition JobPosition;
    int32_t JogDistance = 100;
    bool JogSlew = false;
    TScreenPosition JoyPosition;
    int32_t JoySlew = 24;
    bool LocalEcho = false;
    bool Log = false;
    TScreenPosition MainPosition;
    // The registry held the main window's place when the settings were
    // loaded; false at the program's first start.
    bool MainPositionStored = false;
    std::vector<std::string> ManualPorts;
    std::vector<TMaterial> MaterialNames;
    // Entry 0 belongs to the cutter's own table and is 0; entry i + 1 is the
    // draw speed of material i.
    std::vector<int32_t> MaterialDrawSpeeds;
    int32_t OneMS = 0;
    uint8_t Parity = 0; // 0 none, 1 odd, 2 even
    std::string Port;
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    uint8_t Units = 0;    // 0 inch, 1 centimetre
    int32_t DelayCount = 0;

    // Reads the registry into the fields; every field gets its default when
    // the key cannot be opened.
    void Load();
    // Writes every field, the materials and their force files; each key's
    // values are replaced in one step. False when a key could not be written.
    bool Save();
    void SetPort(const std::string& name);
    // Writes one material force file into Directory; false when it failed.
    bool SaveMaterialFile(const std::string& name, const TVelocityPowerList& points);
    // Waits about n milliseconds.
    void Delay(int32_t n);
};

// The one settings object, created and loaded by the first call.
Toption& GetOption();

// The baud rate of a port name: COM1 to COM8 from the machine-wide key
// ("baud1" to "baud8"), 115200 for every other name.
int32_t PortBaudRate(const std::string& name);
// Told the caption of every rate PortBaudRate finds ("9600 baud"); the
// main window's baud menu item shows it.
void SetBaudCaptionHook(std::function<void(const std::string&)> hook);

// The value as a 32-bit integer, or the default when it is missing or not
// an integer.
int32_t ReadRegInteger(const TRegValues& values, const std::string& name, int32_t defaultValue);
int32_t ReadRegInteger(const TRegKey& key, const std::string& name, int32_t defaultValue);

// The dynamic-force command that loads points into the cutter, without a
// line end: ESC ".wdynamicforce;" count ";" (velocity ";" tenths ";")... ":".
std::string BuildForceCommand(const TVelocityPowerList& points);
// A material's registry text: draw speed ":" (velocity "," force ",")...
std::string MaterialText(int32_t drawSpeed, const TVelocityPowerList& points);
// Reads a material's registry text (also the old form without a draw
// speed); at most 20 points.
void ParseMaterialText(const std::string& text, int32_t& drawSpeed, TVelocityPowerList& points);
// The force file's name for a material: \ / : * ? < > | become "_".
std::string MaterialFileName(const std::string& name);

// The default folders: the data folder under the user's data folder, the
// firmware and sample folders under the share folder of the prefix the
// program runs from (GetInstallPrefix).
std::string DefaultDataDirectory();
std::string DefaultFirmwareDirectory();
std::string DefaultHpglDirectory();
// A help text that names the sample folder as it was on Windows
// ("c:\program files\korvel lumetra\sample", any letter case) names the
// installed one instead.
std::string WithSampleFolder(const std::string& text);
