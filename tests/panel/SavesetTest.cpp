// The backups offscreen, on the test clock, over a scripted port whose
// cutter answers from the simulator's own settings and memory.
#include "panel/saveset.h"
#include "FakeClock.h"
#include "ScriptedDialogs.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "TestLog.h"
#include "link/Conversation.h"
#include "shared/EventNesting.h"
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
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// One request as the scripted cutter received it. timeoutSeconds is the port's reply timeout at
// that moment, converted from days by multiplying by 86400; it is 0 when there is no port.
struct TRequest {
    std::string text; // without the escape character
    double timeoutSeconds;
};

// Progress hook that keeps the last caption, whether the window is shown, and every fraction in
// order. onProgress lets a test act at a chosen fraction.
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

// Each value becomes two upper-case hex digits followed by LF CR, four bytes per record. For
// example, 10 gives "0A\n\r", so 3000 cells give 12000 bytes.
std::string Records(const std::vector<int>& values) {
    std::string text;
    char record[16];
    for (int value : values) {
        std::snprintf(record, sizeof record, "%02X\n\r", value);
        text += record;
    }
    return text;
}

// Cell i holds (i * 7 + seed) mod 256. With seed 3, cells 0, 1 and 2 hold 3, 10 and 17. Different
// seeds give files that can be told apart.
std::vector<int> Pattern(int seed) {
    std::vector<int> values(NvromCells);
    for (int i = 0; i < NvromCells; ++i)
        values[i] = (i * 7 + seed) % 256;
    return values;
}

class SavesetTest : public testing::Test {
protected:
    void SetUp() override {
        // The log is kept unrotated so that LogText reads one file.
        UseTestLog();
        KeepLogUnrotated();
        std::filesystem::create_directories(dir / "data");
        GetOption().Directory = dir / "data/";
        // Each request is recorded first. The onRequest hook then runs, so a stop set at count N
        // lands during request N. The rest is checked in order: silent names (or "*") get no
        // reply, empty names get a bare CR, refusing names get the error text, and a hostile entry
        // for the exact text gets its reply. Otherwise the simulator answers, and a request the
        // simulator does not answer gets no reply.
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            const std::shared_ptr<TSerial> port = main.link.ComPort();
            // The bool in substr is 1 for a leading escape character, so only that one byte is
            // dropped.
            requests.push_back({message.substr(!message.empty() && message[0] == '\x1b'),
                                port ? port->reply_timeout.load() * 86400 : 0});
            if (onRequest) onRequest(requests.size());
            const std::string name = SimRequestName(message);
            if (silent.count(name) || silent.count("*")) return;
            if (empty.count(name)) return c.Say("\r");
            if (refusing.count(name) || refusing.count("*")) return c.Say("error: bad argument\r");
            const auto said = hostile.find(requests.back().text);
            if (said != hostile.end()) return c.Say(said->second + "\r");
            if (std::optional<std::string> reply = sim.Answer(message)) c.Say(*reply + "\r");
        };
        // Every open command makes a new scripted port on the same cutter.
        main.link.make_port = [this] { return MakeScriptedPort(cutter); };
        // The hook in place is kept so that TearDown can put it back.
        previousHook = GetProgressHook();
        SetProgressHook(&progress);
    }
    void TearDown() override {
        // The previous hook is restored before any expectation can fail.
        SetProgressHook(previousHook);
        // The conversation check applies only while a port is still held. Tests that drop the port
        // mid-request skip it.
        if (const std::shared_ptr<TSerial> port = main.link.ComPort()) {
            EXPECT_FALSE(LinkTalk().InConversation()) << "the backup's conversation was left open";
        }
        main.link.SetComPort(nullptr);
        EXPECT_FALSE(progress.shown) << "the progress window was left shown";
    }
    // The port opened as from its menu: the 20 minutes it leaves.
    void OpenFromMenu() {
        main.link.OpenPort();
        // Gives the port the timeout the menu's open leaves. A later check reads it back after a
        // load to see that the backups' own timeouts did not stay.
        main.link.ComPort()->set_timeout(TimeTextToDays("00:20:00"));
    }
    // Request texts from index from on. For example, Texts(NvromCells) gives what follows the 3000
    // cell requests.
    std::vector<std::string> Texts(size_t from = 0) const {
        std::vector<std::string> texts;
        for (size_t i = from; i < requests.size(); ++i)
            texts.push_back(requests[i].text);
        return texts;
    }
    // eerom.dat in the data folder that SetUp makes the options' directory.
    std::string NvromPath() const { return dir / "data/eerom.dat"; }
    std::string LogText() const { return ReadWholeFile(GetLog()->FullPath); }

    TTempDir dir;
    // Declared after dir, so the folder exists by the time this member is initialised.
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
    // From the request the test picks on: Cancel Job, or the port taken away.
    void StopAt(std::function<bool(size_t count)> here, bool cancel) {
        onRequest = [this, here, cancel](size_t count) {
            if (!here(count)) return;
            if (cancel)
                main.link.CancelRequested = true;
            else
                main.link.SetComPort(nullptr);
        };
    }
    // Names that get no reply; "*" silences every name.
    std::set<std::string> silent;
    std::set<std::string> empty;    // answered with an empty line
    std::set<std::string> refusing; // answered "error: bad argument"
    // Request (without the escape character) to the reply it gets instead.
    std::map<std::string, std::string> hostile;
};

// ---- the NVROM file's records

TEST(NvromRecords, ReadHexValueTakesDigitsThenTheRunOfLineEnds) {
    // "0a" and four line-end bytes leave p at 6. "FF\n\r" moves p to 10. Eight digits reach the
    // final record, and p stops on the last CR instead of passing the end. A further call finds no
    // digits.
    const std::string text = "0a\r\n\n\rFF\n\rffffffff\n\r";
    size_t p = 0;
    EXPECT_EQ(ReadHexValue(text, p), 10u);
    EXPECT_EQ(p, 6u);
    EXPECT_EQ(ReadHexValue(text, p), 255u);
    EXPECT_EQ(ReadHexValue(text, p), 0xFFFFFFFFu);
    EXPECT_EQ(p, text.size() - 1) << "never past the last byte";
    EXPECT_EQ(ReadHexValue(text, p), std::nullopt) << "only the final CR is left";

    // Empty text, line ends only, a non-hex first character, and nine digits are all refused.
    const char* const refused[] = {"", "\n\r", "x1\n\r", "123456789\n\r"};
    for (const char* bad : refused) {
        size_t q = 0;
        EXPECT_EQ(ReadHexValue(bad, q), std::nullopt) << '"' << bad << '"';
    }
}

TEST(NvromRecords, FormatCheckTable) {
    const std::string saved = Records(Pattern(3));
    // 3000 records of four bytes each.
    ASSERT_EQ(saved.size(), 12000u);
    // Record i is line i + 1. The records after a longer one made shorter
    // ("0", LF, CR), so that the size still holds.
    auto with = [&](int record, const std::string& replacement, int shorter = 0) {
        // A replacement longer than four bytes is balanced by `shorter` following records of three
        // bytes. "100\n\r" is one byte over, so it takes shorter 1. "FFFFFFFF\n\r" is six over, so
        // it takes 6. The text therefore stays 12000 bytes, and its content is what fails.
        std::string text;
        for (int i = 0; i < NvromCells; ++i) {
            if (i == record)
                text += replacement;
            else if (i > record && i <= record + shorter)
                text += "0\n\r";
            else
                text += saved.substr(size_t(4 * i), 4);
        }
        return text;
    };
    std::string threeDigitLast = saved;
    // The last two records, 8 bytes, become "0" and "0FF" (3 + 5 bytes), so the size still holds
    // but the last record has three digits.
    threeDigitLast.replace(threeDigitLast.size() - 8, 8, "0\n\r0FF\n\r");
    const std::string lastRecord = "the last record is not two digits, LF and CR";
    const struct {
        const char* what;
        std::string text;
        std::string fault; // empty: taken
    } cases[] = {
        {"written by a save", saved, ""},
        {"lower-case digits", with(0, "0a\n\r"), ""},
        {"a run of line ends in a record", with(5, "7\n\r\n"), ""},
        {"without its final CR", saved.substr(0, saved.size() - 1),
         "it holds 11999 bytes, not 12000"},
        {"one more character", saved + "\r", "it holds 12001 bytes, not 12000"},
        {"a byte order mark", "\xef\xbb\xbf" + saved, "it holds 12003 bytes, not 12000"},
        {"empty", "", "it holds 0 bytes, not 12000"},
        {"a record without digits", with(4, "\x11\x13\n\r"), "line 5: a record without hex digits"},
        {"100, one past FF", with(16, "100\n\r", 1), "line 17: the value 100 is above FF"},
        {"1FF", with(16, "1FF\n\r", 1), "line 17: the value 1FF is above FF"},
        {"FFFFFFFF", with(0, "FFFFFFFF\n\r", 6), "line 1: the value FFFFFFFF is above FF"},
        {"nine digits", with(2, "000000001\n\r", 7), "line 3: the value 000000001 is above FF"},
        {"a last record of three digits", threeDigitLast, "line 3000: " + lastRecord},
        {"a line end too many before the last", with(2998, "00\n\r\n").substr(0, 12000),
         "line 3001: " + lastRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case whose fault is not about size holds exactly 12000 bytes, so its fault can
        // only come from the content.
        ASSERT_TRUE(c.fault.rfind("it holds", 0) == 0 || c.text.size() == 12000u);
        const TNvromCheck check = CheckNvromText(c.text);
        EXPECT_EQ(check.fault, c.fault);
        // Any fault leaves no cells; an accepted file gives all 3000.
        EXPECT_EQ(check.cells.size(), c.fault.empty() ? size_t(NvromCells) : 0u);
    }
    // Lower-case digits read the same as upper-case ones.
    EXPECT_EQ(CheckNvromText(with(0, "0a\n\r")).cells[0], 10);
    EXPECT_EQ(CheckNvromText(with(1, "FF\n\r")).cells[1], 255);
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
    // The first and last addresses differ by 5998 = 2 × 2999, one step of two per cell.
    EXPECT_EQ(requests[0].text, ".cd;0;1610612736:");
    EXPECT_EQ(requests[2999].text, ".cd;0;1610618734:");
    EXPECT_EQ(requests[0].timeoutSeconds, 5);
    EXPECT_EQ(progress.caption, "Saving EEROM takes about 11 minutes.");
    // The last fraction is 2999/3000, so a fraction is reported before each cell, as i/3000.
    EXPECT_EQ(progress.fractions.back(), 2999.0 / 3000);
    EXPECT_THAT(LogText(), HasSubstr("Save EEROM Click"));
}

TEST_F(SavesetTest, CancelDuringNvromSaveLeavesTheOldFileAndSendsNothingMore) {
    WriteWholeFile(NvromPath(), "the old backup");
    OpenFromMenu();
    // Cancel lands during the 1200th request, and nothing more may be sent after it.
    onRequest = [this](size_t count) {
        if (count == 1200) main.link.CancelRequested = true;
    };
    SaveNvrom();
    main.link.CancelRequested = false;
    EXPECT_EQ(requests.size(), 1200u) << "no request after the cancel";
    EXPECT_EQ(ReadWholeFile(NvromPath()), "the old backup");
    // Cancelling shows no message.
    EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(SavesetTest, ClosingDuringNvromSaveLeavesTheOldFile) {
    WriteWholeFile(NvromPath(), "the old backup");
    OpenFromMenu();
    onRequest = [this](size_t count) {
        // Setting Closing stops the save after 10 requests, and the old file survives.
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
        // From the 20th request on, no cell read is answered: 19 cells read, then three tries of
        // three sends each for the 20th.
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
        // A refusal is a reply, so each of the three tries of the 20th cell is one send: 19 + 3.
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
    // Request 1 writes cell 1 at base + 2 with Pattern(11)[1] = (7 + 11) mod 256 = 18.
    EXPECT_EQ(requests[1].text, ".cw;0;1610612738;18:");
    // The restore also runs at 5 s, not at the timeout the menu's open set.
    EXPECT_EQ(requests[0].timeoutSeconds, 5);
    const std::vector<std::string> tail(Texts(NvromCells));
    // After the cells come the checksum command, its reply, the flash command, its reply and a
    // final request.
    EXPECT_EQ(tail, (std::vector<std::string>{".ceerominit_checksum:", ".e",
                                              ".ceeromSendFlash:", ".e", ".r"}));
    EXPECT_EQ(progress.caption, "Restoring EEROM takes about 11 minutes.");
    EXPECT_THAT(LogText(), HasSubstr("Restore EEROM Click"));
}

TEST_F(SavesetTest, StoppedNvromRestoreSaysWhatTheCutterHolds) {
    const char* const notCommitted = "Restore stopped after all 3000 values were written: the "
                                     "NVROM was not committed";
    const struct {
        const char* what;
        size_t stopAt; // the request during which the stop comes
        bool cancel;   // else the cutter falls silent
        std::string message;
    } cases[] = {
        {"cancelled at the 500th cell", 500, true,
         "Restore stopped after 499 of 3000 values: the cutter holds a mix of old and new "
         "values, and the NVROM was not committed"},
        {"cancelled at the checksum", 3001, true, notCommitted},
        {"cancelled at its reply", 3002, true, notCommitted},
        {"silent from the 20th cell", 20, false,
         std::string(LostCommunicationText) +
             "\r\nRestore stopped after 19 of 3000 values: the cutter holds a mix of old and new "
             "values, and the NVROM was not committed"},
    };
    WriteWholeFile(NvromPath(), Records(Pattern(11)));
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        silent.clear();
        // The hook refers to the current case; requests and the silent set are cleared for each
        // round.
        onRequest = [&](size_t count) {
            if (count != c.stopAt) return;
            if (c.cancel)
                main.link.CancelRequested = true;
            else
                silent.insert("*");
        };
        dialogs.ExpectMessage(c.message);
        RestoreNvrom();
        // The flag is put back, or the next run would stop at once.
        main.link.CancelRequested = false;
        EXPECT_THAT(Texts(), Not(Contains(".ceeromSendFlash:")));
        if (c.cancel) {
            EXPECT_EQ(requests.size(), c.stopAt) << "nothing after the stop";
        }
    }
    // Closing the window stops it without a message.
    requests.clear();
    silent.clear();
    onRequest = [this](size_t count) {
        if (count == 10) main.link.Closing = true;
    };
    RestoreNvrom();
    main.link.Closing = false;
    EXPECT_EQ(requests.size(), 10u);
    EXPECT_THAT(LogText(), HasSubstr("Restore stopped after 9 of 3000 values"));
}

TEST_F(SavesetTest, WithoutAPortNothingIsWrittenAndProgressIsHidden) {
    // The open command makes no port, so every backup below has nothing to talk to.
    main.link.make_port = nullptr; // the open command makes no port
    const std::string old = Records(Pattern(1));
    WriteWholeFile(NvromPath(), old);
    SaveNvrom();
    EXPECT_EQ(ReadWholeFile(NvromPath()), old);
    // The caption is set before the missing port stops the save.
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
    // At the half-way fraction, every backup entry point is called inside nested events. Any
    // dialog or request would fail, or show up in the count of 3000.
    progress.onProgress = [this](double fraction) {
        if (fraction != 0.5) return;
        // As a click handled inside the wait's event round.
        const TNestedEvents nested;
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
    // Number of requests equal to text.
    return size_t(std::count(texts.begin(), texts.end(), text));
}

// The eight common names in the order the restore's message lists them, for files without a Common
// section.
const std::string AllCommon = "joyslew, jog, rubberbackupmultiplier, rubberbackupoffset, "
                              "rubberminimumangle, rubberscratchforce, rubbershortvector, "
                              "stencilforce";

// The settings backup's message on what it saved empty: one line per
// section, "Common: joyslew, jog".
std::string SavedEmptyText(const std::vector<std::string>& lines) {
    // Prefix, then one CR LF and one line per entry.
    std::string text = "These settings are saved empty: the cutter did not answer them, refused "
                       "them, or gave a value that cannot go back to it. A restore leaves them "
                       "as the cutter has them.";
    for (const std::string& line : lines)
        text += "\r\n" + line;
    return text;
}

// The message after a restore: what the file lacked ("setups 2, 3", "common
// settings jog"), each line empty for none.
std::string LackedText(const std::string& setups, const std::string& common) {
    // Each non-empty part adds its own line, so when both parts are empty only the first sentence
    // remains.
    std::string text = "The file holds no values for these, so the cutter keeps its own values "
                       "for them:";
    if (!setups.empty()) text += "\r\n" + setups;
    if (!common.empty()) text += "\r\ncommon settings " + common;
    return text;
}

TEST_F(SavesetTest, SaveSettingsThenLoadPutsTheFilesValuesBack) {
    OpenFromMenu();
    // joyslew is answered with an empty line, which saves it empty and sends it three times.
    empty.insert("joyslew"); // answers, but with no value
    ASSERT_TRUE(sim.settings.ForceSetup(3, "force", "650"));
    dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/backup");
    dialogs.ExpectMessage(SavedEmptyText({"Common: joyslew"}), TDialogKind::Warning);
    GetSaveset().SaveSettings(dialogs, true);
    const std::string text = ReadWholeFile(dir / "data/backup.ini");
    ASSERT_THAT(text, testing::StartsWith("[Common]\r\njoyslew=\r\njog="));
    size_t at = 0;
    for (const char* section : {"[Common]", "[LineSensor]", "[Setting1]", "[Setting2]",
                                "[Setting3]", "[Setting4]", "[Setting5]", "[Setting6]"}) {
        // Each heading must come after the previous one, so the sections are checked in order.
        const size_t found = text.find(std::string(section) + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << section << " in order";
        at = found;
    }
    TIniFile ini;
    ini.SetText(text);
    EXPECT_EQ(ini.ReadSection("Common").size(), 8u);
    EXPECT_EQ(ini.ReadString("LineSensor", "scanlength", "?"), "381");
    EXPECT_EQ(ini.ReadString("Setting3", "force", "?"), "650");
    // Setup 1 keeps 500; only setup 3 was forced to 650.
    EXPECT_EQ(ini.ReadString("Setting1", "force", "?"), "500");
    EXPECT_EQ(Count(Texts(), ".vjoyslew:"), 3u) << "three sends while the reply is empty";
    EXPECT_EQ(requests[0].timeoutSeconds, 5) << "not the 20 minutes of the menu's open";
    // The slot's load runs at 5 s, and the read that follows it at 1 s.
    const auto load3 = std::find_if(requests.begin(), requests.end(),
                                    [](const TRequest& r) { return r.text == ".cloadsetup;3:"; });
    ASSERT_NE(load3, requests.end());
    EXPECT_EQ(load3->timeoutSeconds, 5);
    EXPECT_EQ((load3 + 1)->text, ".vacceleration:");
    EXPECT_EQ((load3 + 1)->timeoutSeconds, 1);
    EXPECT_EQ(progress.caption, "Save Settings Progress");
    EXPECT_EQ(progress.fractions.size(), 8u);
    EXPECT_EQ(progress.fractions.back(), 1.0);
    // The setup in use before the save is made current again.
    EXPECT_EQ(sim.settings.Read("setting"), "1") << "the setup in use is current again";

    // Changed in the cutter, then put back from the file.
    sim.settings.Force("stencilforce", "999");
    sim.settings.Force("scanlength", "999");
    ASSERT_TRUE(sim.settings.ForceSetup(3, "force", "100"));
    const size_t before = requests.size();
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/backup.ini");
    // The empty joyslew counts as absent, so the load names it and does not send it.
    dialogs.ExpectMessage(LackedText("", "joyslew"), TDialogKind::Information);
    GetSaveset().LoadSettings(dialogs, true);
    EXPECT_EQ(sim.settings.Read("stencilforce"), ini.ReadString("Common", "stencilforce", "?"));
    EXPECT_EQ(sim.settings.Read("scanlength"), "381");
    EXPECT_EQ(sim.settings.ReadSetup(3, "force"), "650");
    const std::vector<std::string> load = Texts(before);
    EXPECT_THAT(load, Not(Contains(testing::StartsWith(".wjoyslew"))))
        << "an empty value is skipped";
    // The setup in use is stored once.
    EXPECT_EQ(Count(load, ".wsetting;6:"), 1u);
    // After the load, the port's timeout is back to the 20 s checked here.
    EXPECT_EQ(main.link.ComPort()->reply_timeout.load() * 86400, 20);
    EXPECT_EQ(progress.caption, "Load Settings Progress");
}

TEST_F(SavesetTest, SaveSettingsLeavesTheCuttersCurrentSettingsAsTheyWere) {
    // The 15 slot names plus the force table: what a stop in slot 3 leaves holding setup 3's
    // values.
    const std::string names = "acceleration, coordsys, downspeed, force, holedistance, "
                              "loadlength, loadspeed, minangle, mode, offset, override, "
                              "serviceloop, speedres, tearsize, upspeed, the dynamic force table";
    const std::string notPutBack = "The cutter's current settings could not all be put back. "
                                   "These now hold the values of setup ";
    std::vector<std::string> forceInEverySlot;
    for (int slot = 1; slot <= 6; ++slot)
        forceInEverySlot.push_back("Setting" + std::to_string(slot) + ": force");
    const struct {
        const char* name;
        const char* silentName;            // never answers at all
        const char* silentWrite;           // only its write-back goes unanswered
        size_t cancelAt;                   // the request that cancels, 0 for none
        std::string message;               // empty: none
        const char* refusedName = nullptr; // refused, read and write
    } cases[] = {
        {"all put back", nullptr, nullptr, 0, ""},
        // A cutter without a force table has none to lose.
        {"the force table refused", nullptr, nullptr, 0, "", "dynamicforce"},
        {"a write-back unanswered", nullptr, ".woffset;35:", 0, notPutBack + "2: offset"},
        {"the force table's write-back unanswered", nullptr, ".wdynamicforce;2;1;500;30;450;:", 0,
         notPutBack + "2: the dynamic force table"},
        // Saved empty in every slot, and never read to be put back.
        {"a value never read", "force", nullptr, 0,
         SavedEmptyText(forceInEverySlot) + "\r\n" + notPutBack + "2: force"},
        // 8 common reads, the setup in use, 15 current values and the force
        // table, two slots of 16 requests, then the third slot's load and
        // three of its reads.
        {"cancelled in slot 3", nullptr, nullptr, 8 + 17 + 2 * 16 + 4, notPutBack + "3: " + names},
    };
    // The fixture's responder is kept; each case wraps it and it is restored at the end.
    const auto answer = cutter->answer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        OpenFromMenu();
        // Knife offset 0.035 on the page, never stored; setup 2 in use.
        ASSERT_TRUE(sim.settings.Force("setting", "2"));
        ASSERT_TRUE(sim.settings.ForceSetup(2, "offset", "30"));
        ASSERT_TRUE(sim.settings.Force("offset", "35"));
        silent.clear();
        refusing.clear();
        if (c.silentName) silent.insert(c.silentName);
        if (c.refusedName) refusing.insert(c.refusedName);
        cutter->answer = [&](TScriptedCutter& cut, const std::string& message) {
            // Only this exact write-back goes unanswered; every other request reaches the usual
            // responder.
            if (c.silentWrite && message == "\x1b" + std::string(c.silentWrite)) return;
            answer(cut, message);
        };
        onRequest = [&](size_t count) {
            // cancelAt 0 never matches, because counts start at 1.
            if (count == c.cancelAt) main.link.CancelRequested = true;
        };
        dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/backup.ini");
        if (!c.message.empty()) dialogs.ExpectMessage(c.message, TDialogKind::Error);
        GetSaveset().SaveSettings(dialogs, false);
        main.link.CancelRequested = false;
        EXPECT_EQ(dialogs.Pending(), 0u);
        // The save never stores a slot, whatever happens.
        EXPECT_EQ(sim.settings.ReadSetup(2, "offset"), "30") << "no slot is stored";
        // Cancelled saves end here, since nothing was put back for the checks below.
        if (c.cancelAt) continue;
        EXPECT_EQ(sim.settings.Read("setting"), "2");
        const bool offsetLost = c.silentWrite && std::string(c.silentWrite).starts_with(".woffset");
        // A lost offset write-back leaves the value loaded from slot 2, 30; any other case
        // restores 35.
        EXPECT_EQ(sim.settings.Read("offset"), offsetLost ? "30" : "35");
        TIniFile ini;
        ini.SetText(ReadWholeFile(dir / "data/backup.ini"));
        // The file takes the stored slot's 30, not the live 35.
        EXPECT_EQ(ini.ReadString("Setting2", "offset", "?"), "30") << "the slot, not the page";
    }
    cutter->answer = answer;
}

// The backup's names, a copy of their own: a typo in the panel's tables
// or the simulator's shows up here.
struct TBackupSection {
    std::string section;
    int slot; // 0: the cutter's own values, else the stored setup
    std::vector<std::string> names;
};

std::vector<TBackupSection> BackupSections() {
    const std::vector<std::string> common = {"joyslew",
                                             "jog",
                                             "rubberbackupmultiplier",
                                             "rubberbackupoffset",
                                             "rubberminimumangle",
                                             "rubberscratchforce",
                                             "rubbershortvector",
                                             "stencilforce"};
    const std::vector<std::string> line = {
        "linelength",           "linepercent",          "scalescandirection",
        "scalexscanoffset",     "scalextargetlocation", "scaleyscanoffset",
        "scaleytargetlocation", "scandirection",        "scanlength",
        "scanoriginxoffset",    "scanoriginyoffset",    "scanvelocity",
        "scanxoffset",          "scanyoffset",          "skewpoint",
        "skewscandirection",    "skewxscanoffset",      "skewxtargetlocation",
        "skewyscanoffset",      "skewytargetlocation",  "target"};
    const std::vector<std::string> slot = {"acceleration", "coordsys",   "downspeed", "force",
                                           "holedistance", "loadlength", "loadspeed", "minangle",
                                           "mode",         "offset",     "override",  "serviceloop",
                                           "speedres",     "tearsize",   "upspeed"};
    std::vector<TBackupSection> sections{{"Common", 0, common}, {"LineSensor", 0, line}};
    // Sections Setting1 to Setting6 carry slots 1 to 6.
    for (int n = 1; n <= 6; ++n)
        sections.push_back({"Setting" + std::to_string(n), n, slot});
    return sections;
}

// A value the setting can take other than its first one; variant picks
// among them, so that each slot gets its own.
std::string OtherValue(const std::string& name, int variant) {
    // An unknown name gives an empty string, which the round-trip test treats as a typo.
    const TSimSetting* setting = FindSimSetting(name);
    if (!setting) return "";
    const std::string initial = setting->initial;
    switch (setting->kind) {
    case TSimKind::Integer: {
        // Integer: low + 1 + variant, moved up by one if its text equals the initial value, and
        // capped at high. For example, low 0 and variant 2 give 3, or 4 when the initial value is
        // 3's text.
        long long value = setting->low + 1 + variant;
        if (SimIntegerText(value) == initial) ++value;
        return SimIntegerText(std::min(value, setting->high));
    }
    case TSimKind::Switch:
        // A switch gets the other of on and off.
        return initial == "on" ? "off" : "on";
    case TSimKind::Word: {
        std::vector<std::string> words;
        std::string all = setting->words;
        // Words split on '|'. A missing bar makes find return npos, which min turns into the end
        // of the text. The step past it ends the loop.
        for (size_t at = 0; at <= all.size();) {
            const size_t bar = std::min(all.find('|', at), all.size());
            if (all.substr(at, bar - at) != initial) words.push_back(all.substr(at, bar - at));
            at = bar + 1;
        }
        // Skips the initial word and picks by variant modulo the count. For "a|b|c" with initial
        // "a" and variant 3, b and c remain, 3 mod 2 is 1, giving c.
        return words.empty() ? "" : words[size_t(variant) % words.size()];
    }
    default:
        return "";
    }
}

// Every name of the three tables is answered by the simulator with its own
// value; the file holds exactly those, and loading it back puts every one
// of them into a cutter that was reset in between.
TEST_F(SavesetTest, EveryBackupNameRoundTripsThroughTheSimulator) {
    OpenFromMenu();
    const std::vector<TBackupSection> sections = BackupSections();
    for (const TBackupSection& s : sections)
        for (const std::string& name : s.names) {
            // The slot number is the variant, so each slot differs from the others.
            const std::string value = OtherValue(name, s.slot);
            ASSERT_FALSE(value.empty()) << name << " is not a setting the simulator knows";
            ASSERT_TRUE(s.slot ? sim.settings.ForceSetup(s.slot, name, value)
                               : sim.settings.Force(name, value))
                << s.section << " " << name;
        }
    dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/all");
    GetSaveset().SaveSettings(dialogs, true);
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(dir / "data/all.ini"));
    const auto simValue = [&](const TBackupSection& s, const std::string& name) {
        return s.slot ? sim.settings.ReadSetup(s.slot, name).value_or("?")
                      : sim.settings.Read(name);
    };
    for (const TBackupSection& s : sections) {
        SCOPED_TRACE(s.section);
        // Each section's keys must be exactly the table's names, in order.
        EXPECT_EQ(ini.ReadSection(s.section), s.names);
        for (const std::string& name : s.names) {
            const std::string saved = ini.ReadString(s.section, name, "?");
            EXPECT_NE(saved, SimUnknownNameText) << name;
            EXPECT_EQ(saved, simValue(s, name)) << name;
        }
    }
    std::vector<std::string> headings, wanted;
    std::istringstream text(ReadWholeFile(dir / "data/all.ini"));
    for (std::string line; std::getline(text, line);)
        if (line.rfind('[', 0) == 0) headings.push_back(line.substr(0, line.find(']') + 1));
    for (const TBackupSection& s : sections)
        wanted.push_back("[" + s.section + "]");
    EXPECT_EQ(headings, wanted) << "no other section, in order";

    // A reset cutter gives the load only the file's values to reach the expected state.
    sim.settings.RestoreDefaults();
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/all.ini");
    GetSaveset().LoadSettings(dialogs, true);
    for (const TBackupSection& s : sections) {
        SCOPED_TRACE(s.section);
        for (const std::string& name : s.names)
            EXPECT_EQ(simValue(s, name), ini.ReadString(s.section, name, "?")) << name;
    }
}

TEST_F(SavesetTest, LoadSkipsOtherNamesAndLeavesAbsentSlotsAlone) {
    OpenFromMenu();
    // An unknown name is skipped even though it holds a colon and an escape character. Section
    // [Other] is ignored.
    std::string file = "[Common]\r\n"
                       "rubberbackupoffset=7\r\n"
                       "rubbershortvector=12\r\n"
                       "unknown=5:\x1b\r\n" // never sent, so never checked
                       "[Other]\r\nforce=1;2\r\n";
    for (int slot : {1, 2, 4, 5, 6})
        file +=
            "[Setting" + std::to_string(slot) + "]\r\nforce=" + std::to_string(600 + slot) + "\r\n";
    // Slot 3's only value is empty, so it is neither loaded nor stored.
    file += "[Setting3]\r\nforce=\r\n"; // present but with no value
    WriteWholeFile(dir / "data/load.ini", file);
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/load.ini");
    dialogs.ExpectMessage(LackedText("setup 3", "joyslew, jog, rubberbackupmultiplier, "
                                                "rubberminimumangle, rubberscratchforce, "
                                                "stencilforce"));
    GetSaveset().LoadSettings(dialogs, true);
    const std::vector<std::string> sent = Texts();
    EXPECT_THAT(sent, Contains(".wrubberbackupoffset;7:"));
    EXPECT_THAT(sent, Contains(".wrubbershortvector;12:"));
    EXPECT_THAT(sent, Not(Contains(testing::HasSubstr("unknown"))));
    EXPECT_THAT(sent, Not(Contains(".cloadsetup;3:")));
    EXPECT_THAT(sent, Not(Contains(".wsetting;3:"))) << "slot 3 keeps its stored setup";
    for (int slot : {1, 2, 4, 5, 6}) {
        EXPECT_THAT(sent, Contains(".wsetting;" + std::to_string(slot) + ":"));
        EXPECT_EQ(sim.settings.ReadSetup(slot, "force"), std::to_string(600 + slot));
    }
    EXPECT_EQ(sim.settings.ReadSetup(3, "force"), "500");
    // Eight fractions still come, so the skipped slot advances the progress too.
    EXPECT_EQ(progress.fractions.size(), 8u) << "progress still advances over slot 3";
}

// A cutter that gave no value at all leaves the good file it would replace.
TEST_F(SavesetTest, SettingsBackupOfACutterThatGaveNothingKeepsTheGoodFile) {
    const struct {
        const char* name;
        std::set<std::string> silent, refusing;
        size_t requests;
    } cases[] = {
        // Common's 8 names in a row without any answer: the cutter is gone.
        {"silent cutter", {"*"}, {}, 8 * 3},
        {"refusing cutter", {}, {"*"}, 0},
    };
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        WriteWholeFile(dir / "data/good.ini", "[Common]\r\njoyslew=24\r\n");
        silent = c.silent;
        refusing = c.refusing;
        dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/good.ini")
            .ExpectMessage(LostCommunicationText, TDialogKind::Error);
        GetSaveset().SaveSettings(dialogs, true);
        EXPECT_EQ(ReadWholeFile(dir / "data/good.ini"), "[Common]\r\njoyslew=24\r\n");
        if (c.requests) {
            EXPECT_EQ(requests.size(), c.requests) << "it stops once the cutter is gone";
        }
        EXPECT_THAT(Texts(), Not(Contains(testing::StartsWith(".w")))) << "no slot was loaded";
        EXPECT_FALSE(progress.shown);
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
}

// Hostile replies: what a save cannot store is named, and what it writes
// its restore takes. The backup replaces the old file; an NVROM save with a
// bad cell keeps it.
TEST_F(SavesetTest, SaveThenRestoreOverHostileReplies) {
    // Cell 5 sits at NvromBase + 2 × 5, the address the messages name.
    const std::string cell5 = ".cd;0;" + std::to_string(NvromBase + 10) + ":";
    const auto everySlot = [](const std::string& what) {
        std::vector<std::string> lines;
        for (int slot = 1; slot <= 6; ++slot)
            lines.push_back("Setting" + std::to_string(slot) + ": " + what);
        return lines;
    };
    const std::string notPutBack = "The cutter's current settings could not all be put back. "
                                   "These now hold the values of setup 1: ";
    const struct {
        const char* what;
        std::map<std::string, std::string> hostile;
        std::set<std::string> silent, refusing;
        std::string saved;  // the save's message
        std::string lacked; // the restore's message; empty: none
        const char* kept;   // a setting the restore must leave alone, null: none
        bool nvrom = false;
    } cases[] = {
        {"a control byte",
         {{".vjoyslew:", "5\x1b[2J"}},
         {},
         {},
         SavedEmptyText({"Common: joyslew"}),
         LackedText("", "joyslew"),
         "joyslew"},
        {"a colon and a command",
         {{".vscanlength:", "7:.wforce;9999"}},
         {},
         {},
         SavedEmptyText({"LineSensor: scanlength"}),
         "",
         "scanlength"},
        {"a colon alone",
         {{".vstencilforce:", ":"}},
         {},
         {},
         SavedEmptyText({"Common: stencilforce"}),
         LackedText("", "stencilforce"),
         "stencilforce"},
        {"over 64 characters",
         {{".vjog:", std::string(65, '1')}},
         {},
         {},
         SavedEmptyText({"Common: jog"}),
         LackedText("", "jog"),
         "jog"},
        {"error: bad argument",
         {},
         {},
         {"tearsize"},
         SavedEmptyText(everySlot("tearsize")) + "\r\n" + notPutBack + "tearsize",
         "",
         nullptr},
        {"silence on one name",
         {},
         {"joyslew"},
         {},
         SavedEmptyText({"Common: joyslew"}),
         LackedText("", "joyslew"),
         "joyslew"},
        // One name short of the run that ends the backup.
        {"silence on 7 names in a row",
         {},
         {"joyslew", "jog", "rubberbackupmultiplier", "rubberbackupoffset", "rubberminimumangle",
          "rubberscratchforce", "rubbershortvector"},
         {},
         SavedEmptyText({"Common: joyslew, jog, rubberbackupmultiplier, rubberbackupoffset, "
                         "rubberminimumangle, rubberscratchforce, rubbershortvector"}),
         LackedText("", "joyslew, jog, rubberbackupmultiplier, rubberbackupoffset, "
                        "rubberminimumangle, rubberscratchforce, rubbershortvector"),
         "rubbershortvector"},
        {"a setup that will not load",
         {},
         {},
         {"loadsetup"},
         SavedEmptyText(everySlot("every setting (the setup could not be made current)")),
         LackedText("setups 1, 2, 3, 4, 5, 6", ""),
         nullptr},
        {"an NVROM cell of 300",
         {{cell5, "300"}},
         {},
         {},
         "Cell 5 (address 0x6000000A) answered 300, not a value from 0 to 255. eerom.dat was "
         "not written.",
         "",
         nullptr,
         true},
        {"an NVROM cell of -1",
         {{cell5, "-1"}},
         {},
         {},
         "Cell 5 (address 0x6000000A) answered -1, not a value from 0 to 255. eerom.dat was "
         "not written.",
         "",
         nullptr,
         true},
    };
    OpenFromMenu();
    const std::string path = dir / "data/backup.ini";
    const std::string oldNvrom = Records(Pattern(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        hostile = c.hostile;
        silent = c.silent;
        refusing = c.refusing;
        if (c.nvrom) {
            WriteWholeFile(NvromPath(), oldNvrom);
            dialogs.ExpectMessage(c.saved, TDialogKind::Error);
            SaveNvrom();
            // A reply out of range is retried like a failed read: three sends of the cell.
            EXPECT_EQ(Count(Texts(), cell5), 3u) << "a bad cell is read again like a failed one";
            EXPECT_EQ(ReadWholeFile(NvromPath()), oldNvrom);
            hostile.clear();
            // With hostile cleared, the old eerom.dat restores normally.
            dialogs.ExpectMessage(
                "eerom restored from eerom.dat\r\nPower off cutter and restore power");
            RestoreNvrom();
            EXPECT_EQ(dialogs.Pending(), 0u);
            continue;
        }
        WriteWholeFile(path, "[Common]\r\njoyslew=24\r\n");
        dialogs.ExpectSaveFile("Save Settings from Cutter to File", path);
        dialogs.ExpectMessage(c.saved);
        GetSaveset().SaveSettings(dialogs, true);
        EXPECT_EQ(dialogs.Pending(), 0u);
        const std::string written = ReadWholeFile(path);
        EXPECT_NE(written, "[Common]\r\njoyslew=24\r\n") << "the cutter answered: it is written";
        // No hostile reply may reach the file.
        for (const auto& [request, reply] : c.hostile)
            EXPECT_THAT(written, Not(HasSubstr(reply)));

        hostile.clear();
        silent.clear();
        refusing.clear();
        if (c.kept) {
            // Forced to another value, so a write from the file would show up.
            ASSERT_TRUE(sim.settings.Force(c.kept, OtherValue(c.kept, 3)));
        }
        // The value read back before the load; the load must leave it unchanged.
        const std::string keep = c.kept ? sim.settings.Read(c.kept) : "";
        requests.clear();
        dialogs.ExpectOpenFile("Load Settings from File to Cutter", path);
        if (!c.lacked.empty()) dialogs.ExpectMessage(c.lacked, TDialogKind::Information);
        GetSaveset().LoadSettings(dialogs, true);
        EXPECT_EQ(dialogs.Pending(), 0u);
        EXPECT_THAT(Texts(), Contains(testing::StartsWith(".w"))) << "the restore took the file";
        if (c.kept) {
            EXPECT_EQ(sim.settings.Read(c.kept), keep) << "not in the file: the cutter keeps it";
            EXPECT_THAT(Texts(), Not(Contains(testing::StartsWith(std::string(".w") + c.kept))));
        }
        // Defaults return before the next case.
        sim.settings.RestoreDefaults();
    }
}

// A force table sent to the cutter but never stored is part of its current
// settings, which every slot's load replaces: the backup puts it back.
TEST_F(SavesetTest, SaveSettingsPutsBackAForceTableNoSlotHolds) {
    OpenFromMenu();
    // A force table set live and never stored in a slot.
    ASSERT_TRUE(sim.settings.Force("dynamicforce", "3,1,500,30,450,60,400"));
    const std::optional<std::string> before = sim.Answer("\x1b.vdynamicforce:");
    ASSERT_EQ(before, "3,1,500,30,450,60,400");
    dialogs.ExpectSaveFile("Save Settings from Cutter to File", dir / "data/backup.ini");
    GetSaveset().SaveSettings(dialogs, true);
    EXPECT_EQ(dialogs.Pending(), 0u);
    EXPECT_EQ(sim.Answer("\x1b.vdynamicforce:"), before);
    const std::vector<std::string> sent = Texts();
    const auto table =
        std::find(sent.begin(), sent.end(), ".wdynamicforce;3;1;500;30;450;60;400;:");
    const auto lastLoad = std::find(sent.rbegin(), sent.rend(), ".cloadsetup;6:");
    ASSERT_NE(table, sent.end());
    ASSERT_NE(lastLoad, sent.rend());
    // The reverse position of the last slot's load is turned into a forward index, so the table's
    // write must come after it.
    EXPECT_GT(table - sent.begin(), sent.rend() - lastLoad - 1) << "after the last slot's load";
    EXPECT_LT(std::find(sent.begin(), sent.end(), ".vdynamicforce:"),
              std::find(sent.begin(), sent.end(), ".cloadsetup;1:"))
        << "read before the first";
}

TEST_F(SavesetTest, LoadMakesEachSlotCurrentBeforeWritingIt) {
    OpenFromMenu();
    ASSERT_TRUE(sim.settings.ForceSetup(2, "upspeed", "22"));
    ASSERT_TRUE(sim.settings.ForceSetup(3, "upspeed", "33"));
    WriteWholeFile(dir / "data/load.ini", "[Setting2]\r\nforce=620\r\n[Setting3]\r\nforce=630\r\n");
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/load.ini");
    // Only setups 2 and 3 are in the file, so the message lists the others and every common name.
    dialogs.ExpectMessage(LackedText("setups 1, 4, 5, 6", AllCommon));
    GetSaveset().LoadSettings(dialogs, true);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{".cloadsetup;2:", ".wforce;620:", ".wsetting;2:",
                                        ".cloadsetup;3:", ".wforce;630:", ".wsetting;3:"}));
    EXPECT_EQ(sim.settings.ReadSetup(3, "force"), "630");
    EXPECT_EQ(sim.settings.ReadSetup(3, "upspeed"), "33") << "not slot 2's";
    EXPECT_EQ(sim.settings.ReadSetup(2, "upspeed"), "22");
}

TEST_F(SavesetTest, ASlotWhoseWritesTheCutterNeverTookIsNotStored) {
    OpenFromMenu();
    WriteWholeFile(dir / "data/load.ini", "[Setting1]\r\nforce=610\r\nupspeed=11\r\n"
                                          "[Setting3]\r\nforce=630\r\n");
    // Unanswered, or refused with "error: bad argument".
    for (std::set<std::string>* never : {&silent, &refusing}) {
        SCOPED_TRACE(never == &silent ? "unanswered" : "refused");
        requests.clear();
        ASSERT_TRUE(sim.settings.ForceSetup(3, "force", "777"));
        ASSERT_TRUE(sim.settings.ForceSetup(1, "upspeed", "80"));
        *never = {"force"};
        dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/load.ini");
        dialogs.ExpectMessage(LackedText("setups 2, 4, 5, 6", AllCommon));
        GetSaveset().LoadSettings(dialogs, true);
        never->clear();
        const std::vector<std::string> sent = Texts();
        // Slot 1 is stored because its upspeed was taken even though force was not.
        EXPECT_THAT(sent, Contains(".wsetting;1:")) << "its upspeed was taken";
        EXPECT_THAT(sent, Not(Contains(".wsetting;3:")));
        // Slot 3 held only force, so nothing was taken and it keeps 777.
        EXPECT_EQ(sim.settings.ReadSetup(3, "force"), "777");
        EXPECT_EQ(sim.settings.ReadSetup(1, "upspeed"), "11");
    }
}

// A slot the cutter would not make current gets none of its values: they
// would land in the slot before.
TEST_F(SavesetTest, ASlotTheCutterRefusesToLoadStopsTheRestore) {
    OpenFromMenu();
    ASSERT_TRUE(sim.settings.ForceSetup(2, "force", "500"));
    WriteWholeFile(dir / "data/load.ini", "[Setting2]\r\nforce=620\r\n[Setting3]\r\nforce=630\r\n");
    // The first load is refused, so nothing is written and slot 2 keeps 500.
    refusing.insert("loadsetup");
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/load.ini");
    dialogs.ExpectMessage(std::string(LostCommunicationText) +
                          "\r\nRestore stopped before any value was written: the cutter holds "
                          "its old values");
    GetSaveset().LoadSettings(dialogs, true);
    EXPECT_EQ(Texts(), std::vector<std::string>{".cloadsetup;2:"});
    EXPECT_EQ(sim.settings.ReadSetup(2, "force"), "500");
}

TEST_F(SavesetTest, StoppedSettingsLoadSaysWhatTheCutterHolds) {
    // 8 common values, then slot 1 (load, 15 values, store): 23 values.
    std::string file = "[Common]\r\n";
    // Values counted by the message: 8 common plus 15 for the slot. Load and store requests are
    // not values.
    for (const char* name : CommonSettingNames)
        file += std::string(name) + "=5\r\n";
    file += "[Setting1]\r\n";
    for (const char* name : SlotSettingNames)
        file += std::string(name) + "=1\r\n";
    WriteWholeFile(dir / "data/load.ini", file);
    const struct {
        const char* what;
        size_t stopAt;
        bool cancel;
        std::string message;
    } cases[] = {
        {"cancelled at the 5th value", 5, true,
         "Restore stopped after 4 of 23 values: the cutter holds a mix of old and new settings"},
        {"cancelled at the first", 1, true,
         "Restore stopped before any value was written: the cutter holds its old values"},
        {"the port gone at the slot's load", 9, false,
         "Restore stopped after 8 of 23 values: the cutter holds a mix of old and new settings"},
    };
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        StopAt([&](size_t count) { return count == c.stopAt; }, c.cancel);
        dialogs.ExpectOpenFile("Load Settings from File to Cutter", dir / "data/load.ini");
        dialogs.ExpectMessage(c.message);
        GetSaveset().LoadSettings(dialogs, true);
        main.link.CancelRequested = false;
        EXPECT_EQ(requests.size(), c.stopAt) << "nothing after the stop";
        // A dropped port is reopened for the next case.
        if (!main.link.ComPort()) OpenFromMenu();
    }
}

TEST_F(SavesetTest, CancelledSettingsSaveWritesNoFile) {
    // An upper-case extension is kept as it is, so no second ".ini" is added.
    WriteWholeFile(dir / "data/backup.INI", "old");
    OpenFromMenu();
    onRequest = [this](size_t count) {
        // Cancelled during request 40, so no file is written.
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
    // Appends ".ini" unless the name already ends in it, in any letter case: "cal.in" becomes
    // "cal.in.ini".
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
    // A dialog cancelled with no path sends nothing and shows no message.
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

// A cell out of its form is read again like a failed read; when it stays,
// the old file is kept and the cell named, as a restore would refuse it.
TEST_F(SavesetTest, SaveCalibrationWithABadCellKeepsTheOldFileAndNamesIt) {
    const auto cell = [](long long address) { return ".cd;0;" + std::to_string(address) + ":"; };
    // x2 and y4 name the cells the messages call x cell 15 and y cell 5.
    const std::string x2 = cell(SimXCalibrationAddress + 2), y4 = cell(SimYCalibrationAddress + 6);
    const std::string path = dir / "data/cal.ini";
    const std::string notWritten = ", not a value from 0 to 255. " + path + " was not written.";
    const std::string xCell =
        "Cell 15 (address 0x6000001E) of the x calibration constant answered ";
    const struct {
        std::string request, reply, message;
    } cases[] = {
        {x2, "300", xCell + "300" + notWritten},
        {x2, "256", xCell + "256" + notWritten},
        {x2, "-1", xCell + "-1" + notWritten},
        {x2, "+7", xCell + "+7" + notWritten},
        {x2, "", xCell + "an empty line" + notWritten},
        {y4, "300",
         "Cell 5 (address 0x6000000A) of the y calibration constant answered 300" + notWritten},
    };
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " answered \"" + c.reply + "\"");
        WriteWholeFile(path, "old");
        requests.clear();
        hostile = {{c.request, c.reply}};
        dialogs.ExpectSaveFile("Save Calibration", path);
        dialogs.ExpectMessage(c.message, TDialogKind::Error);
        GetSaveset().SaveCalibration(dialogs);
        EXPECT_EQ(dialogs.Pending(), 0u);
        EXPECT_EQ(ReadWholeFile(path), "old");
        // Three sends of the bad cell; the message is logged as well as shown.
        EXPECT_EQ(Count(Texts(), c.request), 3u) << "read again like a failed read";
        EXPECT_THAT(LogText(), HasSubstr(c.message));
    }
    hostile.clear();
    dialogs.ExpectSaveFile("Save Calibration", path);
    GetSaveset().SaveCalibration(dialogs);
    // With the hostile reply gone, the save writes the expected file.
    EXPECT_EQ(ReadWholeFile(path), SavedCalibration) << "sound cells are saved";
}

TEST_F(SavesetTest, ABackupThatCannotBeWrittenSaysWhyOnce) {
    OpenFromMenu();
    // A folder sits where the file would go; the other path's folder does not exist.
    std::filesystem::create_directories(dir / "data/taken.ini/inside");
    const std::pair<std::string, std::string> cases[] = {
        {dir / "data/missing/cal.ini",
         "Cannot create " + dir / "data/missing/cal.ini: No such file or directory"},
        {dir / "data/taken.ini", "Cannot replace " + dir / "data/taken.ini: Is a directory"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        dialogs.ExpectSaveFile("Save Calibration", path);
        dialogs.ExpectMessage(message);
        GetSaveset().SaveCalibration(dialogs);
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
    EXPECT_THAT(LogText(), HasSubstr(cases[1].second));
}

TEST_F(SavesetTest, RestoreCalibrationTable) {
    const std::string geometry = "[line sensor]\r\nsensor size=20\r\ny sensor size=-30\r\n"
                                 "sensor offset x=100\r\nsensor offset y=-200\r\n";
    const char* const refused = "calibration change > 20%";
    const std::string offsetLost = std::string(LostCommunicationText) +
                                   "\r\nRestore stopped after 1 of 3 values: the cutter holds a "
                                   "mix of old and new calibration values";
    const struct {
        const char* what;
        std::string file;
        long long x, y; // the cutter's constants now
        const char* message;
        const char* calibrate;         // nullptr: none sent
        const char* size;              // the size request, nullptr: none
        const char* silent = nullptr;  // a request the cutter leaves unanswered
        const char* refused = nullptr; // one it answers "error: bad argument"
        bool badCell = false;          // a cell of the current x answers 300
    } cases[] = {
        {"8000 against 9000", "[common]\nxval=8000\nyval=176000\n" + geometry, 9000, 176000,
         nullptr, ".ccalibrate;8000;9000;176000;176000:", ".wsensorsize;20;-30:"},
        // Refused before the geometry is written.
        {"8000 against 6000", "[common]\nxval=8000\nyval=176000\n" + geometry, 6000, 176000,
         refused, nullptr, nullptr},
        {"y -300 against -220", "[common]\nxval=9000\nyval=-300\n" + geometry, 9000, -220, refused,
         nullptr, nullptr},
        {"y -200 against -220", "[common]\nxval=9000\nyval=-200\n" + geometry, 9000, -220, nullptr,
         ".ccalibrate;9000;9000;-200;-220:", ".wsensorsize;20;-30:"},
        {"one size for both axes",
         "[common]\nxval=9000\nyval=9000\n[line sensor]\nsensor size=12\n"
         "sensor offset x=1\nsensor offset y=2\n",
         9000, 9000, nullptr, ".ccalibrate;9000;9000;9000;9000:", ".wsensorsize;12;12:"},
        {"no line sensor entries", "[common]\nxval=9000\nyval=9000\n", 9000, 9000, nullptr,
         ".ccalibrate;9000;9000;9000;9000:", nullptr},
        {"no xval", "[common]\nyval=9000\n" + geometry, 9000, 9000, refused, nullptr, nullptr},
        {"current x reads 0", "[common]\nxval=9000\nyval=9000\n" + geometry, 0, 9000,
         "unable to read calibration constants", nullptr, nullptr},
        {"a geometry write unanswered", "[common]\nxval=9000\nyval=9000\n" + geometry, 9000, 9000,
         offsetLost.c_str(), nullptr, ".wsensorsize;20;-30:", "scansensorxoffset"},
        {"a geometry write refused", "[common]\nxval=9000\nyval=9000\n" + geometry, 9000, 9000,
         offsetLost.c_str(), nullptr, ".wsensorsize;20;-30:", nullptr, "scansensorxoffset"},
        {"a cell of the current x out of its form", "[common]\nxval=9000\nyval=9000\n" + geometry,
         9000, 9000, "unable to read calibration constants", nullptr, nullptr, nullptr, nullptr,
         true},
    };
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSimLong(sim.settings, SimXCalibrationAddress, c.x);
        WriteSimLong(sim.settings, SimYCalibrationAddress, c.y);
        WriteWholeFile(dir / "data/restore.ini", c.file);
        const size_t before = requests.size();
        if (c.silent) silent = {c.silent};
        if (c.refused) refusing = {c.refused};
        // The bad cell is one of the current x constant's cells.
        if (c.badCell)
            hostile = {{".cd;0;" + std::to_string(SimXCalibrationAddress + 2) + ":", "300"}};
        dialogs.ExpectOpenFile("Restore Calibration", dir / "data/restore.ini");
        if (c.message) dialogs.ExpectMessage(c.message);
        GetSaveset().RestoreCalibration(dialogs);
        silent.clear();
        refusing.clear();
        hostile.clear();
        const std::vector<std::string> sent = Texts(before);
        if (c.size) {
            EXPECT_THAT(sent, Contains(c.size));
        } else {
            EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".wsensorsize"))));
            EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".wscansensor"))));
        }
        if (c.calibrate) {
            ASSERT_GE(sent.size(), 3u);
            // A successful restore ends with the calibrate request, then ".e:" and ".r:".
            EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
                      (std::vector<std::string>{c.calibrate, ".e:", ".r:"}));
        } else {
            EXPECT_THAT(sent, Not(Contains(testing::StartsWith(".ccalibrate"))));
        }
    }
}

TEST_F(SavesetTest, StoppedCalibrationRestoreSaysWhatTheCutterHolds) {
    WriteWholeFile(dir / "data/restore.ini",
                   "[common]\nxval=9000\nyval=9000\n[line sensor]\nsensor size=20\n"
                   "y sensor size=-30\nsensor offset x=100\nsensor offset y=-200\n");
    const std::string mixed = "the cutter holds a mix of old and new calibration values";
    // Four reads for each constant, the size, the offset, then the calibration.
    const struct {
        const char* what;
        std::string stopAt; // the request during which the stop comes
        bool cancel;        // else the port goes
        std::string message;
    } cases[] = {
        {"cancelled at the constants", ".cd;0;1610612764:", true,
         "Restore stopped before any value was written: the cutter holds its old values"},
        {"the port gone at the constants", ".cd;0;1610612770:", false,
         "Restore stopped before any value was written: the cutter holds its old values"},
        {"cancelled at the size", ".wsensorsize;20;-30:", true,
         "Restore stopped before any value was written: the cutter holds its old values"},
        {"cancelled at the offset", ".wscansensorxoffset;100:", true,
         "Restore stopped after 1 of 3 values: " + mixed},
        {"the port gone at the offset", ".wscansensorxoffset;100:", false,
         "Restore stopped after 1 of 3 values: " + mixed},
    };
    OpenFromMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSimLong(sim.settings, SimXCalibrationAddress, 9000);
        WriteSimLong(sim.settings, SimYCalibrationAddress, 9000);
        requests.clear();
        // The stop is chosen by request text, for the request that count points to.
        StopAt([&](size_t count) { return requests[count - 1].text == c.stopAt; }, c.cancel);
        dialogs.ExpectOpenFile("Restore Calibration", dir / "data/restore.ini");
        dialogs.ExpectMessage(c.message);
        GetSaveset().RestoreCalibration(dialogs);
        main.link.CancelRequested = false;
        // The hook is cleared so that reopening the port does not trigger it.
        onRequest = nullptr;
        EXPECT_EQ(requests.back().text, c.stopAt) << "nothing after the stop";
        EXPECT_THAT(Texts(), Not(Contains(testing::StartsWith(".ccalibrate"))));
        EXPECT_EQ(dialogs.Pending(), 0u);
        if (!main.link.ComPort()) OpenFromMenu();
    }
}

// ---- damaged files: nothing is sent

enum class TRestore { Settings, Calibration, Nvrom };

// How a restore's input file is made. message has "FILE" replaced by the path, and an empty
// message means the restore goes through.
struct TDamagedFile {
    enum TMake { Text, Fifo, Folder, Missing } make = Text;
    std::string text;
    std::string message; // "FILE" stands for its path; empty: it is restored
};

struct TDamagedRow {
    const char* what;
    TDamagedFile settings, calibration, nvrom;
};

// Line by line: 1 [Common], 2 stencilforce, 3 jog, 4 [LineSensor],
// 5 scanlength, 6 [Setting1], 7 force, 8 [Setting4], 9 force, 10 upspeed.
std::string SettingsFile(const std::string& stencil = "300", const std::string& jog = "10",
                         const std::string& heading4 = "[Setting4]",
                         const std::string& force1 = "601") {
    // The default file lacks setups 2, 3, 5 and 6 and six common names, which gives
    // SettingsFileLacks.
    return "[Common]\r\nstencilforce=" + stencil + "\r\njog=" + jog +
           "\r\n[LineSensor]\r\nscanlength=381\r\n[Setting1]\r\nforce=" + force1 + "\r\n" +
           heading4 + "\r\nforce=640\r\nupspeed=22\r\n";
}

const std::string SettingsFileLacks =
    LackedText("setups 2, 3, 5, 6", "joyslew, rubberbackupmultiplier, rubberbackupoffset, "
                                    "rubberminimumangle, rubberscratchforce, rubbershortvector");

// 1 [common], 2 xval, 3 yval, 4 [line sensor], 5 sensor size, 6 y sensor
// size, 7 sensor offset x, 8 sensor offset y.
std::string CalibrationFile(const std::string& xval = "270300", const std::string& yval = "176000",
                            const std::string& heading = "[line sensor]",
                            const std::string& size = "12") {
    return "[common]\r\nxval=" + xval + "\r\nyval=" + yval + "\r\n" + heading +
           "\r\nsensor size=" + size +
           "\r\ny sensor size=-8\r\nsensor offset x=1200\r\nsensor offset y=-300\r\n";
}

// Record `record` replaced, the `shorter` ones after it written as "0".
std::string NvromFile(int record = -1, const std::string& replacement = "", int shorter = 0) {
    // Built from Pattern(5), with the same replacement and shortening rule as the table above.
    std::string text;
    const std::vector<int> values = Pattern(5);
    for (int i = 0; i < NvromCells; ++i) {
        if (i == record)
            text += replacement;
        else if (i > record && i <= record + shorter)
            text += "0\n\r";
        else
            text += Records({values[size_t(i)]});
    }
    return text;
}

std::string Cut(std::string text, size_t bytes) {
    // Drops the last bytes; bytes must not exceed the size.
    text.resize(text.size() - bytes);
    return text;
}

std::vector<TDamagedRow> DamagedRows() {
    const std::string nothing = ". Nothing was sent to the cutter.";
    const std::string format = "eerom.dat is not in correct format\r\n";
    const std::string bom = "\xef\xbb\xbf";
    const std::string digits(100000, '7');
    const std::string big(2 * 1024 * 1024, '\n');
    const std::string notAFile = "FILE is not a file the panel can read";
    // A note that makes the file exactly 1 MiB.
    const size_t mebibyte = 1024 * 1024;
    // The 4 bytes are the note's "; " or "# " and its CR LF, so the file comes to exactly 1 MiB.
    const std::string settingsPad(mebibyte - SettingsFile().size() - 4, 'x');
    const std::string calibrationPad(mebibyte - CalibrationFile().size() - 4, 'x');
    using F = TDamagedFile;
    return {
        {"truncated",
         {F::Text, Cut(SettingsFile(), 3),
          "FILE, line 10: the file ends inside this line" + nothing},
         {F::Text, Cut(CalibrationFile(), 3),
          "FILE, line 8: the file ends inside this line" + nothing},
         {F::Text, Cut(NvromFile(), 4), format + "it holds 11996 bytes, not 12000"}},
        {"a byte order mark",
         {F::Text, bom + SettingsFile(), ""},
         {F::Text, bom + CalibrationFile(), ""},
         {F::Text, bom + NvromFile(), format + "it holds more than 12000 bytes"}},
        {"a heading without ]",
         {F::Text, SettingsFile("300", "10", "[Setting4"),
          "FILE, line 8: a heading without \"]\"" + nothing},
         {F::Text, CalibrationFile("270300", "176000", "[line sensor"),
          "FILE, line 4: a heading without \"]\"" + nothing},
         {F::Text, NvromFile(4, "[4\n\r"), format + "line 5: a record without hex digits"}},
        {"control bytes",
         {F::Text, SettingsFile("300", "1\x11\x13\x03\x7f"),
          "FILE, line 3: the value of jog holds a byte that cannot go to the cutter" + nothing},
         {F::Text, CalibrationFile("270300\x03"),
          "FILE, line 2: the value of xval is not a whole number" + nothing},
         {F::Text, NvromFile(4, "\x11\x13\n\r"), format + "line 5: a record without hex digits"}},
        {"an overlong value",
         {F::Text, SettingsFile(digits),
          "FILE, line 2: the value of stencilforce is longer than 64 characters" + nothing},
         {F::Text, CalibrationFile("270300", digits),
          "FILE, line 3: the value of yval is not a whole number" + nothing},
         {F::Text, NvromFile(0, "FFFFFFFF\n\r", 6),
          format + "line 1: the value FFFFFFFF is above FF"}},
        {"out of range",
         {F::Text, SettingsFile("300", "10", "[Setting4]", std::string("6\0", 2)),
          "FILE, line 7: the value of force holds a byte that cannot go to the cutter" + nothing},
         {F::Text, CalibrationFile("270300", "176000", "[line sensor]", "4294967296"),
          "FILE, line 5: the value of sensor size is not a whole number" + nothing},
         {F::Text, NvromFile(16, "1FF\n\r", 1), format + "line 17: the value 1FF is above FF"}},
        {"notes, blanks and stray words",
         {F::Text, SettingsFile("300", "10", "# note\r\n; note\r\n\r\nstray\r\n[Setting4]"), ""},
         {F::Text, CalibrationFile("270300", "176000", "# note\r\n\r\nstray\r\n[line sensor]"), ""},
         {F::Text, NvromFile(0, "# \n\r"), format + "line 1: a record without hex digits"}},
        {"a FIFO",
         {F::Fifo, "", notAFile + nothing},
         {F::Fifo, "", notAFile + nothing},
         {F::Fifo, "", notAFile}},
        {"a folder",
         {F::Folder, "", notAFile + nothing},
         {F::Folder, "", notAFile + nothing},
         {F::Folder, "", notAFile}},
        {"missing",
         {F::Missing, "", "Cannot read FILE: No such file or directory" + nothing},
         {F::Missing, "", "Cannot read FILE: No such file or directory" + nothing},
         {F::Missing, "", "Cannot find eerom.dat to restore eerom values"}},
        // Each bound's edge: a file of exactly 1 MiB and eerom.dat of
        // exactly 12000 bytes are read whole.
        {"at the size bounds",
         {F::Text, SettingsFile("300", "10", "; " + settingsPad + "\r\n[Setting4]"), ""},
         {F::Text, CalibrationFile("270300", "176000", "# " + calibrationPad + "\r\n[line sensor]"),
          ""},
         {F::Text, NvromFile(2999, "[4\n\r"), format + "line 3000: a record without hex digits"}},
        {"one past a bound",
         {F::Text, SettingsFile(std::string(65, '3')),
          "FILE, line 2: the value of stencilforce is longer than 64 characters" + nothing},
         {F::Text,
          CalibrationFile("270300", "176000", "# " + calibrationPad + "x\r\n[line sensor]"),
          "FILE is larger than 1048576 bytes" + nothing},
         {F::Text, NvromFile() + "0", format + "it holds more than 12000 bytes"}},
        {"2 MiB",
         {F::Text, big, "FILE is larger than 1048576 bytes" + nothing},
         {F::Text, big, "FILE is larger than 1048576 bytes" + nothing},
         {F::Text, big, format + "it holds more than 12000 bytes"}},
        {"no settings at all",
         {F::Text, "", "FILE holds none of the cutter's settings" + nothing},
         {F::Text, "", "calibration change > 20%"},
         {F::Text, "", format + "it holds 0 bytes, not 12000"}},
    };
}

void Make(const TDamagedFile& file, const std::string& path) {
    // Whatever the previous row left at the path is removed first. Missing leaves nothing there.
    std::filesystem::remove_all(path);
    switch (file.make) {
    case TDamagedFile::Text:
        WriteWholeFile(path, file.text);
        break;
    case TDamagedFile::Fifo:
        // On failure, ASSERT returns from Make and fails the test.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case TDamagedFile::Folder:
        std::filesystem::create_directory(path);
        break;
    case TDamagedFile::Missing:
        break;
    }
}

// Any request that changes the cutter.
const char* const Writes = "\\.(w|cw;|ccalibrate|cloadsetup|ceerom).*";

std::string WithPath(std::string text, const std::string& path) {
    // Only the first "FILE" is replaced.
    const size_t at = text.find("FILE");
    if (at != std::string::npos) text.replace(at, 4, path);
    return text;
}

TEST_F(SavesetTest, DamagedFilesSendNothing) {
    OpenFromMenu();
    const std::string ini = dir / "data/restore.ini";
    for (const TDamagedRow& row : DamagedRows()) {
        const std::pair<TRestore, const TDamagedFile*> runs[] = {
            {TRestore::Settings, &row.settings},
            {TRestore::Calibration, &row.calibration},
            {TRestore::Nvrom, &row.nvrom}};
        for (const auto& [restore, file] : runs) {
            SCOPED_TRACE(std::string(row.what) + " / " +
                         (restore == TRestore::Settings      ? "Load Settings"
                          : restore == TRestore::Calibration ? "Restore Calibration"
                                                             : "Restore NVROM"));
            const std::string path = restore == TRestore::Nvrom ? NvromPath() : ini;
            Make(*file, path);
            // Forced so that a successful settings load shows 300 from the file's first section.
            sim.settings.Force("stencilforce", "999");
            requests.clear();
            if (restore == TRestore::Settings)
                dialogs.ExpectOpenFile("Load Settings from File to Cutter", ini);
            if (restore == TRestore::Calibration)
                dialogs.ExpectOpenFile("Restore Calibration", ini);
            // The settings load reports what the file lacked when it goes through; NVROM and
            // calibration show nothing extra here.
            if (!file->message.empty()) dialogs.ExpectMessage(WithPath(file->message, path));
            if (file->message.empty() && restore == TRestore::Settings)
                dialogs.ExpectMessage(SettingsFileLacks);
            if (restore == TRestore::Settings) GetSaveset().LoadSettings(dialogs, true);
            if (restore == TRestore::Calibration) GetSaveset().RestoreCalibration(dialogs);
            if (restore == TRestore::Nvrom) RestoreNvrom();
            EXPECT_EQ(dialogs.Pending(), 0u);
            if (!file->message.empty()) {
                // A refused file sends nothing that changes the cutter. Only messages about
                // calibration allow reads, since those come from the cutter's own constants.
                EXPECT_THAT(Texts(), Not(Contains(testing::MatchesRegex(Writes))));
                // The file is checked before the port is used at all; a
                // backup without constants is refused by the cutter's own.
                if (file->message.find("calibration") == std::string::npos) {
                    EXPECT_EQ(Texts(), std::vector<std::string>{}) << "nothing sent";
                }
                EXPECT_FALSE(progress.shown);
            } else if (restore == TRestore::Settings) {
                EXPECT_EQ(sim.settings.Read("stencilforce"), "300") << "the first section read";
            } else if (!file->text.empty()) {
                // A good calibration file is sent with the constants it holds, the same for
                // current and file.
                EXPECT_THAT(Texts(), Contains(".ccalibrate;270300;270300;176000;176000:"));
            }
        }
    }
}

TEST_F(SavesetTest, ValuesUpTo64CharactersAndStrictNumbersOnly) {
    OpenFromMenu();
    const std::string ini = dir / "data/restore.ini";
    // Exactly 64 characters are accepted and sent.
    WriteWholeFile(ini, SettingsFile(std::string(64, '3')));
    dialogs.ExpectOpenFile("Load Settings from File to Cutter", ini);
    dialogs.ExpectMessage(SettingsFileLacks);
    GetSaveset().LoadSettings(dialogs, true);
    EXPECT_THAT(Texts(), Contains(".wstencilforce;" + std::string(64, '3') + ":"));
    requests.clear();
    // "+-5" is not a whole number, so the restore stops before any request.
    WriteWholeFile(ini, CalibrationFile("270300", "176000", "[line sensor]", "+-5"));
    dialogs.ExpectOpenFile("Restore Calibration", ini);
    dialogs.ExpectMessage(ini + ", line 5: the value of sensor size is not a whole number. "
                                "Nothing was sent to the cutter.");
    GetSaveset().RestoreCalibration(dialogs);
    EXPECT_TRUE(requests.empty());
}

} // namespace
