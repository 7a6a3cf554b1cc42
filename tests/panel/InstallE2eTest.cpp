// End to end: the build installed with cmake --install into a prefix of the
// test's own, and the installed panel run from there against the installed
// cutter-sim.
#include "SimProcess.h"
#include "TempDir.h"
#include "TestChild.h"

#include "link/usbdevs.h"
#include "platform/Registry.h"
#include "shared/Option.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAreArray;

namespace {

// The files, and the empty folders with a final "/", below root.
std::vector<std::string> InstalledFiles(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (!entry.is_directory())
            files.push_back(relative);
        else if (fs::is_empty(entry.path()))
            files.push_back(relative + "/");
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the file holds part after its first from bytes.
bool WaitForText(const fs::path& file, const std::string& part, size_t from,
                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string text = ReadWhole(file);
        if (text.size() > from && text.find(part, from) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::string ReadSetting(const std::string& name) {
    TRegKey key;
    if (!key.OpenReadOnly(THive::CurrentUser, SettingsKeyPath)) return "";
    return key.ReadString(name).value_or("");
}

class Install : public testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("GRV_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        build = fs::path(bin).parent_path();
    }

    fs::path build;
    TTempDir dir;
    const fs::path prefix = dir / "Korvel prefix";
    TScopedEnv registry{"GRV_REGISTRY_ROOT", dir / "registry"};
    TScopedEnv data{"XDG_DATA_HOME", dir / "data"};
    TScopedEnv discovery{"GRV_DISCOVERY_TARGETS", "none"};
    TScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    TScopedEnv destination{"DESTDIR", ""};
};

TEST_F(Install, EndToEndTheInstalledPanelRunsFromItsPrefixWithItsMapAndFolders) {
    TChild install({GRV_CMAKE_COMMAND, "--install", build.string(), "--prefix", prefix.string()},
                   {}, -1, dir.Path());
    ASSERT_EQ(install.Wait(120s), 0);
    const std::vector<std::string> expected = {
        "bin/GRVRemotePanel",
        "bin/GRVRemotePanel.map",
        "bin/Permora",
        "bin/cutter-sim",
        "share/Korvel Lumetra/SorvanFirmware/",
        "share/Korvel Lumetra/sample/",
        "share/applications/GRVRemotePanel.desktop",
        "share/icons/hicolor/scalable/apps/GRVRemotePanel.svg",
    };
    ASSERT_THAT(InstalledFiles(prefix), ElementsAreArray(expected));
    const std::string entry = ReadWhole(prefix / "share/applications/GRVRemotePanel.desktop");
    EXPECT_THAT(
        entry, testing::HasSubstr("\nExec=\"" + (prefix / "bin/GRVRemotePanel").string() + "\"\n"));
    EXPECT_THAT(entry, testing::HasSubstr("\nIcon=GRVRemotePanel\n"));

    // The installed simulator, declared as COM30 the way the README says.
    std::optional<TSimProcess> sim;
    {
        TScopedEnv installed("GRV_BIN_DIR", (prefix / "bin").string());
        sim.emplace(std::vector<std::string>{}, dir / "sim.log");
    }
    ASSERT_FALSE(sim->Path().empty());
    DeclareComPort({30, sim->Path(), "Simulated cutter", "XOLM"});
    const fs::path log = dir / "data/Korvel Lumetra/SorvanRemote/serial.log";
    const std::string listed = " is COM30 \"Simulated cutter\"";
    const std::string panel = (prefix / "bin/GRVRemotePanel").string();

    // Ended by the session, it saves its settings: the default folders are
    // the installed ones.
    {
        TChild run({panel}, {}, -1, dir.Path());
        ASSERT_TRUE(WaitForText(log, sim->Path() + listed, 0, 30s)) << ReadWhole(log);
        kill(run.pid, SIGTERM);
        EXPECT_EQ(run.Wait(30s), 0);
    }
    EXPECT_THAT(ReadWhole(log), testing::HasSubstr(":Form Close\r\n"));
    const std::string sample = (prefix / "share/Korvel Lumetra/sample/").string();
    const std::string firmware = (prefix / "share/Korvel Lumetra/SorvanFirmware/").string();
    EXPECT_EQ(ReadSetting("Hpgl Directory"), sample);
    EXPECT_EQ(ReadSetting("Firmware Directory"), firmware);
    EXPECT_TRUE(fs::is_directory(sample));
    EXPECT_TRUE(fs::is_directory(firmware));

    // A fault's report names the panel's own routines from the map beside
    // it.
    {
        const size_t before = ReadWhole(log).size();
        TChild run({panel}, {}, -1, dir.Path());
        ASSERT_TRUE(WaitForText(log, sim->Path() + listed, before, 30s)) << ReadWhole(log);
        // Once idle in its event loop, well within the report's 31 frames
        // of main; to the main thread, since a signal to the process may
        // land on any of its threads.
        std::this_thread::sleep_for(1s);
        syscall(SYS_tgkill, run.pid, run.pid, SIGSEGV);
        const int status = run.WaitStatus(30s);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        const std::string report = ReadWhole(log).substr(before);
        EXPECT_THAT(report, testing::HasSubstr(":Exception in routine ExceptHandler\r\n"));
        EXPECT_TRUE(std::regex_search(report, std::regex("\n[0-9A-F]{8,} [0-9A-F]{8,}    main "
                                                         "\\+ \\$[0-9A-F]+\r\n")))
            << report;
    }
    RemoveDeclaredComPort(30);
}

} // namespace
