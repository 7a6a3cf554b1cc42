#pragma once
// Backups of a cutter: its settings (common, line sensor, six setting
// slots) and its calibration into INI files, 3000 NVROM cells into
// "eerom.dat", and back. Each operation runs inside its menu handler on
// the main window's port; a file is written only when the operation
// completed, so a failed or cancelled backup leaves the old file alone.
#include "platform/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TDialogs;

extern const char* const CommonSettingNames[8];
extern const char* const LineSensorSettingNames[21];
extern const char* const SlotSettingNames[15];
// Shared with the settings pages (SettingsPage.h).
extern const char* const LostCommunicationText; // "lost communication with cutter"

// The NVROM backup's name inside the data folder.
extern const char* const NvromFileName; // "eerom.dat"
constexpr int NvromCells = 3000;
constexpr int32_t NvromBase = 0x60000000;
// Larger files fail the format check unread.
constexpr size_t NvromFileLimit = 30000;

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
// Runs the main window's open command when it has no port object; false
// when there is still none.
bool OpenPortIfClosed();
// One record of "eerom.dat" from position p (0 for the first byte): the
// run of hex digits, then the run of LF and CR after it; p never moves past
// the last byte. No value without a digit or with more than 8 digits.
std::optional<uint32_t> ReadHexValue(const std::string& text, size_t& p);
// 3000 records, the last one of exactly two digits, LF and CR.
bool NvromFormatValid(const std::string& text);
// True while one of the six operations runs.
bool BackupRunning();
