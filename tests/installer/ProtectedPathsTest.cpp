// The root, the top folders of the system and the home folder are refused by
// every command that opens up rights or deletes. The commands run in a child
// shut in a throwaway root (chroot), so a refusal that failed would change
// that root alone, never the machine's.
#include "InstallerTest.h"
#include "TestLog.h"
#include "shared/LogOutput.h"
#include "shared/security.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// In the shut-in child: every dialog is written to a file of the throwaway
// root, and a question gets the answer that changes nothing.
class TRecordingDialogs : public TDialogs {
public:
    void ShowMessage(const std::string& text, TDialogKind) override { Record("message: " + text); }
    TDialogButton Ask(const std::string& text, TDialogKind,
                      const std::vector<TDialogButton>& buttons) override {
        Record("ask: " + text);
        return HarmlessButton(buttons);
    }

private:
    static void Record(const std::string& line) {
        std::ofstream("/shown", std::ios::app) << line << "\n";
    }
};

struct TRefusal {
    const char* word;
    std::string path;
    std::string reason; // empty: a path inside the throwaway root that it may change
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

class ProtectedPaths : public TInstallerTest {};

TEST_F(ProtectedPaths, EveryRightsOrDeleteCommandRefusesThemInAThrowawayRoot) {
    const std::string root = tmp / "root";
    const char* const folders[] = {"",           "/usr",        "/etc",       "/home",
                                   "/var",       "/home/chief", "/home/boss", "/tree",
                                   "/tree/open", "/tree/gone",  "/logs"};
    for (const char* folder : folders) {
        ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << folder;
        ASSERT_EQ(chmod((root + folder).c_str(), 0755), 0) << folder;
    }
    for (const char* file : {"/usr/keep", "/etc/keep", "/home/chief/keep", "/var/keep",
                             "/tree/gone/file", "/tree/file"})
        WriteFile(root + file, "keep");
    // The passwd entry names a home of its own, apart from HOME.
    WriteFile(root + "/etc/passwd", "root:x:0:0:root:/home/boss:/bin/sh\n");
    ASSERT_EQ(symlink("/", (root + "/tree/up").c_str()), 0);
    ASSERT_EQ(symlink("/usr", (root + "/tree/usr").c_str()), 0);

    const std::string root_ = "the root of the file system", top = "a top folder of the system",
                      home = "the home folder";
    const TRefusal rows[] = {
        {"path", "/", root_},
        {"path", "", "an empty path"},
        {"path", "//", root_},
        {"path", "/usr/..", root_},
        {"path", "/tree/up", root_},
        {"pathdebug", "/usr", top},
        {"path", "//etc/.", top},
        {"path", "/home/chief/../../var/", top},
        {"path", "/tree/usr", top},
        {"path", "/home", top},
        {"path", "/home/chief", home},
        {"path", "/home/boss/", home},
        {"deletetree", "/", root_},
        {"deletetreedebug", "/var", top},
        {"deletetree", "", "an empty path"},
        {"deletetree", "/home/chief", home},
        {"deletefile", "/", root_},
        {"deletefile", "/etc", top},
        {"deletefiledebug", "/home/chief/", home},
        // What the commands may change, to show they work in here.
        {"path", "/tree/open", ""},
        {"deletetree", "/tree/gone", ""},
        {"deletefile", "/tree/file", ""},
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The rights are set through /proc/self/fd: a proc of its own
        // inside, in a mount namespace that ends with the child.
        const std::string proc = root + "/proc";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mkdir(proc.c_str(), 0555) != 0 ||
            mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
            chroot(root.c_str()) != 0 || chdir("/") != 0)
            _exit(77);
        setenv("HOME", "/home/chief", 1);
        PointLogAt("/logs", "permora");
        TRecordingDialogs recording;
        SetDialogs(&recording);
        for (const TRefusal& row : rows)
            RunPermoraCommand({row.word, row.path});
        // The shared routine refuses them of itself too.
        for (const char* path : {"/", "/usr", "/home/chief"})
            if (SetPathSecurityNull(path, true)) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace and chroot for a throwaway root";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: the shared routine opened up a protected path";

    std::vector<std::string> refused;
    for (const TRefusal& row : rows) {
        if (row.reason.empty()) continue;
        const std::string word =
            std::string(row.word).substr(0, std::string(row.word).find("debug"));
        refused.push_back(word + " refused for '" + row.path + "': " + row.reason);
    }
    std::vector<std::string> shown;
    for (const std::string& line : refused)
        shown.push_back("message: " + line);
    EXPECT_THAT(Lines(ReadFile(root + "/shown")), ElementsAreArray(shown))
        << "each refused with a message, and nothing asked";
    const std::string logged = ReadFile(root + "/logs/permora.log");
    for (const std::string& line : refused)
        EXPECT_THAT(logged, HasSubstr(":" + line + "\r\n")) << "and logged";
    EXPECT_THAT(logged, HasSubstr(":SetPathSecurityNull refused for '/usr': " + top + "\r\n"));

    for (const char* folder : {"", "/usr", "/etc", "/home", "/var", "/home/chief", "/home/boss"})
        EXPECT_EQ(ModeOf(root + folder), 0755u) << "rights unchanged on '" << folder << "'";
    for (const char* file : {"/usr/keep", "/etc/keep", "/home/chief/keep", "/var/keep"})
        EXPECT_TRUE(Exists(root + file)) << file;
    ASSERT_EQ(mkdir((tmp / "plain").c_str(), 0755), 0);
    EXPECT_EQ(Getfacl(root), Getfacl(tmp / "plain")) << "no entries added to the root";
    EXPECT_NE(ModeOf(root + "/tree/open"), 0755u) << "a folder of the tree is opened up";
    EXPECT_FALSE(Exists(root + "/tree/gone"));
    EXPECT_FALSE(Exists(root + "/tree/file"));
}

} // namespace
