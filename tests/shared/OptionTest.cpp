/*
 * Checks Toption, the settings object that loads from and saves to a registry-like store kept
 * under a temporary root. It also checks its materials: velocity and force point lists stored as
 * text and written out as force command files. The fixture gives Load a fixed screen size, point
 * separators and a fake clock, and TearDown clears the hooks. Loaded() stores a OneMS value first
 * so Load skips its timing loop. Further cases cover clamping of stored values, the folder
 * defaults, port baud lookup, Delay and the shared GetOption object.
 */
#include "shared/Option.h"

#include "FakeClock.h"
#include "TempDir.h"
#include "shared/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testing::ElementsAre;

namespace {

// Both built-in materials, Kapton and Window Tint, load with these two points.
const TVelocityPowerList BuiltInPoints = {{1, 50.0L}, {30, 45.0L}};

class OptionTest : public testing::Test {
protected:
    void SetUp() override {
        // Load sees a 1280×1024 screen whatever machine runs the cases.
        SetScreenSizeSource([] { return TScreenSize{1280, 1024}; });
        SetLocaleSeparators('.', '-');
    }
    void TearDown() override {
        SetScreenSizeSource(nullptr);
        SetBaudCaptionHook(nullptr);
        SetLocaleSeparators('.', '-');
    }

    // Each call opens the key again and creates it if absent, so the key can be read or written
    // from any point in a case.
    TRegKey Settings() {
        TRegKey key;
        EXPECT_TRUE(key.Open(THive::CurrentUser, SettingsKeyPath, true));
        return key;
    }
    TRegKey Materials() {
        TRegKey key;
        EXPECT_TRUE(key.Open(THive::CurrentUser, MaterialsKeyPath, true));
        return key;
    }
    // Loads a fresh object; a stored "OneMS" spares the busy measurement.
    Toption Loaded(bool measure = false) {
        // Stores 1000 only when the case has not stored its own OneMS. Load then reads the value
        // and does not measure.
        if (!measure && !Settings().ValueExists("OneMS")) Settings().WriteDWord("OneMS", 1000);
        Toption option;
        option.Load();
        return option;
    }

    TTempDir dir;
    // The store lives under the temporary folder, so every case starts from an empty hive. The
    // default data folder sits under dir/data.
    TScopedEnv root{"GRV_REGISTRY_ROOT", dir.Path()};
    TScopedEnv data{"XDG_DATA_HOME", dir / "data"};
    TScopedFakeClock fake;
};

TEST_F(OptionTest, AnEmptyHiveGivesEveryDefaultAndTheBuiltInMaterials) {
    Toption o;
    o.DelayCount = 50; // the measurement's delay then sleeps 2 s on the fake clock
    o.Load();
    EXPECT_FALSE(o.Advanced);
    EXPECT_FALSE(o.CharacterLog);
    EXPECT_EQ(o.DataBits, 8);
    EXPECT_EQ(o.Directory, dir.Path() + "/data/Korvel Lumetra/SorvanRemote/");
    EXPECT_EQ(o.FirmwareDirectory, DefaultFirmwareDirectory());
    EXPECT_EQ(o.HpglDirectory, DefaultHpglDirectory());
    EXPECT_THAT(o.FirmwareDirectory, testing::EndsWith("/share/Korvel Lumetra/SorvanFirmware/"));
    EXPECT_THAT(o.HpglDirectory, testing::EndsWith("/share/Korvel Lumetra/sample/"));
    EXPECT_EQ(o.DynamicLeft, 40);
    EXPECT_EQ(o.DynamicTop, 40);
    EXPECT_EQ(o.FontSize, 10);
    EXPECT_EQ(o.JobPosition, MakeScreenPosition(0, 0, 503, 329));
    EXPECT_EQ(o.JogDistance, 100);
    EXPECT_FALSE(o.JogSlew);
    EXPECT_EQ(o.JoyPosition, MakeScreenPosition(0, 0, 384, 190));
    EXPECT_EQ(o.JoySlew, 24);
    EXPECT_FALSE(o.LocalEcho);
    EXPECT_FALSE(o.Log);
    EXPECT_EQ(o.MainPosition, MakeScreenPosition(0, 0, 640, 480));
    EXPECT_FALSE(o.MainPositionStored) << "a first start";
    EXPECT_TRUE(o.ManualPorts.empty());
    // The measurement starts from 300000 and scales it by 1000 ms over the 2000 ms that passed:
    // 300000 × 1000 / 2000 = 150000.
    EXPECT_EQ(o.OneMS, 300000 * 1000 / 2000);
    EXPECT_EQ(o.Parity, 0);
    EXPECT_EQ(o.Port, "");
    EXPECT_EQ(o.StopBits, 0);
    EXPECT_EQ(o.Units, 0);
    EXPECT_EQ(o.Baud, 115200);
    ASSERT_EQ(o.MaterialNames.size(), 2u);
    EXPECT_EQ(o.MaterialNames[0], (TMaterial{"Kapton", BuiltInPoints}));
    EXPECT_EQ(o.MaterialNames[1], (TMaterial{"Window Tint", BuiltInPoints}));
    EXPECT_THAT(o.MaterialDrawSpeeds, ElementsAre(0, 10, 10));
}

// No delay sleeps, so the fake clock does not move and OneMS keeps its start value.
TEST_F(OptionTest, MeasuringOneMSOnAClockThatDoesNotMoveKeepsTheStartValue) {
    Toption o = Loaded(true); // busy for the length of one measuring delay
    EXPECT_EQ(o.OneMS, 300000);
}

// A panel that is killed never saves its settings: the measured value is
// stored by the load itself, and the next start reads it instead of
// measuring (which on this clock, standing still, would give 300000).
TEST_F(OptionTest, AMeasuredOneMSIsStoredAtOnceAndReadAtTheNextStart) {
    Toption first;
    first.DelayCount = 50; // the measuring delay sleeps on the fake clock
    first.Load();
    ASSERT_EQ(first.OneMS, 150000);
    EXPECT_EQ(Settings().ReadDWord("OneMS"), 150000u);
    Toption next;
    next.Load();
    EXPECT_EQ(next.OneMS, 150000);
}

TEST_F(OptionTest, ASettingsKeyThatCannotBeOpenedStillGivesDefaults) {
    fs::create_directories(dir / "user");
    // A regular file stands where the key's folder should be, so the key cannot be opened.
    std::ofstream(dir / "user/Software") << "a file where the key should be";
    Toption o;
    o.DelayCount = 50;
    o.Load();
    EXPECT_EQ(o.DataBits, 8);
    EXPECT_EQ(o.FontSize, 10);
    EXPECT_EQ(o.MainPosition, MakeScreenPosition(0, 0, 640, 480));
    EXPECT_EQ(o.Directory, DefaultDataDirectory());
    EXPECT_EQ(o.MaterialNames.size(), 2u);
    EXPECT_THAT(o.MaterialDrawSpeeds, ElementsAre(0, 10, 10));
    // Load falls back to defaults, but Save reports the failure.
    EXPECT_FALSE(o.Save());
}

struct TClampCase {
    const char* Name;
    TRegValue Stored;
    std::function<int64_t(const Toption&)> Field;
    int64_t Expected;
};

// The cases show the rules. Parity above 2 and stop bits above 1 become 0, and units above 1
// become 0. Only the low byte counts, so 0x101 reads 1. Data bits stay 8. A text where a DWord
// belongs is ignored in favour of the default. A DWord is read as signed, so uint32_t(-7) gives
// -7. A OneMS of 0 is measured again (150000).
TEST_F(OptionTest, StoredValuesAreClampedAsTheirRowsSay) {
    using V = TRegValue;
    const TClampCase cases[] = {
        {"parity 3", V::DWord("Parity", 3), [](auto& o) { return o.Parity; }, 0},
        {"parity 2", V::DWord("Parity", 2), [](auto& o) { return o.Parity; }, 2},
        {"parity low byte", V::DWord("Parity", 0x101), [](auto& o) { return o.Parity; }, 1},
        {"stop bits 3", V::DWord("Stop Bits", 3), [](auto& o) { return o.StopBits; }, 0},
        {"stop bits 1", V::DWord("Stop Bits", 1), [](auto& o) { return o.StopBits; }, 1},
        {"units 2", V::DWord("Units", 2), [](auto& o) { return o.Units; }, 0},
        {"units 1", V::DWord("Units", 1), [](auto& o) { return o.Units; }, 1},
        {"units low byte", V::DWord("Units", 0x201), [](auto& o) { return o.Units; }, 1},
        {"data bits 7", V::DWord("Data Bits", 7), [](auto& o) { return o.DataBits; }, 8},
        {"font size", V::DWord("Font Size", 14), [](auto& o) { return o.FontSize; }, 14},
        {"font size as text", V::String("Font Size", "14"), [](auto& o) { return o.FontSize; }, 10},
        {"dynamic left", V::DWord("Dynamic Left", uint32_t(-7)),
         [](auto& o) { return o.DynamicLeft; }, -7},
        {"advanced", V::DWord("Advanced", 1), [](auto& o) { return o.Advanced; }, 1},
        {"log as text", V::String("Log", "1"), [](auto& o) { return o.Log; }, 0},
        {"one ms 0 is measured", V::DWord("OneMS", 0), [](auto& o) { return o.OneMS; }, 150000},
        {"one ms kept", V::DWord("OneMS", 1234), [](auto& o) { return o.OneMS; }, 1234},
    };
    for (const TClampCase& c : cases) {
        // Clearing the hive leaves only this case's one value.
        fs::remove_all(dir / "user");
        ASSERT_TRUE(Settings().Update([&](TRegValues& v) { v.Set(c.Stored); }));
        Toption o;
        o.DelayCount = 50;
        o.Load();
        EXPECT_EQ(c.Field(o), c.Expected) << c.Name;
    }
}

// An empty value, or a Windows path with a drive and backslashes, gives the default data folder. A
// missing final slash is added. The firmware and HPGL values are kept as stored, even when they
// name a file.
TEST_F(OptionTest, FoldersGetTheirDefaultsAndAFinalSlash) {
    const struct {
        const char* Name;
        const char* Stored;
        std::string Toption::*Field;
        std::string Expected;
    } cases[] = {
        {"Directory", "", &Toption::Directory, DefaultDataDirectory()},
        {"Directory", "c:\\Program Files\\Korvel Lumetra\\SorvanRemote\\", &Toption::Directory,
         DefaultDataDirectory()},
        {"Directory", "/data", &Toption::Directory, "/data/"},
        {"Directory", "/data/", &Toption::Directory, "/data/"},
        {"Firmware Directory", "", &Toption::FirmwareDirectory, DefaultFirmwareDirectory()},
        {"Firmware Directory", "/fw/cutter.bin", &Toption::FirmwareDirectory, "/fw/cutter.bin"},
        {"Hpgl Directory", "", &Toption::HpglDirectory, DefaultHpglDirectory()},
        {"Hpgl Directory", "/cut/a.plt", &Toption::HpglDirectory, "/cut/a.plt"},
    };
    for (auto& c : cases) {
        fs::remove_all(dir / "user");
        ASSERT_TRUE(Settings().WriteString(c.Name, c.Stored));
        EXPECT_EQ(Loaded().*c.Field, c.Expected) << c.Name << " " << c.Stored;
    }
}

TEST(SampleFolder, HelpTextsNameTheInstalledOne) {
    std::string folder = DefaultHpglDirectory();
    ASSERT_EQ(folder.back(), '/');
    // The replacement uses the folder without its final slash, so the text's own punctuation
    // follows it.
    folder.pop_back();
    const struct {
        std::string text, shown;
    } cases[] = {
        {"in c:\\program files\\korvel lumetra\\sample directory on the ",
         "in " + folder + " directory on the "},
        {"directory C:\\Program Files\\Korvel Lumetra\\Sample.", "directory " + folder + "."},
        {"no folder here", "no folder here"},
        {"c:\\program files\\korvel lumetra\\", "c:\\program files\\korvel lumetra\\"},
    };
    // The Windows sample path is matched without regard to case, and its final backslash is
    // optional. Without "sample" the text is unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(WithSampleFolder(c.text), c.shown) << c.text;
}

TEST_F(OptionTest, StoredMaterialsLoadInTheirOrderWithEveryForm) {
    std::string pairs;
    for (int i = 1; i <= 25; ++i)
        pairs += std::to_string(i) + "," + std::to_string(i) + ".5,";
    TRegKey m = Materials();
    ASSERT_TRUE(m.WriteString("Vinyl", "20:1,50.0,"));
    ASSERT_TRUE(m.WriteString("Old Form", "1,50.0,30,45.0,"));
    ASSERT_TRUE(m.WriteString("Many", "5:" + pairs));
    // Names match without regard to case, so this entry replaces the built-in Kapton. "12:" gives
    // speed 12 and no points.
    ASSERT_TRUE(m.WriteString("kapton", "12:")); // keeps the built-in Kapton away
    ASSERT_TRUE(m.WriteString("Odd", "7:x,abc,40,120,60"));
    ASSERT_TRUE(m.WriteDWord("Not Text", 3));
    Toption o = Loaded();
    std::vector<std::string> names;
    for (auto& mat : o.MaterialNames)
        names.push_back(mat.Name);
    // Stored values keep their order. The absent built-in Window Tint is added at the end. A DWord
    // value still becomes a material, one with no points.
    EXPECT_THAT(names, ElementsAre("Vinyl", "Old Form", "Many", "kapton", "Odd", "Not Text",
                                   "Window Tint"));
    // Entry 0 is 0, then one speed per material in order. The old form without a "speed:" prefix
    // and the DWord value both get 10.
    EXPECT_THAT(o.MaterialDrawSpeeds, ElementsAre(0, 20, 10, 5, 12, 7, 10, 10));
    EXPECT_EQ(o.MaterialNames[0].Points, (TVelocityPowerList{{1, 50.0L}}));
    EXPECT_EQ(o.MaterialNames[1].Points, BuiltInPoints);
    ASSERT_EQ(o.MaterialNames[2].Points.size(), 20u);
    EXPECT_EQ(o.MaterialNames[2].Points[19], (TVelocityPower{20, 20.5L}));
    EXPECT_TRUE(o.MaterialNames[3].Points.empty());
    // A velocity that is no integer reads 0, a force that is no number 0, a
    // force above 99.9 is clamped, and an unpaired velocity ends the list.
    EXPECT_EQ(o.MaterialNames[4].Points, (TVelocityPowerList{{0, 0.0L}, {40, 99.9L}}));
    EXPECT_TRUE(o.MaterialNames[5].Points.empty());
}

TEST_F(OptionTest, MaterialTextsAndForceFilesHaveTheirExactBytes) {
    // The force command holds the point count, then each velocity with its force in tenths: 50.0
    // becomes 500 and 45.0 becomes 450.
    EXPECT_EQ(MaterialText(10, BuiltInPoints), "10:1,50.0,30,45.0,");
    EXPECT_EQ(BuildForceCommand(BuiltInPoints), "\x1b.wdynamicforce;2;1;500;30;450;:");
    EXPECT_EQ(BuildForceCommand({}), "\x1b.wdynamicforce;0;:");
    // Forces are clamped to 0–99.9 before the tenths are taken: -3 and NaN give 0 and 150 gives
    // 999. 0.04 gives 0 and 45.06 gives 451.
    EXPECT_EQ(BuildForceCommand({{1, -3}, {2, NAN}, {3, 150}, {4, 0.04L}, {5, 45.06L}}),
              "\x1b.wdynamicforce;5;1;0;2;0;3;999;4;0;5;451;:");
    // The text form clamps in the same way but writes one decimal, and 12.25 shows as 12.3 here.
    EXPECT_EQ(MaterialText(3, {{1, -3}, {2, 120}, {3, 12.25L}}), "3:1,0.0,2,99.9,3,12.3,");
    // Tenths round halves to the even neighbour.
    EXPECT_EQ(BuildForceCommand({{1, 12.25L}, {2, 12.75L}}), "\x1b.wdynamicforce;2;1;122;2;128;:");
    EXPECT_EQ(MaterialFileName("A/B:C"), "A_B_C.fp");
    EXPECT_EQ(MaterialFileName("..\\..\\x*?<>|"), ".._.._x_____.fp");
}

TEST_F(OptionTest, SaveWritesEverythingBackAndLoadReadsIt) {
    // A comma separator shows that the stored texts and the files still use the point.
    SetLocaleSeparators(',', '-'); // the registry and the files keep the point
    Toption o = Loaded();
    o.Advanced = true;
    o.CharacterLog = true;
    o.Directory = dir / "out/";
    o.DynamicLeft = -3;
    o.FontSize = 14;
    o.JobPosition = {1, 2, 300, 200};
    o.JoyPosition = {3, 4, 400, 300};
    o.MainPosition = {5, 6, 700, 500};
    o.JogDistance = 7;
    o.JogSlew = true;
    o.JoySlew = 9;
    o.LocalEcho = true;
    o.Log = true;
    o.ManualPorts = {"lan10.0.0.5", "lan10.0.0.6"};
    o.OneMS = 4242;
    o.Parity = 2;
    o.StopBits = 1;
    o.Units = 1;
    o.SetPort("COM4");
    o.MaterialNames = {{"Zeta", {{5, 12.25L}}}, {"A/B:C", {}}, {"Kapton", BuiltInPoints}};
    // Entry 0 stays unused. Zeta gets 33, A/B:C gets 10 and Kapton gets 11.
    o.MaterialDrawSpeeds = {0, 33, 10, 11};
    ASSERT_TRUE(o.Save());

    Toption back = Loaded();
    EXPECT_TRUE(back.Advanced && back.CharacterLog && back.JogSlew && back.LocalEcho && back.Log);
    EXPECT_EQ(back.Directory, dir / "out/");
    EXPECT_EQ(back.DynamicLeft, -3);
    EXPECT_EQ(back.FontSize, 14);
    EXPECT_EQ(back.JobPosition, o.JobPosition);
    EXPECT_EQ(back.JoyPosition, o.JoyPosition);
    EXPECT_EQ(back.MainPosition, o.MainPosition);
    EXPECT_TRUE(back.MainPositionStored);
    EXPECT_EQ(back.JogDistance, 7);
    EXPECT_EQ(back.JoySlew, 9);
    EXPECT_EQ(back.ManualPorts, o.ManualPorts);
    EXPECT_EQ(back.OneMS, 4242);
    EXPECT_EQ(back.Parity, 2);
    EXPECT_EQ(back.StopBits, 1);
    EXPECT_EQ(back.Units, 1);
    EXPECT_EQ(back.Port, "COM4");
    // COM4 has no rate in the machine key, so Save stores the default 115200.
    EXPECT_EQ(Settings().ReadDWord("Baud"), 115200u);
    // Manual ports are joined with CR LF.
    EXPECT_EQ(Settings().ReadString("Manual Ports"), "lan10.0.0.5\r\nlan10.0.0.6");

    // A material without points keeps its force file but leaves the
    // registry; the order of the others is kept.
    EXPECT_THAT(Materials().ValueNames(), ElementsAre("Zeta", "Kapton"));
    EXPECT_EQ(Materials().ReadString("Zeta"), "33:5,12.3,");
    EXPECT_EQ(Materials().ReadString("Kapton"), "11:1,50.0,30,45.0,");
    EXPECT_EQ(ReadWholeFile(dir / "out/Kapton.fp"), "\x1b.wdynamicforce;2;1;500;30;450;:");
    EXPECT_EQ(ReadWholeFile(dir / "out/A_B_C.fp"), "\x1b.wdynamicforce;0;:");
    // Zeta's 12.25 becomes 122 tenths, while its text form shows 12.3.
    EXPECT_EQ(ReadWholeFile(dir / "out/Zeta.fp"), "\x1b.wdynamicforce;1;5;122;:");
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(dir / "out"))
        files.push_back(e.path().filename());
    EXPECT_THAT(files, testing::UnorderedElementsAre("Kapton.fp", "A_B_C.fp", "Zeta.fp"));
    // Built-ins come back when deleted.
    std::vector<std::string> loaded;
    for (auto& m : back.MaterialNames)
        loaded.push_back(m.Name);
    // Window Tint was not saved, and Load adds it back after the stored ones.
    EXPECT_THAT(loaded, ElementsAre("Zeta", "Kapton", "Window Tint"));
}

TEST_F(OptionTest, SaveKeepsOtherValuesOfTheSettingsKey) {
    // A value that Toption does not know must survive Save.
    ASSERT_TRUE(Settings().WriteString("Someone Else", "kept"));
    Toption o = Loaded();
    ASSERT_TRUE(o.Save());
    EXPECT_EQ(Settings().ReadString("Someone Else"), "kept");
}

TEST_F(OptionTest, AForceFileThatCannotBeWrittenIsSkipped) {
    std::ofstream(dir / "plain") << "x";
    Toption o = Loaded();
    // The path passes through a regular file, so no force file can be written.
    o.Directory = dir / "plain/sub/";
    EXPECT_TRUE(o.Save());
    // Save still returns true and the materials still reach the registry.
    EXPECT_THAT(Materials().ValueNames(), ElementsAre("Kapton", "Window Tint"));
}

// Every save writes every material; a force file that holds the command
// already is not written again (its fsync made each jog click slow).
TEST_F(OptionTest, AForceFileIsRewrittenOnlyWhenItsCommandChanged) {
    Toption o = Loaded();
    o.Directory = dir / "forces/";
    const std::string path = dir / "forces/Kapton.fp";
    ASSERT_TRUE(o.SaveMaterialFile("Kapton", {{1, 50.0L}}));
    struct stat first {};
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    ASSERT_TRUE(o.SaveMaterialFile("Kapton", {{1, 50.0L}}));
    struct stat same {};
    ASSERT_EQ(stat(path.c_str(), &same), 0);
    // The same inode shows that the file was left in place and not replaced.
    EXPECT_EQ(same.st_ino, first.st_ino);
    // Same length, other bytes; then a longer one.
    ASSERT_TRUE(o.SaveMaterialFile("Kapton", {{1, 40.0L}}));
    EXPECT_EQ(ReadWholeFile(path), "\x1b.wdynamicforce;1;1;400;:");
    ASSERT_TRUE(o.SaveMaterialFile("Kapton", {{1, 40.0L}, {2, 3.0L}}));
    EXPECT_EQ(ReadWholeFile(path), "\x1b.wdynamicforce;2;1;400;2;30;:");
}

// A reader in another process never sees the materials half rewritten.
TEST_F(OptionTest, SaveReplacesTheMaterialsInOneStep) {
    Toption o = Loaded();
    o.Directory = dir / "out/";
    for (int i = 0; i < 20; ++i) {
        // 22 values in total: the two built-ins plus these 20.
        o.MaterialNames.push_back({"M" + std::to_string(i), BuiltInPoints});
        o.MaterialDrawSpeeds.push_back(10);
    }
    ASSERT_TRUE(o.Save());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child saves ten times over, while the parent keeps counting the value names until the
    // child exits.
    if (child == 0) {
        bool ok = true;
        for (int i = 0; ok && i < 10; ++i)
            ok = o.Save();
        _exit(ok ? 0 : 1);
    }
    int partial = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0)
        if (Materials().ValueNames().size() != 22) ++partial;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(partial, 0);
}

// Only the fourth character selects the value: COM12 uses "baud1".
TEST_F(OptionTest, PortBaudRateReadsOnlyBaud1ToBaud8OfTheMachineKey) {
    std::vector<std::string> captions;
    SetBaudCaptionHook([&](const std::string& c) { captions.push_back(c); });
    // Without the machine key the default 115200 is used. The lookup only reads, so the key is not
    // created.
    EXPECT_EQ(PortBaudRate("COM1"), 115200);
    EXPECT_FALSE(fs::exists(dir / "machine")); // read-only: never created

    TRegKey machine;
    ASSERT_TRUE(machine.Open(THive::LocalMachine, BaudKeyPath, true));
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(machine.WriteDWord("baud" + std::to_string(i), 1000 * i));
    ASSERT_TRUE(machine.WriteDWord("baud9", 9999));
    // The name must begin with "COM" in any case, and its fourth character must be a digit from 1
    // to 8. Otherwise, as with COM9, COM0, "COM-2", "cox1" or a LAN or device name, the rate is
    // 115200.
    const std::pair<const char*, int32_t> cases[] = {
        {"COM1", 1000},   {"com3", 3000},          {"COM8", 8000},           {"COM12", 1000},
        {"COM9", 115200}, {"COM0", 115200},        {"COM", 115200},          {"COM2x", 2000},
        {"Com85", 8000},  {"COM95", 115200},       {"cox1", 115200},         {"COM-2", 115200},
        {"none", 115200}, {"lan10.0.0.1", 115200}, {"/dev/ttyUSB0", 115200},
    };
    for (auto& [name, baud] : cases)
        EXPECT_EQ(PortBaudRate(name), baud) << name;
    EXPECT_EQ(captions.at(1), "1000 baud");
}

TEST_F(OptionTest, LoadingLooksTheStoredPortsBaudRateUp) {
    TRegKey machine;
    ASSERT_TRUE(machine.Open(THive::LocalMachine, BaudKeyPath, true));
    ASSERT_TRUE(machine.WriteDWord("baud3", 9600));
    ASSERT_TRUE(Settings().WriteString("Port", "COM3"));
    // A stored Baud of 0 does not count. Load takes the port's rate from the machine key.
    ASSERT_TRUE(Settings().WriteDWord("Baud", 0));
    EXPECT_EQ(Loaded().Baud, 9600);
}

TEST_F(OptionTest, DelaySleepsEveryFiftyFirstCall) {
    Toption o;
    // With OneMS at 0 the busy part of Delay takes no time, so only the sleep moves the clock.
    o.OneMS = 0;
    auto start = GetClock().Steady();
    for (int i = 0; i < 50; ++i)
        o.Delay(3);
    EXPECT_EQ(o.DelayCount, 50);
    EXPECT_EQ(GetClock().Steady(), start);
    // The 51st call sleeps and resets the count to 0. The sleep is twice the argument here: 3
    // gives 6 ms.
    o.Delay(3);
    EXPECT_EQ(o.DelayCount, 0);
    EXPECT_EQ(GetClock().Steady() - start, std::chrono::milliseconds(6));
}

TEST_F(OptionTest, GetOptionMakesOneObject) {
    Settings().WriteDWord("OneMS", 1000);
    Settings().WriteDWord("Font Size", 13);
    // The first call loads the stored values, including Font Size 13, and later calls return the
    // same object.
    Toption& first = GetOption();
    EXPECT_EQ(&GetOption(), &first);
    EXPECT_EQ(first.FontSize, 13);
}

} // namespace
