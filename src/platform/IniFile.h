#pragma once
// An INI store in memory: "[Section]" headings and "name=value" lines,
// read without regard to case, written back in the order first written.
// The whole text is saved at once (WriteFileAtomically), so a backup file
// is never seen half written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TIniFile {
public:
    TIniFile() = default;
    // Takes the sections and entries of an INI text: LF or CR LF lines, a
    // UTF-8 byte order mark skipped, blanks around names and values trimmed,
    // blank lines and lines without "=" (notes, stray words) skipped, lines
    // before the first heading ignored. Values are kept as written, bytes as
    // they are (Latin-1). A heading without "]", or a last heading or entry
    // without its line end (a file cut short), is a damaged line: its
    // entries are not taken, and the first one is kept in Damage().
    void SetText(const std::string& text);
    // The file's text, read as a file the user picked (PickedFile.h), of at
    // most FileLimit bytes; false (and nothing taken) when it cannot be
    // read, with the message in fault.
    bool LoadFromFile(const std::string& path, std::string* fault = nullptr);
    static constexpr size_t FileLimit = 1024 * 1024;

    struct TDamage {
        int line = 0; // from 1
        std::string what;
    };
    // The first damaged line of the text last taken, if any.
    const std::optional<TDamage>& Damage() const { return damage; }
    // The line (from 1) of an entry ReadString would give, 0 for none.
    int LineOf(const std::string& section, const std::string& name) const;

    // The first section and the first name that match without regard to
    // case; the default when there is none.
    std::string ReadString(const std::string& section, const std::string& name,
                           const std::string& fallback) const;
    // A decimal number with one optional sign ("+" or "-") that fits 32
    // bits; anything else gives the default.
    int32_t ReadInteger(const std::string& section, const std::string& name,
                        int32_t fallback) const;
    bool SectionExists(const std::string& section) const;
    // The names of a section in file order (empty when it is absent).
    std::vector<std::string> ReadSection(const std::string& section) const;

    // An existing name keeps its place; a new one goes to the end of its
    // section, a new section to the end of the file.
    void WriteString(const std::string& section, const std::string& name, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& name, int32_t value);

    // "[Section]" and "name=value" lines, each ended by CR LF.
    std::string Text() const;
    // The text written whole to path; the old file stays on failure.
    bool UpdateFile(const std::string& path, std::string* error = nullptr) const;

private:
    struct TEntry {
        std::string name;
        std::string value;
        int line = 0;
    };
    struct TSection {
        std::string name;
        std::vector<TEntry> entries;
    };
    const TSection* FindSection(const std::string& section) const;
    const TEntry* FindEntry(const std::string& section, const std::string& name) const;
    TSection& SectionFor(const std::string& section);

    std::vector<TSection> sections;
    std::optional<TDamage> damage;
};
