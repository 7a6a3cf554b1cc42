/*
 * Parses INI text into an ordered list of sections, each an ordered list of name, value and source
 * line, and answers lookups and edits on that list. SetText and LoadFromFile replace the whole
 * content and record only the first damaged line. FindSection, FindEntry and SectionFor match
 * names case-insensitively in ASCII and take the first match, so a repeated heading or name is
 * shadowed by the earlier one. Text rebuilds the file from the list alone, so notes, skipped lines
 * and entries before the first heading do not survive UpdateFile.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/PickedFile.h"

#include <charconv>
#include <string_view>

namespace {

// Only space and tab count as blanks; a CR is removed separately before trimming.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Drops blanks at both ends only; "  a b\t" gives "a b", and a line of blanks gives "".
std::string Trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// ASCII letters only, as names are plain words; other bytes must match.
bool SameText(const std::string& a, const std::string& b) {
    // "Count" and "COUNT" match; a byte above 127 must be identical, so accented letters in other
    // cases do not match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

} // namespace

// Everything taken before is dropped first, so a second call never merges with the first text.
void TIniFile::SetText(const std::string& text) {
    sections.clear();
    damage.reset();
    TSection* current = nullptr;
    // Only the first damage is kept: a later damaged line does not replace it.
    const auto damaged = [&](int line, const char* what) {
        if (!damage) damage = TDamage{line, what};
    };
    const std::string_view bom = "\xef\xbb\xbf";
    // The mark is skipped only at the very start of the text; one further in stays part of its
    // line.
    size_t at = text.compare(0, bom.size(), bom) == 0 ? bom.size() : 0;
    // number counts every physical line from 1, blank and skipped ones included, so it matches an
    // editor's line numbers.
    for (int number = 1; at < text.size(); ++number) {
        const size_t end = text.find('\n', at);
        // On the last line end is npos, and substr with npos takes everything left.
        std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // The CR of a CR LF end goes before trimming, so "a=1\r" reads as value "1".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = Trimmed(line);
        // Lines starting with ";" are notes and are never entries or headings.
        if (line.empty() || line[0] == ';') continue;
        const size_t equals = line.find('=');
        // Notes ("# ...") and stray words are no entries: read past, not
        // refused, as the other readers of these files do.
        if (line[0] != '[' && equals == std::string::npos) continue;
        // The panel ends every line it writes; a last line without its end
        // is what is left of a file cut short.
        if (end == std::string::npos) {
            // The line is refused even when it looks whole, since its line end is missing;
            // "[Main]" as the last bytes starts no section.
            damaged(number, "the file ends inside this line");
            continue;
        }
        if (line[0] == '[') {
            // "[Main" is damaged; its following entries are dropped because current becomes null.
            if (line.back() != ']') {
                damaged(number, "a heading without \"]\"");
                current = nullptr; // its entries belong to no section we know
                continue;
            }
            // The name between the brackets is trimmed: "[ Main ]" gives "Main". A repeated
            // heading makes a second section, which FindSection never reaches.
            sections.push_back({Trimmed(line.substr(1, line.size() - 2)), {}});
            current = &sections.back();
            continue;
        }
        // Entries before the first heading, or after a damaged one, have no section and are
        // dropped.
        if (!current) continue;
        // The split is at the first "=", so "a=b=c" gives name "a" and value "b=c"; the line
        // number is kept for LineOf.
        current->entries.push_back(
            {Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)), number});
    }
}

// On failure SetText is not called, so the content taken before stays as it was.
bool TIniFile::LoadFromFile(const std::string& path, std::string* fault) {
    std::string text;
    // FileLimit bounds the read, so a file larger than 1 MiB fails with the reader's message.
    if (const std::optional<TReadFault> failed = ReadPickedFile(path, FileLimit, text)) {
        if (fault) *fault = failed->message;
        return false;
    }
    SetText(text);
    return true;
}

const TIniFile::TSection* TIniFile::FindSection(const std::string& section) const {
    // A linear scan in file order; the first case-insensitive match wins.
    for (const TSection& s : sections)
        if (SameText(s.name, section)) return &s;
    return nullptr;
}

const TIniFile::TEntry* TIniFile::FindEntry(const std::string& section,
                                            const std::string& name) const {
    if (const TSection* s = FindSection(section))
        for (const TEntry& entry : s->entries)
            if (SameText(entry.name, name)) return &entry;
    return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& name,
                                 const std::string& fallback) const {
    const TEntry* entry = FindEntry(section, name);
    return entry ? entry->value : fallback;
}

int TIniFile::LineOf(const std::string& section, const std::string& name) const {
    const TEntry* entry = FindEntry(section, name);
    return entry ? entry->line : 0;
}

// Examples: "42" gives 42, "+7" gives 7, "-0" gives 0; "12abc" stops early and "3000000000"
// overflows 32 bits, so both give the fallback.
int32_t TIniFile::ReadInteger(const std::string& section, const std::string& name,
                              int32_t fallback) const {
    const std::string text = ReadString(section, name, "");
    const char* first = text.data();
    const char* last = first + text.size();
    // One sign only: "+-5" is no number.
    if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9') ++first;
    int32_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // An absent entry reads as "", which gives first == last and the fallback.
    if (error != std::errc() || end != last || first == last) return fallback;
    return value;
}

bool TIniFile::SectionExists(const std::string& section) const {
    return FindSection(section) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> names;
    if (const TSection* s = FindSection(section))
        for (const TEntry& entry : s->entries)
            names.push_back(entry.name);
    return names;
}

// The new section keeps the spelling the caller gave; an existing one keeps its own.
TIniFile::TSection& TIniFile::SectionFor(const std::string& section) {
    for (TSection& s : sections)
        if (SameText(s.name, section)) return s;
    // A pointer taken earlier from FindSection may no longer be valid after this push_back.
    sections.push_back({section, {}});
    return sections.back();
}

void TIniFile::WriteString(const std::string& section, const std::string& name,
                           const std::string& value) {
    TSection& s = SectionFor(section);
    // A match keeps the entry's stored spelling and place; only the value changes.
    for (TEntry& entry : s.entries)
        if (SameText(entry.name, name)) {
            entry.value = value;
            return;
        }
    s.entries.push_back({name, value});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& name, int32_t value) {
    // The longest int32 text, -2147483648, is 11 characters, so 16 always fits.
    char text[16];
    auto result = std::to_chars(text, text + sizeof text, value);
    WriteString(section, name, std::string(text, result.ptr));
}

// Every section is written, even one with no entries, each line ended by CR LF.
std::string TIniFile::Text() const {
    std::string text;
    for (const TSection& s : sections) {
        // Names and values go out as stored, unescaped.
        text += "[" + s.name + "]\r\n";
        for (const TEntry& entry : s.entries)
            text += entry.name + "=" + entry.value + "\r\n";
    }
    return text;
}

// Text is built whole before the write starts, so on failure the old file stays.
bool TIniFile::UpdateFile(const std::string& path, std::string* error) const {
    return WriteFileAtomically(path, Text(), error);
}
