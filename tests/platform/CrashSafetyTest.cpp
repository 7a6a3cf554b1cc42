// Stores killed mid-write: a child writes registry values (what the settings
// save uses), deletes subkeys and saves an INI backup in a loop, and is
// killed with SIGKILL at random moments. After each kill every file holds
// the previous or the new content, whole, and the next write removes what
// the kill left.
#include "platform/IniFile.h"
#include "platform/Registry.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The content of generation g: its size and bytes follow from g, so a torn
// or mixed file shows.
std::string Pad(uint32_t g) {
    return std::string(1500 + g % 977, char('a' + g % 26));
}

// Says once on ready, after its first generation, that the loop runs.
[[noreturn]] void WriteForever(const std::string& iniPath, int ready) {
    TRegKey key;
    if (!key.Open(THive::CurrentUser, "Crash", true)) _exit(1);
    for (uint32_t g = key.ReadDWord("gen").value_or(0) + 1;; ++g) {
        key.Update([&](TRegValues& v) {
            v.Set(TRegValue::DWord("gen", g));
            v.Set(TRegValue::String("pad", Pad(g)));
        });
        TIniFile ini;
        ini.WriteInteger("Backup", "gen", int32_t(g));
        ini.WriteString("Backup", "pad", Pad(g));
        ini.UpdateFile(iniPath);
        if (g % 3 == 0) {
            TRegKey sub;
            sub.Open(THive::CurrentUser, "Crash\\Sub\\Deep", true);
            sub.WriteString("x", Pad(g));
            key.DeleteSubkey("Sub");
        }
        if (ready >= 0) {
            (void)!::write(ready, "r", 1);
            ::close(std::exchange(ready, -1));
        }
    }
}

// Names a kill may leave: temporaries and half-done deletes.
bool IsLeftover(const std::string& name) {
    return name.find(".tmp-") != std::string::npos || name.starts_with(".deleting-");
}

std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(folder))
        if (IsLeftover(e.path().filename())) found.push_back(e.path().filename());
    return found;
}

TEST(CrashSafety, AKilledWriterLeavesWholeFilesAndTheNextWriteCleansUp) {
    // A kill, not a power cut: the page cache survives it, so a memory file
    // system shows the same and spares the disk hundreds of flushes.
    const bool shm = ::access("/dev/shm", W_OK) == 0;
    TScopedEnv tmp{"TMPDIR", shm ? "/dev/shm" : fs::temp_directory_path().string()};
    TTempDir dir;
    TScopedEnv root{"GRV_REGISTRY_ROOT", dir.Path()};
    std::vector<std::string> reports;
    SetRegistryReportHook([&](const std::string& text) { reports.push_back(text); });
    const std::string ini = dir / "backup.ini";
    const std::string keyFolder = dir / "user/Crash";

    std::mt19937 random(25);
    std::uniform_int_distribution<int> moment(0, 2000);
    uint32_t lastGen = 0, lastIniGen = 0;
    int advanced = 0, leftBehind = 0;
    constexpr int Rounds = 300;
    for (int round = 0; round < Rounds; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            WriteForever(ini, ready[1]);
        }
        ::close(ready[1]);
        char byte;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

        TRegKey key;
        if (!key.Open(THive::CurrentUser, "Crash", false)) continue; // killed before its first key
        const uint32_t gen = key.ReadDWord("gen").value_or(0);
        ASSERT_GE(gen, lastGen) << "round " << round;
        if (gen > 0) {
            ASSERT_TRUE(key.ReadString("pad") == Pad(gen)) << "round " << round;
        }
        advanced += gen > lastGen;
        lastGen = gen;
        if (fs::exists(ini)) {
            TIniFile backup;
            ASSERT_TRUE(backup.LoadFromFile(ini));
            const uint32_t iniGen = uint32_t(backup.ReadInteger("Backup", "gen", 0));
            ASSERT_GE(iniGen, lastIniGen) << "round " << round;
            if (iniGen > 0) {
                ASSERT_TRUE(backup.ReadString("Backup", "pad", "") == Pad(iniGen))
                    << "round " << round;
            }
            lastIniGen = iniGen;
        }

        leftBehind += !Leftovers(keyFolder).empty() || !Leftovers(dir.Path()).empty();
        ASSERT_TRUE(key.WriteDWord("round", uint32_t(round)));
        TIniFile backup;
        backup.LoadFromFile(ini);
        backup.WriteInteger("Checked", "round", round);
        ASSERT_TRUE(backup.UpdateFile(ini));
        ASSERT_THAT(Leftovers(keyFolder), testing::IsEmpty()) << "round " << round;
        ASSERT_THAT(Leftovers(dir.Path()), testing::IsEmpty()) << "round " << round;
        ASSERT_EQ(key.ReadDWord("gen").value_or(0), gen);
    }
    SetRegistryReportHook(nullptr);
    EXPECT_THAT(reports, testing::IsEmpty()) << "no write ever left a damaged file";
    // The kills fell inside the writes, not only between them.
    EXPECT_GT(advanced, Rounds / 4);
    EXPECT_GT(leftBehind, 0);
}

} // namespace
