#include "link/PortNames.h"

#include "platform/Registry.h"

#include <charconv>
#include <strings.h>

const char* const PortPathsKey =
    "\\Software\\Korvel Lumetra Systems\\RQP Sorvan Remote Panel\\Ports";

namespace {

struct TModePrefix {
    const char* prefix;
    TPortMode mode;
};

constexpr TModePrefix modePrefixes[] = {{"lpt", TPortMode::File}, {"lan", TPortMode::Lan}};

struct TDeviceRule {
    const char* prefix; // compared without regard to case
    int highest;
    const char* device; // followed by n - 1
};

constexpr TDeviceRule deviceRules[] = {{"COM", 256, "/dev/ttyS"}, {"LPT", 9, "/dev/lp"}};

// The n of prefix + n, 0 when the name is not of that form.
int NumberAfter(const std::string& name, const char* prefix, int highest) {
    size_t length = std::char_traits<char>::length(prefix);
    if (name.size() <= length || strncasecmp(name.c_str(), prefix, length) != 0 ||
        name[length] == '0')
        return 0;
    int number = 0;
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(name.data() + length, last, number);
    if (error != std::errc() || end != last || number < 1 || number > highest) return 0;
    return number;
}

std::string DeclaredPath(const std::string& name) {
    TRegKey key;
    if (name.empty() || !key.OpenReadOnly(THive::CurrentUser, PortPathsKey)) return {};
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
    std::string declared = DeclaredPath(name);
    if (!declared.empty()) return declared;
    for (const TDeviceRule& rule : deviceRules)
        if (int number = NumberAfter(name, rule.prefix, rule.highest))
            return rule.device + std::to_string(number - 1);
    return {};
}

bool DeclarePortPath(const std::string& name, const std::string& path) {
    if (name.empty() || (!path.empty() && path[0] != '/')) return false;
    TRegKey key;
    if (!key.Open(THive::CurrentUser, PortPathsKey, true)) return false;
    if (path.empty()) return key.DeleteValue(name) || !key.ValueExists(name);
    return key.WriteString(name, path);
}
