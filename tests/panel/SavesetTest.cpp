// The backups offscreen, on the test clock, over a scripted port whose
// cutter answers from the simulator's own settings and memory.
#include "panel/saveset.h"
#include "FakeClock.h"
#include "ScriptedDialogs.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "TestLog.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/utils.h"
#include "sim/SimCutter.h"
#include "sim/SimNvrom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

struct TRequest {
    std::string text; // without the escape character
    double timeoutSeconds;
};

class TRecordingProgress : public TProgressHook {
public:
    void SetCaption(const std::string& c) override { caption = c; }
    bool IsShown() const override { return shown; }
    void Show() override { shown = true; }
    void Hide() override { shown = false; }
    void SetProgress(double f) override {
        fractions.push_back(f);
        if (onProgress) onProgress(f);
    }
    std::string caption;
    bool shown = false;
    std::vector<double> fractions;
    std::function<void(double)> onProgress;
};

std::string Records(const std::vector<int>& values) {
    std::string text;
    char record[16];
    for (int value : values) {
        std::snprintf(record, sizeof record, "%02X\n\r", value);
        text += record;
    }
    return text;
}

std::vector<int> Pattern(int seed) {
    std::vector<int> values(NvromCells);
    for (int i = 0; i < NvromCells; ++i)
        values[i] = (i * 7 + seed) % 256;
    return values;
}

class SavesetTest : public testing::Test {
protected:
    void SetUp() override {
        UseTestLog();
        KeepLogUnrotated();
        std::filesystem::create_directories(dir / "data");
        GetOption().Directory = dir / "data/";
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            const std::shared_ptr<TSerial> port = main.link.ComPort();
            requests.push_back({message.substr(!message.empty() && message[0] == '\x1b'),
                                port ? port->reply_timeout.load() * 86400 : 0});
            if (onRequest) onRequest(requests.size());
            const std::string name = SimRequestName(message);
            if (silent.count(name) || silent.count("*")) return;
            if (empty.count(name)) return c.Say("\r");
            if (refusing.count(name) || refusing.count("*")) return c.Say("error: bad argument\r");
            if (std::optional<std::string> reply = sim.Answer(message)) c.Say(*reply + "\r");
        };
        main.link.make_port = [this] { return MakeScriptedPort(cutter); };
        previousHook = GetProgressHook();
        SetProgressHook(&progress);
    }
    void TearDown() override {
        SetProgressHook(previousHook);
        main.link.SetComPort(nullptr);
        EXPECT_FALSE(progress.shown) << "the progress window was left shown";
        EXPECT_FALSE(BackupRunning());
    }
    // The port opened as from its menu: the 20 minutes it leaves.
    void OpenFromMenu() {
        main.link.OpenPort();
        main.link.ComPort()->set_timeout(TimeTextToDays("00:20:00"));
    }
    std::vector<std::string> Texts(size_t from = 0) const {
        std::vector<std::string> texts;
        for (size_t i = from; i < requests.size(); ++i)
            texts.push_back(requests[i].text);
        return texts;
    }
    std::string NvromPath() const { return dir / "data/eerom.dat"; }
    std::string LogText() const { return ReadWholeFile(GetLog()->FullPath); }

    TTempDir dir;
    TScopedEnv registry{"GRV_REGISTRY_ROOT", dir / "registry"};
    TScopedFakeClock clock;
    TScopedMainLink main;
    TScriptedDialogs dialogs;
    TRecordingProgress progress;
    TProgressHook* previousHook = nullptr;
    TSimCutter sim;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::vector<TRequest> requests;
    std::function<void(size_t count)> onRequest;
    std::set<std::string> silent;
    std::set<std::string> empty;    // answered with an empty line
    std::set<std::string> refusing; // answered "error: bad argument"
};

// ---- the NVROM file's records

TEST(NvromRecords, ReadHexValueTakesDigitsThenTheRunOfLineEnds) {
    const std::string text = "0a\r\n\n\rFF\n\rffffffff\n\r";
    size_t p = 0;
    EXPECT_EQ(ReadHexValue(text, p), 10u);
    EXPECT_EQ(p, 6u);
    EXPECT_EQ(ReadHexValue(text, p), 255u);
    EXPECT_EQ(ReadHexValue(text, p), 0xFFFFFFFFu);
    EXPECT_EQ(p, text.size() - 1) << "never past the last byte";
    EXPECT_EQ(ReadHexValue(text, p), std::nullopt) << "only the final CR is left";

    const char* const refused[] = {"", "\n\r", "x1\n\r", "123456789\n\r"};
    for (const char* bad : refused) {
        size_t q = 0;
        EXPECT_EQ(ReadHexValue(bad, q), std::nullopt) << '"' << bad << '"';
    }
}

TEST(NvromRecords, FormatCheckTable) {
    const std::string saved = Records(Pattern(3));
    ASSERT_EQ(saved.size(), 12000u);
    // Long runs of line ends in the first record, so the file is exactly
    // as long as asked and still well formed at its end.
    auto padded = [&](size_t size) {
        std::string text = saved;
        text.insert(2, size - saved.size(), '\r');
        return text;
    };
    std::string nineDigits = saved;
    nineDigits.replace(0, 2, "000000001");
    std::string threeDigitLast = saved;
    threeDigitLast.insert(threeDigitLast.size() - 4, "0");
    const struct {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"written by a save", saved, true},
        {"lower-case digits", Records(Pattern(3)).replace(0, 2, "0a"), true},
        {"runs of CR and LF between records", padded(20000), true},
        {"30 000 bytes", padded(30000), true},
        {"30 001 bytes", padded(30001), false},
        {"without its final CR", saved.substr(0, saved.size() - 1), false},
        {"one more character", saved + "\r", false},
        {"one more digit", saved + "0", false},
        {"empty", "", false},
        {"2999 records", saved.substr(4), false},
        {"a record of nine digits", nineDigits, false},
        {"a last record of three digits", threeDigitLast, false},
        {"a record without digits", std::string("\n\r") + saved.substr(4), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvromFormatValid(c.text), c.valid) << c.what;
}

// ---- NVROM save and restore

TEST_F(SavesetTest, SaveNvromWritesThe3000CellsAtFiveSeconds) {
    OpenFromMenu();
    SaveNvrom();
    std::vector<int> cells(NvromCells);
    for (int i = 0; i < NvromCells; ++i)
        cells[i] = sim.settings.ReadCell(SimNvromBase + 2 * i);
    EXPECT_EQ(ReadWholeFile(NvromPath()), Records(cells));
    ASSERT_EQ(requests.size(), size_t(NvromCells));
    EXPECT_EQ(requests[0].text, ".cd;0;1610612736:");
    EXPECT_EQ(requests[2999].text, ".cd;0;1610618734:");
    EXPECT_EQ(requests[0].timeoutSeconds, 5);
    EXPECT_EQ(progress.caption, "Saving EEROM takes about 11 minutes.");
    EXPECT_EQ(progress.fractions.back(), 2999.0 / 3000);
    EXPECT_THAT(LogText(), HasSubstr("Save EEROM Click"));
}

TEST_F(SavesetTest, CancelDuringNvromSaveLeavesTheOldFileAndSendsNothingMore) {
    WriteWholeFile(NvromPath(), "the old backup");
    OpenFromMenu();
    onRequest = [this](size_t count) {
        if (count == 1200) main.link.CancelRequested = true;
    };
    SaveNvrom();
    main.link.CancelRequested = false;
    EXPECT_EQ(requests.size(), 1200u) << "no request after the cancel";
    EXPECT_EQ(ReadWholeFile(NvromPath()), "the old backup");
    EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(SavesetTest, ClosingDuringNvromSaveLeavesTheOldFile) {
    WriteWholeFile(NvromPath(), "the old backup");
    OpenFromMenu();
    onRequest = [this](size_t count) {
        if (count == 10) main.link.Closing = true;
    };
    SaveNvrom();
    main.link.Closing = false;
    EXPECT_EQ(requests.size(), 10u);
    EXPECT_EQ(ReadWholeFile(NvromPath()), "the old backup");
}

TEST_F(SavesetTest, SaveNvromAfterThreeFailedTriesSaysSoAndKeepsTheOldFile) {
    WriteWholeFile(NvromPath(), "the old backup");
    OpenFromMenu();
    onRequest = [this](size_t count) {
        if (count == 20) silent.insert("d");
    };
    dialogs.ExpectMessage(LostCommunicationText);
    SaveNvrom();
    EXPECT_EQ(ReadWholeFile(NvromPath()), "the old backup");
    // Three tries, each of which the link makes three times.
    EXPECT_EQ(requests.size(), 19u + 9u);
}

TEST_F(SavesetTest, SaveNvromFromARefusingCutterKeepsTheOldFile) {
    WriteWholeFile(NvromPath(), "the old backup");
    OpenFromMenu();
    onRequest = [this](size_t count) {
        if (count == 20) refusing.insert("d");
    };
    dialogs.ExpectMessage(LostCommunicationText);
    SaveNvrom();
    EXPECT_EQ(ReadWholeFile(NvromPath()), "the old backup");
    EXPECT_EQ(requests.size(), 19u + 3u) << "three tries of the refused cell";
}

TEST_F(SavesetTest, RestoreNvromWritesEveryCellThenChecksumAndFlash) {
    const std::vector<int> values = Pattern(11);
    WriteWholeFile(NvromPath(), Records(values));
    OpenFromMenu();
    dialogs.ExpectMessage("eerom restored from eerom.dat\r\nPower off cutter and restore power");
    RestoreNvrom();
    for (int i = 0; i < NvromCells; ++i)
        ASSERT_EQ(sim.settings.ReadCell(SimNvromBase + 2 * i), values[i]) << "cell " << i;
    ASSERT_EQ(requests.size(), size_t(NvromCells) + 5);
    EXPECT_EQ(requests[1].text, ".cw;0;1610612738;18:");
    EXPECT_EQ(requests[0].timeoutSeconds, 5);
    const std::vector<std::string> tail(Texts(NvromCells));
    EXPECT_EQ(tail, (std::vector<std::string>{".ceerominit_checksum:", ".e",
                                              ".ceeromSendFlash:", ".e", ".r"}));
    EXPECT_EQ(progress.caption, "Restoring EEROM takes about 11 minutes.");
    EXPECT_THAT(LogText(), HasSubstr("Restore EEROM Click"));
}

TEST_F(SavesetTest, CancelledRestoreSendsNoChecksumOrFlash) {
    WriteWholeFile(NvromPath(), Records(Pattern(11)));
    OpenFromMenu();
    onRequest = [this](size_t count) {
        if (count == 500) main.link.CancelRequested = true;
    };
    RestoreNvrom();
    main.link.CancelRequested = false;
    EXPECT_EQ(requests.size(), 500u);
    EXPECT_THAT(Texts(), Not(Contains(".ceerominit_checksum:")));
}

TEST_F(SavesetTest, RestoreNvromRefusesAMissingOrMalformedFile) {
    OpenFromMenu();
    dialogs.ExpectMessage("Cannot find eerom.dat to restore eerom values");
    RestoreNvrom();
    WriteWholeFile(NvromPath(), Records(Pattern(1)) + "\r");
    dialogs.ExpectMessage("eerom.dat is not in correct format");
    RestoreNvrom();
    // Unread beyond the limit: a huge file is refused all the same.
    WriteWholeFile(NvromPath(), std::string(100000, '0'));
    dialogs.ExpectMessage("eerom.dat is not in correct format");
    RestoreNvrom();
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(progress.shown);
}

TEST_F(SavesetTest, WithoutAPortNothingIsWrittenAndProgressIsHidden) {
    main.link.make_port = nullptr; // the open command makes no port
    WriteWholeFile(NvromPath(), "the old backup");
    SaveNvrom();
    EXPECT_EQ(ReadWholeFile(NvromPath()), "the old backup");
    EXPECT_EQ(progress.caption, "Saving EEROM takes about 11 minutes.");
    dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/settings");
    GetSaveset().SaveSettings(dialogs, true);
    EXPECT_FALSE(std::filesystem::exists(dir / "data/settings.ini"));
    dialogs.ExpectSaveFile("Save Calibration", dir / "data/cal.ini");
    GetSaveset().SaveCalibration(dialogs);
    EXPECT_FALSE(std::filesystem::exists(dir / "data/cal.ini"));
    RestoreNvrom();
    EXPECT_TRUE(requests.empty());
}

TEST_F(SavesetTest, ABackupStartedInsideAnotherOnesWaitIsIgnored) {
    OpenFromMenu();
    progress.onProgress = [this](double fraction) {
        if (fraction != 0.5) return;
        // Neither a dialog nor a request: the scripted dialogs fail on any.
        GetSaveset().SaveSettings(dialogs, true);
        GetSaveset().RestoreCalibration(dialogs);
        RestoreNvrom();
        SaveNvrom();
    };
    SaveNvrom();
    EXPECT_EQ(requests.size(), size_t(NvromCells));
    EXPECT_TRUE(std::filesystem::exists(NvromPath()));
}

// ---- settings

size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    return size_t(std::count(texts.begin(), texts.end(), text));
}

TEST_F(SavesetTest, SaveSettingsThenLoadPutsTheFilesValuesBack) {
    OpenFromMenu();
    empty.insert("joyslew"); // answers, but with no value
    ASSERT_TRUE(sim.settings.ForceSetup(3, "force", "650"));
    dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/backup");
    GetSaveset().SaveSettings(dialogs, true);
    const std::string text = ReadWholeFile(dir / "data/backup.ini");
    ASSERT_THAT(text, testing::StartsWith("[Common]\r\njoyslew=\r\njog="));
    size_t at = 0;
    for (const char* section : {"[Common]", "[LineSensor]", "[Setting1]", "[Setting2]",
                                "[Setting3]", "[Setting4]", "[Setting5]", "[Setting6]"}) {
        const size_t found = text.find(std::string(section) + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << section << " in order";
        at = found;
    }
    TIniFile ini;
    ini.SetText(text);
    EXPECT_EQ(ini.ReadSection("Common").size(), 8u);
    EXPECT_EQ(ini.ReadString("LineSensor", "scanlength", "?"), "381");
    EXPECT_EQ(ini.ReadString("Setting3", "force", "?"), "650");
    EXPECT_EQ(ini.ReadString("Setting1", "force", "?"), "500");
    EXPECT_EQ(Count(Texts(), ".vjoyslew:"), 3u) << "three sends while the reply is empty";
    EXPECT_EQ(requests[0].timeoutSeconds, 5) << "not the 20 minutes of the menu's open";
    const auto load3 = std::find_if(requests.begin(), requests.end(),
                                    [](const TRequest& r) { return r.text == ".cloadsetup;3:"; });
    ASSERT_NE(load3, requests.end());
    EXPECT_EQ(load3->timeoutSeconds, 5);
    EXPECT_EQ((load3 + 1)->text, ".vacceleration:");
    EXPECT_EQ((load3 + 1)->timeoutSeconds, 1);
    EXPECT_EQ(progress.caption, "Save Settings Progress");
    EXPECT_EQ(progress.fractions.size(), 8u);
    EXPECT_EQ(progress.fractions.back(), 1.0);
    EXPECT_EQ(sim.settings.Read("setting"), "6") << "slot 6 left current";

    // Changed in the cutter, then put back from the file.
    sim.settings.Force("stencilforce", "999");
    sim.settings.Force("scanlength", "999");
    ASSERT_TRUE(sim.settings.ForceSetup(3, "force", "100"));
    const size_t before = requests.size();
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/backup.ini");
    GetSaveset().LoadSettings(dialogs, true);
    EXPECT_EQ(sim.settings.Read("stencilforce"), ini.ReadString("Common", "stencilforce", "?"));
    EXPECT_EQ(sim.settings.Read("scanlength"), "381");
    EXPECT_EQ(sim.settings.ReadSetup(3, "force"), "650");
    const std::vector<std::string> load = Texts(before);
    EXPECT_THAT(load, Not(Contains(testing::StartsWith(".wjoyslew"))))
        << "an empty value is skipped";
    EXPECT_EQ(Count(load, ".wsetting;6:"), 1u);
    EXPECT_EQ(main.link.ComPort()->reply_timeout.load() * 86400, 20);
    EXPECT_EQ(progress.caption, "Load Settings Progress");
}

TEST_F(SavesetTest, LoadRefusesCommandBytesAndLeavesAbsentSlotsAlone) {
    OpenFromMenu();
    std::string file = "[Common]\r\n"
                       "rubberbackupmultiplier=1;2\r\n"
                       "rubberbackupoffset=7\r\n"
                       "stencilforce=3:\x1b.wforce;1\r\n"
                       "rubbershortvector=12\r\n"
                       "unknown=5\r\n";
    for (int slot : {1, 2, 4, 5, 6})
        file +=
            "[Setting" + std::to_string(slot) + "]\r\nforce=" + std::to_string(600 + slot) + "\r\n";
    file += "[Setting3]\r\nforce=\r\n"; // present but with no value
    WriteWholeFile(dir / "data/load.ini", file);
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/load.ini");
    GetSaveset().LoadSettings(dialogs, true);
    const std::vector<std::string> sent = Texts();
    EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".wrubberbackupmultiplier"))));
    EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".wstencilforce"))));
    EXPECT_THAT(sent, Contains(".wrubberbackupoffset;7:")) << "the next name is still written";
    EXPECT_THAT(sent, Contains(".wrubbershortvector;12:"));
    EXPECT_THAT(sent, Not(Contains(testing::HasSubstr("unknown"))));
    EXPECT_THAT(LogText(), HasSubstr("refused value for rubberbackupmultiplier"));
    EXPECT_THAT(LogText(), HasSubstr("refused value for stencilforce"));
    EXPECT_THAT(sent, Not(Contains(".wsetting;3:"))) << "slot 3 keeps its stored setup";
    for (int slot : {1, 2, 4, 5, 6}) {
        EXPECT_THAT(sent, Contains(".wsetting;" + std::to_string(slot) + ":"));
        EXPECT_EQ(sim.settings.ReadSetup(slot, "force"), std::to_string(600 + slot));
    }
    EXPECT_EQ(sim.settings.ReadSetup(3, "force"), "500");
    EXPECT_EQ(progress.fractions.size(), 8u) << "progress still advances over slot 3";
}

// A read that failed is never written as an empty or refused value, and
// the good file it would replace stays.
TEST_F(SavesetTest, SettingsBackupWithAFailedReadKeepsTheGoodFile) {
    const struct {
        const char* name;
        std::set<std::string> silent, refusing;
    } cases[] = {
        {"silent cutter", {"*"}, {}},
        {"one common name silent", {"jog"}, {}},
        {"one line sensor name silent", {"scanlength"}, {}},
        {"one slot name silent", {"upspeed"}, {}},
        {"refusing cutter", {}, {"*"}},
        {"one slot name refused", {}, {"force"}},
        {"a slot not loaded", {}, {"loadsetup"}},
    };
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(dir / "data/good.ini", "[Common]\r\njoyslew=24\r\n");
        silent = c.silent;
        refusing = c.refusing;
        dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/good.ini")
            .ExpectMessage(LostCommunicationText);
        GetSaveset().SaveSettings(dialogs, true);
        EXPECT_EQ(ReadWholeFile(dir / "data/good.ini"), "[Common]\r\njoyslew=24\r\n");
        EXPECT_FALSE(progress.shown);
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
}

TEST_F(SavesetTest, CancelledSettingsSaveWritesNoFile) {
    WriteWholeFile(dir / "data/backup.INI", "old");
    OpenFromMenu();
    onRequest = [this](size_t count) {
        if (count == 40) main.link.CancelRequested = true;
    };
    dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/backup.INI");
    GetSaveset().SaveSettings(dialogs, true);
    main.link.CancelRequested = false;
    EXPECT_EQ(requests.size(), 40u);
    EXPECT_EQ(ReadWholeFile(dir / "data/backup.INI"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "data/backup.INI.ini"));
}

// ---- calibration

const char* const SavedCalibration = "[common]\r\n"
                                     "xval=270300\r\n"
                                     "yval=176000\r\n"
                                     "[line sensor]\r\n"
                                     "sensor size=12\r\n"
                                     "y sensor size=-8\r\n"
                                     "sensor offset x=1200\r\n"
                                     "sensor offset y=-300\r\n";

TEST_F(SavesetTest, SaveCalibrationWritesConstantsAndGeometryWithTheIniRule) {
    OpenFromMenu();
    const std::pair<const char*, const char*> names[] = {{"cal", "cal.ini"},
                                                         {"cal.INI", "cal.INI"},
                                                         {"cal.ini", "cal.ini"},
                                                         {"cal.in", "cal.in.ini"}};
    for (const auto& [chosen, written] : names) {
        dialogs.ExpectSaveFile("Save Calibration", dir / "data/" + chosen);
        GetSaveset().SaveCalibration(dialogs);
        EXPECT_EQ(ReadWholeFile(dir / "data/" + written), SavedCalibration) << chosen;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "data/cal.INI.ini"));
    dialogs.ExpectSaveFile("Save Calibration", std::nullopt);
    const size_t before = requests.size();
    GetSaveset().SaveCalibration(dialogs);
    EXPECT_EQ(requests.size(), before) << "a cancelled dialog ends silently";
}

TEST_F(SavesetTest, SaveCalibrationWithAFailedReadWritesNothing) {
    OpenFromMenu();
    // Unanswered, and refused: "error: bad argument" is no value either.
    for (const auto& [name, refused] :
         {std::pair{"d", false}, std::pair{"sensorsize", false},
          std::pair{"scansensoryoffset", false}, std::pair{"d", true},
          std::pair{"sensorsize", true}, std::pair{"scansensorxoffset", true}}) {
        SCOPED_TRACE(std::string(name) + (refused ? " refused" : " silent"));
        WriteWholeFile(dir / "data/cal.ini", "old");
        silent.clear();
        refusing.clear();
        (refused ? refusing : silent) = {name};
        dialogs.ExpectSaveFile("Save Calibration", dir / "data/cal.ini");
        dialogs.ExpectMessage(LostCommunicationText);
        GetSaveset().SaveCalibration(dialogs);
        EXPECT_EQ(ReadWholeFile(dir / "data/cal.ini"), "old");
    }
}

TEST_F(SavesetTest, RestoreCalibrationTable) {
    const std::string geometry = "[line sensor]\r\nsensor size=20\r\ny sensor size=-30\r\n"
                                 "sensor offset x=100\r\nsensor offset y=-200\r\n";
    const char* const refused = "calibration change > 20%";
    const struct {
        const char* what;
        std::string file;
        long long x, y; // the cutter's constants now
        const char* message;
        const char* calibrate; // nullptr: none sent
        const char* size;      // the size request, nullptr: none
    } cases[] = {
        {"8000 against 9000", "[common]\nxval=8000\nyval=176000\n" + geometry, 9000, 176000,
         nullptr, ".ccalibrate;8000;9000;176000;176000:", ".wsensorsize;20;-30:"},
        {"8000 against 6000", "[common]\nxval=8000\nyval=176000\n" + geometry, 6000, 176000,
         refused, nullptr, ".wsensorsize;20;-30:"},
        {"y -300 against -220", "[common]\nxval=9000\nyval=-300\n" + geometry, 9000, -220, refused,
         nullptr, ".wsensorsize;20;-30:"},
        {"y -200 against -220", "[common]\nxval=9000\nyval=-200\n" + geometry, 9000, -220, nullptr,
         ".ccalibrate;9000;9000;-200;-220:", ".wsensorsize;20;-30:"},
        {"one size for both axes",
         "[common]\nxval=9000\nyval=9000\n[line sensor]\nsensor size=12\n"
         "sensor offset x=1\nsensor offset y=2\n",
         9000, 9000, nullptr, ".ccalibrate;9000;9000;9000;9000:", ".wsensorsize;12;12:"},
        {"no line sensor entries", "[common]\nxval=9000\nyval=9000\n", 9000, 9000, nullptr,
         ".ccalibrate;9000;9000;9000;9000:", nullptr},
        {"no xval", "[common]\nyval=9000\n", 9000, 9000, refused, nullptr, nullptr},
        {"current x reads 0", "[common]\nxval=9000\nyval=9000\n", 0, 9000,
         "unable to read calibration constants", nullptr, nullptr},
    };
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSimLong(sim.settings, SimXCalibrationAddress, c.x);
        WriteSimLong(sim.settings, SimYCalibrationAddress, c.y);
        WriteWholeFile(dir / "data/restore.ini", c.file);
        const size_t before = requests.size();
        dialogs.ExpectOpenFile("Restore Calibration", dir / "data/restore.ini");
        if (c.message) dialogs.ExpectMessage(c.message);
        GetSaveset().RestoreCalibration(dialogs);
        const std::vector<std::string> sent = Texts(before);
        if (c.size) {
            EXPECT_THAT(sent, Contains(c.size));
        } else {
            EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".wsensorsize"))));
            EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".wscansensor"))));
        }
        if (c.calibrate) {
            ASSERT_GE(sent.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
                      (std::vector<std::string>{c.calibrate, ".e:", ".r:"}));
        } else {
            EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".ccalibrate"))));
        }
    }
}

} // namespace
