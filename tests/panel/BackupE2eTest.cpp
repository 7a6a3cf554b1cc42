// End to end: the six backup items of the Action menu against cutter-sim
// on a pty, and Python's configparser as the peer of the INI files.
#include "PanelFixture.h"
#include "SimProcess.h"
#include "TestPeers.h"

#include "link/usbdevs.h"
#include "panel/saveset.h"
#include "platform/IniFile.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QAction>
#include <QTimer>

#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>

namespace {

// Each test runs the panel windows against a simulator process; SetUp fails the test when the
// windows cannot be made on it.
class BackupE2eTest : public TPanelTest {
protected:
    void SetUp() override {
        TPanelTest::SetUp();
        std::filesystem::create_directories(dir / "data");
        // No simulator arguments; its log goes to sim.log in the test folder.
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, dir / "sim.log");
        ASSERT_TRUE(MakeWindowsOnSimulator(*sim));
    }
    void TearDown() override {
        // The panel is torn down while the simulator still runs; sim.reset() comes after.
        TPanelTest::TearDown();
        sim.reset();
    }
    // The "/" binds before "+", so this is (dir / "data/") + name; "settings" gives
    // <dir>/data/settings.
    std::string Data(const std::string& name) const { return dir / "data/" + name; }
    // A long spans four cells at address, +2, +4 and +6, one byte each, most significant first;
    // bytes FF, FF, FF, FE make 0xFFFFFFFE, which the int32_t cast turns into -2.
    long long SimLong(long long address) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value * 256 +
                    uint32_t(std::stoll(sim->Control("cell " + std::to_string(address + 2 * i))));
        return int32_t(value);
    }
    // The inverse of SimLong: 270300 is 0x00041FDC and is written as cells 0, 4, 31 and 220.
    void SetSimLong(long long address, long long value) {
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(sim->Control("cell " + std::to_string(address + 2 * i) + " " +
                                   std::to_string((uint32_t(value) >> (8 * (3 - i))) & 0xFF)),
                      "ok");
    }
    std::unique_ptr<TSimProcess> sim;
};

// The test checks that cal.ini's xval equals the long stored here.
constexpr long long XAddress = 0x6000001C;

// Parses NvromCells hex values from the saved text, with ReadHexValue moving p on each time and a
// value that cannot be read counting as 0, then takes the CRC that the simulator's "nvrom crc"
// must match.
uint16_t FileCrc(const std::string& text) {
    std::string bytes;
    size_t p = 0;
    for (int i = 0; i < NvromCells; ++i)
        bytes += char(ReadHexValue(text, p).value_or(0));
    return GetCrc().Calculate(bytes.data(), bytes.size());
}

TEST_F(BackupE2eTest, EndToEndSettingsSavedAndLoadedBack) {
    // Dialog expectations are queued before the trigger and used up in order.
    dialogs->ExpectSaveFile("Save Settings from Cutter to File", Data("settings"));
    main->SaveSettingsfromCuttertoFile1->trigger();
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(Data("settings.ini")));
    const std::string common = ini.ReadString("Common", "stencilforce", "");
    const std::string line = ini.ReadString("LineSensor", "scanlength", "");
    const std::string slot3 = ini.ReadString("Setting3", "force", "");
    ASSERT_FALSE(common.empty());
    ASSERT_FALSE(line.empty());
    ASSERT_FALSE(slot3.empty());

    // Each value is changed after the save, so the load has to put all three back.
    ASSERT_EQ(sim->Control("set stencilforce 999"), "ok");
    ASSERT_EQ(sim->Control("set scanlength 999"), "ok");
    ASSERT_EQ(sim->Control("setup 3 force 123"), "ok");
    dialogs->ExpectOpenFile("Load Settings from File to Cutter", Data("settings.ini"));
    main->LoadSettingsfromFiletoCutter1->trigger();
    EXPECT_EQ(sim->Control("get stencilforce"), common);
    EXPECT_EQ(sim->Control("get scanlength"), line);
    EXPECT_EQ(sim->Control("setup 3 force"), slot3);
}

TEST_F(BackupE2eTest, EndToEndNvromSavedAndRestored) {
    main->SaveEEROM1->trigger();
    const std::string saved = ReadWholeFile(Data("eerom.dat"));
    // The test expects a saved file of exactly 12000 bytes.
    ASSERT_EQ(saved.size(), 12000u);
    const std::string crc = sim->Control("nvrom crc");
    EXPECT_EQ(crc, std::to_string(FileCrc(saved)));

    // The third cell is given in decimal; the control line accepts both forms.
    for (const char* change : {"cell 0x60000000 77", "cell 0x60000BB8 1", "cell 1610618734 0"})
        ASSERT_EQ(sim->Control(change), "ok");
    ASSERT_NE(sim->Control("nvrom crc"), crc);
    dialogs->ExpectMessage("eerom restored from eerom.dat\r\nPower off cutter and restore power");
    main->RestoreEEROM1->trigger();
    EXPECT_EQ(sim->Control("nvrom crc"), crc);
    EXPECT_EQ(sim->Control("nvrom flashed"), "yes");
}

TEST_F(BackupE2eTest, EndToEndCalibrationRestoredWithinAFifthOnly) {
    dialogs->ExpectSaveFile("Save Calibration", Data("cal"));
    main->SaveCalibration1->trigger();
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(Data("cal.ini")));
    const long long x = ini.ReadInteger("common", "xval", 0);
    ASSERT_EQ(x, SimLong(XAddress));
    const std::string size = sim->Control("get sensorsize");

    // 10 %: put back.
    SetSimLong(XAddress, x * 11 / 10);
    ASSERT_EQ(sim->Control("set sensorsize 5,5"), "ok");
    dialogs->ExpectOpenFile("Restore Calibration", Data("cal.ini"));
    main->RestoreCalibration1->trigger();
    EXPECT_EQ(SimLong(XAddress), x);
    EXPECT_EQ(sim->Control("get sensorsize"), size);

    // 30 %: refused before anything is written.
    SetSimLong(XAddress, x * 13 / 10);
    ASSERT_EQ(sim->Control("set sensorsize 5,5"), "ok");
    dialogs->ExpectOpenFile("Restore Calibration", Data("cal.ini"));
    dialogs->ExpectMessage("calibration change > 20%");
    main->RestoreCalibration1->trigger();
    EXPECT_EQ(SimLong(XAddress), x * 13 / 10);
    EXPECT_EQ(sim->Control("get sensorsize"), "5,5");
}

// A force table sent but never stored: every slot's load replaces it, and
// the backup puts it back.
TEST_F(BackupE2eTest, EndToEndBackupKeepsAForceTableNoSlotHolds) {
    // The table is sent without being stored in slot 6, so saving, which loads each slot, must
    // send it back afterwards.
    ASSERT_EQ(sim->Control("set dynamicforce 3,1,500,30,450,60,400"), "ok");
    ASSERT_NE(sim->Control("setup 6 dynamicforce"), "3,1,500,30,450,60,400");
    dialogs->ExpectSaveFile("Save Settings from Cutter to File", Data("settings.ini"));
    main->SaveSettingsfromCuttertoFile1->trigger();
    // Pending() is 0 only when every queued dialog was used.
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_EQ(sim->Control("get dynamicforce"), "3,1,500,30,450,60,400");
}

// Hostile replies from the simulator: the save names what it could not
// store, and its restore takes what it wrote. (A silent name costs three
// real time-outs; its row is in the unit tests' table, on the test clock.)
TEST_F(BackupE2eTest, EndToEndSaveThenRestoreOverHostileReplies) {
    const std::string savedEmpty =
        "These settings are saved empty: the cutter did not answer them, refused them, or gave "
        "a value that cannot go back to it. A restore leaves them as the cutter has them.\r\n";
    std::string tearsize;
    for (int slot = 1; slot <= 6; ++slot)
        tearsize += "\r\nSetting" + std::to_string(slot) + ": tearsize";
    // Cell 7 sits at 0x60000000 + 2*7, i.e. 0x6000000E, written in decimal as the control line
    // expects; it matches badCell's address.
    const std::string cell = ".cd;0;" + std::to_string(0x60000000 + 2 * 7) + ":";
    const std::string badCell = "Cell 7 (address 0x6000000E) answered ";
    // kept is a setting changed to 77 before the restore that must stay 77; nvrom chooses the
    // NVROM save in place of the settings save.
    const struct {
        const char* what;
        std::string reply; // the control line
        std::string saved; // the save's message
        const char* kept;  // a setting the restore leaves alone, null: none
        bool nvrom;
    } cases[] = {
        {"a control byte", "reply .vjoyslew: 5\\e[2J", savedEmpty + "Common: joyslew", "joyslew",
         false},
        {"a colon and a command", "reply .vscanlength: 7:.wforce;9999",
         savedEmpty + "LineSensor: scanlength", "scanlength", false},
        {"error: bad argument", "reply .vtearsize: error: bad argument",
         savedEmpty.substr(0, savedEmpty.size() - 2) + tearsize +
             "\r\nThe cutter's current settings could not all be put back. These now hold the "
             "values of setup 1: tearsize",
         nullptr, false},
        {"an NVROM cell of 300", "reply " + cell + " 300",
         badCell + "300, not a value from 0 to 255. eerom.dat was not written.", nullptr, true},
        {"an NVROM cell of -1", "reply " + cell + " -1",
         badCell + "-1, not a value from 0 to 255. eerom.dat was not written.", nullptr, true},
    };
    // An existing file that a failed NVROM save must leave untouched.
    const std::string oldNvrom(12000, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim->Control("set setting 1"), "ok")
            << "the setup in use, as the last restore left 6";
        ASSERT_EQ(sim->Control(c.reply), "ok");
        if (c.nvrom) {
            WriteWholeFile(Data("eerom.dat"), oldNvrom);
            dialogs->ExpectMessage(c.saved);
            main->SaveEEROM1->trigger();
            EXPECT_EQ(dialogs->Pending(), 0u);
            EXPECT_EQ(ReadWholeFile(Data("eerom.dat")), oldNvrom) << "the old file stays";
            // Stops the hostile reply before the next case; continue skips the settings steps.
            ASSERT_EQ(sim->Control("reply off"), "ok");
            continue;
        }
        // "old" must be replaced by the save, which the ASSERT_NE below checks.
        WriteWholeFile(Data("settings.ini"), "old");
        dialogs->ExpectSaveFile("Save Settings from Cutter to File", Data("settings.ini"));
        dialogs->ExpectMessage(c.saved);
        main->SaveSettingsfromCuttertoFile1->trigger();
        EXPECT_EQ(dialogs->Pending(), 0u);
        ASSERT_EQ(sim->Control("reply off"), "ok");
        ASSERT_NE(ReadWholeFile(Data("settings.ini")), "old");

        if (c.kept) {
            ASSERT_EQ(sim->Control(std::string("set ") + c.kept + " 77"), "ok");
        }
        const size_t before = sim->Messages().size();
        dialogs->ExpectOpenFile("Load Settings from File to Cutter", Data("settings.ini"));
        if (c.kept && std::string(c.kept) == "joyslew")
            dialogs->ExpectMessage("The file holds no values for these, so the cutter keeps its "
                                   "own values for them:\r\ncommon settings joyslew");
        main->LoadSettingsfromFiletoCutter1->trigger();
        EXPECT_EQ(dialogs->Pending(), 0u);
        // More than 100 messages reaching the simulator show the restore sent the file.
        EXPECT_GT(sim->Messages().size(), before + 100) << "the restore took the file";
        if (c.kept) {
            EXPECT_EQ(sim->Control(std::string("get ") + c.kept), "77");
        }
    }
}

// A damaged file of each restore: the simulator receives nothing at all.
TEST_F(BackupE2eTest, EndToEndDamagedFilesReachNoCutter) {
    const std::string nothing = ". Nothing was sent to the cutter.";
    WriteWholeFile(Data("settings.ini"), "[Common]\r\nstencilforce=300\r\n[Setting1]\r\n"
                                         "force=600\r\n[Setting4]\r\nforce=64");
    WriteWholeFile(Data("cal.ini"), "[common]\r\nxval=270300\x03\r\nyval=176000\r\n");
    std::string records;
    for (int i = 0; i < NvromCells; ++i)
        records += i == 16 ? "1FF\n\r" : i == 17 ? "0\n\r" : "00\n\r";
    WriteWholeFile(Data("eerom.dat"), records);
    const size_t before = sim->Messages().size();
    dialogs->ExpectOpenFile("Load Settings from File to Cutter", Data("settings.ini"));
    dialogs->ExpectMessage(Data("settings.ini") + ", line 6: the file ends inside this line" +
                           nothing);
    main->LoadSettingsfromFiletoCutter1->trigger();
    dialogs->ExpectOpenFile("Restore Calibration", Data("cal.ini"));
    dialogs->ExpectMessage(Data("cal.ini") + ", line 2: the value of xval is not a whole number" +
                           nothing);
    main->RestoreCalibration1->trigger();
    dialogs->ExpectMessage(
        "eerom.dat is not in correct format\r\nline 17: the value 1FF is above FF");
    main->RestoreEEROM1->trigger();
    EXPECT_EQ(sim->Messages().size(), before);
    // Setup 4 still holds 500, not the file's 64.
    EXPECT_EQ(sim->Control("setup 4 force"), "500");
    // No restore flashed the NVROM.
    EXPECT_EQ(sim->Control("nvrom flashed"), "no");
}

TEST_F(BackupE2eTest, EndToEndCancelDuringNvromSaveKeepsTheOldFile) {
    const std::string old = "an older eerom.dat\n\r";
    WriteWholeFile(Data("eerom.dat"), old);
    size_t atCancel = 0;
    // Once a hundred cells are read.
    QTimer cancel;
    // The timer can only fire while the save is under way if the save lets Qt events run; the
    // ASSERT_GE below checks that it did.
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        const size_t count = sim->Messages().size();
        // Cancels once only, after at least 100 messages reached the simulator.
        if (count < 100 || atCancel) return;
        atCancel = count;
        main->CancelRequested = true;
    });
    cancel.start(20);
    main->SaveEEROM1->trigger();
    cancel.stop();
    ASSERT_GE(atCancel, 100u) << "the save was under way";
    EXPECT_EQ(ReadWholeFile(Data("eerom.dat")), old);
    const size_t after = sim->Messages().size();
    // The one request on the line when the cancel came, nothing after it.
    EXPECT_LE(after, atCancel + 1);
    EXPECT_LT(after, size_t(NvromCells));
    // Clears the flag the timer set.
    main->CancelRequested = false;
}

// ---- the peer

std::string RunPython(const std::string& script, const std::string& argument) {
    const std::string command =
        std::string(PeerPath(EPeer::Python3)) + " " + script + " '" + argument + "'";
    std::string out;
    // If popen fails, the result is empty; otherwise output is read in 4096-byte chunks until end
    // of file.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Each section and entry as configparser reads it, one line each.
const char* const ReadScript = R"(import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1], encoding='latin-1')
for s in c.sections():
    print('[' + s + ']')
    for k, v in c.items(s):
        print(k + '=' + v)
)";

// What configparser writes: "key = value", LF, blank lines between sections.
const char* const WriteScript = R"(import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c['common'] = {'xval': '270300', 'yval': '-220'}
c['line sensor'] = {'sensor size': '12', 'note': '100% sure'}
c['Setting1'] = {'joyslew': '', 'jog': '10'}
with open(sys.argv[1], 'w', encoding='latin-1') as f:
    c.write(f)
)";

// The same listing from our own reader.
std::string Listing(const std::string& path, const std::vector<std::string>& sections) {
    // Prints in the same form as ReadScript, one "[section]" line and then one "name=value" line
    // per entry, so the two outputs can be compared as strings; the caller gives the sections in
    // the order configparser lists them.
    TIniFile ini;
    ini.LoadFromFile(path);
    std::string text;
    for (const std::string& section : sections) {
        text += "[" + section + "]\n";
        for (const std::string& name : ini.ReadSection(section))
            text += name + "=" + ini.ReadString(section, name, "") + "\n";
    }
    return text;
}

TEST_F(BackupE2eTest, EndToEndConfigparserReadsWhatThePanelWroteAndTheOtherWay) {
    // The test needs Python 3 as the peer.
    ASSERT_TRUE(PeerPresent(EPeer::Python3));
    WriteWholeFile(dir / "read.py", ReadScript);
    WriteWholeFile(dir / "write.py", WriteScript);
    // An empty reply every time: three sends, stored empty.
    ASSERT_EQ(sim->Control("set joyslew"), "ok");
    dialogs->ExpectSaveFile("Save Settings from Cutter to File", Data("settings.ini"));
    dialogs->ExpectMessage(
        "These settings are saved empty: the cutter did not answer them, refused them, or gave "
        "a value that cannot go back to it. A restore leaves them as the cutter has them.\r\n"
        "Common: joyslew");
    main->SaveSettingsfromCuttertoFile1->trigger();
    dialogs->ExpectSaveFile("Save Calibration", Data("cal.ini"));
    main->SaveCalibration1->trigger();

    const std::string settings = RunPython(dir / "read.py", Data("settings.ini"));
    // optionxform = str keeps the key's case, and the empty joyslew reads back as "joyslew=".
    EXPECT_THAT(settings, testing::StartsWith("[Common]\njoyslew=\njog="));
    EXPECT_EQ(settings,
              Listing(Data("settings.ini"), {"Common", "LineSensor", "Setting1", "Setting2",
                                             "Setting3", "Setting4", "Setting5", "Setting6"}));
    const std::string calibration = RunPython(dir / "read.py", Data("cal.ini"));
    // Section and key names containing spaces have to survive in both readers.
    EXPECT_THAT(calibration, testing::HasSubstr("[line sensor]\nsensor size=12\n"));
    EXPECT_EQ(calibration, Listing(Data("cal.ini"), {"common", "line sensor"}));

    // The write script prints nothing when it succeeds.
    ASSERT_EQ(RunPython(dir / "write.py", dir / "peer.ini"), "");
    // configparser writes "key = value", and the listing below shows our reader cutting the spaces
    // around "=".
    ASSERT_THAT(ReadWholeFile(dir / "peer.ini"), testing::HasSubstr("xval = 270300\n"));
    // "100% sure" stays as written, since both the script and our reader take "%" literally.
    EXPECT_EQ(Listing(dir / "peer.ini", {"common", "line sensor", "Setting1"}),
              "[common]\nxval=270300\nyval=-220\n"
              "[line sensor]\nsensor size=12\nnote=100% sure\n"
              "[Setting1]\njoyslew=\njog=10\n");
    TIniFile peer;
    peer.LoadFromFile(dir / "peer.ini");
    // A negative integer from the peer's file reads back as -220.
    EXPECT_EQ(peer.ReadInteger("common", "yval", 0), -220);
}

} // namespace
