/*
 * Tests KillProcessByName and RunAndWait against real processes. The Kill fixture starts copies of
 * sleep under unique file names and keeps their pids, and its TearDown kills and reaps any that
 * are left, so no sleeper outlives a test. The RunAndWait tests chdir into the temporary folder,
 * which the base fixture's TearDown undoes, and check argument passing, program lookup and the
 * error shown when a start fails.
 */
#include "InstallerTest.h"
#include "shared/utils.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing::ElementsAre;
using testing::IsEmpty;

extern char** environ;

namespace {

// A name no other process on the machine carries.
std::string UniqueName(const std::string& prefix) {
    std::random_device random;
    // The pid plus a random number keeps names apart across test processes running in parallel.
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(random() % 1000000);
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Kill : public TInstallerTest {
protected:
    void TearDown() override {
        // Kills and reaps any sleeper that a failed test left running.
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        TInstallerTest::TearDown();
    }

    // A sleeper started from a copy of the sleep program at path.
    pid_t StartSleeper(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // A copy gives the process a unique file name, so killing by name reaches only these
        // sleepers.
        std::filesystem::copy_file("/usr/bin/sleep", path);
        chmod(path.c_str(), 0755);
        const char* argv[] = {path.c_str(), "60", nullptr};
        pid_t pid = 0;
        EXPECT_EQ(
            posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
        started.push_back(pid);
        return pid;
    }

    static bool Alive(pid_t pid) {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable for StoppedByKill later; si_pid 0 means it has not
        // exited yet.
        return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    bool StoppedByKill(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return false;
        // Removed so TearDown does not kill and wait for it again.
        std::erase(started, pid);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    std::vector<pid_t> started;
};

TEST_F(Kill, StopsEveryCopyByItsFileNameInAnyCaseAndNothingElse) {
    const std::string name = UniqueName("grvkill");
    const pid_t first = StartSleeper(tmp / "one/" + name + ".bin");
    const pid_t deleted = StartSleeper(tmp / "two/" + name + ".bin");
    // The program file is deleted while it runs, yet killing by name must still find the process.
    ASSERT_EQ(unlink((tmp / "two/" + name + ".bin").c_str()), 0);
    const pid_t other = StartSleeper(tmp / "one/" + name + ".other");

    KillProcessByName(name);
    // Gives a wrongly sent kill time to take effect before liveness is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Alive(first)) << "a name without its extension stops nothing";
    EXPECT_TRUE(Alive(deleted));

    // Upper case checks that names match in any case.
    KillProcessByName(Upper(name + ".bin"));
    EXPECT_TRUE(StoppedByKill(first));
    EXPECT_TRUE(StoppedByKill(deleted)) << "a program file deleted while it runs";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This copy has the same stem but a different extension, so it must survive.
    EXPECT_TRUE(Alive(other));
}

using RunAndWaitTest = TInstallerTest;

TEST_F(RunAndWaitTest, PassesEachArgumentAsItIsWithoutAShellAndWaits) {
    std::filesystem::create_directories(tmp / "with blank");
    const std::string script = tmp / "with blank/record.sh";
    MakeExecutable(script, "#!/bin/sh\nsleep 0.2\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${0%/*}/out\"\n");
    // Running from tmp means a shell expanding "*" or running touch would act where the test
    // looks.
    ASSERT_EQ(chdir(tmp.Path().c_str()), 0);

    // The script sleeps 0.2 seconds before writing, so its output existing afterwards shows that
    // RunAndWait waited.
    EXPECT_TRUE(RunAndWait({script, "a b", "$(touch pwned)", "x;y", "*"}, false));

    EXPECT_EQ(ReadFile(tmp / "with blank/out"), "a b\n$(touch pwned)\nx;y\n*\n");
    EXPECT_FALSE(Exists(tmp / "pwned"));
}

TEST_F(RunAndWaitTest, FindsABareNameInTheCurrentFolderThenOnThePath) {
    const std::string name = UniqueName("grvlocal");
    // The script's touch creates "ran" in the current folder, which is tmp.
    MakeExecutable(tmp / name, "#!/bin/sh\ntouch ran\n");
    ASSERT_EQ(chdir(tmp.Path().c_str()), 0);

    EXPECT_TRUE(RunAndWait({name}, false));
    // "true" is not in tmp, so it can only be found on the PATH.
    EXPECT_TRUE(RunAndWait({"true"}, true));

    EXPECT_TRUE(Exists(tmp / "ran"));
}

TEST_F(RunAndWaitTest, AFailedStartIsShownWithTheSystemText) {
    const std::string missing = UniqueName("no-such-program");

    // The expected messages are chained in the order the two calls below fail.
    dialogs
        .ExpectMessage("CreateProcess for " + missing + " a b failed." + std::strerror(ENOENT),
                       TDialogKind::Error)
        .ExpectMessage("CreateProcess for " + tmp.Path() + "/AdobeReader/ failed." +
                           std::strerror(ENOENT),
                       TDialogKind::Error);

    EXPECT_FALSE(RunAndWait({missing, "a b"}, false));
    EXPECT_FALSE(RunAndWait({tmp.Path() + "/AdobeReader/"}, false));

    // The failures are shown in dialogs but add no log lines.
    EXPECT_THAT(log->Lines(), IsEmpty());
}

} // namespace
