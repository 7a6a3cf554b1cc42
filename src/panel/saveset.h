#pragma once
// Backups of a cutter: its settings (common, line sensor, six setting
// slots) and its calibration into INI files, 3000 NVROM cells into
// "eerom.dat", and back. Each operation runs inside its menu handler on
// the main window's port; a file is written only when the operation
// completed, so a failed or cancelled backup leaves the old file alone. A
// restore reads and checks its whole file before it sends anything, and one
// that stops says what the cutter now holds.
#include "panel/core/NvromFile.h"
#include "platform/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TDialogs;

extern const char* const CommonSettingNames[8];
extern const char* const LineSensorSettingNames[21];
extern const char* const SlotSettingNames[15];

// The NVROM backup's name inside the data folder.
extern const char* const NvromFileName; // "eerom.dat"

class Tsaveset {
public:
    void SaveSettings(TDialogs& dialog, bool lineSensor);
    void LoadSettings(TDialogs& dialog, bool lineSensor);
    void SaveCalibration(TDialogs& dialog);
    void RestoreCalibration(TDialogs& dialog);

    // The section workers; false when the operation has to end (no port,
    // cancel, closing, the port gone).
    bool SaveCommon(TIniFile& ini);
    bool SaveLineSensor(TIniFile& ini);
    bool SaveSlot(TIniFile& ini, int slot);
    bool LoadCommon(const TIniFile& ini);
    bool LoadLineSensor(const TIniFile& ini);
    bool LoadSlot(const TIniFile& ini, int slot);
};

Tsaveset& GetSaveset();

void SaveNvrom();
void RestoreNvrom();
