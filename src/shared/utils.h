#pragma once
// Numbers, time texts, folders, the platform version, call-result logging
// and the CRC-16 engine.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---- numbers and time texts

struct TExtendedPoint {
    long double X;
    long double Y;
};

class TExtendedPointClass {
public:
    TExtendedPoint Point{};
};

TExtendedPoint ExtendedPoint(long double X, long double Y);

// Lists of owned objects; frees every item in order, then empties the list.
template <typename T> void FreeObjectsAndClear(std::vector<std::unique_ptr<T>>& list) {
    for (auto& item : list)
        item.reset();
    list.clear();
}

// The day fraction of one second.
extern const double OneSecond;

// The user's number format, for display texts only. Loaded once from the
// process's LC_NUMERIC; tests set it directly.
struct TLocaleSeparators {
    char Decimal = 0;  // 0: unset, matches no character
    char Negative = 0; // 0: unset
    bool Loaded = false;
};
TLocaleSeparators GetLocaleSeparators();
void SetLocaleSeparators(char decimal, char negative);
void LoadLocaleSeparators();

// Display texts: the user's decimal separator and negative sign.
std::string FloatToTextG(long double value);
std::string FloatToTextF(int decimals, long double value);
// Texts for the cutter, files and the registry: always '.' and '-'.
std::string FloatToTextGDot(long double value);
std::string FloatToTextFDot(int decimals, long double value);

long double TextToFloat(const std::string& text);
double TimeTextToDays(const std::string& text);

uint64_t ReadCpuTicks();
// The ticks of `ticks` per second of the injectable clock, counted over a
// loop of at least a second that runs `events` every 10 ms. The base is the
// loop's elapsed time: a handler that runs long inside it must not shrink
// every time reckoned from the result.
uint64_t TicksPerSecond(const std::function<uint64_t()>& ticks,
                        const std::function<void()>& events);

// ---- folders and the platform

// The prefix a program path was installed below: the folder above the
// program's own (P for P/bin/NAME), without a final "/"; empty for a program
// in the root folder or one level below it, and for a relative path.
std::string InstallPrefixOf(const std::string& programPath);
// InstallPrefixOf this program, so that every default folder follows the
// prefix the programs run from; the configured prefix when /proc/self/exe
// cannot be read.
std::string GetInstallPrefix();
// $GRV_PROGRAM_FILES, else GetInstallPrefix() + "/lib".
std::string GetProgramFilesDir();
std::string ExpandEnvVars(const std::string& text);
// "AppData" and the other shell folder names, from the XDG base folders.
std::string GetUserShellFolder(const std::string& name);
// Creates every folder before each "/" of path; the part after the last
// "/" is not created.
void ForceFolders(const std::string& path);

enum class TWindowsVersion : uint8_t {
    Win32s = 0,
    Win95 = 1,
    Win98 = 2,
    WinMe = 3,
    WinNT = 4,
    Win2000 = 5,
    WinXP = 6,
    WinVista = 7,
    Win7 = 8,
};
TWindowsVersion GetWindowsVersion();

// When set, successful calls are logged too.
extern std::atomic<bool> VerboseLog;

// Logs "result false error code N:TEXT from NAME" on failure (errno gives
// N); returns ok.
bool LogBoolResult(bool ok, const std::string& name);
// The same for a call that returns its own error code (0 = success).
int LogErrorResult(int code, const std::string& name);

// ---- CRC-16/ARC

class Tcrc {
public:
    Tcrc();
    uint16_t Calculate(const void* buffer, size_t length);
    uint16_t Calculate(const std::string& bytes) { return Calculate(bytes.data(), bytes.size()); }
    uint16_t UpdateByte(uint16_t crc, uint8_t byte) const;
    static int Parity(unsigned value);
    // Computes SelfTest from the table; a wrong result is logged and
    // reported. The constructor runs it.
    bool CheckSelf();

    uint16_t Table[256];
    uint16_t SelfTest = 0;
    std::atomic<uint16_t> LastCrc{0};
};

Tcrc& GetCrc();
// Called with "crc of test string incorrect" when the self-check fails.
// Without a hook (or after SetCrcFailureHook({})) the text goes to GetDialogs().
void SetCrcFailureHook(std::function<void(const std::string&)> hook);

// ---- installer-only routines (used by Permora alone)

// This program's file, from /proc/self/exe; empty when unreadable.
std::string ProgramFilePath();

// The developers' own folder: programs run from below it show the developer
// items, and the installer falls back to the support CD copy in it.
#define GRV_DEVELOPER_FOLDER "/QWorks"
inline constexpr const char* DeveloperFolder = GRV_DEVELOPER_FOLDER;
// The program path begins with DeveloperFolder.
bool IsDeveloperProgram(const std::string& programPath);

// Starts commandLine[0] with the rest as its arguments (never through a
// shell) and waits for its end. A bare program name is looked up in this
// program's folder, the current folder, then PATH. A failed start is shown
// as a message; returns whether the program started. minimized has no
// meaning here and is kept for the callers.
bool RunAndWait(const std::vector<std::string>& commandLine, bool minimized);
// Copies a file's bytes, permission bits and modification time through a
// temporary file beside the target, so a failed copy leaves the old target.
// Failures are logged as call results and otherwise swallowed.
void CopyFileNative(const std::string& source, const std::string& target);
// The same, but no group or other write bit is copied, so the copy can be
// changed only by the installer's own user. Returns success; errno tells why
// it failed.
bool CopyFileKeepingOwnRights(const std::string& source, const std::string& target);
// Starts commandLine like RunAndWait, in a session of its own, and returns
// at once; true when it started.
bool RunDetached(const std::vector<std::string>& commandLine);
// Stops every process, this one excepted, whose program file name equals
// name (ASCII letters in any case).
void KillProcessByName(const std::string& name);
// The layer's system folder, without a final "/": GetInstallPrefix() +
// "/share/grv-system" unless SetWindowsDir points it elsewhere.
std::string GetWindowsDir();
// Points GetWindowsDir elsewhere (tests); an empty folder restores it.
void SetWindowsDir(const std::string& folder);
// 0 x86 and every architecture not listed, 1 AMD64, 2 IA64.
int GetProcessorArchitecture();
