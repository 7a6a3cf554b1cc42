#include "link/PortNames.h"

#include "link/usbdevs.h"
#include "platform/Registry.h"

#include <charconv>
#include <strings.h>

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
    int number = name[3] - '0';
    return number >= 1 && number <= HighestLpt ? number : 0;
}

std::string DeclaredLptPath(const std::string& name) {
    TRegKey key;
    if (!key.OpenReadOnly(THive::CurrentUser, LptMapKey)) return {};
    std::string path = key.ReadString(name).value_or("");
    return !path.empty() && path[0] == '/' ? path : std::string();
}

} // namespace

TPortMode PortModeOf(const std::string& name) {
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
    if (int lpt = LptNumber(name)) return LptDevice + std::to_string(lpt - 1);
    return {};
}

bool DeclarePortPath(const std::string& name, const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (int com = ComNumberOfPort(name)) {
        DeclareComPort({com, path, ""});
        return true;
    }
    if (PortModeOf(name) != TPortMode::File) return false;
    TRegKey key;
    return key.Open(THive::CurrentUser, LptMapKey, true) && key.WriteString(name, path);
}
