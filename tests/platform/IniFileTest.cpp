/*
 * Tests the INI reader and writer on in-memory text and on files. Lookups ignore the case of
 * section and name, use the first section and the first entry of a name, and trim the value;
 * integers are strict signed decimal in 32-bit range. Damaged lines are found, and entries under a
 * broken heading are dropped. Writes keep their first order with CRLF line ends, read back through
 * SetText to the same text, and reach disk through UpdateFile and LoadFromFile.
 */
#include "platform/IniFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

// One text read back in many ways.
const char* const Sample = "; a comment before any section\r\n"
                           "stray=outside\r\n"
                           "[Common]\r\n"
                           "  JoySlew =  12  \r\n"
                           "jog=\r\n"
                           "joyslew=second\r\n"
                           "no equals sign\r\n"
                           "\r\n"
                           "; skipped=1\r\n"
                           "[line sensor]\n"
                           "sensor size=-8\n"
                           "name=caf\xe9\n"
                           "[COMMON]\n"
                           "jog=later\n"
                           "only=here\n";

// One lookup: the section and name passed to ReadString and the result expected, with "(default)"
// as the fallback.
struct TReadCase {
    const char* section;
    const char* name;
    const char* expected;
};

TEST(IniFile, ReadsWithoutRegardToCaseFirstMatchTrimmed) {
    TIniFile ini;
    ini.SetText(Sample);
    const TReadCase cases[] = {
        {"Common", "joyslew", "12"},     // trimmed, first of two names
        {"common", "JOYSLEW", "12"},     // case of section and name
        {"Common", "jog", ""},           // present and empty
        {"Common", "only", "(default)"}, // second section of that name is never seen
        {"Common", "no equals sign", "(default)"},
        {"Common", "; skipped", "(default)"},
        {"Common", "stray", "(default)"},     // before any heading
        {"Line Sensor", "sensor size", "-8"}, // LF lines, blank inside a section name
        {"line sensor", "name", "caf\xe9"},   // a Latin-1 byte kept
        {"missing", "jog", "(default)"},
    };
    // Every miss returns the fallback, so a case expecting "(default)" shows the entry was not
    // found, not merely empty.
    for (const TReadCase& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.name, "(default)"), c.expected)
            << c.section << "/" << c.name;
    // Section lookup ignores case too: "LINE SENSOR" finds "[line sensor]".
    EXPECT_TRUE(ini.SectionExists("LINE SENSOR"));
    EXPECT_FALSE(ini.SectionExists("Setting1"));
}

// An optional single sign, digits, blanks around them and values up to 2147483647 are accepted;
// hex, trailing text, fractions, a bare or doubled sign and 2147483648 all give the fallback.
TEST(IniFile, ReadIntegerTakesSignedDecimalOnly) {
    const std::pair<const char*, int32_t> cases[] = {
        {"12", 12},         {"-3", -3},   {"+7", 7},
        {" 42 ", 42},       {"0x10", -1}, {"12a", -1},
        {"", -1},           {"-", -1},    {"2147483647", 2147483647},
        {"2147483648", -1}, {"1.5", -1},  {"+-5", -1},
        {"-+5", -1},        {"++5", -1},  {"+", -1},
    };
    for (const auto& [text, expected] : cases) {
        TIniFile ini;
        // Each text becomes the one-entry file "[s]\nv=<text>\n", so only the value differs
        // between cases.
        ini.SetText(std::string("[s]\nv=") + text + "\n");
        EXPECT_EQ(ini.ReadInteger("s", "v", -1), expected) << '"' << text << '"';
    }
    // With no text at all the fallback comes back unchanged, even a large negative one.
    TIniFile empty;
    EXPECT_EQ(empty.ReadInteger("s", "v", -1000000), -1000000);
}

TEST(IniFile, ByteOrderMarkIsSkippedAndValuesKeepTheirQuotes) {
    TIniFile ini;
    // The leading three bytes are a UTF-8 byte order mark; if it were kept, the first line would
    // not begin with "[" and Common would not exist.
    ini.SetText("\xef\xbb\xbf[Common]\r\njog=\"5\"\r\nname='a b'\r\n");
    EXPECT_TRUE(ini.SectionExists("Common")) << "the mark hid the first heading";
    // Quotes belong to the value and are not stripped.
    EXPECT_EQ(ini.ReadString("Common", "jog", "?"), "\"5\"");
    EXPECT_EQ(ini.ReadString("Common", "name", "?"), "'a b'");
    EXPECT_EQ(ini.LineOf("common", "NAME"), 3);
    EXPECT_EQ(ini.LineOf("common", "absent"), 0);
    EXPECT_FALSE(ini.Damage());
}

TEST(IniFile, DamagedLinesAreFoundAndTheirEntriesNotTaken) {
    const struct {
        const char* what;
        const char* text;
        int line; // 0: not damaged
        const char* damage;
        const char* forceOf1; // Setting1/force afterwards
    } cases[] = {
        {"whole", "[Setting1]\r\nforce=5\r\n[Setting2]\r\nforce=6\r\n", 0, "", "5"},
        {"comments, blanks and text before any heading",
         "stray\r\n; x\r\n\r\n[Setting1]\nforce=5\n", 0, "", "5"},
        {"a heading without ]", "[Setting1]\r\nforce=5\r\n[Setting2\r\nforce=6\r\n", 3,
         "a heading without \"]\"", "5"},
        {"a # note, a ; note, a blank and a stray word in a section",
         "[Setting1]\r\n# note\r\n; note\r\n \t\r\nspeed 7\r\nforce=5\r\n", 0, "", "5"},
        {"a note as the last line, without its line end", "[Setting1]\r\nforce=5\r\n# end", 0, "",
         "5"},
        {"a stray word as the last line, without its line end", "[Setting1]\r\nforce=5\r\nend", 0,
         "", "5"},
        {"cut inside a value", "[Setting1]\r\nforce=5\r\n[Setting2]\r\nforce=7", 4,
         "the file ends inside this line", "5"},
        {"cut inside a heading", "[Setting1]\r\nforce=5\r\n[Sett", 3,
         "the file ends inside this line", "5"},
        {"two faults: the first is named", "[a\r\nx\r\n[Setting1]\r\nforce=5\r\n", 1,
         "a heading without \"]\"", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TIniFile ini;
        ini.SetText(c.text);
        // Damage() is empty for a whole text; otherwise it names the first damaged line and says
        // what is wrong with it.
        EXPECT_EQ(ini.Damage() ? ini.Damage()->line : 0, c.line);
        if (c.line) {
            EXPECT_EQ(ini.Damage()->what, c.damage);
        }
        // Setting1 comes before every fault here, so its force is still read in each case.
        EXPECT_EQ(ini.ReadString("Setting1", "force", "?"), c.forceOf1);
    }
    // The entries under a broken heading never land in the section before it.
    TIniFile ini;
    // Setting2's heading has no "]", so speed belongs to no section; it is not added to Setting1.
    ini.SetText("[Setting1]\r\nforce=5\r\n[Setting2\r\nspeed=6\r\n");
    EXPECT_EQ(ini.ReadString("Setting1", "speed", "?"), "?");
    // A line read past still counts: the entry after it names its own line.
    ini.SetText("[Setting1]\r\n# force=\r\nnote\r\n\r\nforce=5\r\n");
    EXPECT_EQ(ini.LineOf("Setting1", "force"), 5);
    EXPECT_EQ(ini.ReadString("Setting1", "# force", "?"), "") << "a line with \"=\" is an entry";
    // A good text taken after a damaged one is not damaged.
    ini.SetText("[s]\r\n");
    EXPECT_FALSE(ini.Damage());
}

TEST(IniFile, WritesInOrderFirstWrittenReplacingInPlace) {
    TIniFile ini;
    // The first write creates both section and entry; a later write of the same name, in any case,
    // replaces the value where it stands.
    ini.WriteString("Common", "joyslew", "");
    ini.WriteString("Common", "jog", "5");
    ini.WriteString("LineSensor", "target", "3");
    // WriteInteger stores -12 as decimal text, and the entry keeps its first spelling "joyslew".
    ini.WriteInteger("Common", "JOYSLEW", -12); // replaced where it stands, its name kept
    // "common" matches "[Common]", so the entry is added at the end of that section and no new
    // heading is made.
    ini.WriteString("common", "stencilforce", "300");
    ini.WriteString("Setting1", "sensor size", "a b");
    // Every line ends in CRLF, sections follow the order of their first write, and there are no
    // blank lines between them.
    EXPECT_EQ(ini.Text(), "[Common]\r\n"
                          "joyslew=-12\r\n"
                          "jog=5\r\n"
                          "stencilforce=300\r\n"
                          "[LineSensor]\r\n"
                          "target=3\r\n"
                          "[Setting1]\r\n"
                          "sensor size=a b\r\n");
    const std::vector<std::string> names{"joyslew", "jog", "stencilforce"};
    // ReadSection gives names in file order and in their stored case.
    EXPECT_EQ(ini.ReadSection("COMMON"), names);
}

TEST(IniFile, TextReadsBackToTheSameValues) {
    TIniFile ini;
    ini.WriteString("common", "xval", "270300");
    ini.WriteString("line sensor", "sensor offset y", "-300");
    ini.WriteString("line sensor", "odd", "100% \xff");
    TIniFile back;
    back.SetText(ini.Text());
    // Text parsed back gives the same text, so nothing the writer puts out reads differently; the
    // 0xFF byte passes through unchanged.
    EXPECT_EQ(back.Text(), ini.Text());
    EXPECT_EQ(back.ReadInteger("common", "xval", 0), 270300);
    EXPECT_EQ(back.ReadString("line sensor", "odd", ""), "100% \xff");
}

TEST(IniFile, UpdateFileWritesWholeAndLoadReadsBack) {
    TTempDir dir;
    const std::string path = dir / "backup.ini";
    // The old content is replaced whole, not merged.
    WriteWholeFile(path, "old content");
    TIniFile ini;
    ini.WriteString("Common", "jog", "5");
    ASSERT_TRUE(ini.UpdateFile(path));
    EXPECT_EQ(ReadWholeFile(path), "[Common]\r\njog=5\r\n");
    TIniFile back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.ReadString("common", "JOG", ""), "5");
    std::string fault;
    // A failed load fills fault with the path and the system's error text, and leaves the entries
    // already loaded in place.
    EXPECT_FALSE(back.LoadFromFile(dir / "absent.ini", &fault));
    EXPECT_EQ(fault, "Cannot read " + dir / "absent.ini: No such file or directory");
    EXPECT_EQ(back.ReadString("common", "JOG", ""), "5"); // nothing taken
    // A folder that is not there: the write fails and says so.
    std::string error;
    // The parent folder does not exist, so the write fails and fills error.
    EXPECT_FALSE(ini.UpdateFile(dir / "no/such.ini", &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
