// End to end: the built Permora program, started as an installer starts it.
#include "InstallerTest.h"
#include "installer/mainform.h"
#include "shared/utils.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::HasSubstr;
using testing::Not;

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs the built program as a separate process, with its data and logs kept under the test's
// temporary folder.
class PermoraProgram : public TInstallerTest {
protected:
    TRun Run(const std::vector<std::string>& argv, std::vector<std::string> extra = {}) {
        // RunProgram strips any inherited XDG_DATA_HOME, so this entry is the only one, and each
        // test's logs stay apart from other tests.
        extra.push_back("XDG_DATA_HOME=" + tmp / "data");
        return RunProgram(argv, extra, tmp / "stderr");
    }

    // Every log the program wrote below its data folder.
    std::string Logs() {
        std::string all;
        std::error_code ec;
        // If the program never created the data folder, ec is set, nothing is read and the result
        // is empty.
        for (const auto& entry : fs::recursive_directory_iterator(tmp / "data", ec))
            if (entry.path().extension() == ".log") all += ReadFile(entry.path());
        return all;
    }

    // Makes a copy under a chosen folder and name, because these tests depend on the name the
    // program is started as; copy_file throws if the target already exists.
    std::string CopyOfPermora(const std::string& folder, const std::string& name) {
        fs::create_directories(folder);
        const std::string path = folder + "/" + name;
        fs::copy_file(PermoraPath(), path);
        return path;
    }
};

const std::string UsageStart = "No Command found in parameter list:\nPermora Build 17 5-11-11\n";

TEST_F(PermoraProgram, WithoutParametersOrDisplayLogsTheUsageAndExitsZero) {
    // RunProgram removes DISPLAY, so the program starts without a display.
    TRun run = Run({PermoraPath()});

    EXPECT_TRUE(run.ExitedZero()) << run.Status;
    EXPECT_THAT(run.Stderr, HasSubstr(UsageStart));
    // In the log, lines end in CRLF, and each line's text follows a stamp that ends in ':'.
    EXPECT_THAT(Logs(), HasSubstr(":No Command found in parameter list:\r\nPermora Build 17 "
                                  "5-11-11\r\n"));
    EXPECT_THAT(Logs(), HasSubstr("Permora fixhelp\r\n"));
}

TEST_F(PermoraProgram, ADisplayThatCannotBeReachedStillRunsTheCommand) {
    // No socket exists for display 97, so the display given below really cannot be reached.
    ASSERT_FALSE(Exists("/tmp/.X11-unix/X97"));
    TRun run = Run({PermoraPath(), "frobnicate"}, {"DISPLAY=:97"});

    EXPECT_TRUE(run.ExitedZero()) << run.Status;
    // An unknown command word still gets the list of supported commands, which shows that dispatch
    // ran despite the failed display.
    EXPECT_THAT(run.Stderr, HasSubstr("Only registry, path, deletefile, deletetree, move, kill, "
                                      "fixhelp, xolmdriver, firewall, copy and ques commands "
                                      "supported.\n"));
}

TEST_F(PermoraProgram, ALauncherCopyRunsTheReaderSetupThatSetupDatNames) {
    const std::string folder = tmp / "support cd";
    const std::string launcher = CopyOfPermora(folder, "OpenAReader");
    // Field 14 is this platform's; the folder's blank must not split the path.
    WriteFile(folder + "/setup.dat", "1 2 3 4 5 6 7 8 9 10 11 12 13 reader 15 16 17 18\r\n");
    fs::create_directories(folder + "/AdobeReader");
    MakeExecutable(folder + "/AdobeReader/reader",
                   "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"${0%/*}/../marker\"\n");
    fs::create_directories(tmp / "victim");

    // If the program acted on these parameters, they would remove the victim folder.
    TRun run = Run({launcher, "deletetree", tmp / "victim"});

    EXPECT_TRUE(run.ExitedZero()) << run.Status;
    // "|0" means no arguments were passed, and the path keeps the folder's blank intact.
    EXPECT_EQ(ReadFile(folder + "/marker"), folder + "/AdobeReader/reader|0");
    EXPECT_TRUE(Exists(tmp / "victim")) << "the command line is not looked at";
}

TEST_F(PermoraProgram, OnlyANameThatBeginsWithOpenaLaunches) {
    const std::string folder = tmp / "cd";
    // "opena" appears in this name but not at its start, so the usage path runs instead of the
    // launcher.
    const std::string other = CopyOfPermora(folder, "Permora-opena");
    WriteFile(folder + "/setup.dat", "1 2 3 4 5 6 7 8 9 10 11 12 13 reader 15 16 17 18");
    fs::create_directories(folder + "/AdobeReader");
    MakeExecutable(folder + "/AdobeReader/reader", "#!/bin/sh\ntouch \"${0%/*}/../marker\"\n");

    TRun run = Run({other});

    EXPECT_THAT(run.Stderr, HasSubstr(UsageStart));
    EXPECT_FALSE(Exists(folder + "/marker"));
}

TEST(ReaderSetupFallback, LiesInTheDevelopersFolder) {
    EXPECT_EQ(std::string(ReaderSetupFallbackFolder),
              std::string(DeveloperFolder) + "/ReadOnly/Korvel Support CD/");
}

TEST_F(PermoraProgram, ALauncherWithoutSetupDatNamesTheFallbackFolder) {
    // The fallback setup file must be absent on this machine for the expected message to appear.
    ASSERT_FALSE(Exists("/QWorks/ReadOnly/Korvel Support CD/setup.dat"));
    const std::string launcher = CopyOfPermora(tmp / "bare", "openalone");

    TRun run = Run({launcher});

    EXPECT_TRUE(run.ExitedZero()) << run.Status;
    // The program still exits zero after reporting that the file is missing.
    EXPECT_THAT(run.Stderr, HasSubstr("Unable to open /QWorks/ReadOnly/Korvel Support "
                                      "CD/setup.dat file.  Unable to continue\n"));
}

// A tree with parts an unprivileged user may and may not remove.
void BuildTree(const std::string& top) {
    // Entries owned by root get group 0, and all others get NoGroup. An ASSERT here returns only
    // from the lambda, so later entries are still attempted.
    auto folder = [](const std::string& path, mode_t mode, uid_t owner) {
        fs::create_directory(path);
        chmod(path.c_str(), mode);
        ASSERT_EQ(chown(path.c_str(), owner, owner == 0 ? 0 : NoGroup), 0);
    };
    auto file = [](const std::string& path, mode_t mode, uid_t owner) {
        WriteFile(path, path);
        chmod(path.c_str(), mode);
        ASSERT_EQ(chown(path.c_str(), owner, owner == 0 ? 0 : NoGroup), 0);
    };
    // The unprivileged user can empty top, sub and mine, because it can write in them. It cannot
    // remove entries from root's 0755 locked folder, and it cannot enter the 0700 closed folder,
    // so those parts are left behind.
    folder(top, 0755, Nobody);
    file(top + "/a.txt", 0644, Nobody);
    file(top + "/readonly.txt", 0444, 0);
    folder(top + "/sub", 0755, Nobody);
    file(top + "/sub/b.txt", 0644, Nobody);
    folder(top + "/locked", 0755, 0);
    file(top + "/locked/c.txt", 0644, 0);
    folder(top + "/locked/inner", 0755, 0);
    file(top + "/locked/inner/d.txt", 0644, 0);
    folder(top + "/locked/mine", 0755, Nobody);
    file(top + "/locked/mine/e.txt", 0644, Nobody);
    folder(top + "/closed", 0700, 0);
    file(top + "/closed/f.txt", 0644, 0);
}

TEST_F(PermoraProgram, AnUnprivilegedDeleteTreeLeavesWhatRmLeaves) {
    // chown and the switch to another user need root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop rights";
    // Opened so the unprivileged user can reach the trees inside.
    chmod(tmp.Path().c_str(), 0755);
    fs::create_directory(tmp / "data");
    // Owned by the unprivileged user so the program can write its log there.
    ASSERT_EQ(chown((tmp / "data").c_str(), Nobody, NoGroup), 0);
    BuildTree(tmp / "permora");
    BuildTree(tmp / "rm");

    TRun permora = RunProgram({PermoraPath(), "deletetree", tmp / "permora"},
                              {"XDG_DATA_HOME=" + tmp / "data"}, tmp / "stderr", Nobody);
    // rm is the reference: whatever it leaves behind is what Permora must leave behind.
    TRun rm = RunProgram({"/usr/bin/rm", "-rf", tmp / "rm"}, {}, tmp / "rm-stderr", Nobody);

    EXPECT_TRUE(permora.ExitedZero()) << permora.Status << permora.Stderr;
    // If rm succeeded, every part of the tree could be removed, and matching trees would show
    // nothing.
    EXPECT_FALSE(rm.ExitedZero()) << "rm could remove everything; the tree proves nothing";
    const auto left = ListTree(tmp / "permora");
    EXPECT_EQ(left, ListTree(tmp / "rm"));
    EXPECT_THAT(left, Not(testing::Contains("a.txt")));
    EXPECT_THAT(left, testing::Contains("locked/inner/d.txt"));
}

} // namespace

// Runs outside the fixture, so there is no log tail; RunProgram's stripped environment supplies
// the missing display.
TEST(PermoraProgramQuestion, WithoutADisplayAsksNothingAndRunsNoScript) {
    TTempDir tmp;
    const std::string script = "echo ran > '" + tmp / "marker" + "'";
    TRun run = RunProgram({PermoraPath(), "ques", "Proceed?", "Yes", script},
                          {"XDG_DATA_HOME=" + tmp / "data"}, tmp / "stderr");

    EXPECT_TRUE(run.ExitedZero()) << run.Status;
    // Waits in case a script was started in the background before checking that none ran.
    sleep(1);
    EXPECT_FALSE(Exists(tmp / "marker"));
    std::string logs;
    for (const auto& entry : fs::recursive_directory_iterator(tmp / "data"))
        if (entry.path().extension() == ".log") logs += ReadFile(entry.path());
    EXPECT_THAT(logs, HasSubstr(":ques without a display, not asked: Proceed?\r\n"));
}
