/*
 * Keeps the COM map in the current user's hive through TRegKey: device ids mapped to COM numbers,
 * ports declared by hand with one subkey per COM name, and the maker's id list. Each read returns
 * an empty result when its key cannot be opened. Each write that fails is logged through
 * LogFailure with the key's last error.
 */
#include "link/ComMapStore.h"

#include "platform/Registry.h"
#include "shared/LogOutput.h"

#include <algorithm>
#include <cctype>

namespace {

const std::string AssignedKey = std::string(ComMapKey) + "\\Assigned";
const std::string DeclaredKey = std::string(ComMapKey) + "\\Declared";
const char* const MakerIdsValue = "Maker Usb Ids";

std::string ComName(int comNumber) {
    return "COM" + std::to_string(comNumber);
}

void LogFailure(const TRegKey& key, const std::string& what) {
    GetLog()->Write("com map: " + what + " failed: " + key.LastError(), true, true);
}

} // namespace

namespace ComMapStore {

// Keeps only string values whose data gives a COM number above zero, as (value name, number) pairs
// in the order the key lists them.
std::vector<std::pair<std::string, int>> ReadAssigned() {
    std::vector<std::pair<std::string, int>> assigned;
    TRegKey key;
    if (!key.OpenReadOnly(THive::CurrentUser, AssignedKey)) return assigned;
    const TRegValues values = key.ReadValues();
    for (const auto& value : values.Items()) {
        if (value.Type != TRegType::String) continue;
        const int com = ComNumberOfPort(value.Data);
        if (com > 0) assigned.emplace_back(value.Name, com);
    }
    return assigned;
}

void WriteAssigned(const std::string& deviceId, int comNumber) {
    TRegKey key;
    if (!key.Open(THive::CurrentUser, AssignedKey, true) ||
        !key.WriteString(deviceId, ComName(comNumber)))
        LogFailure(key, "storing " + deviceId);
}

// Skips subkeys whose name gives no positive COM number or that cannot be opened, then sorts what
// is left by COM number, lowest first.
std::vector<TDeclaredPort> ReadDeclared() {
    std::vector<TDeclaredPort> ports;
    TRegKey declared;
    if (!declared.OpenReadOnly(THive::CurrentUser, DeclaredKey)) return ports;
    for (const auto& name : declared.SubkeyNames()) {
        const int com = ComNumberOfPort(name);
        TRegKey key;
        if (com <= 0 || !key.OpenReadOnly(THive::CurrentUser, DeclaredKey + "\\" + name)) continue;
        TDeclaredPort port{com, key.ReadString("Device").value_or(""),
                           key.ReadString("Description").value_or(""),
                           key.ReadString("Name").value_or("")};
        // Only a full path: a relative one would depend on the current folder.
        if (port.DevicePath.empty() || port.DevicePath[0] != '/') continue;
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.ComNumber < b.ComNumber; });
    return ports;
}

// All three values are set in one Update call on the subkey named by ComName, for example
// "Declared\COM5".
void WriteDeclared(const TDeclaredPort& port) {
    TRegKey key;
    if (!key.Open(THive::CurrentUser, DeclaredKey + "\\" + ComName(port.ComNumber), true) ||
        !key.Update([&](TRegValues& values) {
            values.Set(TRegValue::String("Device", port.DevicePath));
            values.Set(TRegValue::String("Description", port.Description));
            values.Set(TRegValue::String("Name", port.Name));
        }))
        LogFailure(key, "declaring " + ComName(port.ComNumber));
}

// Does nothing when the Declared key cannot be opened.
void DeleteDeclared(int comNumber) {
    TRegKey key;
    if (key.Open(THive::CurrentUser, DeclaredKey, false)) key.DeleteSubkey(ComName(comNumber));
}

// Commas become blanks, the text is split at each blank, and every piece is upper-cased. Empty
// pieces from repeated separators are dropped. For example, "04d8:000a, 1234:abcd" gives
// "04D8:000A", then an empty piece, then "1234:ABCD", so two ids are returned.
std::vector<std::string> ReadMakerIds() {
    std::vector<std::string> ids;
    TRegKey key;
    if (!key.OpenReadOnly(THive::CurrentUser, ComMapKey)) return ids;
    std::string text = key.ReadString(MakerIdsValue).value_or("");
    std::replace(text.begin(), text.end(), ',', ' ');
    size_t pos = 0;
    while (pos < text.size()) {
        // npos is clamped to size, so the last piece runs to the end of the text, and pos = end +
        // 1 then passes size and ends the loop.
        const size_t end = std::min(text.find(' ', pos), text.size());
        std::string id = text.substr(pos, end - pos);
        std::transform(id.begin(), id.end(), id.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (!id.empty()) ids.push_back(id);
        pos = end + 1;
    }
    return ids;
}

void WriteMakerIds(const std::string& ids) {
    TRegKey key;
    if (!key.Open(THive::CurrentUser, ComMapKey, true) || !key.WriteString(MakerIdsValue, ids))
        LogFailure(key, "storing the maker ids");
}

} // namespace ComMapStore
