#pragma once
// The registry stand-in: two hives of keys on disk. A key is a folder; its
// values live in one text file in that folder (".values"), every value with
// its type. Key and value names are case-insensitive and keep their case;
// values keep their insertion order. Writes replace the values file
// atomically under a lock on the key's folder, so two processes never lose
// each other's updates and a reader never sees half a file.
//
// Hive roots: $XDG_CONFIG_HOME/grv-registry (else ~/.config/grv-registry)
// for the current user, /etc/grv-registry for the machine. When
// GRV_REGISTRY_ROOT is set, both move below it, to "user" and "machine".
//
// Key paths use "\" between names, as the callers write them; a leading
// "\" and empty names are ignored. Names are encoded into folder names so
// that no name can leave its hive, and the store never follows a symbolic
// link inside a hive.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class THive : uint8_t { CurrentUser, LocalMachine };

enum class TRegType : uint8_t { String, DWord, Binary };

struct TRegValue {
    std::string Name;
    TRegType Type = TRegType::String;
    std::string Data;    // String and Binary
    uint32_t Number = 0; // DWord

    static TRegValue String(std::string name, std::string text);
    static TRegValue DWord(std::string name, uint32_t number);
    static TRegValue Binary(std::string name, std::string bytes);
    bool operator==(const TRegValue&) const = default;
};

// Names of keys and values compare without regard to ASCII case.
bool SameRegName(std::string_view a, std::string_view b);

// The values of one key in their order; names compare without regard to
// ASCII case.
class TRegValues {
public:
    const TRegValue* Find(std::string_view name) const;
    // Replaces the value of that name in place (keeping its stored name and
    // position) or appends it.
    void Set(TRegValue value);
    bool Remove(std::string_view name);
    void Clear() { items.clear(); }
    const std::vector<TRegValue>& Items() const { return items; }
    bool operator==(const TRegValues&) const = default;

private:
    std::vector<TRegValue> items;
};

// The text form of a values file, and its reading; nullopt with a reason
// when the text is damaged.
std::string FormatRegValues(const TRegValues& values);
std::optional<TRegValues> ParseRegValues(std::string_view text, std::string* reason = nullptr);

// The folder name of a key name, and back (nullopt for names the store
// never makes).
std::string EncodeKeyName(std::string_view name);
std::optional<std::string> DecodeKeyName(std::string_view folderName);

// The hive's folder, without a final "/".
std::string HiveRoot(THive hive);

// Problems that the store meets on its own (a damaged values file) go here;
// by default to standard error. nullptr restores the default.
void SetRegistryReportHook(std::function<void(const std::string&)> hook);

// One open key. Move-only; closes itself.
class TRegKey {
public:
    TRegKey() = default;
    ~TRegKey();
    TRegKey(TRegKey&& other) noexcept;
    TRegKey& operator=(TRegKey&& other) noexcept;
    TRegKey(const TRegKey&) = delete;
    TRegKey& operator=(const TRegKey&) = delete;

    // Opens the key for reading and writing; creates it (and the keys
    // above it) when canCreate is set.
    bool Open(THive hive, const std::string& path, bool canCreate);
    // Opens an existing key for reading only; never creates anything.
    bool OpenReadOnly(THive hive, const std::string& path);
    void Close();
    static bool KeyExists(THive hive, const std::string& path);

    bool IsOpen() const { return fd >= 0; }
    bool IsReadOnly() const { return readOnly; }
    // Where the key lives on disk: its folder and its values file. The
    // rights of a key are the rights of these two.
    const std::string& FolderPath() const { return folder; }
    std::string ValuesFilePath() const;
    // The folder, opened without following links; -1 when closed.
    int FolderFd() const { return fd; }
    // Why the last call failed.
    const std::string& LastError() const { return lastError; }

    // All values; a missing values file is an empty key, a damaged one is
    // reported and read as empty.
    TRegValues ReadValues() const;
    std::vector<std::string> ValueNames() const;
    bool ValueExists(std::string_view name) const;
    std::optional<TRegValue> ReadValue(std::string_view name) const;
    // A value of another type counts as missing.
    std::optional<std::string> ReadString(std::string_view name) const;
    std::optional<uint32_t> ReadDWord(std::string_view name) const;
    std::optional<std::string> ReadBinary(std::string_view name) const;

    bool WriteString(const std::string& name, const std::string& text);
    bool WriteDWord(const std::string& name, uint32_t number);
    bool WriteBinary(const std::string& name, const std::string& bytes);
    // False when there was no such value or the write failed.
    bool DeleteValue(std::string_view name);
    // Reads the current values under the key's lock, lets edit change them
    // and writes them back as one atomic replacement.
    bool Update(const std::function<void(TRegValues&)>& edit);

    std::vector<std::string> SubkeyNames() const;
    // Deletes a subkey (a name or a "\" path below this key) with
    // everything below it. False when it does not exist.
    bool DeleteSubkey(const std::string& path);

private:
    bool Fail(const std::string& what, int error) const;
    bool OpenAt(THive hive, const std::string& path, bool canCreate, bool ro);

    int fd = -1;
    bool readOnly = false;
    std::string folder;
    mutable std::string lastError;
    // The last parsed file, so repeated reads neither reparse nor report a
    // damaged file more than once.
    mutable bool cacheValid = false;
    mutable int cachedState = 0;
    mutable std::string cachedText;
    mutable TRegValues cached;
};
