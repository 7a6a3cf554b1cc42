// Stores killed mid-write: a child writes registry values (what the settings
// save uses), deletes subkeys, saves an INI backup and streams a file in
// pieces (as the capture and the dump do) in a loop, and is killed with
// SIGKILL at random moments. After each kill every file holds
// the previous or the new content, whole, and the next write removes what
// the kill left.
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// The streamed file of generation g: its number on the first line, then
// more than one block of the writer's, so a kill also lands between blocks.
std::string StreamText(uint32_t g) {
    std::string text = std::to_string(g) + "\r\n";
    for (int i = 0; i < 50; ++i)
        text += Pad(g + uint32_t(i));
    return text;
}

uint32_t StreamGeneration(const std::string& text) {
    return uint32_t(std::strtoul(text.c_str(), nullptr, 10));
}

void StreamInPieces(const std::string& path, uint32_t g) {
    TAtomicFileWriter file;
    if (!file.Open(path)) _exit(2);
    const std::string text = StreamText(g);
    for (size_t at = 0; at < text.size(); at += 1000)
        file.Append(std::string_view(text).substr(at, 1000));
    if (!file.Commit()) _exit(3);
}

// Says once on ready, after its first generation, that the loop runs.
[[noreturn]] void WriteForever(const std::string& iniPath, const std::string& streamPath,
                               int ready) {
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
        StreamInPieces(streamPath, g);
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
    const std::string stream = dir / "stream.xls";

    std::mt19937 random(25);
    std::uniform_int_distribution<int> moment(0, 2000);
    uint32_t lastGen = 0, lastIniGen = 0, lastStreamGen = 0;
    int advanced = 0, leftBehind = 0;
    constexpr int Rounds = 300;
    for (int round = 0; round < Rounds; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            WriteForever(ini, stream, ready[1]);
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
        if (fs::exists(stream)) {
            const std::string text = ReadWholeFile(stream);
            const uint32_t streamGen = StreamGeneration(text);
            ASSERT_GE(streamGen, lastStreamGen) << "round " << round;
            ASSERT_TRUE(text == StreamText(streamGen)) << "round " << round;
            lastStreamGen = streamGen;
        }

        leftBehind += !Leftovers(keyFolder).empty() || !Leftovers(dir.Path()).empty();
        ASSERT_TRUE(key.WriteDWord("round", uint32_t(round)));
        TIniFile backup;
        backup.LoadFromFile(ini);
        backup.WriteInteger("Checked", "round", round);
        ASSERT_TRUE(backup.UpdateFile(ini));
        {
            // Opened and dropped: it cleans up and leaves the file as it was.
            const std::string before = ReadWholeFile(stream);
            TAtomicFileWriter next;
            ASSERT_TRUE(next.Open(stream));
            next.Append("dropped");
            ASSERT_EQ(ReadWholeFile(stream), before) << "round " << round;
        }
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
