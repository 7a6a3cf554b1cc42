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
        std::filesystem::create_directories(dir / "data");
        GetOption().Directory = dir / "data/";
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            const std::shared_ptr<TSerial> port = main.link.ComPort();
            requests.push_back({message.substr(!message.empty() && message[0] == '\x1b'),
                                port ? port->reply_timeout.load() * 86400 : 0});
            if (onRequest) onRequest(requests.size());
            if (silent.count(SimRequestName(message)) || silent.count("*")) return;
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

} // namespace
