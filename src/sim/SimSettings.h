#pragma once
// The simulated cutter's own settings: a data table of names, kinds,
// defaults and limits, kept apart from the panel's code so that a name
// mistyped on either side shows up as an unknown name.
#include <map>
#include <optional>
#include <span>
#include <string>

enum class TSimKind {
    Integer, // decimal, clamped to [low, high]
    Switch,  // "on" or "off"
    Word,    // one of words
    Text,    // any printable text
    Fields,  // low ';'-separated values, kept and read back ','-separated
    Slot,    // number of the stored setup in use; writing stores the setup
    Pair,    // two ';'-separated integers, each clamped; read back ','-separated
    Clear,   // writing empties the setting named by words
    Table,   // a count and that many pairs (at most high), ';'-separated with a
             // ';' after the last; read back ','-separated
};

struct TSimSetting {
    const char* name;
    TSimKind kind;
    const char* initial;
    long long low;
    long long high;
    const char* words; // Word: '|'-separated list; Clear: the setting it empties
    bool writable;
    bool inSetup = false; // kept with each stored setup
};

std::span<const TSimSetting> SimSettingTable();
const TSimSetting* FindSimSetting(const std::string& name);

// Number of stored setups the cutter keeps.
constexpr int SimSetupCount = 6;

// The values now in effect, the stored setups and the memory cells.
class TSimSettings {
public:
    TSimSettings();

    // Empty when the name is not in the table.
    std::string Read(const std::string& name) const;
    // Applies a write and returns the value now in effect; a value the
    // setting cannot take leaves it as it was. Unknown and read-only names
    // are the caller's to refuse (FindSimSetting).
    std::string Write(const TSimSetting& setting, const std::string& arguments);
    // Sets a value as it is, read-only settings included (the control channel).
    bool Force(const std::string& name, const std::string& value);

    void RestoreDefaults();
    bool LoadSetup(long long number);
    // A value of stored setup number (1 to 6); nullopt for a setting that
    // no setup holds.
    std::optional<std::string> ReadSetup(int number, const std::string& name) const;
    bool ForceSetup(int number, const std::string& name, const std::string& value);

    int ReadCell(long long address) const;
    void WriteCell(long long address, int value);

private:
    std::string Accept(const TSimSetting& setting, const std::string& arguments) const;
    bool StoreSetup(int number);

    std::map<std::string, std::string> values;
    std::map<std::string, std::string> setups[SimSetupCount];
    std::map<long long, int> memory;
};

// The ','-separated form of a Table write: the count, then that many
// integer pairs, a final empty field allowed; empty when they disagree or
// the count is above most.
std::string SimTableText(const std::string& arguments, long long most);

// Whole decimal numbers only; never depends on the locale.
bool ParseSimInteger(const std::string& text, long long& value);
std::string SimIntegerText(long long value);
