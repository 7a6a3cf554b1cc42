#pragma once
// The devices through which a cutter can be reached: every tty in sysfs
// that belongs to a device, each with a COM number from one persistent map,
// the presence of COM1..COM30, and a watch on /dev that rescans 100 ms after
// the last change.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// One listed device. Texts that come from the device are made printable.
struct TUsbDev {
    std::string DevicePath;       // sysfs folder of the USB device
    std::string Description;      // the product text
    std::string HardwareId;       // "USB\VID_vvvv&PID_pppp&REV_rrrr"
    std::string SecondHardwareId; // "USB\VID_vvvv&PID_pppp"
    std::string FriendlyName;     // product + " (COMn)"
    std::string Location;         // bus position, e.g. "1-2.4:1.0"
    std::string DeviceObjectPath; // the device node that opens the port
    // This platform's additions.
    std::string DeviceId; // the COM map's key
    std::string TtyName;  // "ttyUSB0"; empty for a declared port
    int ComNumber = 0;    // 0 when no number could be given
    bool Maker = false;   // the maker's own device
};

// A COM port a user declared by hand.
struct TDeclaredPort {
    int ComNumber = 0;
    std::string DevicePath;
    std::string Description;
    // The device's own name in its friendly name; the description when empty.
    std::string Name = {};
};

// A one-shot timer run by the device watch: Start (re)arms it, and when it
// runs out the rescan is handed to the user-interface thread.
class TRescanTimer {
public:
    static constexpr std::chrono::milliseconds Interval{100};
    void Start();
    // Starts it unless it is armed already: changes that keep coming never
    // put off the rescan the first of them asked for.
    void StartUnlessArmed();
    void Stop();
    bool Enabled() const;
    // The time it runs out, if armed.
    std::optional<std::chrono::steady_clock::time_point> Due() const;
    // True once when it has run out at now; it is then stopped.
    bool Expire(std::chrono::steady_clock::time_point now);

private:
    void Arm(bool again);
    mutable std::mutex lock;
    std::optional<std::chrono::steady_clock::time_point> due;
    std::function<void()> wake;
    friend class TUsbList;
};

class TUsbList {
public:
    TUsbList();
    ~TUsbList();
    TUsbList(const TUsbList&) = delete;
    TUsbList& operator=(const TUsbList&) = delete;

    std::vector<std::unique_ptr<TUsbDev>> Items;
    TRescanTimer RescanTimer;
    // Set by the port selection window: called before the devices are
    // freed (it lets go of them) and after a rescan (it refills itself).
    std::function<void()> OnFreeing;
    std::function<void()> OnFillList;

    // Watches the device folders (/dev, /dev/pts and the folder of every
    // declared port); started by UsbList.
    void StartWatch();
    void StopWatch();
    // Adds the folders of ports declared since (each rescan calls it).
    void WatchDeclaredFolders();
    // Asked on the thread that starts and stops the watch.
    bool Watching() const { return watcher.joinable(); }

private:
    void WatchLoop(int inotifyFd, int wakeFd);
    void WatchFolder(const std::string& folder);
    std::thread watcher;
    int wakeFd = -1;
    int watchFd = -1; // the inotify descriptor, -1 without one
    std::mutex watchedLock;
    std::set<std::string> watched;
    std::atomic<bool> stopping{false};
};

// The one list, created on first use, which also runs a first rescan.
TUsbList& UsbList();
// The list when it has been made, else null (nothing is made).
TUsbList* UsbListIfMade();
// Frees the list and stops its watch (end of program, and tests).
void FreeUsbList();

// Presence of COM1..COM30 (entry n-1 for COMn) after the last enumeration.
extern std::array<std::atomic<bool>, 30> ComPresent;
// The non-maker devices that own a COM port (not owning).
std::vector<TUsbDev*> ComDevices();

void EnumerateUsbDevices();
// Stops the timer, enumerates and lets the window refill. A rescan asked
// for while one runs (the refill waits for a discovery) runs after it.
void RescanUsbDevices();

// "COMn" of the parenthesised text beginning "COM" in the friendly name;
// the whole friendly name when there is none.
std::string DevicePortName(const TUsbDev& device);
// n of the first "(COMn)" in a text, 0 when none.
int ComNumberOfName(const std::string& friendlyName);
// n of a port name "COMn" (any case, all its digits), 0 when it is none.
int ComNumberOfPort(const std::string& portName);

// ---- the COM map
// ttyS<k> is COM<k+1>; every other device gets, on first sight, the lowest
// free number from 3 to 30, kept in the user hive under ComMapKey by its
// stable id (vendor:product:serial:interface, else its bus position, else
// its tty name). A user declares a port in ComMapKey\Declared\COMn with the
// string values "Device" (an absolute path) and "Description".
extern const char* const ComMapKey;
// The device path COMn opens, empty when the map knows none.
std::string ComDevicePath(int comNumber);
void DeclareComPort(const TDeclaredPort& port);
void RemoveDeclaredComPort(int comNumber);
std::vector<TDeclaredPort> DeclaredComPorts();

// ---- hooks of the main window (all optional)
// Called after an enumeration in which a presence flag changed. May run on
// any thread. Without one, the main window (MainLink.h) gets the notice
// ComPresence posted.
void SetComPresenceHook(std::function<void()> hook);
// Hands a call to the user-interface thread; without one the call runs on
// the watch thread (programs without a window loop).
void SetUiPostHook(std::function<void(std::function<void()>)> hook);

// The folder that stands for "/": sysfs and /dev are looked up below it
// (tests point it at a fake tree). Empty is the real root.
void SetDeviceRoot(const std::string& root);
std::string GetDeviceRoot();
