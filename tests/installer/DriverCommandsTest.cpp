// xolmdriver, bafodriver, firewall and fixhelp over a temporary system
// folder and program-files folder, with fake outside programs that record
// how they were started.
#include "InstallerTest.h"
#include "installer/FirewallStore.h"
#include "installer/mainform.h"
#include "shared/utils.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// Hardware id that every device-console start is expected to receive as its last argument, after
// the driver's inf file name.
const std::string XolmId = "USB\\Vid_04D8&Pid_000A";

// A little-endian two-byte copy of an ASCII text.
std::string Utf16(const std::string& text) {
    // Two marker bytes lead, then each character is followed by a zero byte: "Hi" becomes six
    // bytes, the two markers, 'H', 0, 'i', 0. Only one-byte characters come out right, so callers
    // pass ASCII.
    std::string out = "\xff\xfe";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// Fixture for the driver commands. The code's Windows folder becomes tmp/system, GRV_PROGRAM_FILES
// becomes tmp/programs and the current folder becomes tmp/start, so every file the commands read,
// copy or start lies inside the temporary folder.
class Drivers : public TInstallerTest {
protected:
    void SetUp() override {
        TInstallerTest::SetUp();
        // The tests put the inf files here, and the commands search them for the installed
        // driver's description.
        fs::create_directories(tmp / "system/inf");
        fs::create_directories(DriverFolder());
        fs::create_directories(tmp / "start");
        SetWindowsDir(tmp / "system");
        programs.emplace("GRV_PROGRAM_FILES", tmp / "programs");
        // The bafodriver command finds its installer in the starting folder; a failed chdir ends
        // the test before its body runs.
        ASSERT_EQ(chdir((tmp / "start").c_str()), 0);
    }
    void TearDown() override {
        // Runs before the base TearDown, the reverse of SetUp's order.
        SetWindowsDir("");
        TInstallerTest::TearDown();
    }

    // Lies under tmp/programs, the folder GRV_PROGRAM_FILES names; the device-console copies and
    // xolmusb.inf are expected here.
    std::string DriverFolder() { return tmp / "programs/korvel lumetra/cutter driver"; }
    void Inf(const std::string& name, const std::string& content) {
        WriteFile(tmp / "system/inf/" + name, content);
    }
    // A fake outside program: one line per start, its name, its arguments
    // and its folder, separated by "|".
    void FakeProgram(const std::string& path) {
        MakeExecutable(path, "#!/bin/sh\n{ printf '%s|' \"${0##*/}\" \"$@\"; pwd; } >> '" +
                                 tmp / "record" + "'\n");
    }
    std::vector<std::string> Record() {
        // Lines end at '\n' only, so text after the last newline is dropped; a missing record
        // file, meaning nothing was started, gives an empty list.
        std::vector<std::string> lines;
        std::string text = Exists(tmp / "record") ? ReadFile(tmp / "record") : "";
        for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
            lines.push_back(text.substr(pos, end - pos));
        return lines;
    }

    // Holds the GRV_PROGRAM_FILES setting emplaced in SetUp for the fixture's lifetime.
    std::optional<TScopedEnv> programs;
};

TEST(DeviceConsole, TheProgramNameFollowsTheArchitecture) {
    // Numbers 0, 1 and 2 each pick their own copy; any other number, such as 7, falls back to the
    // plain devcon.exe.
    EXPECT_EQ(DeviceConsoleProgram(0), "devcon.exe");
    EXPECT_EQ(DeviceConsoleProgram(1), "amd64devcon.exe");
    EXPECT_EQ(DeviceConsoleProgram(2), "ia64devcon.exe");
    EXPECT_EQ(DeviceConsoleProgram(7), "devcon.exe");
}

// Another driver, the right text in other case, and the right text in
// two-byte characters: none of them is the installed driver.
TEST_F(Drivers, WithoutItsDescriptionTheCutterDriverIsInstalledThenRemoved) {
    Inf("oem1.inf", "[Strings]\nDesc=\"Some Other Driver\"\n");
    Inf("OEM2.INF", Utf16("USB XOLM Equipment Driver"));
    Inf("oem3.inf", "usb xolm equipment driver");
    // xolm.inf holds the exact text, yet the install still runs, so a file not named like oemN.inf
    // is not searched; Oem7.Inf in the next test shows the name's case does not matter.
    Inf("xolm.inf", "USB XOLM Equipment Driver");
    // All three copies are written, since which one runs depends on the host's processor
    // architecture.
    for (const char* copy : {"devcon.exe", "amd64devcon.exe", "ia64devcon.exe"})
        FakeProgram(DriverFolder() + "/" + copy);
    // The driver's inf file: it is passed by name to the device console and kept afterwards.
    WriteFile(DriverFolder() + "/xolmusb.inf", "driver");

    RunPermoraCommand({"xolmdriver"});

    // Computed the same way the command computes it, so the expected lines hold on any
    // architecture.
    const std::string program = DeviceConsoleProgram(GetProcessorArchitecture());
    // Install comes before remove, both with /r, and both start in the driver folder, as the
    // recorded pwd shows.
    EXPECT_THAT(Record(),
                ElementsAre(program + "|/r|install|xolmusb.inf|" + XolmId + "|" + DriverFolder(),
                            program + "|/r|remove|xolmusb.inf|" + XolmId + "|" + DriverFolder()));
    // Only the inf file remains, because each device-console copy is deleted after the two starts.
    EXPECT_THAT(ListTree(DriverFolder()), ElementsAre("xolmusb.inf"));
}

// Also when its description is as long as one may be (64 MiB).
TEST_F(Drivers, AnInstalledCutterDriverOnlyDeletesTheDeviceConsoleCopies) {
    // 0 leaves the description as written; 64 << 20 is 67108864 bytes, 64 MiB, padded with zero
    // bytes after the description.
    for (const uintmax_t padded : {uintmax_t(0), uintmax_t(64) << 20}) {
        SCOPED_TRACE(padded);
        Inf("Oem7.Inf", "[Strings]\nDesc=\"USB XOLM Equipment Driver\"\n");
        // resize_file extends the file past the description, which stays at its start.
        if (padded) fs::resize_file(tmp / "system/inf/Oem7.Inf", padded);
        for (const char* copy : {"devcon.exe", "amd64devcon.exe", "ia64devcon.exe"})
            FakeProgram(DriverFolder() + "/" + copy);

        RunPermoraCommand({"xolmdriverdebug"});

        // Nothing is started, yet the copies are still deleted, so the folder ends empty.
        EXPECT_THAT(Record(), IsEmpty());
        EXPECT_THAT(ListTree(DriverFolder()), IsEmpty());
    }
}

TEST_F(Drivers, AMissingDeviceConsoleIsReportedAndTheCommandGoesOn) {
    // No fake program is written, so both starts fail with ENOENT; the install failure is shown
    // and the remove is still tried. The text joins "failed." and the error with no space.
    const std::string program = DeviceConsoleProgram(GetProcessorArchitecture());
    for (const char* action : {"install", "remove"})
        dialogs.ExpectMessage("CreateProcess for " + program + " /r " + action + " xolmusb.inf " +
                                  XolmId + " failed." + std::strerror(ENOENT),
                              TDialogKind::Error);
    RunPermoraCommand({"xolmdriver"});
}

TEST_F(Drivers, AnUnreadableDescriptionEndsTheCommandThroughTheReport) {
    const std::string inf = tmp / "system/inf/oem0.inf";
    // name labels the trace, make builds the case, and error is the errno that its message quotes.
    const struct {
        const char* name;
        std::function<void()> make;
        int error;
    } cases[] = {
        {"a folder", [&] { fs::create_directories(inf); }, EISDIR},
        {"a byte past 64 MiB",
         [&] {
             WriteFile(inf, "[Strings]\nDesc=\"USB XOLM Equipment Driver\"\n");
             // One byte past the 64 MiB the previous test accepts: 67108865 bytes, refused with
             // EFBIG.
             fs::resize_file(inf, (uintmax_t(64) << 20) + 1);
         },
         EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left behind, whether a folder or a file.
        fs::remove_all(inf);
        c.make();
        FakeProgram(DriverFolder() + "/devcon.exe");

        // The report holds the command, a space, its parameter (empty here) and a space, then the
        // error.
        dialogs.ExpectMessage("exception processing security modification\rxolmdriver  \rcannot "
                              "open file '" +
                                  inf + "': " + std::strerror(c.error),
                              TDialogKind::Error);
        RunPermoraCommand({"xolmdriver"});

        // Every expected dialog was shown.
        EXPECT_EQ(dialogs.Pending(), 0u);
        // The command ended before its clean-up, so the device-console copy is not deleted.
        EXPECT_TRUE(Exists(DriverFolder() + "/devcon.exe"));
    }
}

TEST_F(Drivers, TheAdapterInstallerRunsFromTheStartingFolderOnlyWhenItsDriverIsMissing) {
    // Made in tmp/start, the starting folder that SetUp changes to.
    FakeProgram(tmp / "start/SetupBafoDriverWindow.exe");
    // The description in two-byte characters is not found, so the first run starts the installer.
    Inf("oem1.inf", Utf16("Prolific USB-to-Serial Comm Port"));

    RunPermoraCommand({"bafodriver"});
    // Here the text is found inside other characters, so the second run starts nothing.
    Inf("oem2.inf", "x Prolific USB-to-Serial Comm Port x");
    RunPermoraCommand({"bafodriverdebug"});

    // One start only, recorded with tmp/start as its folder.
    EXPECT_THAT(Record(), ElementsAre("SetupBafoDriverWindow.exe|" + tmp / "start"));
}

// Reuses the Drivers setup, so the store lives under tmp/system/firewall.
class Firewall : public Drivers {};

TEST_F(Firewall, StoresTheProgramUnderItsFileNameForEveryAddressAndIpVersion) {
    RunPermoraCommand({"firewall", "/opt/korvel/bin/GRVRemotePanel"});

    // The name is the path's file name; the other fields are all, any and true.
    EXPECT_THAT(ReadAuthorizedPrograms(),
                ElementsAre(TAuthorizedProgram{"/opt/korvel/bin/GRVRemotePanel", "GRVRemotePanel",
                                               "all", "any", true}));
    // A header line, then one tab-separated record per program, with true written as yes.
    EXPECT_EQ(ReadFile(tmp / "system/firewall/authorized-programs"),
              "# GRV authorized programs 1\n/opt/korvel/bin/GRVRemotePanel\tGRVRemotePanel\tall\t"
              "any\tyes\n");
}

TEST_F(Firewall, AddingAStoredPathReplacesItsRecord) {
    RunPermoraCommand({"firewall", "/opt/a/One"});
    RunPermoraCommand({"firewalldebug", "/opt/b/Two\tTabbed"});
    // Adding /opt/a/One again does not append a third record.
    RunPermoraCommand({"firewall", "/opt/a/One"});

    const auto stored = ReadAuthorizedPrograms();
    ASSERT_EQ(stored.size(), 2u);
    // The re-added record keeps first place, and a tab inside a name is read back whole.
    EXPECT_EQ(stored[0].ProcessImageFileName, "/opt/a/One");
    EXPECT_EQ(stored[1].Name, "Two\tTabbed");
}

TEST_F(Firewall, AStoreThatCannotBeWrittenGivesTheExceptionReport) {
    // A plain file stands where the store's folder must be, so opening the store fails with
    // ENOTDIR.
    WriteFile(tmp / "system/firewall", "not a folder");

    dialogs.ExpectMessage("exception processing security modification\rfirewall /opt/a/One \r"
                          "cannot open the folder of " +
                              tmp / "system/firewall/authorized-programs" + ": " +
                              std::strerror(ENOTDIR),
                          TDialogKind::Error);
    RunPermoraCommand({"firewall", "/opt/a/One"});
}

TEST_F(Firewall, NoPathIsRefused) {
    dialogs.ExpectMessage("exception processing security modification\rfirewall  \rno program "
                          "path given",
                          TDialogKind::Error);
    RunPermoraCommand({"firewall"});

    // The missing path is caught before the store's folder is made.
    EXPECT_FALSE(Exists(tmp / "system/firewall"));
}

TEST_F(Firewall, ADamagedStoreIsNotOverwritten) {
    fs::create_directories(tmp / "system/firewall");
    // Without the header line, the store counts as damaged.
    WriteFile(tmp / "system/firewall/authorized-programs", "hand-written\n");

    dialogs.ExpectMessage("exception processing security modification\rfirewall /opt/a/One \r"
                          "the store of authorized programs " +
                              tmp / "system/firewall/authorized-programs" + " is damaged",
                          TDialogKind::Error);
    RunPermoraCommand({"firewall", "/opt/a/One"});

    // The damaged file is left as it was.
    EXPECT_EQ(ReadFile(tmp / "system/firewall/authorized-programs"), "hand-written\n");
}

// The first question fixhelp asks; Install below is the second.
const std::string Download = "Windows Vista(r) does not support hlp files.  This application uses "
                             "hlp files\r\nWould you like to view Microsoft's web site to download "
                             "the windows vista help program?";
const std::string Install =
    "Help program was either not installed or unavailable from "
    "Microsoft.\r\nWould you like to install Windows XP(r) version of help?";

class FixHelp : public Drivers {
protected:
    void SetUp() override {
        Drivers::SetUp();
        // PATH holds only tmp/bin, so xdg-open exists only where a test writes one.
        fs::create_directories(tmp / "bin");
        path.emplace("PATH", tmp / "bin");
        fs::create_directories(tmp / "cd");
        // At 300000 bytes, a copied viewer is told apart from the small ones Viewer writes; mode
        // 0777 lets the tests check which rights the copy keeps.
        WriteFile(tmp / "cd/winhlp32.exe", std::string(300000, 'w'));
        ASSERT_EQ(chmod((tmp / "cd/winhlp32.exe").c_str(), 0777), 0);
        WriteFile(tmp / "cd/ftsrch.dll", "dll");
    }
    void TearDown() override {
        // Reset so no later test starts with a value left by an earlier run.
        VerboseLog = false;
        Drivers::TearDown();
    }
    // Writes the installed viewer in the system folder, size bytes long; its size decides whether
    // fixhelp asks anything.
    void Viewer(size_t size) { WriteFile(tmp / "system/winhlp32.exe", std::string(size, 'v')); }

    std::optional<TScopedEnv> path;
};

TEST_F(FixHelp, AskOnlyWhileTheViewerIsAtMost10000Bytes) {
    // At 10001 bytes no question is scripted, so fixhelp must ask nothing.
    Viewer(10001);
    RunPermoraCommand({"fixhelp", tmp / "cd/"});

    // At 10000 bytes both questions come, so the bound is inclusive; answering No to both leaves
    // the viewer as it was.
    Viewer(10000);
    dialogs.ExpectAsk(Download, TDialogButton::No, TDialogKind::Confirmation)
        .ExpectAsk(Install, TDialogButton::No, TDialogKind::Confirmation);
    RunPermoraCommand({"fixhelp", tmp / "cd/"});

    EXPECT_EQ(ReadFile(tmp / "system/winhlp32.exe"), std::string(10000, 'v'));
}

// The page opened, and the viewer installed from it meanwhile: nothing more.
TEST_F(FixHelp, YesOpensTheDownloadPageAndWaitsForIt) {
    // The fake browser records its arguments, then makes the viewer 20000 bytes, over the 10000
    // bound. Since no Install question is scripted, fixhelp must wait for the browser to end
    // before checking the size again.
    MakeExecutable(tmp / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + tmp / "opened" +
                                             "'\n/usr/bin/head -c 20000 /dev/zero > '" +
                                             tmp / "system/winhlp32.exe" + "'\n");
    dialogs.ExpectAsk(Download, TDialogButton::Yes);
    RunPermoraCommand({"fixhelp", tmp / "cd/"});

    EXPECT_EQ(ReadFile(tmp / "opened"), std::string(WinHelpDownloadPage) + "\n");
}

TEST_F(FixHelp, AMissingBrowserIsReportedAndTheInstallIsStillOffered) {
    // PATH has no xdg-open, so starting it fails with ENOENT; the error is shown and the second
    // question still comes.
    dialogs.ExpectAsk(Download, TDialogButton::Yes)
        .ExpectMessage("CreateProcess for xdg-open " + std::string(WinHelpDownloadPage) +
                           " failed." + std::strerror(ENOENT),
                       TDialogKind::Error)
        .ExpectAsk(Install, TDialogButton::No);
    RunPermoraCommand({"fixhelp"});
}

// The program in the system folder stays the installer's: not opened to
// everyone, and no write for others copied from the source.
TEST_F(FixHelp, InstallCopiesBothFilesWithTheInstallersOwnRights) {
    Viewer(100);
    // Before the copy, the viewer is readable by its owner only.
    ASSERT_EQ(chmod((tmp / "system/winhlp32.exe").c_str(), 0600), 0);
    dialogs.ExpectAsk(Download, TDialogButton::No).ExpectAsk(Install, TDialogButton::Yes);
    RunPermoraCommand({"fixhelpdebug", tmp / "cd/"});

    // Both files replace the system folder's copies.
    EXPECT_EQ(ReadFile(tmp / "system/winhlp32.exe"), ReadFile(tmp / "cd/winhlp32.exe"));
    EXPECT_EQ(ReadFile(tmp / "system/ftsrch.dll"), "dll");
    // rwx r-x r-x is the source's 0777 less write for group and others.
    EXPECT_EQ(Getfacl(tmp / "system/winhlp32.exe"), "user::rwx\ngroup::r-x\nother::r-x\n\n");
    // The debug form logs each copy's result.
    EXPECT_THAT(log->Lines(), Contains("result true error code 0:Success from copyfile"));
    EXPECT_THAT(log->Text(), testing::Not(HasSubstr("SetPathSecurityNull")));
}

TEST_F(FixHelp, WithoutAFolderTheFilesComeFromTheCurrentFolderAndFailuresAreOnlyLogged) {
    // The current folder becomes the source folder, and ftsrch.dll is removed from it, so one of
    // the two copies fails.
    ASSERT_EQ(chdir((tmp / "cd").c_str()), 0);
    ASSERT_EQ(unlink("ftsrch.dll"), 0);
    dialogs.ExpectAsk(Download, TDialogButton::No).ExpectAsk(Install, TDialogButton::Yes);
    RunPermoraCommand({"fixhelp"});

    EXPECT_TRUE(Exists(tmp / "system/winhlp32.exe"));
    EXPECT_FALSE(Exists(tmp / "system/ftsrch.dll"));
    const std::string missing = std::string("error code 2:") + std::strerror(ENOENT);
    // The failed copy shows only in the log, since no dialog was scripted for it.
    EXPECT_THAT(log->Lines(), Contains("result false " + missing + " from copyfile"));
}

} // namespace
