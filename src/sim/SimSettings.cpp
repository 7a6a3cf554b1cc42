/*
 * Keeps the simulated cutter's settings in a constant table that gives each setting a kind, a
 * default, limits, a word list, whether it can be written and whether a stored setup keeps it.
 * TSimSettings holds the values in effect as text keyed by name, six stored setups and a sparse
 * map of memory cells. The constructor loads the table defaults, copies them into every setup,
 * then hands the filled store to PresetSimNvrom. A write goes through Accept, which checks and
 * normalises the argument text for the setting's kind. A refused value leaves the old one, and
 * Write always returns the value now in effect.
 */
#include "sim/SimSettings.h"

#include "sim/SimNvrom.h"

#include <algorithm>
#include <charconv>

namespace {

using K = TSimKind;
// Upper limit for lengths that have no practical maximum, such as loadlength and height.
constexpr long long Big = 1000000000;
// Kept with each stored setup.
constexpr bool InSetup = true;

// Lengths in 1/1016 inch (hole distance in 10/1016, anticipation vinyl in
// 1/16 and anticipation rubber in 1/2 of 1/1016), forces in tenths of a
// percent, speeds in percent.
// clang-format off
constexpr TSimSetting table[] = {
    {"offset",                 K::Integer, "25",    0,     1016,   nullptr, true, InSetup},
    {"holedistance",           K::Integer, "51",    0,     100000, nullptr, true, InSetup},
    {"tearsize",               K::Integer, "0",     0,     101600, nullptr, true, InSetup},
    {"rubberbackupoffset",     K::Integer, "0",     0,     1016,   nullptr, true},
    {"rubbershortvector",      K::Integer, "10",    0,     1016,   nullptr, true},
    {"anticipationvinyl",      K::Integer, "195",   0,     65535,  nullptr, true},
    {"anticipationrubber",     K::Integer, "24",    0,     65535,  nullptr, true},
    {"loadlength",             K::Integer, "1016",  0,     Big,    nullptr, true, InSetup},
    {"force",                  K::Integer, "500",   1,     1000,   nullptr, true, InSetup},
    {"rubberscratchforce",     K::Integer, "100",   1,     1000,   nullptr, true},
    {"stencilforce",           K::Integer, "300",   1,     1000,   nullptr, true},
    {"downspeed",              K::Integer, "50",    1,     1000,   nullptr, true, InSetup},
    {"rubberbackupmultiplier", K::Integer, "1",     0,     100,    nullptr, true},
    {"rubberminimumangle",     K::Integer, "30",    0,     180,    nullptr, true},
    {"minangle",               K::Integer, "30",    0,     180,    nullptr, true, InSetup},
    {"acceleration",           K::Integer, "100",   1,     1000,   nullptr, true, InSetup},
    {"loadspeed",              K::Integer, "50",    1,     1000,   nullptr, true, InSetup},
    {"upspeed",                K::Integer, "80",    1,     1000,   nullptr, true, InSetup},
    {"model",                  K::Text,    "583",   0,     0,      nullptr, true},
    {"joyoffset",              K::Word,    "exclude", 0,   0,      "exclude|include", true},
    {"maxvel",                 K::Integer, "100",   1,     100,    nullptr, true},
    {"minvel",                 K::Integer, "10",    1,     100,    nullptr, true},
    {"override",               K::Switch,  "off",   0,     0,      nullptr, true, InSetup},
    {"origin_offset",          K::Switch,  "off",   0,     0,      nullptr, true},
    {"serviceloop",            K::Switch,  "off",   0,     0,      nullptr, true, InSetup},
    {"oldoh",                  K::Switch,  "off",   0,     0,      nullptr, true},
    {"expandmode",             K::Switch,  "off",   0,     0,      nullptr, true},
    {"media_height_sensor",    K::Switch,  "on",    0,     0,      nullptr, true},
    {"highresolution",         K::Switch,  "off",   0,     0,      nullptr, true},
    {"autofo",                 K::Switch,  "off",   0,     0,      nullptr, true},
    {"allowspeed",             K::Switch,  "on",    0,     0,      nullptr, true},
    {"speedres",               K::Word,    "1",     0,     0,      "1|10", true, InSetup},
    {"state",                  K::Word,    "ready", 0,     0,      "unload|pause|ready", true},
    {"mode",                   K::Word,    "cut",   0,     0,      "cut|draw|pounce", true, InSetup},
    {"coordsys",               K::Word,    "lx",    0,     0,      "lx|ly|c|cr", true, InSetup},
    {"language",               K::Word,    "hpgl",  0,     0,      "hpgl|gerber|dmpl", true},
    {"joystick",               K::Word,    "ton",   0,     0,      "ton|toff", true},
    // the jog window: slew speed steps and jog distance in 1/1016 inch
    {"joyslew",                K::Integer, "24",    1,     101,    nullptr, true},
    {"jog",                    K::Integer, "10",    1,     254,    nullptr, true},
    // force by velocity: velocities in percent, forces in tenths
    {"dynamicforce",           K::Table,   "2,1,500,30,450", 0, 20, nullptr, true, InSetup},
    {"position",               K::Text,    "0,0",   0,     0,      nullptr, false},
    {"orvix",                  K::Fields,  "1234,56,78,FILL,250", 5, 0, nullptr, true},
    {"setting",                K::Slot,    "1",     1,     SimSetupCount, nullptr, true},
    // the Main Menu page's own: the last saved error, cleared by a write
    // to error_mes, and the media height
    {"error_message",          K::Text,    "E07 knife stalled", 0, 0, nullptr, false},
    {"error_mes",              K::Clear,   "",      0,     0,      "error_message", true},
    {"height",                 K::Integer, "24384", 0,     Big,    nullptr, false},
    // the line sensor page: offsets and lengths in 1/1016 inch
    {"scansensorxoffset",      K::Integer, "1200",  -4064, 4064,   nullptr, true},
    {"scansensoryoffset",      K::Integer, "-300",  -4064, 4064,   nullptr, true},
    {"scanxoffset",            K::Integer, "191",   -1016, 1016,   nullptr, true},
    {"scanyoffset",            K::Integer, "191",   -1016, 1016,   nullptr, true},
    {"scanoriginxoffset",      K::Integer, "0",     -29464, 29464, nullptr, true},
    {"scanoriginyoffset",      K::Integer, "0",     -29464, 29464, nullptr, true},
    {"scanlength",             K::Integer, "381",   10,    1016,   nullptr, true},
    {"scanvelocity",           K::Integer, "20",    1,     40,     nullptr, true},
    {"sensorsize",             K::Pair,    "12,-8", -50,   50,     nullptr, true},
    {"target",                 K::Integer, "3",     0,     255,    nullptr, true},
    {"scandirection",          K::Integer, "0",     0,     3,      nullptr, true},
    {"scalescandirection",     K::Integer, "2",     0,     3,      nullptr, true},
    {"skewscandirection",      K::Integer, "1",     0,     3,      nullptr, true},
    {"scalexscanoffset",       K::Integer, "-191",  -1016, 1016,   nullptr, true},
    {"scaleyscanoffset",       K::Integer, "191",   -1016, 1016,   nullptr, true},
    {"skewxscanoffset",        K::Integer, "191",   -1016, 1016,   nullptr, true},
    {"skewyscanoffset",        K::Integer, "-191",  -1016, 1016,   nullptr, true},
    {"scalextargetlocation",   K::Integer, "0",     0,     304800, nullptr, true},
    {"scaleytargetlocation",   K::Integer, "0",     0,     60960,  nullptr, true},
    {"skewxtargetlocation",    K::Integer, "0",     0,     304800, nullptr, true},
    {"skewytargetlocation",    K::Integer, "0",     0,     60960,  nullptr, true},
    {"skewpoint",              K::Switch,  "off",   0,     0,      nullptr, true},
    // the line sensor's line: length in 1/1016 inch, share in percent
    {"linelength",             K::Integer, "1016",  0,     304800, nullptr, true},
    {"linepercent",            K::Integer, "50",    0,     100,    nullptr, true},
};
// clang-format on

bool InWordList(const char* words, const std::string& word) {
    std::string list = words;
    size_t start = 0;
    // Using `<=` lets the last field, even an empty one after a trailing '|', be tested; after the
    // last field start becomes size + 1 and the loop ends.
    while (start <= list.size()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        // Only a whole field matches: for "1|10", the word "10" fails against "1" and matches the
        // second field.
        if (list.compare(start, end - start, word) == 0 && end - start == word.size()) return true;
        start = end + 1;
    }
    return false;
}

// The cutter keeps what it can show: no control bytes, no field commas.
bool Printable(const std::string& text) {
    // The cast to unsigned char makes bytes of 128 and above compare high, so they are refused
    // along with control bytes; commas are refused because stored values use ',' as their
    // separator.
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 32 && c < 127 && c != ','; });
}

// Two integers, each clamped to the setting's limits.
std::string ClampedPair(const std::string& arguments, long long low, long long high) {
    // The text is split at the first ';' only, so "1;2;3" fails because "2;3" is not a whole
    // integer. Example with sensorsize limits -50..50: "60;-8" gives "50,-8". An empty result
    // means a refusal to Accept.
    const size_t split = arguments.find(';');
    if (split == std::string::npos) return {};
    long long x = 0, y = 0;
    if (!ParseSimInteger(arguments.substr(0, split), x) ||
        !ParseSimInteger(arguments.substr(split + 1), y))
        return {};
    return SimIntegerText(std::clamp(x, low, high)) + "," +
           SimIntegerText(std::clamp(y, low, high));
}

std::string JoinFields(const std::string& arguments, long long count) {
    // Fields setups use low as the field count. For orvix, with count 5, exactly four ';' are
    // needed. Since commas are refused, the stored ','-separated form always splits back into
    // exactly count fields.
    if (!Printable(arguments) || std::count(arguments.begin(), arguments.end(), ';') != count - 1)
        return {};
    std::string joined = arguments;
    // "1234;56;78;FILL;250" becomes "1234,56,78,FILL,250"; empty fields such as ";;;;" pass and
    // are kept as ",,,,".
    std::replace(joined.begin(), joined.end(), ';', ',');
    return joined;
}

} // namespace

std::string SimTableText(const std::string& arguments, long long most) {
    std::string fields = arguments;
    // Only one trailing ';' is dropped, so a write ending in ";;" still leaves an empty last
    // field, and that field fails to parse.
    if (!fields.empty() && fields.back() == ';') fields.pop_back();
    long long count = -1;
    const size_t first = fields.find(';');
    // With no ';', substr(0, npos) is the whole text, so a bare count such as "0" is read and is
    // valid with no pairs.
    if (!ParseSimInteger(fields.substr(0, first), count) || count < 0 || count > most) return {};
    const std::string pairs = first == std::string::npos ? std::string() : fields.substr(first + 1);
    long long values = 0, value = 0;
    // The loop runs only when a ';' followed the count. It parses every field, empty ones
    // included, so "2;1;;30;450" is refused at the empty field.
    for (size_t start = 0; first != std::string::npos && start <= pairs.size(); ++values) {
        size_t end = pairs.find(';', start);
        if (end == std::string::npos) end = pairs.size();
        if (!ParseSimInteger(pairs.substr(start, end - start), value)) return {};
        start = end + 1;
    }
    // Example: "2;1;500;30;450;" gives count 2 and 4 values, and is stored as "2,1,500,30,450". A
    // count of 3 with four values, or a count above most (20 for dynamicforce), is refused.
    if (values != 2 * count) return {};
    std::replace(fields.begin(), fields.end(), ';', ',');
    return fields;
}

std::span<const TSimSetting> SimSettingTable() {
    // The span covers every table entry in table order.
    return table;
}

const TSimSetting* FindSimSetting(const std::string& name) {
    // A linear scan with exact, case-sensitive comparison. A null result tells callers the name is
    // unknown.
    for (const TSimSetting& setting : table)
        if (name == setting.name) return &setting;
    return nullptr;
}

bool ParseSimInteger(const std::string& text, long long& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no leading '+' or blanks. Out-of-range text yields result_out_of_range, and
    // the function then returns false.
    auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be consumed and must not be empty, so "12a", "" and " 5" all fail.
    return error == std::errc() && end == last && first != last;
}

std::string SimIntegerText(long long value) {
    // 24 bytes hold any 64-bit value; the longest, -9223372036854775808, takes 20.
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

TSimSettings::TSimSettings() {
    // Defaults come first so that the NVROM preset works on a fully populated store.
    RestoreDefaults();
    PresetSimNvrom(*this);
}

void TSimSettings::RestoreDefaults() {
    // Only the values and setups are reset; the memory cells keep whatever was written to them.
    values.clear();
    for (const TSimSetting& setting : table)
        values[setting.name] = setting.initial;
    // Every setup 1 to SimSetupCount is overwritten with the defaults' slot settings.
    for (int number = 1; number <= SimSetupCount; ++number)
        StoreSetup(number);
}

std::string TSimSettings::Read(const std::string& name) const {
    auto found = values.find(name);
    // An unknown name and a setting whose value is empty both read as "".
    return found == values.end() ? std::string() : found->second;
}

// The value the setting takes for these arguments, empty when it takes none.
std::string TSimSettings::Accept(const TSimSetting& setting, const std::string& arguments) const {
    long long number = 0;
    switch (setting.kind) {
    case K::Integer:
    case K::Slot:
        // A Slot number outside 1..SimSetupCount is refused rather than clamped, so a write never
        // names a setup that does not exist.
        if (!ParseSimInteger(arguments, number)) return {};
        if (setting.kind == K::Slot && (number < setting.low || number > setting.high)) return {};
        // Integers are clamped, not refused: writing "2000" to force stores "1000", and "-5" to
        // offset stores "0".
        return SimIntegerText(std::clamp(number, setting.low, setting.high));
    case K::Switch:
        return arguments == "on" || arguments == "off" ? arguments : std::string();
    case K::Word:
        return InWordList(setting.words, arguments) ? arguments : std::string();
    case K::Text:
        // An empty Text returns empty as well, which Write treats as a refusal, so a Text setting
        // cannot be emptied by a write.
        return arguments.size() <= 40 && Printable(arguments) ? arguments : std::string();
    case K::Fields:
        return JoinFields(arguments, setting.low);
    case K::Pair:
        return ClampedPair(arguments, setting.low, setting.high);
    case K::Table:
        return SimTableText(arguments, setting.high);
    case K::Clear:
        // Clear never reaches here through Write, which handles it first.
        return {};
    }
    return {};
}

std::string TSimSettings::Write(const TSimSetting& setting, const std::string& arguments) {
    // A Clear write ignores its arguments and empties the setting named in words, e.g. error_mes
    // empties error_message; it answers with an empty line.
    if (setting.kind == K::Clear) {
        values[setting.words] = "";
        return {};
    }
    std::string accepted = Accept(setting, arguments);
    // An empty result from Accept means refusal, so the stored value stays as it was.
    if (!accepted.empty()) {
        values[setting.name] = accepted;
        if (setting.kind == K::Slot) {
            long long number = 0;
            // This parse cannot fail, because accepted came from SimIntegerText.
            ParseSimInteger(accepted, number);
            // Writing setting N copies the current inSetup values into setup N, overwriting what
            // it held.
            StoreSetup(int(number));
        }
    }
    return Read(setting.name);
}

bool TSimSettings::Force(const std::string& name, const std::string& value) {
    // Only table names are taken; the value is stored with no kind or limit check.
    if (!FindSimSetting(name)) return false;
    values[name] = value;
    return true;
}

// A setup holds the slot settings only, so that a backup which mixed up
// the common or line sensor settings with a slot's shows.
bool TSimSettings::StoreSetup(int number) {
    // Setups are numbered from 1 but stored from index 0.
    if (number < 1 || number > SimSetupCount) return false;
    auto& setup = setups[number - 1];
    setup.clear();
    for (const TSimSetting& setting : table)
        if (setting.inSetup) setup[setting.name] = values[setting.name];
    return true;
}

bool TSimSettings::LoadSetup(long long number) {
    if (number < 1 || number > SimSetupCount) return false;
    // Only the names the setup holds are copied back; every other setting keeps its current value.
    // Nothing is stored by loading.
    for (const auto& [name, value] : setups[number - 1])
        values[name] = value;
    // Loading also records the number in "setting", so reading "setting" shows the setup now
    // current.
    values["setting"] = SimIntegerText(number);
    return true;
}

std::optional<std::string> TSimSettings::ReadSetup(int number, const std::string& name) const {
    // Out-of-range numbers and names no setup holds both give nullopt.
    if (number < 1 || number > SimSetupCount) return std::nullopt;
    auto found = setups[number - 1].find(name);
    if (found == setups[number - 1].end()) return std::nullopt;
    return found->second;
}

bool TSimSettings::ForceSetup(int number, const std::string& name, const std::string& value) {
    if (number < 1 || number > SimSetupCount) return false;
    auto found = setups[number - 1].find(name);
    // Only a name the setup already holds can be changed, so this never adds a setting to a setup.
    if (found == setups[number - 1].end()) return false;
    found->second = value;
    return true;
}

int TSimSettings::ReadCell(long long address) const {
    auto found = memory.find(address);
    // A cell never written reads 0.
    return found == memory.end() ? 0 : found->second;
}

void TSimSettings::WriteCell(long long address, int value) {
    // Any address is taken and creates the cell if it is missing.
    memory[address] = value;
}
