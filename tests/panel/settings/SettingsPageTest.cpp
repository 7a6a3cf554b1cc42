// What the settings pages share: their rows as the grid holds them, and a
// radio group compared with its remembered index.
#include "panel/settings/SettingsPage.h"
#include "PageFixture.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/Setup.h"
#include "shared/ui/RadioGroup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// ---- rows

enum class TPage : uint8_t { Setup, LineSensor };

struct TRowCase {
    const char* name;
    TPage page;
    const char* caption;
    const char* range; // nullptr: the row has none
    const char* edit;
    int rangeColumn, editColumn;
    bool hidden;
};

void PrintTo(const TRowCase& c, std::ostream* os) {
    *os << c.name;
}

// Where a grid of the page holds the widget.
struct TCell {
    QGridLayout* grid = nullptr;
    int line = -1, column = -1;
};
TCell CellOf(QWidget& page, QWidget* widget) {
    for (QGridLayout* grid : page.findChildren<QGridLayout*>()) {
        const int at = grid->indexOf(widget);
        if (at < 0) continue;
        TCell cell{grid};
        int rows = 0, columns = 0;
        grid->getItemPosition(at, &cell.line, &cell.column, &rows, &columns);
        return cell;
    }
    return {};
}

class PageRows : public testing::TestWithParam<TRowCase> {
protected:
    QWidget& PageOf(TPage page) {
        if (page == TPage::Setup) return setup;
        return line;
    }
    TSetupForm setup;
    TLineMenuFrm line;
};

TEST_P(PageRows, StandOnOneLineInTheirColumns) {
    const TRowCase& c = GetParam();
    QWidget& page = PageOf(c.page);
    auto* caption = page.findChild<QLabel*>(c.caption);
    auto* edit = page.findChild<QLineEdit*>(c.edit);
    ASSERT_TRUE(caption && edit);
    const TCell at = CellOf(page, caption);
    ASSERT_TRUE(at.grid);
    EXPECT_EQ(at.column, 0);
    EXPECT_EQ(CellOf(page, edit).line, at.line);
    EXPECT_EQ(CellOf(page, edit).column, c.editColumn);
    if (c.range) {
        auto* range = page.findChild<QLabel*>(c.range);
        ASSERT_TRUE(range);
        EXPECT_EQ(CellOf(page, range).line, at.line);
        EXPECT_EQ(CellOf(page, range).column, c.rangeColumn);
    } else {
        EXPECT_EQ(at.grid->itemAtPosition(at.line, 2), nullptr);
    }
    // On its tab: the tab widget hides the tabs not shown.
    QWidget* sheet = caption->parentWidget();
    EXPECT_EQ(caption->isVisibleTo(sheet), !c.hidden);
    EXPECT_EQ(edit->isVisibleTo(sheet), !c.hidden);
}

const TRowCase rowCases[] = {
    {"SetupRangeBeforeEdit", TPage::Setup, "LabelSetupNumber", "LabelRangeSetupNumber",
     "SetupNumber", 1, 2, false},
    {"SetupLastRow", TPage::Setup, "LabelLoadLengthCaption", "LabelLoadLength", "LoadLengthInch", 1,
     2, false},
    {"LineEditBeforeRange", TPage::LineSensor, "LabelCaptionXSensorOffset", "LabelXSensorOffset",
     "FindSensorOffsetX", 2, 1, false},
    {"LineAccumulatorRow", TPage::LineSensor, "LabelCaptionSupplyLoad", "LabelRangeSupplyLoad",
     "SupplyLoadEB", 2, 1, false},
    {"LineHiddenOriginOffset", TPage::LineSensor, "LabelCaptionYOriginOffset", nullptr,
     "FindOriginOffsetY", 0, 1, true},
    {"LineHiddenSkewTarget", TPage::LineSensor, "LabelCaptionSkewXTargetLocation", nullptr,
     "SkewXTargetLocation", 0, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PageRows, testing::ValuesIn(rowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pages with headings have them above their first row; the line
// sensor page has none.
TEST(PageHeadings, StandAboveTheSetupRowsOnly) {
    TSetupForm setup;
    TLineMenuFrm line;
    const auto headings = [](QWidget& page) {
        int count = 0;
        for (QLabel* label : page.findChildren<QLabel*>())
            if (label->text() == "Description" && CellOf(page, label).line == 0) ++count;
        return count;
    };
    EXPECT_EQ(headings(setup), 1);
    EXPECT_EQ(CellOf(setup, setup.SetupNumber).line, 1);
    EXPECT_EQ(headings(line), 0);
}

// ---- a group compared with its remembered index

enum class TWrite : uint8_t {
    Answered,      // the cutter answers the write
    Unanswered,    // it stays silent
    PutBack,       // the page selects the remembered item again, sends nothing
    NothingToSend, // as a refused dynamic force: a message, no request
    PortGone,      // the port went during the write
};

struct TItemCase {
    const char* name;
    int selected;
    TWrite write;
    bool failedBefore; // the error flag still set from an earlier request
    bool written;
    int rememberedAfter;
};

void PrintTo(const TItemCase& c, std::ostream* os) {
    *os << c.name;
}

class SavedItem : public TSimPortTest, public testing::WithParamInterface<TItemCase> {
protected:
    TRadioGroup group{" Service Loop ", {"On", "Off"}, 2};
    TCutterSettings settings;
};

TEST_P(SavedItem, IsRememberedOnceItsWriteWentThrough) {
    const TItemCase& c = GetParam();
    int remembered = 1;
    group.SetItemIndex(c.selected);
    port->error_flag = c.failedBefore;
    silent = c.write == TWrite::Unanswered;
    const bool sends = c.write == TWrite::Answered || c.write == TWrite::Unanswered;
    bool called = false;
    Mark();
    SaveChangedItem(group, remembered, [&](int index) {
        called = true;
        EXPECT_EQ(index, c.selected);
        if (sends) settings.WriteItem(TCutterSetting::ServiceLoop, index);
        if (c.write == TWrite::PutBack) group.SetItemIndex(remembered);
        if (c.write == TWrite::PortGone) main.link.SetComPort(nullptr);
    });
    EXPECT_EQ(called, c.written);
    EXPECT_EQ(remembered, c.rememberedAfter);
    EXPECT_EQ(Sent(), sends && c.written ? Texts{".wserviceloop;on:"} : Texts{});
}

const TItemCase itemCases[] = {
    {"Unchanged", 1, TWrite::Answered, false, false, 1},
    {"Answered", 0, TWrite::Answered, false, true, 0},
    {"AnsweredAfterAnEarlierFailure", 0, TWrite::Answered, true, true, 0},
    {"Unanswered", 0, TWrite::Unanswered, false, true, 1},
    {"PutBackByThePage", 0, TWrite::PutBack, false, true, 1},
    {"NothingToSendAfterAnEarlierFailure", 0, TWrite::NothingToSend, true, true, 0},
    {"PortGone", 0, TWrite::PortGone, false, true, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SavedItem, testing::ValuesIn(itemCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
