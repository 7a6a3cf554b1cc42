/*
 * Tests the folder and logging helpers: the install prefix and the default folders derived from
 * the running program's path or from GRV_PROGRAM_FILES, the XDG data folder, %NAME% expansion,
 * creating nested folders, logging of call results with their error text, the version report, and
 * the developer-program check. TScopedEnv sets a variable for one scope only, so each case sees
 * just the environment it sets. LoggedCalls points the process log at a fresh folder and reads
 * back everything written there.
 */
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include "TempDir.h"
#include "TestLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string& path) {
    // stat follows symlinks, so a link to a folder counts; any stat failure gives false.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Folders, ProgramFilesComeFromTheEnvironmentOrTheInstallPrefix) {
    {
        TScopedEnv env("GRV_PROGRAM_FILES", "/opt/grv/");
        // A trailing slash on the variable's value is dropped.
        EXPECT_EQ(GetProgramFilesDir(), "/opt/grv");
    }
    TScopedEnv env("GRV_PROGRAM_FILES", "");
    std::string prefix = GetProgramFilesDir();
    ASSERT_FALSE(prefix.empty());
    EXPECT_EQ(prefix[0], '/');
    // With the variable empty, the folder comes from the install prefix: an absolute path with no
    // trailing slash, unless it is "/".
    EXPECT_TRUE(prefix.size() == 1 || prefix.back() != '/') << prefix;
}

TEST(Folders, TheInstallPrefixIsTheFolderAboveTheProgramsOwn) {
    const struct {
        const char* program;
        const char* prefix;
    } cases[] = {
        {"/opt/grv/bin/GRVRemotePanel", "/opt/grv"},
        {"/home/u/.local/bin/Permora", "/home/u/.local"},
        {"/srv/Korvel Lumetra/bin/cutter-sim", "/srv/Korvel Lumetra"},
        {"/usr/bin/GRVRemotePanel", "/usr"},
        {"/bin/GRVRemotePanel", ""},
        {"/GRVRemotePanel", ""},
        {"bin/GRVRemotePanel", ""},
        {"", ""},
    };
    // The prefix is the parent of the program's folder: "/usr/bin/X" gives "/usr". When that
    // parent would be the root, as for "/bin/X", or the path is relative or empty, the result is
    // empty.
    for (const auto& c : cases)
        EXPECT_EQ(InstallPrefixOf(c.program), c.prefix) << c.program;
}

// Installed with any --prefix, or run from the build tree, the defaults
// are found where the programs are.
TEST(Folders, DefaultFoldersFollowThePrefixTheProgramRunsFrom) {
    // The expected prefix is derived the same way from the test binary's own path.
    const std::string prefix = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    EXPECT_EQ(GetInstallPrefix(), prefix);
    TScopedEnv env("GRV_PROGRAM_FILES", "");
    EXPECT_EQ(GetProgramFilesDir(), prefix + "/lib");
    // An empty value puts the folder back to its default.
    SetWindowsDir("");
    EXPECT_EQ(GetWindowsDir(), prefix + "/share/grv-system");
    EXPECT_EQ(DefaultHpglDirectory(), prefix + "/share/Korvel Lumetra/sample/");
    EXPECT_EQ(DefaultFirmwareDirectory(), prefix + "/share/Korvel Lumetra/SorvanFirmware/");
}

TEST(Folders, ApplicationDataFollowsXdgDataHome) {
    TScopedEnv home("HOME", "/home/tester");
    {
        TScopedEnv data("XDG_DATA_HOME", "/srv/data/");
        // A trailing slash is dropped here too.
        EXPECT_EQ(GetUserShellFolder("AppData"), "/srv/data");
    }
    {
        TScopedEnv data("XDG_DATA_HOME", "");
        // An empty value falls back to HOME plus "/.local/share".
        EXPECT_EQ(GetUserShellFolder("AppData"), "/home/tester/.local/share");
    }
    {
        // Relative values are invalid by the XDG rules.
        TScopedEnv data("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(GetUserShellFolder("AppData"), "/home/tester/.local/share");
    }
    // Desktop is placed under HOME.
    EXPECT_EQ(GetUserShellFolder("Desktop"), "/home/tester/Desktop");
}

struct TExpandCase {
    const char* text;
    const char* expanded;
};

TEST(Folders, ExpandEnvVarsReplacesNamesAndGoesOnAfterEachValue) {
    TScopedEnv a("GRV_TEST_A", "alpha");
    TScopedEnv self("GRV_TEST_SELF", "%GRV_TEST_SELF%");
    TScopedEnv percent("GRV_TEST_PERCENT", "10%");
    TScopedEnv home("HOME", "/home/tester");
    // Unknown names expand to nothing and a lone '%' stays. Values are not expanded again, which
    // is why GRV_TEST_SELF stays as it is. Scanning goes on after each value, so the '%' in "10%"
    // does not pair with a later one. "%%x" names the empty variable and gives "x".
    const TExpandCase cases[] = {
        {"%HOME%/x", "/home/tester/x"},
        {"%GRV_TEST_A%/x", "alpha/x"},
        {"a%GRV_TEST_NO_SUCH_NAME%b", "ab"},
        {"50%", "50%"},
        {"no signs", "no signs"},
        {"%GRV_TEST_SELF%", "%GRV_TEST_SELF%"},
        {"%GRV_TEST_SELF%%GRV_TEST_A%", "%GRV_TEST_SELF%alpha"},
        {"%GRV_TEST_A%%GRV_TEST_A%", "alphaalpha"},
        {"%GRV_TEST_PERCENT% and %GRV_TEST_A%", "10% and alpha"},
        {"%%x", "x"},
    };
    for (const TExpandCase& c : cases)
        EXPECT_EQ(ExpandEnvVars(c.text), c.expanded) << c.text;
}

TEST(Folders, ForceFoldersMakesEveryFolderBeforeASlash) {
    TTempDir tmp;
    // Only parts followed by a slash are made: "a/b/c/" makes c, while "x/y" makes x but not y.
    ForceFolders(tmp / "a/b/c/");
    EXPECT_TRUE(IsFolder(tmp / "a/b/c"));

    ForceFolders(tmp / "x/y");
    EXPECT_TRUE(IsFolder(tmp / "x"));
    EXPECT_FALSE(fs::exists(tmp / "x/y"));

    ForceFolders(tmp / "a//b/d/"); // existing parts and doubled slashes
    EXPECT_TRUE(IsFolder(tmp / "a/b/d"));

    std::ofstream(tmp / "file") << "x";
    // A file standing in the way makes the call quietly do nothing; the empty path and "/" must
    // not fail either.
    ForceFolders(tmp / "file/sub/"); // cannot be made: ignored
    EXPECT_FALSE(fs::exists(tmp / "file/sub"));
    ForceFolders("");
    ForceFolders("/");
}

// Points the process log at a fresh folder and reads what it holds.
class LoggedCalls : public testing::Test {
protected:
    void SetUp() override {
        PointLogAt(tmp.Path(), "calls");
        // Verbose logging starts off in every test and is switched off again afterwards.
        VerboseLog = false;
    }
    void TearDown() override { VerboseLog = false; }
    std::string Logged() const {
        std::string all;
        // Joins every regular file found under the folder, in whatever order the iterator gives
        // them.
        for (const auto& entry : fs::recursive_directory_iterator(tmp.Path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        // Searching again from at+1 also counts matches that overlap.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    TTempDir tmp;
};

TEST_F(LoggedCalls, AFailedCallIsLoggedWithItsErrnoText) {
    errno = ENOENT;
    EXPECT_FALSE(LogBoolResult(false, "open"));
    // Logging the failure leaves errno as it was.
    EXPECT_EQ(errno, ENOENT);
    // The line carries the value, the errno number and strerror's text, then "from" and the call
    // name.
    EXPECT_EQ(Count(Logged(), ":result false error code 2:No such file or directory from open\r\n"),
              1u)
        << Logged();
}

TEST_F(LoggedCalls, SuccessIsLoggedOnlyWhenVerbose) {
    errno = ENOENT;
    EXPECT_TRUE(LogBoolResult(true, "quiet"));
    EXPECT_EQ(LogErrorResult(0, "quiet too"), 0);
    // Success writes nothing while verbose logging is off.
    EXPECT_EQ(Count(Logged(), "quiet"), 0u) << Logged();

    VerboseLog = true;
    EXPECT_TRUE(LogBoolResult(true, "chatty"));
    EXPECT_EQ(LogErrorResult(0, "chatty code"), 0);
    std::string log = Logged();
    // The expected lines carry code 0 and "Success", even though errno was set to ENOENT above.
    EXPECT_EQ(Count(log, "result true error code 0:Success from chatty\r\n"), 1u) << log;
    EXPECT_EQ(Count(log, "result 0 error code 0:Success from chatty code\r\n"), 1u) << log;
}

TEST_F(LoggedCalls, AReturnedErrorCodeIsLoggedWithItsOwnTextNotAStaleErrno) {
    errno = ENOENT;
    // A returned error code is logged with its own text rather than errno's. A negative code is
    // logged by its magnitude, so -EINVAL reads "error code 22".
    EXPECT_EQ(LogErrorResult(EACCES, "acl_set_fd"), EACCES);
    EXPECT_EQ(LogErrorResult(-EINVAL, "negative"), -EINVAL);
    errno = EBADF;
    // The value -1 is logged with errno's code and text, here EBADF, number 9.
    EXPECT_EQ(LogErrorResult(-1, "close"), -1);
    std::string log = Logged();
    EXPECT_EQ(Count(log, "result 13 error code 13:Permission denied from acl_set_fd\r\n"), 1u)
        << log;
    EXPECT_EQ(Count(log, "result -22 error code 22:Invalid argument from negative\r\n"), 1u) << log;
    EXPECT_EQ(Count(log, "result -1 error code 9:Bad file descriptor from close\r\n"), 1u) << log;
}

TEST_F(LoggedCalls, TheVersionIsXpAndTheKernelIsLoggedOnce) {
    EXPECT_EQ(GetWindowsVersion(), TWindowsVersion::WinXP);
    // WinXP's numeric value is 6.
    EXPECT_EQ(static_cast<int>(GetWindowsVersion()), 6);
    std::string log = Logged();
    // The uname line appears once, and no failure line from uname appears.
    EXPECT_EQ(Count(log, ":uname Linux "), 1u) << log;
    EXPECT_EQ(Count(log, "from uname"), 0u) << log;
}

} // namespace

// The developer items show for a program below the folder that the
// installer's fallback names too.
TEST(DeveloperFolder, ProgramsBelowItAreTheDevelopers) {
    // A program directly in "/QWorks" counts as the developer's. A Windows-style path, a program
    // under "/usr/bin" and an empty path do not.
    EXPECT_TRUE(IsDeveloperProgram(std::string(DeveloperFolder) + "/bin/GRVRemotePanel"));
    EXPECT_TRUE(IsDeveloperProgram("/QWorks/GRVRemotePanel"));
    EXPECT_FALSE(IsDeveloperProgram("/usr/bin/GRVRemotePanel"));
    EXPECT_FALSE(IsDeveloperProgram("C:\\QWorks\\GRVRemotePanel.exe"));
    EXPECT_FALSE(IsDeveloperProgram(""));
}
