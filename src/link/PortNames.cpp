/*
 * Maps port names to a transport kind and a device path, and stores user-declared paths. COM names
 * go through the COM map of the device list. Printer and file names first look for a path declared
 * under LptMapKey in the user hive, and otherwise fall back to the parallel printer device.
 * OpenFailureText builds the message for a port that will not open. When the error is a permission
 * error, it adds a hint built from the device's group, the user's groups and the passwd and group
 * databases.
 */
#include "link/PortNames.h"

#include "link/usbdevs.h"
#include "platform/Registry.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char* const LptMapKey = "\\Software\\Korvel Lumetra Systems\\Printer Ports";

namespace {

struct TModePrefix {
    const char* prefix;
    TPortMode mode;
};

constexpr TModePrefix modePrefixes[] = {{"lpt", TPortMode::File}, {"lan", TPortMode::Lan}};

constexpr int HighestLpt = 9;
constexpr const char* LptDevice = "/dev/lp";

// n of "LPTn" (any case), 0 when the name is not of that form.
int LptNumber(const std::string& name) {
    if (name.size() != 4 || strncasecmp(name.c_str(), "lpt", 3) != 0) return 0;
    // "LPT3" gives 3 and "LPT0" gives 0, which counts as not an lpt number.
    int number = name[3] - '0';
    return number >= 1 && number <= HighestLpt ? number : 0;
}

std::string DeclaredLptPath(const std::string& name) {
    TRegKey key;
    if (!key.OpenReadOnly(THive::CurrentUser, LptMapKey)) return {};
    std::string path = key.ReadString(name).value_or("");
    // A stored value that is not absolute is treated as no declaration.
    return !path.empty() && path[0] == '/' ? path : std::string();
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // If the group cannot be looked up, including when its entry does not fit the 4096-byte
    // buffer, the numeric id is returned instead.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

std::string UserName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

bool InGroup(gid_t gid) {
    if (getegid() == gid) return true;
    // The first call only counts the groups. If the second call returns a different count, the
    // user is reported as not in the group.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(count > 0 ? count : 0));
    if (count > 0 && getgroups(count, groups.data()) == count)
        for (gid_t g : groups)
            if (g == gid) return true;
    return false;
}

// Why the user may not open the device, when its group would let them.
std::string AccessHint(const std::string& device) {
    struct stat info {};
    if (device.empty() || stat(device.c_str(), &info) != 0) return {};
    // A hint is given only when the group bits grant read or write and the effective user is not
    // in that group.
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) == 0 || InGroup(info.st_gid)) return {};
    return "; it belongs to group " + GroupName(info.st_gid) + ", and user " + UserName(geteuid()) +
           " is not in it";
}

bool IsIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

} // namespace

TPortMode PortModeOf(const std::string& name) {
    // The "none" match is exact and case-sensitive, so "NONE" and names shorter than three letters
    // count as serial.
    if (name == "none") return TPortMode::None;
    for (const TModePrefix& entry : modePrefixes)
        if (name.size() >= 3 && strncasecmp(name.c_str(), entry.prefix, 3) == 0) return entry.mode;
    return TPortMode::Serial;
}

std::string PortDevicePath(const std::string& name) {
    if (int com = ComNumberOfPort(name)) return ComDevicePath(com);
    if (PortModeOf(name) != TPortMode::File) return {};
    std::string declared = DeclaredLptPath(name);
    if (!declared.empty()) return declared;
    // With no declared path, "LPT1" becomes /dev/lp0 and "LPT9" becomes /dev/lp8.
    if (int lpt = LptNumber(name)) return LptDevice + std::to_string(lpt - 1);
    return {};
}

bool DeclarePortPath(const std::string& name, const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (int com = ComNumberOfPort(name)) {
        // COM paths go into the COM map, not the registry key.
        DeclareComPort({com, path, ""});
        return true;
    }
    if (PortModeOf(name) != TPortMode::File) return false;
    TRegKey key;
    return key.Open(THive::CurrentUser, LptMapKey, true) && key.WriteString(name, path);
}

std::string OpenFailureText(const std::string& name, const std::string& device, int error) {
    const std::string head = name + " will not open: ";
    if (PortModeOf(name) == TPortMode::Lan && !IsIpv4(name.substr(3)))
        return head + "\"" + name.substr(3) + "\" is not an IPv4 address";
    if (device.empty()) return head + "no device is known for it";
    std::string text = name + " (" + device + ") will not open";
    // An error of 0 means no system text is added.
    if (error == 0) return text;
    text += std::string(": ") + std::strerror(error);
    if (error == EACCES || error == EPERM) text += AccessHint(device);
    return text;
}
