/*
 * Finds serial ports by walking sys/class/tty under a settable root and reads the USB attributes
 * above each port. Each port gets a COM number, taken in order from a declared port, its ttyS
 * index or a stored map. The result is kept in a single TUsbList that is made on first use. A
 * watcher thread polls an eventfd together with an inotify descriptor on dev, dev/pts and the
 * folders of declared ports; file changes arm RescanTimer, and when it expires the rescan is
 * posted to the user-interface thread. Each rescan replaces the list's items, updates ComPresent
 * for COM1 to COM30 and calls the list's OnFreeing and OnFillList hooks.
 */
#include "link/usbdevs.h"

#include "link/ComMapStore.h"
#include "link/MainLink.h"
#include "platform/Clock.h"
#include "shared/LogOutput.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Index n-1 holds whether COMn was found in the last EnumerateList.
std::array<std::atomic<bool>, 30> ComPresent{};

namespace {

std::mutex rootLock;
// Empty means the real root /; a non-empty path makes every scan and watch run against that tree.
std::string deviceRoot;

std::mutex hookLock;
std::function<void()> presenceHook;
std::function<void(std::function<void()>)> uiPostHook;

std::mutex listLock;
std::unique_ptr<TUsbList> theList;
std::vector<TUsbDev*> comDevices;
// Set only by RescanList and FreeUsbList: a rescan asked for while one runs sets rescanAgain
// instead of nesting.
bool rescanning = false;
bool rescanAgain = false;

// Numbers taken from the stored map or newly given always lie in 3..30; lower numbers come only
// from declared ports or ttyS indexes.
constexpr int FirstFreeCom = 3;
constexpr int LastMappedCom = 30;
constexpr size_t MaxAttributeLength = 200;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first line of a sysfs attribute, cut to a sane length; empty when
// the attribute is missing.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    // A missing or empty file gives an empty string; trailing whitespace, such as a carriage
    // return, is then trimmed.
    if (!in || !std::getline(in, line)) return "";
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    if (line.size() > MaxAttributeLength) line.resize(MaxAttributeLength);
    return line;
}

// A four-digit hex id, upper case; empty when the text is not one.
std::string HexId(const std::string& text) {
    // "04a3" gives "04A3", while "403" and "04g3" give empty.
    if (text.size() != 4) return "";
    std::string id;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}

// A serial number as part of a map key: letters, digits and "-._:" only.
std::string KeySafe(const std::string& text) {
    std::string safe;
    // A serial "AB 12/3" becomes "AB_12_3".
    for (char c : text)
        safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
                        c == ':'
                    ? c
                    : '_';
    return safe;
}

// The number at the end of a tty name ("ttyS12" gives 12), -1 when none.
int TrailingNumber(const std::string& name) {
    size_t start = name.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1])))
        --start;
    int value = -1;
    // No digits, or more than six, give -1, which keeps from_chars inside int range.
    if (start == name.size() || name.size() - start > 6) return -1;
    std::from_chars(name.data() + start, name.data() + name.size(), value);
    return value;
}

// ttyUSB2 before ttyUSB10.
bool TtyLess(const std::string& a, const std::string& b) {
    // ttyUSB2 and ttyUSB10 share the stem, so 2 < 10 decides; different stems compare as text, and
    // a name with no number gets -1 and goes first.
    auto stem = [](const std::string& name) {
        size_t end = name.size();
        while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1])))
            --end;
        return name.substr(0, end);
    };
    const std::string sa = stem(a), sb = stem(b);
    if (sa != sb) return sa < sb;
    return TrailingNumber(a) < TrailingNumber(b);
}

// ttyS<k>: k, else -1.
int SerialIndex(const std::string& ttyName) {
    // ttyS3 gives 3; ttyS and ttySAC0 give -1.
    if (!StartsWith(ttyName, "ttyS") || ttyName.size() == 4) return -1;
    for (size_t i = 4; i < ttyName.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(ttyName[i]))) return -1;
    return TrailingNumber(ttyName);
}

fs::path Root() {
    std::lock_guard guard(rootLock);
    return fs::path(deviceRoot.empty() ? "/" : deviceRoot);
}

// ---- sysfs

struct TUsbInfo {
    std::string Vendor, Product, Revision; // hex ids, upper case
    std::string Maker, ProductText, Serial;
    std::string Interface;   // "00"
    std::string BusPosition; // the interface folder's name, "1-2.4:1.0"
    std::string Folder;
};

struct TTty {
    std::string Name;
    std::optional<TUsbInfo> Usb;
};

// The USB device above a tty's device folder, walking up inside sysfs.
std::optional<TUsbInfo> UsbAncestor(const fs::path& deviceFolder, const fs::path& sysDevices) {
    std::error_code error;
    // canonical resolves the class symlink, so the walk goes up real folders under sys/devices.
    fs::path folder = fs::canonical(deviceFolder, error);
    if (error) return std::nullopt;
    fs::path interfaceFolder;
    const std::string limit = sysDevices.string();
    // The prefix test stops the walk at sys/devices itself or once the path leaves it.
    while (StartsWith(folder.string(), limit) && folder.string().size() > limit.size()) {
        // The first folder with idVendor is the USB device; an interface folder met lower down
        // supplies the interface number and bus position.
        if (fs::exists(folder / "idVendor", error)) {
            TUsbInfo usb;
            usb.Vendor = HexId(ReadAttribute(folder / "idVendor"));
            usb.Product = HexId(ReadAttribute(folder / "idProduct"));
            usb.Revision = HexId(ReadAttribute(folder / "bcdDevice"));
            usb.Maker = ReadAttribute(folder / "manufacturer");
            usb.ProductText = ReadAttribute(folder / "product");
            usb.Serial = ReadAttribute(folder / "serial");
            usb.Folder = folder.string();
            usb.BusPosition = folder.filename().string();
            if (!interfaceFolder.empty()) {
                usb.Interface = ReadAttribute(interfaceFolder / "bInterfaceNumber");
                usb.BusPosition = interfaceFolder.filename().string();
            }
            return usb;
        }
        // Overwritten on each level, so the folder kept is the interface just below the device.
        if (fs::exists(folder / "bInterfaceNumber", error)) interfaceFolder = folder;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

// Every tty with a device behind it; a ttyS only where a UART answers.
std::vector<TTty> ScanTtys(const fs::path& root) {
    std::vector<TTty> ttys;
    const fs::path classFolder = root / "sys/class/tty";
    std::error_code error;
    // Made canonical the same way as the folders in UsbAncestor, so the prefix test compares like
    // with like.
    const fs::path sysDevices = fs::weakly_canonical(root / "sys/devices", error);
    for (const auto& entry : fs::directory_iterator(classFolder, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code linkError;
        // Virtual ttys without a device link are skipped.
        if (!fs::exists(entry.path() / "device", linkError)) continue;
        if (SerialIndex(name) >= 0) {
            const std::string type = ReadAttribute(entry.path() / "type");
            if (type.empty() || type == "0") continue;
        }
        ttys.push_back({name, UsbAncestor(entry.path() / "device", sysDevices)});
    }
    // USB-backed ttys come first, then TtyLess order; NumberDevices hands out free numbers in this
    // order.
    std::sort(ttys.begin(), ttys.end(), [](const TTty& a, const TTty& b) {
        if (a.Usb.has_value() != b.Usb.has_value()) return a.Usb.has_value();
        return TtyLess(a.Name, b.Name);
    });
    return ttys;
}

std::string StableId(const TTty& tty) {
    if (!tty.Usb) return tty.Name;
    const TUsbInfo& usb = *tty.Usb;
    // Serial-based keys follow a device to any socket, e.g. "1234:ABCD:SN1:00"; a bus-position key
    // changes when it is plugged elsewhere, and the tty name is the last resort.
    if (!usb.Serial.empty() && !usb.Vendor.empty() && !usb.Product.empty())
        return usb.Vendor + ":" + usb.Product + ":" + KeySafe(usb.Serial) + ":" +
               KeySafe(usb.Interface.empty() ? "00" : usb.Interface);
    if (!usb.BusPosition.empty()) return "usb-" + KeySafe(usb.BusPosition);
    return tty.Name;
}

bool IsMaker(const TUsbInfo& usb, const std::vector<std::string>& makerIds) {
    const std::string id = usb.Vendor + ":" + usb.Product;
    if (std::find(makerIds.begin(), makerIds.end(), id) != makerIds.end()) return true;
    return Contains(usb.Maker, "XOLM") || Contains(usb.ProductText, "XOLM");
}

std::string WithCom(const std::string& name, int com) {
    // ("Serial", 4) gives "Serial (COM4)"; zero or less leaves the name unchanged.
    return com > 0 ? name + " (COM" + std::to_string(com) + ")" : name;
}

TUsbDev MakeUsbDev(const TTty& tty, const fs::path& root,
                   const std::vector<std::string>& makerIds) {
    TUsbDev device;
    device.TtyName = tty.Name;
    device.DeviceObjectPath = (root / "dev" / tty.Name).string();
    device.DeviceId = StableId(tty);
    if (!tty.Usb) {
        device.Description = "Communications Port";
        return device;
    }
    const TUsbInfo& usb = *tty.Usb;
    device.DevicePath = usb.Folder;
    device.Maker = IsMaker(usb, makerIds);
    std::string product = MakePrintable(usb.ProductText);
    if (product.empty()) product = device.Maker ? "Engine" : "USB Serial Device";
    // A maker device's description is prefixed with the tag text unless the product already has
    // it.
    device.Description = device.Maker && !Contains(product, "XOLM") ? "XOLM " + product : product;
    if (!usb.Vendor.empty() && !usb.Product.empty()) {
        device.SecondHardwareId = "USB\\VID_" + usb.Vendor + "&PID_" + usb.Product;
        device.HardwareId = device.SecondHardwareId + "&REV_" +
                            (usb.Revision.empty() ? std::string("0000") : usb.Revision);
    }
    device.Location = MakePrintable(usb.BusPosition);
    return device;
}

bool IsCharDevice(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Lets a symlink and its target compare equal when declared paths are matched.
std::string CanonicalOrSelf(const std::string& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

// ---- the COM map

struct TMapState {
    std::vector<std::pair<std::string, int>> Assigned;
    std::vector<TDeclaredPort> Declared;
    std::vector<std::string> MakerIds;
};

TMapState LoadMap() {
    return {ComMapStore::ReadAssigned(), DeclaredComPorts(), ComMapStore::ReadMakerIds()};
}

int AssignedFor(const TMapState& map, const std::string& id) {
    for (const auto& [key, com] : map.Assigned)
        if (key == id) return com;
    // Zero when the id has no stored number.
    return 0;
}

// Gives every scanned device its COM number; new or clashing devices get
// the lowest free number, which is stored when asked.
void NumberDevices(std::vector<TUsbDev>& devices, TMapState& map, bool store) {
    std::set<int> taken;
    // Declared numbers and each ttyS's fixed number (ttyS0 is COM1) are taken before any map
    // number is given.
    for (const auto& port : map.Declared)
        taken.insert(port.ComNumber);
    for (const auto& device : devices) {
        const int index = SerialIndex(device.TtyName);
        if (index >= 0) taken.insert(index + 1);
    }
    std::map<std::string, int> declaredPaths;
    for (const auto& port : map.Declared)
        declaredPaths[CanonicalOrSelf(port.DevicePath)] = port.ComNumber;

    std::vector<TUsbDev*> needNumber;
    for (auto& device : devices) {
        const int index = SerialIndex(device.TtyName);
        // Priority: a declared path, then the ttyS index, then the stored number.
        auto declared = declaredPaths.find(CanonicalOrSelf(device.DeviceObjectPath));
        if (declared != declaredPaths.end()) {
            device.ComNumber = declared->second;
        } else if (index >= 0) {
            device.ComNumber = index + 1;
        } else {
            const int com = AssignedFor(map, device.DeviceId);
            // A stored number is reused only if it is in range and not taken by an earlier device;
            // a second device with the same stored number joins needNumber.
            if (com >= FirstFreeCom && com <= LastMappedCom && !taken.count(com)) {
                device.ComNumber = com;
                taken.insert(com);
            } else {
                needNumber.push_back(&device);
            }
        }
    }
    // Numbers stored for absent devices are reserved too, so a new device never gets an unplugged
    // device's number.
    for (const auto& [key, com] : map.Assigned)
        taken.insert(com);
    for (TUsbDev* device : needNumber) {
        // With taken = {1, 3, 4}, the search passes 3 and 4 and gives COM5.
        int com = FirstFreeCom;
        while (com <= LastMappedCom && taken.count(com))
            ++com;
        // When 3..30 are all taken, the device is left without a new number.
        if (com > LastMappedCom) continue;
        taken.insert(com);
        device->ComNumber = com;
        // The old entry for this id is dropped so the map holds one number per id; it is written
        // out only when store is set.
        std::erase_if(map.Assigned,
                      [&](const auto& entry) { return entry.first == device->DeviceId; });
        map.Assigned.emplace_back(device->DeviceId, com);
        if (store) ComMapStore::WriteAssigned(device->DeviceId, com);
    }
}

// Declared ports that no scanned device stands for, listed while their
// path exists.
void AddDeclaredPorts(std::vector<TUsbDev>& devices, const TMapState& map) {
    std::set<int> numbered;
    for (const auto& device : devices)
        numbered.insert(device.ComNumber);
    std::vector<TDeclaredPort> declared = map.Declared;
    std::sort(declared.begin(), declared.end(),
              [](const auto& a, const auto& b) { return a.ComNumber < b.ComNumber; });
    for (const auto& port : declared) {
        // A declared port is added only if no listed device has its number and its path is a
        // character device.
        if (numbered.count(port.ComNumber) || !IsCharDevice(port.DevicePath)) continue;
        TUsbDev device;
        device.Description =
            port.Description.empty() ? "Serial Port" : MakePrintable(port.Description);
        device.FriendlyName = MakePrintable(port.Name);
        device.DeviceObjectPath = port.DevicePath;
        device.DeviceId = "COM" + std::to_string(port.ComNumber);
        device.ComNumber = port.ComNumber;
        devices.push_back(device);
    }
}

// store is false for lookups, so looking up a path never writes to the map.
std::vector<TUsbDev> ScanDevices(bool store) {
    const fs::path root = Root();
    TMapState map = LoadMap();
    std::vector<TUsbDev> devices;
    for (const auto& tty : ScanTtys(root))
        devices.push_back(MakeUsbDev(tty, root, map.MakerIds));
    NumberDevices(devices, map, store);
    AddDeclaredPorts(devices, map);
    // Scanned ttys have no FriendlyName yet and take their Description; declared ports keep their
    // Name unless it is empty.
    for (auto& device : devices)
        device.FriendlyName =
            WithCom(device.FriendlyName.empty() ? device.Description : device.FriendlyName,
                    device.ComNumber);
    return devices;
}

void NotifyPresence() {
    // The hook is copied under the lock and called outside it, so the hook may itself set hooks
    // without deadlock.
    std::function<void()> hook;
    {
        std::lock_guard guard(hookLock);
        hook = presenceHook;
    }
    if (hook)
        hook();
    else if (TMainLink* link = GetMainLink())
        link->PostNotice(TLinkNotice::ComPresence);
}

std::function<void(std::function<void()>)> UiPostHook() {
    std::lock_guard guard(hookLock);
    return uiPostHook;
}

void MarkPresent(std::array<bool, 30>& flags, const TUsbDev& device) {
    // The number is read back from the friendly name, so only devices that got a COM suffix mark a
    // flag.
    const int com = ComNumberOfName(device.FriendlyName);
    if (com >= 1 && com <= 30) flags[com - 1] = true;
}

} // namespace

// ---- names

int ComNumberOfPort(const std::string& portName) {
    // Accepts "COM" in any case followed by digits only: "com12" gives 12, while "COM", "COM3x",
    // "COM-3" and "COM+3" give 0.
    if (portName.size() < 4 || portName.size() > 9) return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(portName[i])) != "COM"[i]) return 0;
    int value = 0;
    const char* end = portName.data() + portName.size();
    auto [ptr, error] = std::from_chars(portName.data() + 3, end, value);
    if (error != std::errc() || ptr != end || portName[3] == '+' || portName[3] == '-') return 0;
    return value;
}

int ComNumberOfName(const std::string& friendlyName) {
    // Skips parentheses that hold no valid number: "Port (COMx) (COM7)" gives 7.
    size_t open = friendlyName.find("(COM");
    while (open != std::string::npos) {
        const size_t close = friendlyName.find(')', open);
        if (close == std::string::npos) return 0;
        const int com = ComNumberOfPort(friendlyName.substr(open + 1, close - open - 1));
        if (com > 0) return com;
        open = friendlyName.find("(COM", open + 1);
    }
    return 0;
}

std::string DevicePortName(const TUsbDev& device) {
    const int com = ComNumberOfName(device.FriendlyName);
    // Without a COM suffix the whole friendly name serves as the port name.
    return com > 0 ? "COM" + std::to_string(com) : device.FriendlyName;
}

// ---- the map

const char* const ComMapKey = "\\Software\\Korvel Lumetra Systems\\Com Ports";

std::vector<TDeclaredPort> DeclaredComPorts() {
    return ComMapStore::ReadDeclared();
}

void DeclareComPort(const TDeclaredPort& port) {
    ComMapStore::WriteDeclared(port);
}

void RemoveDeclaredComPort(int comNumber) {
    ComMapStore::DeleteDeclared(comNumber);
}

std::string ComDevicePath(int comNumber) {
    // Declared ports are checked first, then a scan that does not write to the map, then a ttyS by
    // its fixed name: COM4 looks for ttyS3.
    if (comNumber <= 0) return "";
    for (const auto& port : DeclaredComPorts())
        if (port.ComNumber == comNumber) return port.DevicePath;
    // Declared ports added by the scan have no TtyName and were already checked above.
    for (const auto& device : ScanDevices(false))
        if (device.ComNumber == comNumber && !device.TtyName.empty())
            return device.DeviceObjectPath;
    // A ttyS whose UART did not answer still has its fixed name.
    const fs::path root = Root();
    const std::string serial = "ttyS" + std::to_string(comNumber - 1);
    std::error_code error;
    if (fs::exists(root / "sys/class/tty" / serial, error)) return (root / "dev" / serial).string();
    return "";
}

// ---- hooks and root

void SetComPresenceHook(std::function<void()> hook) {
    std::lock_guard guard(hookLock);
    presenceHook = std::move(hook);
}

void SetUiPostHook(std::function<void(std::function<void()>)> hook) {
    std::lock_guard guard(hookLock);
    uiPostHook = std::move(hook);
}

void SetDeviceRoot(const std::string& root) {
    std::lock_guard guard(rootLock);
    deviceRoot = root;
}

std::string GetDeviceRoot() {
    std::lock_guard guard(rootLock);
    return deviceRoot;
}

// ---- the list

std::vector<TUsbDev*> ComDevices() {
    // The pointers stay valid only until the next EnumerateList clears the items.
    return comDevices;
}

namespace {

// Each device node with the COM name it got, so that the log tells a user
// which port to choose.
std::string DeviceListLine(const std::vector<std::unique_ptr<TUsbDev>>& devices) {
    // For example: device list: /dev/ttyUSB0 is COM3 "USB Serial Device".
    std::string line = "device list:";
    if (devices.empty()) return line + " none";
    std::string separator = " ";
    for (const auto& device : devices) {
        const int com = device->ComNumber;
        line += separator + device->DeviceObjectPath +
                (com > 0 ? " is COM" + std::to_string(com) : " has no COM name") + " \"" +
                device->Description + "\"";
        separator = "; ";
    }
    return line;
}

void EnumerateList(TUsbList& list) {
    // Run first so that a newly declared port's folder is watched from this scan on.
    list.WatchDeclaredFolders();
    std::vector<TUsbDev> scanned = ScanDevices(true);
    // OnFreeing runs before the items are freed, so the form drops its pointers to them in time.
    if (list.OnFreeing) list.OnFreeing();
    comDevices.clear();
    list.Items.clear();
    for (auto& device : scanned)
        list.Items.push_back(std::make_unique<TUsbDev>(std::move(device)));
    GetLog()->Write(DeviceListLine(list.Items), true, true);

    std::array<bool, 30> flags{};
    for (const auto& device : list.Items) {
        // Tagged devices only mark their flag; other devices with a COM suffix are listed in
        // comDevices and mark it too.
        if (Contains(device->FriendlyName, "XOLM"))
            MarkPresent(flags, *device);
        else if (Contains(device->FriendlyName, "(COM"))
            comDevices.push_back(device.get());
    }
    for (const TUsbDev* device : comDevices)
        MarkPresent(flags, *device);

    bool changed = false;
    for (int n = 1; n <= 30; ++n) {
        // Only changed flags are stored and logged, and NotifyPresence runs once for all of them.
        if (ComPresent[n - 1].load() == flags[n - 1]) continue;
        ComPresent[n - 1].store(flags[n - 1]);
        changed = true;
        GetLog()->Write("port com" + std::to_string(n) + " present changed to " +
                            (flags[n - 1] ? "true" : "false"),
                        true, true);
    }
    if (changed) NotifyPresence();
}

void RescanList(TUsbList& list) {
    // The pending timer is stopped because this rescan already covers the changes that armed it.
    list.RescanTimer.Stop();
    // A call made from inside OnFillList (the discovery processes events) only sets rescanAgain,
    // and the loop runs once more.
    if (rescanning) {
        rescanAgain = true;
        return;
    }
    rescanning = true;
    do {
        rescanAgain = false;
        EnumerateList(list);
        if (list.OnFillList) list.OnFillList();
    } while (rescanAgain);
    rescanning = false;
}

} // namespace

void EnumerateUsbDevices() {
    EnumerateList(UsbList());
}

void RescanUsbDevices() {
    RescanList(UsbList());
}

TUsbList& UsbList() {
    std::unique_lock guard(listLock);
    if (theList) return *theList;
    theList = std::make_unique<TUsbList>();
    TUsbList& list = *theList;
    // Unlocked before the watch and the rescan, because RescanUsbDevices calls UsbList again; that
    // call finds theList set and returns.
    guard.unlock();
    list.StartWatch();
    RescanUsbDevices();
    return list;
}

TUsbList* UsbListIfMade() {
    std::lock_guard guard(listLock);
    return theList.get();
}

void FreeUsbList() {
    std::unique_ptr<TUsbList> list;
    {
        std::lock_guard guard(listLock);
        // Moved out under the lock and freed at the end of the scope after StopWatch; the
        // destructor's own StopWatch then returns because the thread is already joined.
        list = std::move(theList);
    }
    comDevices.clear();
    rescanning = rescanAgain = false;
    if (list) list->StopWatch();
}

// ---- the timer and the watch

void TRescanTimer::Start() {
    Arm(true);
}

void TRescanTimer::StartUnlessArmed() {
    Arm(false);
}

void TRescanTimer::Arm(bool again) {
    std::function<void()> wakeUp;
    {
        std::lock_guard guard(lock);
        // Start always pushes the deadline on, while StartUnlessArmed keeps an existing one; wake
        // runs outside the lock so the loop recomputes its timeout.
        if (due && !again) return;
        due = GetClock().Steady() + Interval;
        wakeUp = wake;
    }
    if (wakeUp) wakeUp();
}

void TRescanTimer::Stop() {
    std::lock_guard guard(lock);
    due.reset();
}

bool TRescanTimer::Enabled() const {
    std::lock_guard guard(lock);
    return due.has_value();
}

std::optional<std::chrono::steady_clock::time_point> TRescanTimer::Due() const {
    std::lock_guard guard(lock);
    return due;
}

bool TRescanTimer::Expire(std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(lock);
    // Returns true once for each arming, because due is cleared here.
    if (!due || now < *due) return false;
    due.reset();
    return true;
}

TUsbList::TUsbList() = default;

TUsbList::~TUsbList() {
    StopWatch();
}

void TUsbList::StartWatch() {
    if (watcher.joinable()) return;
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the eventfd no thread starts, and the timer has nothing to wake.
    if (wakeFd < 0) {
        LogBoolResult(false, "eventfd");
        return;
    }
    // If inotify fails the loop still runs on the eventfd alone, which serves the timer.
    int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const std::string devFolder = (Root() / "dev").string();
    if (inotifyFd >= 0 &&
        inotify_add_watch(inotifyFd, devFolder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        LogBoolResult(false, "inotify_add_watch " + devFolder);
        close(inotifyFd);
        inotifyFd = -1;
    }
    {
        std::lock_guard guard(watchedLock);
        watchFd = inotifyFd;
        watched = {devFolder};
    }
    // A pty's node lives in /dev/pts; a declared port's wherever it was put.
    WatchFolder((Root() / "dev/pts").string());
    WatchDeclaredFolders();
    const int fd = wakeFd;
    {
        std::lock_guard guard(RescanTimer.lock);
        // The fd is captured by value; StopWatch clears wake before closing it.
        RescanTimer.wake = [fd] {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
        };
    }
    stopping = false;
    watcher = std::thread([this, inotifyFd, fd] { WatchLoop(inotifyFd, fd); });
}

void TUsbList::WatchDeclaredFolders() {
    for (const TDeclaredPort& port : DeclaredComPorts())
        WatchFolder(fs::path(port.DevicePath).parent_path().string());
}

void TUsbList::WatchFolder(const std::string& folder) {
    std::lock_guard guard(watchedLock);
    // watchFd is negative after StopWatch or when inotify failed.
    if (watchFd < 0 || folder.empty() || watched.count(folder)) return;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    // Seen once, also when the watch cannot be had (it is logged).
    watched.insert(folder);
    if (inotify_add_watch(watchFd, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
        LogBoolResult(false, "inotify_add_watch " + folder);
}

void TUsbList::StopWatch() {
    if (!watcher.joinable()) return;
    {
        // No folder is added to a descriptor the loop is about to close.
        std::lock_guard guard(watchedLock);
        watchFd = -1;
        watched.clear();
    }
    stopping = true;
    {
        std::lock_guard guard(RescanTimer.lock);
        RescanTimer.wake = nullptr;
    }
    const uint64_t one = 1;
    // Wakes the poll so the loop sees stopping; the join comes before close, so the loop never
    // polls a closed descriptor.
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    watcher.join();
    close(wakeFd);
    wakeFd = -1;
}

void TUsbList::WatchLoop(int inotifyFd, int wake) {
    while (!stopping) {
        int timeout = -1;
        // The wait is clamped to 0..1000 ms: a deadline 2.5 s away waits 1000 ms and is
        // recomputed; with no timer the loop waits for a wake or a file event.
        if (auto due = RescanTimer.Due()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - GetClock().Steady());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
        }
        pollfd fds[2] = {{wake, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        poll(fds, inotifyFd >= 0 ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(wake, &count, sizeof count);
        }
        if (inotifyFd >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buffer[4096];
            bool any = false;
            // The descriptor is non-blocking, so this drains every queued event and stops when
            // none are left.
            while (read(inotifyFd, buffer, sizeof buffer) > 0)
                any = true;
            // A busy /dev (ptys opened and closed all the time) would
            // otherwise put the rescan off for as long as it stays busy.
            if (any) RescanTimer.StartUnlessArmed();
        }
        // Expire clears the timer, so each arming posts at most one rescan.
        if (stopping || !RescanTimer.Expire(GetClock().Steady())) continue;
        // A rescan updates windows: it runs only on the user-interface
        // thread; without a hook to get there it waits for the next scan.
        if (auto post = UiPostHook()) post([] { RescanUsbDevices(); });
    }
    if (inotifyFd >= 0) close(inotifyFd);
}
