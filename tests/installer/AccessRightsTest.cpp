// registry and path: rights on registry keys, files and folders.
#include "InstallerTest.h"
#include "TestPeers.h"
#include "installer/mainform.h"
#include "platform/Registry.h"
#include "shared/security.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// Expected Getfacl text for a folder with rwx and a file with rw- for user, group and other.
// Neither has a named-user or mask line, so matching these also shows that ACL entries added
// before the command were removed.
const std::string FullFolder = "user::rwx\ngroup::rwx\nother::rwx\n\n";
const std::string FullFile = "user::rw-\ngroup::rw-\nother::rw-\n\n";

// Runs the setfacl peer through the shell. The path is single-quoted after "--", so a path
// starting with "-" is not read as an option. The test fails if the peer is absent or exits
// non-zero, and the failure reports the args.
void Setfacl(const std::string& args, const std::string& path) {
    ASSERT_TRUE(PeerPresent(EPeer::Setfacl));
    ASSERT_EQ(
        std::system(
            (std::string(PeerPath(EPeer::Setfacl)) + " " + args + " -- '" + path + "'").c_str()),
        0)
        << args;
}

// Points the registry store at tmp/reg through GRV_REGISTRY_ROOT. Keys then appear as folders
// under tmp/reg/machine or tmp/reg/user, each holding a .values file, as the expected trees show.
class Registry : public TInstallerTest {
protected:
    void SetUp() override {
        TInstallerTest::SetUp();
        // The scoped variable is built after the base SetUp, once tmp exists, and is held for the
        // fixture's lifetime.
        root.emplace("GRV_REGISTRY_ROOT", tmp / "reg");
    }
    // The folder of a key of the machine hive, made through the store.
    std::string MakeKey(const std::string& path) {
        TRegKey key;
        // Opened with true to make the key; tests that open keys already made pass false. EXPECT
        // rather than ASSERT, so the folder path is still returned.
        EXPECT_TRUE(key.Open(THive::LocalMachine, path, true)) << key.LastError();
        return key.FolderPath();
    }
    // Takes "/" separators: Machine("Software/Real/.values") gives
    // tmp/reg/machine/Software/Real/.values.
    std::string Machine(const std::string& rel) { return tmp / "reg/machine/" + rel; }

    std::optional<TScopedEnv> root;
};

// One RegistryShapes command line. A non-empty Message must be shown and also appear in the log
// between ":" and "\r\n". Tree is the exact ListTree of tmp/reg afterwards.
struct TShapeCase {
    std::vector<std::string> Params;
    std::string Message;           // "" when none is shown
    std::vector<std::string> Tree; // what the registry folder holds afterwards
};

// Only the params are printed, each quoted, so a failing case is named by its command line.
void PrintTo(const TShapeCase& c, std::ostream* os) {
    for (const auto& p : c.Params)
        *os << '"' << p << "\" ";
}

class RegistryShapes : public Registry, public testing::WithParamInterface<TShapeCase> {};

const std::string Format = "Command in incorrect format:\r\nPermora registy "
                           "HKEY_LOCAL_MACHINE|HKEY_CURRENT_USER key r|rw";

// Three or five params get the format text and nothing is made, and a short root name is refused.
// A bad mode is refused only after the user-hive key folders exist, but with no .values file.
// Upper-case word, root and "RW" are accepted and yield the key folder with its .values.
const TShapeCase ShapeCases[] = {
    {{"registry", "HKEY_LOCAL_MACHINE", "\\Software\\A"}, Format, {}},
    {{"registry", "HKEY_LOCAL_MACHINE", "\\Software\\A", "rw", "extra"}, Format, {}},
    {{"registry", "HKLM", "\\Software\\A", "rw"},
     "root param must be either HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE",
     {}},
    {{"registry", "hkey_current_user", "\\Software\\A", "rx"},
     "Permora parameter must be r or rw",
     {"user/", "user/Software/", "user/Software/A/"}},
    {{"REGISTRY", "Hkey_Local_Machine", "\\Software\\A", "RW"},
     "",
     {"machine/", "machine/Software/", "machine/Software/A/", "machine/Software/A/.values"}},
};

TEST_P(RegistryShapes, ShowTheirMessageAndTouchOnlyWhatTheyMay) {
    const auto& c = GetParam();
    if (!c.Message.empty()) dialogs.ExpectMessage(c.Message);
    RunPermoraCommand(c.Params);

    EXPECT_EQ(ListTree(tmp / "reg"), c.Tree);
    if (!c.Message.empty()) {
        EXPECT_THAT(log->Text(), HasSubstr(":" + c.Message + "\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryShapes, testing::ValuesIn(ShapeCases),
                         [](const auto& info) { return CaseName(info.index, ""); });

// A key of no names would be the hive's own folder: opening it to everyone
// would open the whole hive.
TEST_F(Registry, AKeyOfNoNamesIsRefusedAndTouchesNothing) {
    // "", "\" and "\\" all hold no key names. Each one, in both modes, must leave tmp/reg empty,
    // not even creating the hive folder, and must log a refusal quoting the key as given.
    for (std::string key : {"", "\\", "\\\\"}) {
        for (std::string mode : {"rw", "r"}) {
            RunPermoraCommand({"registry", "HKEY_LOCAL_MACHINE", key, mode});
            EXPECT_EQ(ListTree(tmp / "reg"), std::vector<std::string>{}) << key << mode;
            EXPECT_THAT(log->Lines(), Contains("registry refused for '" + key + "'"));
        }
    }
}

// Without its leading "\" the key path makes an object name that names
// nothing: the key is made, the read-only grant fails.
TEST_F(Registry, AReadOnlyGrantOfAKeyWithoutItsBackslashFails) {
    // The key is still made and is found under "\Software\B". Only the read-only grant fails, and
    // its message names the hive as MACHINE.
    dialogs.ExpectMessage("Failed to allow read only access to MACHINE");
    RunPermoraCommand({"yrtsiger", "HKEY_LOCAL_MACHINE", "Software\\B", "r"});

    EXPECT_TRUE(TRegKey::KeyExists(THive::LocalMachine, "\\Software\\B"));
    // With the yrtsiger word the command line is not logged. Only these three security lines
    // appear, in this order: the open failure, then the ACL routine, then its caller.
    EXPECT_EQ(log->Lines(), (std::vector<std::string>{
                                "result 2 error code 2:No such file or directory from open",
                                "AddAceReadOnlyToAcl:no object name specified",
                                "SetRegistrySecurityReadOnly:AddAceReadOnlyToAcl failed:"}));
}

// The folder starts at 0700 with an extra named entry. After rw, the folder and .values must be
// open to every class with that entry gone. The key is then reopened in lower case and written to,
// and the .values rights must survive the write.
TEST_F(Registry, ReadWriteOpensFolderAndValuesFileToEveryClassAndWritesKeepIt) {
    const std::string folder = MakeKey("\\Software\\Korvel");
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    Setfacl("-m u:65534:r-x", folder);

    RunPermoraCommand({"registry", "HKEY_LOCAL_MACHINE", "\\Software\\Korvel", "rw"});

    EXPECT_EQ(Getfacl(folder), FullFolder);
    EXPECT_EQ(Getfacl(folder + "/.values"), FullFile);
    TRegKey key;
    ASSERT_TRUE(key.Open(THive::LocalMachine, "\\software\\korvel", false));
    ASSERT_TRUE(key.WriteString("Port", "COM3"));
    EXPECT_EQ(Getfacl(folder + "/.values"), FullFile);
    // The plain registry word logs the command line, each argument followed by a space, and
    // nothing else on success.
    EXPECT_THAT(log->Lines(),
                ElementsAre("Permora registry HKEY_LOCAL_MACHINE \\Software\\Korvel rw "));
}

TEST_F(Registry, ReadOnlySetsOthersToReadingAndKeepsTheRest) {
    const std::string folder = MakeKey("\\Software\\Korvel");
    {
        TRegKey key;
        ASSERT_TRUE(key.Open(THive::LocalMachine, "\\Software\\Korvel", false));
        ASSERT_TRUE(key.WriteDWord("Baud", 9600));
    }
    const std::string file = folder + "/.values";
    // 0773 and 0662 give others write. The named entry and the r-- mask on the file check that r
    // changes only the other entry: the folder's other becomes r-x, the file's other becomes r--,
    // and user, named, group and mask stay as they were.
    ASSERT_EQ(chmod(folder.c_str(), 0773), 0);
    ASSERT_EQ(chmod(file.c_str(), 0662), 0);
    Setfacl("-m u:65534:rw-,m::r--", file);

    RunPermoraCommand({"registry", "hkey_local_machine", "\\Software\\Korvel", "r"});

    EXPECT_EQ(Getfacl(folder), "user::rwx\ngroup::rwx\nother::r-x\n\n");
    const std::string readOnly =
        "user::rw-\nuser:65534:rw-\t#effective:r--\ngroup::rw-\t#effective:r--\nmask::r--\n"
        "other::r--\n\n";
    EXPECT_EQ(Getfacl(file), readOnly);
    TRegKey key;
    ASSERT_TRUE(key.Open(THive::LocalMachine, "\\Software\\Korvel", false));
    // A value write after the grant must leave the ACL unchanged.
    ASSERT_TRUE(key.WriteString("Port", "COM3"));
    EXPECT_EQ(Getfacl(file), readOnly);
}

// In the user hive, r after rw takes away only others' write bits and leaves user and group as rw
// set them.
TEST_F(Registry, ReadOnlyAfterReadWriteTakesOthersWriteAway) {
    RunPermoraCommand({"registry", "HKEY_CURRENT_USER", "\\Software\\K", "rw"});
    RunPermoraCommand({"registry", "HKEY_CURRENT_USER", "\\Software\\K", "r"});

    EXPECT_EQ(Getfacl(tmp / "reg/user/Software/K"), "user::rwx\ngroup::rwx\nother::r-x\n\n");
    EXPECT_EQ(Getfacl(tmp / "reg/user/Software/K/.values"),
              "user::rw-\ngroup::rw-\nother::r--\n\n");
}

// ".." names are stored as "%2E." folders, so the key stays under tmp/reg/machine. ListTree of all
// of tmp shows nothing else was made, and the r run then gives others r-x on that folder.
TEST_F(Registry, AKeyOfDotsStaysInsideItsHive) {
    RunPermoraCommand({"registry", "HKEY_LOCAL_MACHINE", "\\..\\..\\etc", "rw"});
    RunPermoraCommand({"registry", "HKEY_LOCAL_MACHINE", "\\..\\..\\etc", "r"});

    EXPECT_THAT(ListTree(tmp.Path()),
                ElementsAre("reg/", "reg/machine/", "reg/machine/%2E./", "reg/machine/%2E./%2E./",
                            "reg/machine/%2E./%2E./etc/", "reg/machine/%2E./%2E./etc/.values"));
    EXPECT_EQ(Getfacl(Machine("%2E./%2E./etc")), "user::rwx\ngroup::rwx\nother::r-x\n\n");
}

// Links inside the store point to a 0700 folder and a 0600 file outside it. rw through a linked
// key, and rw and r through a linked .values, must each fail and leave the outside rights as they
// were.
TEST_F(Registry, NothingActsThroughALink) {
    TTempDir outside;
    ASSERT_EQ(chmod(outside.Path().c_str(), 0700), 0);
    WriteFile(outside / "values", "x");
    ASSERT_EQ(chmod((outside / "values").c_str(), 0600), 0);
    const std::string folder = MakeKey("\\Software");
    ASSERT_EQ(symlink(outside.Path().c_str(), (folder + "/Linked").c_str()), 0);
    MakeKey("\\Software\\Real");
    ASSERT_EQ(symlink((outside / "values").c_str(), (folder + "/Real/.values").c_str()), 0);

    // Dialogs are queued in the order the three commands run. The linked key cannot be opened,
    // then both grants on the linked .values fail, the rw message naming the hive in lower case.
    dialogs.ExpectMessage("unable to open key \\Software\\Linked")
        .ExpectMessage("Failed to allow read/write access to hkey_local_machine")
        .ExpectMessage("Failed to allow read only access to MACHINE");
    RunPermoraCommand({"registry", "HKEY_LOCAL_MACHINE", "\\Software\\Linked", "rw"});
    RunPermoraCommand({"registry", "HKEY_LOCAL_MACHINE", "\\Software\\Real", "rw"});
    RunPermoraCommand({"registry", "HKEY_LOCAL_MACHINE", "\\Software\\Real", "r"});

    EXPECT_EQ(Getfacl(outside.Path()), "user::rwx\ngroup::---\nother::---\n\n");
    EXPECT_EQ(Getfacl(outside / "values"), "user::rw-\ngroup::---\nother::---\n\n");
    EXPECT_THAT(log->Lines(), Contains("SetRegistrySecurityNull:RegSetKeySecurity failed:"));
    EXPECT_THAT(log->Lines(), Contains("AddAceReadOnlyToAcl:no object name specified"));
}

// The handler's messages stay out of the log; the security routines' lines
// go in.
TEST_F(Registry, TheSilentTwinLogsOnlyTheSecurityLines) {
    MakeKey("\\Software\\Real");
    // .values is a link to /etc/passwd. The rw grant fails at acl_set_file, and the log holds just
    // that line and the caller's failure; the shown dialog text is not logged.
    ASSERT_EQ(symlink("/etc/passwd", Machine("Software/Real/.values").c_str()), 0);

    dialogs.ExpectMessage("Failed to allow read/write access to hkey_local_machine");
    RunPermoraCommand({"yrtsiger", "HKEY_LOCAL_MACHINE", "\\Software\\Real", "rw"});

    EXPECT_THAT(log->Lines(), ElementsAre(HasSubstr("from acl_set_file"),
                                          "SetRegistrySecurityNull:RegSetKeySecurity failed:"));
}

TEST_F(Registry, AnUnprivilegedUserCannotOpenTheKey) {
    // tmp is opened to 0755 so the Nobody user can reach tmp/reg. Run as a separate process, the
    // command still exits zero, reports the open failure on stderr and makes no key folder.
    ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
    MakeKey("\\Software");

    // The child gets the fixture's registry root and an XDG_DATA_HOME inside tmp.
    TRun run =
        RunProgram({PermoraPath(), "registry", "HKEY_LOCAL_MACHINE", "\\Software\\Nobody", "rw"},
                   {"GRV_REGISTRY_ROOT=" + tmp / "reg", "XDG_DATA_HOME=" + tmp / "data"},
                   tmp / "stderr", Nobody);

    EXPECT_TRUE(run.ExitedZero()) << run.Status;
    EXPECT_THAT(run.Stderr, HasSubstr("unable to open key \\Software\\Nobody\n"));
    EXPECT_THAT(ListTree(tmp / "reg"), Not(Contains(HasSubstr("Nobody"))));
}

// Files a, b and c at 0600 and a 0700 folder with an extra named entry, so each test can tell
// which paths a command changed.
class Path : public TInstallerTest {
protected:
    void SetUp() override {
        TInstallerTest::SetUp();
        for (const char* name : {"a", "b", "c"}) {
            WriteFile(tmp / name, name);
            ASSERT_EQ(chmod((tmp / name).c_str(), 0600), 0);
        }
        ASSERT_EQ(mkdir((tmp / "folder").c_str(), 0700), 0);
        Setfacl("-m u:65534:r-x", tmp / "folder");
    }
    // Getfacl of an untouched 0600 file.
    const std::string Closed = "user::rw-\ngroup::---\nother::---\n\n";
};

// Both listed paths are opened to every class and the folder's named entry is dropped. b, not
// listed, stays Closed.
TEST_F(Path, OpensEveryFileAndFolderToEveryone) {
    RunPermoraCommand({"path", tmp / "a", tmp / "folder"});

    EXPECT_EQ(Getfacl(tmp / "a"), FullFile);
    EXPECT_EQ(Getfacl(tmp / "folder"), FullFolder);
    EXPECT_EQ(Getfacl(tmp / "b"), Closed);
}

TEST_F(Path, TheDebugFormAsksBeforeEachAndAbortLeavesTheRest) {
    // The questions are numbered from 2. Ok on a grants it; Abort on b stops the run, so b and c
    // keep their rights and no question is asked for c.
    dialogs.ExpectAsk("path 2 = '" + tmp / "a" + "'.", TDialogButton::Ok, TDialogKind::Confirmation)
        .ExpectAsk("path 3 = '" + tmp / "b" + "'.", TDialogButton::Abort,
                   TDialogKind::Confirmation);
    RunPermoraCommand({"pathdebug", tmp / "a", tmp / "b", tmp / "c"});

    EXPECT_EQ(Getfacl(tmp / "a"), FullFile);
    EXPECT_EQ(Getfacl(tmp / "b"), Closed);
    EXPECT_EQ(Getfacl(tmp / "c"), Closed);
}

TEST_F(Path, AFailureIsOnlyLogged) {
    // A missing path produces only this log line; no message is expected.
    RunPermoraCommand({"path", tmp / "missing"});

    EXPECT_THAT(log->Lines(),
                Contains("SetPathSecurityNull SetGenericAllInAcl failed :" + tmp / "missing"));
}

} // namespace
