/*
 * Tests the functions that open a file or folder to every user, grant full access to a named
 * account, take ownership, resolve well-known account aliases and name protected paths. Results
 * are checked through getfacl output and stat mode bits inside a temporary folder. The calls leave
 * SecurityPath and AccountAlias set, and the tests read them there. Tests that need fewer rights
 * fork a child that stays root but drops capabilities; the child checks each step with Require and
 * exits 0 only if all pass, so EXPECT_EXIT judges the whole sequence.
 */
#include "shared/security.h"

#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/utils.h"

#include "TempDir.h"
#include "TestLog.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The user and group id that the accounts nobody and nogroup resolve to in the grant cases below.
const uid_t Nobody = 65534;

// The path is single-quoted after "--", so names with spaces stay one argument and a leading dash
// is not read as an option; a non-zero status fails the test and names the arguments.
void Setfacl(const std::string& args, const std::string& path) {
    ASSERT_TRUE(PeerPresent(EPeer::Setfacl));
    ASSERT_EQ(
        std::system(
            (std::string(PeerPath(EPeer::Setfacl)) + " " + args + " -- '" + path + "'").c_str()),
        0)
        << args;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mode is set with chmod after creation, so the process umask cannot reduce it.
void MakeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "content";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// lstat reads a link itself, not its target; if the call fails, the zeroed struct is returned.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

class SecurityTest : public testing::Test {
protected:
    TTempDir dir;
};

// The owner's rights go to every class, so 0600 becomes rw- and 0700 rwx for user, group and
// other. Named entries and the mask are removed, while a folder's default list stays as it was
// set.
TEST_F(SecurityTest, OpeningToEveryoneGivesEveryClassFullAccess) {
    struct {
        const char* name;
        bool folder;
        mode_t mode;
        std::string extra; // setfacl arguments applied first
        std::string acl;
    } cases[] = {
        {"private file", false, 0600, "", "user::rw-\ngroup::rw-\nother::rw-\n\n"},
        {"program", false, 0700, "", "user::rwx\ngroup::rwx\nother::rwx\n\n"},
        {"named entries dropped", false, 0640, "-m u:65534:r,g:65534:rw",
         "user::rw-\ngroup::rw-\nother::rw-\n\n"},
        {"folder", true, 0700, "", "user::rwx\ngroup::rwx\nother::rwx\n\n"},
        {"default list untouched", true, 0700, "-d -m u::rwx,g::r-x,o::-,u:65534:r-x",
         "user::rwx\ngroup::rwx\nother::rwx\ndefault:user::rwx\ndefault:user:65534:r-x\n"
         "default:group::r-x\ndefault:mask::r-x\ndefault:other::---\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.folder)
            ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
        else
            MakeFile(path, c.mode);
        if (!c.extra.empty()) Setfacl(c.extra, path);
        EXPECT_TRUE(SetPathSecurityNull(path, true));
        EXPECT_EQ(Getfacl(path), c.acl);
        // After the call, SecurityPath holds the path it worked on and AccountAlias holds the
        // alias of the all-users account.
        EXPECT_EQ(SecurityPath, path);
        EXPECT_EQ(AccountAlias, "Everyone");
    }
}

// A file loses set-user-ID and set-group-ID when opened to others (06755 ends as 0777), while a
// folder keeps set-group-ID and sticky (03700 ends as 03777).
TEST_F(SecurityTest, WriteForOthersClearsSetIdBitsOfFilesOnly) {
    const std::string program = dir / "program";
    MakeFile(program, 06755);
    const std::string folder = dir / "shared";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 03700), 0);
    EXPECT_TRUE(SetPathSecurityNull(program, false));
    EXPECT_TRUE(SetPathSecurityNull(folder, false));
    EXPECT_EQ(StatOf(program).st_mode & 07777, 0777u);
    EXPECT_EQ(StatOf(folder).st_mode & 07777, 03777u)
        << "set-group-ID and sticky keep a folder's sharing";
}

// Each file starts with a named entry for user 1. A named account replaces it with its own entry
// plus a mask. For root, the file's owner, only the old entry goes. Everyone, matched without
// regard to case, opens all classes. An unknown account returns ENOENT and leaves the list
// unchanged.
TEST_F(SecurityTest, GrantToANamedTrusteeReplacesNamedEntries) {
    struct {
        const char* trustee;
        int result;
        std::string acl;
    } cases[] = {
        {"nobody", 0, "user::rw-\nuser:65534:rw-\ngroup::r--\nmask::rw-\nother::---\n\n"},
        {"nogroup", 0, "user::rw-\ngroup::r--\ngroup:65534:rw-\nmask::rw-\nother::---\n\n"},
        {"root", 0, "user::rw-\ngroup::r--\nother::---\n\n"},
        {"EVERYONE", 0, "user::rw-\ngroup::rw-\nother::rw-\n\n"},
        {"no-such-account-here", ENOENT,
         "user::rw-\nuser:1:r--\ngroup::r--\nmask::r--\nother::---\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trustee);
        const std::string path = dir / c.trustee;
        MakeFile(path, 0640);
        Setfacl("-m u:1:r", path);
        EXPECT_EQ(SetGenericAllInAcl(1, path, c.trustee, false), c.result);
        EXPECT_EQ(Getfacl(path), c.acl);
    }
}

// An empty path is EINVAL and a missing one ENOENT; SetPathSecurityNull reports failure as false
// instead of a code.
TEST_F(SecurityTest, BadArgumentsAreResults) {
    EXPECT_EQ(SetGenericAllInAcl(1, "", "Everyone", false), EINVAL);
    EXPECT_EQ(SetGenericAllInAcl(1, dir / "missing", "Everyone", false), ENOENT);
    EXPECT_FALSE(SetPathSecurityNull(dir / "missing", false));
}

// The cases run in order and share AccountAlias: the failing cases expect root only because the BA
// case ran just before them.
TEST_F(SecurityTest, LookupAliasKnowsTheWellKnownAccounts) {
    struct {
        const char* sid;
        bool ok;
        const char* alias;
    } cases[] = {
        {"WD", true, "Everyone"},
        {"BA", true, "root"},
        {"S-1-1-0", false, "root"}, // unknown: the last name found stays
        {"", false, "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid);
        EXPECT_EQ(LookupAlias(c.sid, false), c.ok);
        EXPECT_EQ(AccountAlias, c.alias);
    }
}

TEST_F(SecurityTest, LinkInPlaceOfTheTargetIsRefused) {
    const std::string target = dir / "target";
    MakeFile(target, 0600);
    const std::string folder = dir / "folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // For a link to a file and a link to a folder, every call must refuse, and the target's access
    // list and mode must match what was read before.
    for (const std::string& aim : {target, folder}) {
        SCOPED_TRACE(aim);
        const std::string link = dir / "link";
        // The link from the previous pass is removed first so that create_symlink can make it
        // again.
        fs::remove(link);
        fs::create_symlink(aim, link);
        const std::string before = Getfacl(aim);
        const mode_t mode = StatOf(aim).st_mode;
        EXPECT_FALSE(TakeOwnership(link, false));
        EXPECT_EQ(SetGenericAllInAcl(1, link, "Everyone", false), ELOOP);
        EXPECT_FALSE(SetPathSecurityNull(link, false));
        EXPECT_EQ(Getfacl(aim), before);
        EXPECT_EQ(StatOf(aim).st_mode, mode);
    }
}

// ---- the denied and take-ownership paths, in a child that stays root but
// loses capabilities

struct TCaps {
    // A version 3 header with pid 0 addresses the calling thread's own capabilities, held in two
    // 32-bit words for each set.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    bool Get() { return syscall(SYS_capget, &header, data) == 0; }
    bool Set() { return syscall(SYS_capset, &header, data) == 0; }
    // Capability cap is bit cap % 32 of word cap / 32, so number 33 is bit 1 of the second word.
    bool Effective(int cap) const { return data[cap / 32].effective & (1u << (cap % 32)); }
    bool Permitted(int cap) const { return data[cap / 32].permitted & (1u << (cap % 32)); }
    void Drop(int cap, bool permittedToo) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        if (permittedToo) data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    // All three sets are compared word by word; the header is not part of equality.
    bool operator==(const TCaps& o) const {
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            if (data[i].effective != o.data[i].effective ||
                data[i].permitted != o.data[i].permitted ||
                data[i].inheritable != o.data[i].inheritable)
                return false;
        return true;
    }
};

// Stores each message instead of showing it, so the child can check exactly which reports were
// made.
class TRecordingDialogs : public THeadlessDialogs {
public:
    void ShowMessage(const std::string& text, TDialogKind) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

void Require(bool ok, const char* what) {
    if (ok) return;
    // stderr is flushed before _exit, because _exit skips the stdio cleanup that exit would run.
    std::fprintf(stderr, "failed: %s\n", what);
    std::fflush(stderr);
    _exit(1);
}

// Runs in the child: drops the rights to override file modes and, unless
// chownPermitted, the right to give files away.
void DropRights(bool chownPermitted) {
    TCaps caps;
    Require(caps.Get(), "capget");
    caps.Drop(CAP_FOWNER, true);
    caps.Drop(CAP_DAC_OVERRIDE, true);
    caps.Drop(CAP_DAC_READ_SEARCH, true);
    // CAP_CHOWN always loses its effective bit; it stays permitted when chownPermitted, so the
    // code under test could raise it again.
    caps.Drop(CAP_CHOWN, !chownPermitted);
    Require(caps.Set(), "capset");
}

class OwnershipTest : public SecurityTest {
protected:
    // The file is owned by nobody with mode 0600, so without DAC and owner rights the child can
    // neither read it nor change its list without first taking it over.
    OwnershipTest() {
        MakeFile(path, 0600);
        EXPECT_EQ(chown(path.c_str(), Nobody, Nobody), 0);
    }
    std::string path = dir / "foreign";
};

TEST_F(OwnershipTest, WithoutRightsAForeignFileStaysClosed) {
    // Runs with reporting on and off: the ownership report must reach both the dialogs and the log
    // exactly when it is on. Afterwards the parent checks that the file still belongs to nobody
    // with mode 0600.
    for (bool log : {true, false}) {
        SCOPED_TRACE(log);
        EXPECT_EXIT(
            {
                PointLogAt(dir.Path(), log ? "on" : "off");
                TRecordingDialogs dialogs;
                SetDialogs(&dialogs);
                DropRights(false);
                Require(!SetPathSecurityNull(path, log), "opened without rights");
                Require(SetGenericAllInAcl(1, path, "Everyone", false) == EPERM, "EPERM");
                const std::string report = "TakeOwnership:Must be logged on as Administrator: "
                                           "AssertTakeOwnership failed";
                const std::vector<std::string> expected =
                    log ? std::vector<std::string>{report} : std::vector<std::string>{};
                Require(dialogs.shown == expected, "report shown exactly when asked for");
                const bool logged =
                    ReadFile(dir / (log ? "on.log" : "off.log")).find(report) != std::string::npos;
                Require(logged == log, "report logged exactly when asked for");
                _exit(0);
            },
            testing::ExitedWithCode(0), "");
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_uid, Nobody);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// CAP_CHOWN stays permitted, and in the second pass it is also made effective before the call.
// Both passes must hand the file to root, keep group nobody, open it to everyone, and leave all
// capability sets as they were before the call.
TEST_F(OwnershipTest, PermittedChownPassesOwnershipAndRestoresCapabilities) {
    for (bool chownEffective : {false, true}) {
        SCOPED_TRACE(chownEffective);
        // Owner and mode are reset on each pass, because the previous pass handed the file to root
        // and opened it.
        ASSERT_EQ(chown(path.c_str(), Nobody, Nobody), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        EXPECT_EXIT(
            {
                PointLogAt(dir.Path(), "serial");
                TRecordingDialogs dialogs;
                SetDialogs(&dialogs);
                DropRights(true);
                TCaps before;
                Require(before.Get(), "capget");
                if (chownEffective) {
                    before.data[CAP_CHOWN / 32].effective |= 1u << (CAP_CHOWN % 32);
                    Require(before.Set(), "raise");
                }
                Require(SetPathSecurityNull(path, true), "opened with CAP_CHOWN permitted");
                TCaps after;
                Require(after.Get(), "capget");
                Require(after == before, "capabilities restored exactly");
                Require(dialogs.shown.empty(), "no report");
                _exit(0);
            },
            testing::ExitedWithCode(0), "");
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, Nobody);
        EXPECT_EQ(Getfacl(path), "user::rw-\ngroup::rw-\nother::rw-\n\n");
    }
}

// With CAP_CHOWN dropped from the permitted set, the call with true as its first argument must
// fail, while the call with false must succeed.
TEST_F(SecurityTest, AssertTakeOwnershipFailsWithoutThePermittedRight) {
    EXPECT_EXIT(
        {
            DropRights(false);
            Require(!AssertTakeOwnership(true, false), "raised a right not permitted");
            Require(AssertTakeOwnership(false, false), "nothing to restore is success");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Counts the log lines written after the start marker. Each must hold "result " at offset 16, and
// at least four must appear.
TEST_F(SecurityTest, VerboseLogShowsOneResultLinePerCall) {
    const std::string path = dir / "file";
    MakeFile(path, 0600);
    EXPECT_EXIT(
        {
            PointLogAt(dir / "logs", "serial");
            GetLog()->Write("start", true, true);
            VerboseLog = true;
            Require(SetPathSecurityNull(path, true), "success");
            std::istringstream in(ReadFile(dir / "logs/serial.log"));
            std::string line;
            int results = 0;
            bool started = false;
            while (std::getline(in, line)) {
                // Log lines end in a carriage return before the newline, so the marker is matched
                // together with \r.
                if (line.find(":start\r") != std::string::npos) {
                    started = true;
                    continue;
                }
                if (!started) continue;
                Require(line.size() > 16 && line.compare(16, 7, "result ") == 0, line.c_str());
                ++results;
            }
            Require(results >= 4, "a line per call");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A filesystem without access lists, in a mount namespace of a child.
TEST_F(SecurityTest, WithoutAccessListsTheModeBitsCarryTheGrant) {
    // ramfs keeps no access lists, so the grant shows only in the mode bits: a file ends as 0666
    // and a folder as 0777, and a named entry is refused with ENOTSUP.
    const std::string ram = dir / "ram";
    ASSERT_EQ(mkdir(ram.c_str(), 0700), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Remounting / as private keeps the ramfs mount from reaching the parent's namespace. Exit
        // code 77 marks that no namespace or mount could be made, and the parent then skips the
        // test.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("none", ram.c_str(), "ramfs", 0, nullptr) != 0)
            _exit(77);
        const std::string file = ram + "/file", folder = ram + "/folder";
        MakeFile(file, 0600);
        Require(mkdir(folder.c_str(), 0700) == 0, "mkdir");
        Require(SetPathSecurityNull(file, false), "file opened");
        Require(SetPathSecurityNull(folder, false), "folder opened");
        Require((StatOf(file).st_mode & 07777) == 0666, "file 0666");
        Require((StatOf(folder).st_mode & 07777) == 0777, "folder 0777");
        Require(SetGenericAllInAcl(1, file, "nobody", false) == ENOTSUP, "named entry refused");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a ramfs";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

namespace {

// Only looked at, never changed: the reason names what no command may open
// up or remove, as written or as it resolves.
TEST(ProtectedPaths, TheRootTopFoldersAndTheHomeAsWrittenOrResolved) {
    // HOME points at a temporary folder, so the home cases never involve the real home folder.
    TTempDir dir;
    const std::string home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/", (dir / "up").c_str()), 0);
    ASSERT_EQ(symlink("/etc", (dir / "etc").c_str()), 0);
    ASSERT_EQ(symlink(home.c_str(), (dir / "myhome").c_str()), 0);
    const TScopedEnv homeVariable("HOME", home);
    // Forty slashes and ten ".." parts climb past the temporary folder up to the root.
    const std::string deep = dir.Path() + std::string(40, '/') + "../../../../../../../../../..";
    const char* const root = "the root of the file system";
    const char* const top = "a top folder of the system";
    const char* const homeFolder = "the home folder";
    // The root, any top-level name (even one that does not exist) and the home folder are
    // protected however they are written or linked to. Folders below them are not, and an empty
    // path has a reason of its own.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", "an empty path"},
        {"/", root},
        {"//", root},
        {"/.", root},
        {"/usr/..", root},
        {deep, root},
        {dir / "up", root},
        {"/usr", top},
        {"/usr/", top},
        {"//etc/.", top},
        {"/home", top},
        {"/var", top},
        {"/lib", top},
        {"/no-such-top-folder", top},
        {dir / "etc", top},
        {home, homeFolder},
        {home + "/", homeFolder},
        {home + "/sub/..", homeFolder},
        {dir / "myhome", homeFolder},
        {home + "/sub", std::nullopt},
        {dir / "myhome/sub", std::nullopt},
        {"/usr/share", std::nullopt},
        {"/var/tmp/x", std::nullopt},
        {dir / "up/usr/share", std::nullopt},
    };
    for (const auto& [path, reason] : cases)
        EXPECT_EQ(ProtectedPathReason(path), reason) << "'" << path << "'";
}

} // namespace
