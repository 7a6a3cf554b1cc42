// Every file the panel writes for the user is chosen with a save dialog,
// preset in the data folder, so that a new name is made and an existing
// one is asked about as the toolkit asks; offscreen, on the test clock.
#include "PanelFixture.h"

#include "link/LinkTrace.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/motorpos.h"
#include "shared/Option.h"

#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace {

class OutputFiles : public TPanelClockTest {
protected:
    void SetUp() override {
        TPanelClockTest::SetUp();
        MakeWindows();
        Activate();
        ASSERT_NE(OpenPort(), nullptr);
    }
};

struct TOutputCase {
    const char* name;
    const char* title;
    const char* preset; // in the data folder
    // Cancelled, nothing follows; answered, the output goes to this name.
    const char* answer;
    std::function<void(TMainFrm&)> start;
};

TEST_F(OutputFiles, EachOutputAsksForItsFileWithASaveDialogPresetInTheDataFolder) {
    const TOutputCase cases[] = {
        {"memory dump", "Save As", "memdump.xls", nullptr,
         [](TMainFrm&) {
             MemoryForm->NumberOfWords->setText("4");
             MemoryForm->StartButton->click();
         }},
        {"motor positions", "Save As", "motorpos.xls", nullptr,
         [](TMainFrm&) { motorposForm->Start->click(); }},
        {"plot data", "Save As", "plotdata.xls", nullptr,
         [](TMainFrm& m) { m.WritePlotDatatoExcelMenuClick(nullptr); }},
        // Answered: a cancelled dump keeps the trace for the next try.
        {"stash", "Save As", "stashdata.xls", "stash.xls",
         [](TMainFrm& m) {
             m.DoStashMenuClick(nullptr);
             TraceLink(TraceEvent::STReadStart, 1, "");
             m.DumpStashMenuClick(nullptr);
         }},
        {"settings backup", "Save Settings from Cutter to File", "*.ini", nullptr,
         [](TMainFrm& m) { m.SaveSettingsfromCuttertoFile1Click(nullptr); }},
        {"calibration backup", "Save Calibration", "*.ini", nullptr,
         [](TMainFrm& m) { m.SaveCalibration1Click(nullptr); }},
    };
    for (const TOutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = dialogs->SavePresets().size();
        if (c.answer)
            dialogs->ExpectSaveFile(c.title, dir / "data" + "/" + c.answer);
        else
            dialogs->ExpectSaveFile(c.title, std::nullopt);
        c.start(*main);
        EXPECT_EQ(dialogs->Pending(), 0u);
        const std::vector<std::string> presets = dialogs->SavePresets();
        ASSERT_EQ(presets.size(), before + 1);
        EXPECT_EQ(presets.back(), GetOption().Directory + c.preset);
    }
    EXPECT_FALSE(LinkTraceListExists());
}

} // namespace
