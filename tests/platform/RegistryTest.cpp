/*
 * Tests the file-backed registry. Each key is a folder under a hive root chosen from the
 * environment, and its values are stored in a ".values" text file that opens with a version line
 * and closes with "# end". The fixture points GRV_REGISTRY_ROOT at a fresh temporary folder and
 * gathers every report, so tests can count them. Tests check round trips of each type, case rules,
 * value order, read-only opens, names that must stay inside the hive, links, damaged files set
 * aside, cleanup after killed writers, kept rights, subkey deletion and writers in separate
 * processes.
 */
#include "platform/Registry.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testing::ElementsAre;

namespace {

// Each test has its own hive folder and report list; TearDown removes the hook, so no later report
// reaches a destroyed fixture.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        SetRegistryReportHook([this](const std::string& text) { reports.push_back(text); });
    }
    void TearDown() override { SetRegistryReportHook(nullptr); }

    // Opens with create on. A failure is recorded with LastError, but the key is still returned,
    // so the test runs on.
    TRegKey Key(const std::string& path, THive hive = THive::CurrentUser) {
        TRegKey key;
        EXPECT_TRUE(key.Open(hive, path, true)) << key.LastError();
        return key;
    }

    TTempDir dir;
    // Declared after dir, so it is built once dir's folder exists and destroyed before that folder
    // is.
    TScopedEnv root{"GRV_REGISTRY_ROOT", dir.Path()};
    std::vector<std::string> reports;
};

TEST_F(RegistryTest, HiveRootsFollowTheEnvironment) {
    EXPECT_EQ(HiveRoot(THive::CurrentUser), dir / "user");
    EXPECT_EQ(HiveRoot(THive::LocalMachine), dir / "machine");
    // An empty GRV_REGISTRY_ROOT counts as unset: the user hive moves under XDG_CONFIG_HOME, and
    // the machine hive goes to a fixed path under /etc.
    TScopedEnv none("GRV_REGISTRY_ROOT", "");
    TScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    EXPECT_EQ(HiveRoot(THive::CurrentUser), dir / "config/grv-registry");
    EXPECT_EQ(HiveRoot(THive::LocalMachine), "/etc/grv-registry");
    // A relative XDG_CONFIG_HOME is not used, so HOME/.config takes its place.
    TScopedEnv relative("XDG_CONFIG_HOME", "config");
    TScopedEnv home("HOME", dir / "home");
    EXPECT_EQ(HiveRoot(THive::CurrentUser), dir / "home/.config/grv-registry");
}

TEST_F(RegistryTest, EachTypeRoundTripsThroughTheFile) {
    // Names and data hold quotes, backslashes, line ends, NUL and high bytes, each of which the
    // text form must escape and read back exactly.
    const std::vector<TRegValue> cases = {
        TRegValue::String("plain", "/home/user/data/"),
        TRegValue::String("empty", ""),
        TRegValue::String("quotes \"and\" \\ slashes", "a\"b\\c"),
        TRegValue::String("lines", "COM1\r\nlan10.0.0.1\r\n"),
        TRegValue::String(std::string("nul\0name", 8), std::string("x\0\x01\x7f\xff\xe9", 6)),
        TRegValue::DWord("zero", 0),
        TRegValue::DWord("max", 4294967295u),
        TRegValue::DWord("minus fifty", uint32_t(-50)),
        TRegValue::Binary("bytes", std::string("\x00\xff\x10 a", 5)),
        TRegValue::Binary("no bytes", ""),
    };
    {
        // A leading backslash names the same key as the path without it, as the read-only open
        // below shows.
        TRegKey key = Key("\\Software\\Test");
        for (auto& v : cases)
            ASSERT_TRUE(key.Update([&](TRegValues& all) { all.Set(v); }));
    }
    TRegKey key;
    ASSERT_TRUE(key.OpenReadOnly(THive::CurrentUser, "Software\\Test"));
    for (auto& v : cases) {
        auto read = key.ReadValue(v.Name);
        ASSERT_TRUE(read) << v.Name;
        EXPECT_EQ(*read, v) << v.Name;
    }
    EXPECT_EQ(key.ReadDWord("max"), 4294967295u);
    EXPECT_EQ(key.ReadString("plain"), "/home/user/data/");
    EXPECT_EQ(key.ReadBinary("bytes"), std::string("\x00\xff\x10 a", 5));
    // Each line of the file is a type word, the quoted name, "=", then decimal for a dword, hex
    // for binary bytes or an escaped quoted string.
    std::string text = ReadWholeFile(key.ValuesFilePath());
    EXPECT_THAT(text, testing::HasSubstr("string \"plain\" = \"/home/user/data/\"\n"));
    EXPECT_THAT(text, testing::HasSubstr("dword \"max\" = 4294967295\n"));
    EXPECT_THAT(text, testing::HasSubstr("binary \"bytes\" = 00ff102061\n"));
    EXPECT_THAT(text, testing::HasSubstr("\"COM1\\r\\nlan10.0.0.1\\r\\n\""));
    EXPECT_TRUE(reports.empty());
}

TEST_F(RegistryTest, AValueOfAnotherTypeCountsAsMissing) {
    TRegKey key = Key("K");
    // A value matches only its own type's reader: ReadDWord of a string gives nothing, though
    // ValueExists still finds the name.
    ASSERT_TRUE(key.WriteString("Font Size", "10"));
    ASSERT_TRUE(key.WriteDWord("Port", 3));
    EXPECT_FALSE(key.ReadDWord("Font Size"));
    EXPECT_FALSE(key.ReadString("Port"));
    EXPECT_FALSE(key.ReadBinary("Port"));
    EXPECT_TRUE(key.ValueExists("Port"));
    EXPECT_FALSE(key.ValueExists("Baud"));
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    TRegKey key = Key("\\Software\\Korvel Lumetra Systems\\RQP");
    ASSERT_TRUE(key.WriteDWord("Font Size", 10));
    // The second write, under a name in another case, replaces the value but keeps the first
    // spelling of the name.
    ASSERT_TRUE(key.WriteDWord("FONT SIZE", 12));
    EXPECT_EQ(key.ReadDWord("font size"), 12u);
    EXPECT_THAT(key.ValueNames(), ElementsAre("Font Size"));

    TRegKey again;
    // Path segments also match without regard to case, so both paths lead to the same folder.
    ASSERT_TRUE(again.Open(THive::CurrentUser, "software\\KORVEL LUMETRA SYSTEMS\\rqp", false));
    EXPECT_EQ(again.FolderPath(), key.FolderPath());
    EXPECT_EQ(again.ReadDWord("Font Size"), 12u);
    TRegKey software = Key("SOFTWARE");
    // Subkey names come back in the case they were created with.
    EXPECT_THAT(software.SubkeyNames(), ElementsAre("Korvel Lumetra Systems"));
    EXPECT_TRUE(key.DeleteValue("font SIZE"));
    EXPECT_FALSE(key.ValueExists("Font Size"));
    // Deleting a value that is absent returns false.
    EXPECT_FALSE(key.DeleteValue("Font Size"));
}

TEST_F(RegistryTest, ValuesKeepTheirInsertionOrder) {
    {
        TRegKey key = Key("Materials");
        for (const char* name : {"Window Tint", "Kapton", "Zebra", "Apple"})
            ASSERT_TRUE(key.WriteString(name, "10:"));
        // A replaced value keeps its place; a value deleted and written again moves to the end.
        ASSERT_TRUE(key.WriteString("kapton", "20:")); // in place
        ASSERT_TRUE(key.DeleteValue("Zebra"));
        ASSERT_TRUE(key.WriteString("Zebra", "1:")); // back at the end
    }
    TRegKey key = Key("materials");
    EXPECT_THAT(key.ValueNames(), ElementsAre("Window Tint", "Kapton", "Apple", "Zebra"));
    EXPECT_EQ(key.ReadString("Kapton"), "20:");
}

TEST_F(RegistryTest, OpenReadOnlyNeverCreatesAndNeverWrites) {
    TRegKey key;
    // A read-only open of a missing key fails and creates no hive folder; an Open with create off
    // behaves the same way.
    EXPECT_FALSE(
        key.OpenReadOnly(THive::LocalMachine, "\\Software\\Korvel Lumetra Systems\\chkkorvel"));
    EXPECT_FALSE(fs::exists(dir / "machine"));
    EXPECT_FALSE(TRegKey::KeyExists(THive::LocalMachine, "Software"));
    EXPECT_FALSE(key.Open(THive::CurrentUser, "Software", false));
    EXPECT_FALSE(fs::exists(dir / "user/Software"));

    // The value is written through a creating key and read through a read-only one, whose writes
    // and deletes all fail and change nothing.
    Key("Software", THive::LocalMachine).WriteDWord("baud3", 9600);
    ASSERT_TRUE(key.OpenReadOnly(THive::LocalMachine, "software"));
    EXPECT_EQ(key.ReadDWord("baud3"), 9600u);
    EXPECT_FALSE(key.WriteDWord("baud3", 1));
    EXPECT_FALSE(key.DeleteValue("baud3"));
    EXPECT_FALSE(key.DeleteSubkey("x"));
    EXPECT_EQ(key.ReadDWord("baud3"), 9600u);
}

TEST_F(RegistryTest, NoKeyNameLeavesItsHive) {
    // Each name is one key segment; dots, slashes, NUL, control bytes and percent escapes must be
    // stored inside the hive, never treated as a path.
    const std::vector<std::string> names = {
        "..\\..\\etc",     "..",      ".",      "a/../../b",  std::string("nul\0x", 5),
        "ctl\x01\x1f\x7f", ".values", "%2E%2E", "/etc/passwd"};
    TRegKey hiveKey = Key("");
    // canonical resolves links and dots, so the prefix check below compares real locations.
    std::string hive = fs::canonical(dir / "user").string();
    for (auto& name : names) {
        TRegKey key = Key(name);
        ASSERT_TRUE(key.IsOpen()) << name;
        ASSERT_TRUE(key.WriteDWord("x", 1));
        std::string where = fs::canonical(key.FolderPath()).string();
        EXPECT_TRUE(where.starts_with(hive + "/")) << name << " -> " << where;
    }
    // Nothing appeared beside the hive.
    std::vector<std::string> top;
    for (auto& e : fs::directory_iterator(dir.Path()))
        top.push_back(e.path().filename());
    // Only the user hive folder exists at the top of the root.
    EXPECT_THAT(top, ElementsAre("user"));
    // "..\\..\\etc" is split at its backslashes into the nested keys "..", ".." and "etc", so only
    // ".." shows at the top.
    EXPECT_THAT(hiveKey.SubkeyNames(), testing::UnorderedElementsAre(
                                           "..", ".", "a/../../b", std::string("nul\0x", 5),
                                           "ctl\x01\x1f\x7f", ".values", "%2E%2E", "/etc/passwd"));
    TRegKey dots;
    // Opening the same path again finds the value, so each name maps to one stable folder.
    ASSERT_TRUE(dots.OpenReadOnly(THive::CurrentUser, "..\\..\\etc"));
    EXPECT_EQ(dots.ReadDWord("x"), 1u);
}

TEST_F(RegistryTest, LinksInsideTheHiveAreNeverFollowed) {
    TTempDir outside;
    WriteWholeFile(outside / "target", "keep me");
    Key("Software");
    // A folder link is planted as a subkey and a file link as the values file.
    fs::create_directory_symlink(outside.Path(), dir / "user/Software/Evil");
    fs::create_symlink(outside / "target", dir / "user/Software/.values");

    TRegKey evil;
    // Opening through the link fails even with create on, and the link is not listed as a subkey.
    EXPECT_FALSE(evil.Open(THive::CurrentUser, "Software\\Evil\\Deeper", true));
    EXPECT_FALSE(evil.OpenReadOnly(THive::CurrentUser, "Software\\Evil"));
    TRegKey software = Key("Software");
    EXPECT_TRUE(software.SubkeyNames().empty());

    // A linked values file reads as damaged and is replaced, not written through.
    EXPECT_FALSE(software.ValueExists("x"));
    // Reading the linked values file counts as damage and is reported once.
    EXPECT_EQ(reports.size(), 1u);
    ASSERT_TRUE(software.WriteDWord("x", 1));
    EXPECT_FALSE(fs::is_symlink(software.ValuesFilePath()));
    EXPECT_EQ(ReadWholeFile(outside / "target"), "keep me");

    // Deleting a key removes the link, not what it points at.
    Key("Software\\Sub");
    fs::create_directory_symlink(outside.Path(), dir / "user/Software/Sub/link");
    // The name matches without case; only the link inside is removed, and what it points at stays.
    EXPECT_TRUE(software.DeleteSubkey("sub"));
    EXPECT_EQ(ReadWholeFile(outside / "target"), "keep me");
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(outside.Path()))
        left.push_back(e.path().filename());
    EXPECT_THAT(left, ElementsAre("target"));
}

TEST_F(RegistryTest, ADamagedValuesFileIsReportedOnceAndReadAsEmpty) {
    // Each text breaks the format: no header, a missing or cut end line, a non-number, a dword
    // over 32 bits, an open string, an unknown escape, bad hex, an unknown type, one name twice in
    // different case, or NUL bytes.
    const std::vector<std::string> damaged = {
        "garbage",
        "# GRV registry values 1\ndword \"a\" = 1\n", // cut short before its end line
        "# GRV registry values 1\ndword \"a\" = 1\n# e",
        "# GRV registry values 1\ndword \"a\" = x1\n# end\n",
        "# GRV registry values 1\ndword \"a\" = 4294967296\n# end\n",
        "# GRV registry values 1\nstring \"a\" = \"open\n# end\n",
        "# GRV registry values 1\nstring \"a\" = \"bad \\q\"\n# end\n",
        "# GRV registry values 1\nbinary \"a\" = 0g\n# end\n",
        "# GRV registry values 1\nfloat \"a\" = 1\n# end\n",
        "# GRV registry values 1\ndword \"a\" = 1\ndword \"A\" = 2\n# end\n",
        std::string("\0\0\0\0", 4),
    };
    TRegKey key = Key("Damaged");
    for (auto& text : damaged) {
        reports.clear();
        // Removed each round, so the kept copy checked below holds this round's text.
        fs::remove(dir / "user/Damaged/.values.damaged");
        WriteWholeFile(key.ValuesFilePath(), text);
        // Both reads treat the damaged file as empty, yet together they make exactly one report.
        EXPECT_FALSE(key.ValueExists("a")) << text;
        EXPECT_TRUE(key.ValueNames().empty()) << text;
        EXPECT_EQ(reports.size(), 1u) << text;
        // The next write keeps the damaged text aside and starts afresh.
        ASSERT_TRUE(key.WriteDWord("b", 2));
        EXPECT_EQ(ReadWholeFile(dir / "user/Damaged/.values.damaged"), text);
        EXPECT_EQ(key.ReadDWord("b"), 2u);
    }
}

// A folder in place of the values file is damaged like a damaged file: it
// moves aside whole and the key can be written again.
TEST_F(RegistryTest, AFolderAtTheValuesFileIsKeptAsideAndTheKeyWritable) {
    TRegKey key = Key("Folder");
    // A folder with contents sits where the values file belongs.
    fs::create_directories(dir / "user/Folder/.values/inner");
    WriteWholeFile(dir / "user/Folder/.values/inner/note", "hand made");
    EXPECT_TRUE(key.ValueNames().empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], testing::HasSubstr("is damaged (not a regular file)"));

    // The write moves the folder aside as .values.damaged, contents and all, then writes a fresh
    // file.
    ASSERT_TRUE(key.WriteDWord("a", 1)) << key.LastError();
    EXPECT_EQ(reports.back(),
              "the damaged values file of " + key.FolderPath() + " is kept as .values.damaged");
    EXPECT_EQ(ReadWholeFile(dir / "user/Folder/.values.damaged/inner/note"), "hand made");
    TRegKey again;
    ASSERT_TRUE(again.OpenReadOnly(THive::CurrentUser, "Folder"));
    EXPECT_EQ(again.ReadDWord("a"), 1u);

    // A second damage replaces the kept copy, whatever it was.
    fs::remove(key.ValuesFilePath());
    // The second damage is an empty folder; after the write the kept copy is that empty folder,
    // and the earlier inner tree is gone.
    fs::create_directory(key.ValuesFilePath());
    ASSERT_TRUE(key.WriteDWord("b", 2));
    EXPECT_TRUE(fs::is_directory(dir / "user/Folder/.values.damaged"));
    EXPECT_FALSE(fs::exists(dir / "user/Folder/.values.damaged/inner"));
}

// The report says the damaged copy was kept only when it was: here a kept
// copy from before cannot be removed by the writer.
TEST_F(RegistryTest, AKeepThatFailsIsReportedAsNotKept) {
    TRegKey key = Key("Stuck");
    const std::string stuck = dir / "user/Stuck/.values.damaged";
    fs::create_directories(stuck);
    WriteWholeFile(stuck + "/old", "old copy");
    // Mode 0555 on the kept folder stops a non-root writer from removing its entries, so replacing
    // the kept copy fails.
    ASSERT_EQ(::chmod(stuck.c_str(), 0555), 0);
    WriteWholeFile(key.ValuesFilePath(), "garbage");
    // Root removes anything: the writer then runs as nobody.
    const bool root = ::geteuid() == 0;
    // Root ignores modes, so the child drops to uid and gid 65534. The key folder and values file
    // are given to that user, and the folders above are opened so it can reach them.
    if (root) {
        for (const std::string& above : {dir.Path(), dir / "user"})
            ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
        ASSERT_EQ(::chown(key.FolderPath().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(key.ValuesFilePath().c_str(), 65534, 65534), 0);
    }
    // The child's reports and result come back through the pipe, because the child's memory ends
    // with it.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string said;
        SetRegistryReportHook([&](const std::string& text) { said += text + "\n"; });
        // setgid comes before setuid, because once the uid is dropped the process can no longer
        // change its group.
        bool ok = !root || (::setgid(65534) == 0 && ::setuid(65534) == 0);
        TRegKey mine;
        ok = ok && mine.Open(THive::CurrentUser, "Stuck", false) && mine.WriteDWord("a", 1);
        said += ok ? "written\n" : "not written\n";
        (void)!::write(pipeFds[1], said.data(), said.size());
        _exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[4096];
    // Reads until end of file, which comes when the child exits and its end of the pipe closes.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ::chmod(stuck.c_str(), 0755);
    EXPECT_THAT(said, testing::HasSubstr("the damaged values file of " + key.FolderPath() +
                                         " could not be kept as .values.damaged ("));
    EXPECT_THAT(said, testing::Not(testing::HasSubstr("is kept as")));
    // The write still succeeds, even though the damaged copy was not kept.
    EXPECT_THAT(said, testing::HasSubstr("written\n"));
    EXPECT_EQ(ReadWholeFile(stuck + "/old"), "old copy");
}

TEST_F(RegistryTest, CrLfLineEndsReadAsLfAndWritesStayLf) {
    TRegKey key = Key("Edited");
    // A file with CRLF ends and a blank line reads without a report.
    WriteWholeFile(key.ValuesFilePath(), "# GRV registry values 1\r\ndword \"a\" = 7\r\n"
                                         "string \"b\" = \"x\\ry\"\r\n\r\n# end\r\n");
    EXPECT_EQ(key.ReadDWord("a"), 7u);
    EXPECT_EQ(key.ReadString("b"), "x\ry");
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(key.WriteDWord("c", 1));
    const std::string text = ReadWholeFile(key.ValuesFilePath());
    // A rewrite uses LF only.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text, "# GRV registry values 1\ndword \"a\" = 7\nstring \"b\" = \"x\\ry\"\n"
                    "dword \"c\" = 1\n# end\n");
    // A lone CR is no line end.
    EXPECT_FALSE(ParseRegValues("# GRV registry values 1\rdword \"a\" = 7\n# end\n"));
}

// The process id of a process that has ended.
pid_t DeadPid() {
    // The child is reaped before the return, so the id names no living process at that moment.
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> entries;
    for (auto& e : fs::directory_iterator(folder))
        entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// What a killed writer leaves (a temporary, a half-deleted subkey) goes at
// the next write; what a living process is working on stays.
TEST_F(RegistryTest, TheNextWriteRemovesWhatKilledWritersLeft) {
    TRegKey key = Key("Left");
    ASSERT_TRUE(key.WriteDWord("a", 1));
    // Temporaries and delete folders carry a pid in their names; only those of a process that has
    // ended are removed.
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(::getpid());
    const std::string folder = key.FolderPath() + "/";
    WriteWholeFile(folder + "..values.tmp-" + dead + "-0", "half");
    WriteWholeFile(folder + "..values.tmp-" + alive + "-9999", "mine");
    // The pid field "x" is not a number, so this file is left alone.
    WriteWholeFile(folder + "..values.tmp-x-1", "not ours");
    fs::create_directories(folder + ".deleting-" + dead + "-3/sub/deeper");
    WriteWholeFile(folder + ".deleting-" + dead + "-3/sub/.values", "x");
    fs::create_directories(folder + ".deleting-" + alive + "-4");

    // A value write is enough to start the cleanup, and the earlier value survives.
    ASSERT_TRUE(key.WriteDWord("b", 2));
    EXPECT_THAT(Entries(folder), ElementsAre("..values.tmp-" + alive + "-9999", "..values.tmp-x-1",
                                             ".deleting-" + alive + "-4", ".values"));
    EXPECT_EQ(key.ReadDWord("a"), 1u);

    // Creating or deleting a subkey finishes a dead delete too.
    fs::create_directories(folder + ".deleting-" + dead + "-5");
    // Creating a subkey also clears a delete folder left by a process that has ended.
    Key("Left\\Sub");
    EXPECT_FALSE(fs::exists(folder + ".deleting-" + dead + "-5"));
    fs::create_directories(folder + ".deleting-" + dead + "-6");
    EXPECT_TRUE(key.DeleteSubkey("Sub"));
    EXPECT_FALSE(fs::exists(folder + ".deleting-" + dead + "-6"));
}

TEST_F(RegistryTest, TheTextFormAllowsCommentsAndBlankLines) {
    // Extra spaces around parts, blank lines and "#" lines between entries are accepted, and Find
    // matches names without regard to case.
    auto values = ParseRegValues("# GRV registry values 1\n# written by hand\n\n"
                                 "dword  \"a\"  =  7\nstring \"b\"=\"x\"\n# end\n");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->Find("A")->Number, 7u);
    EXPECT_EQ(values->Find("b")->Data, "x");
}

TEST_F(RegistryTest, ARewriteKeepsOwnerModeAndAccessList) {
    TRegKey key = Key("Rights");
    ASSERT_TRUE(key.WriteDWord("a", 1));
    std::string file = key.ValuesFilePath();
    // The owner, group and access list set by hand must survive a rewrite that goes through a new
    // file.
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    acl_t acl = acl_from_text("u::rw-,u:4323:rw-,g::r--,m::rw-,o::---");
    ASSERT_TRUE(acl);
    ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0) << "no ACL support here";
    acl_free(acl);

    ASSERT_TRUE(key.WriteDWord("b", 2));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    // With an access list, the mode's group bits show the mask, not the owning group: mask rw-
    // gives 6, so 0660 although group is r--.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    acl_t now = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    char* text = acl_to_any_text(now, nullptr, ',', 0);
    EXPECT_STREQ(text, "user::rw-,user:4323:rw-,group::r--,mask::rw-,other::---");
    acl_free(text);
    acl_free(now);
    EXPECT_EQ(key.ReadDWord("a"), 1u);
}

TEST_F(RegistryTest, SubkeysAreListedAndDeletedWithEverythingBelow) {
    // Parent keys are created along the path.
    Key("Top\\b\\deep\\deeper").WriteDWord("x", 1);
    Key("Top\\A");
    Key("Top\\c");
    TRegKey top = Key("Top");
    // Created as b, A, c but listed as A, b, c, so the list is sorted, not in creation order.
    EXPECT_THAT(top.SubkeyNames(), ElementsAre("A", "b", "c"));
    // Deletion matches without case and removes the whole tree; a second delete of the same key
    // fails.
    EXPECT_TRUE(top.DeleteSubkey("B"));
    EXPECT_FALSE(top.DeleteSubkey("b"));
    // A trailing backslash is ignored.
    EXPECT_TRUE(top.DeleteSubkey("A\\"));
    EXPECT_THAT(top.SubkeyNames(), ElementsAre("c"));
    EXPECT_FALSE(TRegKey::KeyExists(THive::CurrentUser, "Top\\b\\deep"));
    Key("Top\\c\\d");
    // A path of several segments deletes only its last segment, so c stays.
    EXPECT_TRUE(top.DeleteSubkey("c\\D"));
    EXPECT_TRUE(TRegKey::KeyExists(THive::CurrentUser, "top\\C"));
    // Nothing of the deleted keys stays behind.
    std::vector<std::string> entries;
    for (auto& e : fs::directory_iterator(top.FolderPath()))
        entries.push_back(e.path().filename());
    // No delete folders or temporaries remain.
    EXPECT_THAT(entries, ElementsAre("c"));
}

// Two processes write different values of one key as fast as they can;
// every read sees a whole file and neither loses the other's updates.
TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
    constexpr int rounds = 300;
    // The 3000-byte pad makes each file large, so a torn read would show as a parse failure or a
    // short pad.
    Key("Shared").WriteString("pad", std::string(3000, 'p'));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TRegKey key;
        // The child opens without create, because the key already exists.
        bool ok = key.Open(THive::CurrentUser, "Shared", false);
        for (int i = 1; ok && i <= rounds; ++i)
            ok = key.WriteDWord("child", uint32_t(i));
        _exit(ok ? 0 : 1);
    }
    TRegKey key = Key("shared");
    int torn = 0;
    for (int i = 1; i <= rounds; ++i) {
        ASSERT_TRUE(key.WriteDWord("parent", uint32_t(i)));
        auto text = ReadWholeFile(key.ValuesFilePath());
        // The raw file, read while the other process writes, must always be whole.
        if (!ParseRegValues(text)) ++torn;
        if (key.ReadString("pad")->size() != 3000) ++torn;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(torn, 0);
    EXPECT_TRUE(reports.empty());
    // Each process's last value survives, so neither rewrite dropped the other's update.
    EXPECT_EQ(key.ReadDWord("parent"), uint32_t(rounds));
    EXPECT_EQ(key.ReadDWord("child"), uint32_t(rounds));
    // No temporary files are left behind.
    std::vector<std::string> entries;
    for (auto& e : fs::directory_iterator(key.FolderPath()))
        entries.push_back(e.path().filename());
    EXPECT_THAT(entries, ElementsAre(".values"));
}

// Two processes creating the same key in different case end with one key.
TEST_F(RegistryTest, ConcurrentCreationMakesOneKey) {
    // Each round races two creations of the same new path in different case; both must succeed and
    // share one folder.
    for (int round = 0; round < 20; ++round) {
        std::string name = "Race" + std::to_string(round);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRegKey key;
            _exit(key.Open(THive::CurrentUser, "Top\\" + name + "\\X", true) ? 0 : 1);
        }
        TRegKey key;
        std::string upper = name;
        for (auto& c : upper)
            c = char(std::toupper(c));
        EXPECT_TRUE(key.Open(THive::CurrentUser, "TOP\\" + upper + "\\x", true));
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Twenty rounds give exactly twenty subkeys, so no key was made twice in another case.
    EXPECT_EQ(Key("Top").SubkeyNames().size(), 20u);
}

} // namespace
