// End to end against cutter-sim on a pty: the engineering tuning window
// starts diagnostic 19, reads and sends an axis's gains, and plots a motion
// test's record on the main window's chart; pictures of the window and of
// the chart are kept as test artefacts.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/diagnostics/Engineering.h"
#include "shared/Option.h"

#include <QAction>
#include <QChartView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QXYSeries>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

using testing::Contains;

namespace {

// Every test starts a cutter-sim process on a pty declared as port 30, builds the windows with
// real ports, opens the tuning window from the main menu and starts the engineering diagnostic, so
// each test begins with diagnostic 19 already running.
class EngineeringE2e : public TPanelTest {
protected:
    void SetUp() override {
        TPanelTest::SetUp();
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, dir / "sim.log");
        ASSERT_FALSE(sim->Path().empty());
        DeclareComPort({30, sim->Path(), "XOLM cutter-sim"});
        GetOption().Port = "";
        realPorts = true;
        MakeWindows();
        Activate();
        main->TuningMenu->trigger();
        ASSERT_NE(EngineeringFrm, nullptr);
        ASSERT_TRUE(EngineeringFrm->isVisible());
        Item("Start", "Start Engineering Diagnostic")->trigger();
    }
    void TearDown() override {
        RemoveDeclaredComPort(30);
        TPanelTest::TearDown();
    }
    // A missing item records a failure and gives back a static action that belongs to no menu, so
    // the caller's trigger() still runs without a null pointer.
    QAction* Item(const QString& menu, const QString& item) {
        if (QAction* found = MenuItem(EngineeringFrm->MainMenu, menu, item).second) return found;
        ADD_FAILURE() << item.toStdString();
        static QAction none;
        return &none;
    }
    // The widget as drawn, kept beside the other test artefacts.
    void Picture(QWidget& widget, const std::string& name) {
        // GRV_BIN_DIR must be set in the environment; the pictures go to an artefacts directory
        // beside it, created when absent.
        const char* bin = std::getenv("GRV_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        const std::string artefacts = std::string(bin) + "/../artefacts";
        std::filesystem::create_directories(artefacts);
        const QPixmap shot = widget.grab();
        EXPECT_GE(shot.width(), 400);
        EXPECT_TRUE(shot.save(QString::fromStdString(artefacts + "/" + name), "PNG"));
    }
    // Trimmed texts of all value edits in order, comparable field by field with Split of the
    // simulator's stored gains.
    std::vector<std::string> Edits() const {
        std::vector<std::string> texts;
        for (QLineEdit* edit : EngineeringFrm->ValueEdits)
            texts.push_back(edit->text().trimmed().toStdString());
        return texts;
    }
    std::unique_ptr<TSimProcess> sim;
};

// Splits on commas with getline: an empty field between two commas is kept, a trailing comma adds
// no empty last field, and empty text gives no fields.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

// The statistics line of a record made by cutter-sim's rule (its --help),
// worked out here apart: the separators count as kept lines.
std::string Statistics(const std::vector<long long>& counts) {
    // The minima and maxima start at 0, so 0 always falls in both ranges; n gains one for each
    // series after the first, the separator line between them, so {100, 99, 99} gives n = 300.
    long long minX = 0, maxX = 0, minY = 0, maxY = 0, sumX = 0, sumY = 0, sumAbsY = 0, n = 0;
    for (size_t s = 0; s < counts.size(); ++s) {
        n += s > 0;
        for (long long i = 0; i < counts[s]; ++i, ++n) {
            // x counts from 1 within each series and y is scaled by the series number: for s = 1
            // and i = 0, y is 2 * (11 - 100) = -178.
            const long long x = i + 1,
                            y = (static_cast<long long>(s) + 1) * ((i * 37 + 11) % 201 - 100);
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            sumX += x, sumY += y, sumAbsY += std::abs(y);
        }
    }
    char text[200];
    std::snprintf(text, sizeof text, "x (%lld, %lld) y (%lld, %lld) avg (%.2f, %.2f, |%.2f|)", minX,
                  maxX, minY, maxY, double(sumX) / n, double(sumY) / n, double(sumAbsY) / n);
    return text;
}

} // namespace

TEST_F(EngineeringE2e, EndToEndStartReadAndSendTheGainsOfTheYAxis) {
    const std::vector<std::string> messages = sim->Messages();
    const auto start = std::find(messages.begin(), messages.end(), "\\x1b.cdiag_run;19:");
    ASSERT_NE(start, messages.end());
    ASSERT_NE(start + 1, messages.end());
    EXPECT_EQ(start[1], "\\x1b") << "the lone ESC follows the start";
    EXPECT_FALSE(main->TerminalMode);

    // The y axis is number 7 here, so the choice sends the read command S 9 7 and the simulator's
    // two stored lines fill the edits.
    Item("Axis Select", "y")->trigger();
    EXPECT_EQ(EngineeringFrm->axis->text(), "y axis");
    EXPECT_EQ(sim->Messages().back(), "S 9 7 ");
    // Two lines of 30 and 39 values fill every edit.
    const std::string stored = sim->Control("gains 7");
    ASSERT_EQ(Split(stored).size(), 69u);
    EXPECT_EQ(Edits(), Split(stored));

    // Edits 0 to 49 are the gains Send Gains sends; the leading space of " 12" does not reach the
    // stored value.
    EngineeringFrm->ValueEdits[0]->setText("-5");
    EngineeringFrm->ValueEdits[2]->setText(" 12");
    EngineeringFrm->ValueEdits[49]->setText("999");
    Item("Gains", "Send Gains")->trigger();
    const std::vector<std::string> sent = Split(sim->Control("gains 7"));
    ASSERT_EQ(sent.size(), 69u);
    EXPECT_EQ(sent[0], "-5");
    EXPECT_EQ(sent[2], "12");
    EXPECT_EQ(sent[49], "999");
    const std::vector<std::string> edits = Edits();
    // Only the 50 gains are compared; the read-back after the send refills them with the stored
    // values.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 50),
              std::vector<std::string>(edits.begin(), edits.begin() + 50));
    EXPECT_EQ(sim->Messages().back(), "S 9 7 ") << "read back after the send";
    Picture(*EngineeringFrm, "engineering-window.png");
}

TEST_F(EngineeringE2e, EndToEndXshootPlotsThreeSeriesAndKeeps4499Lines) {
    // The two noise lines come before the header and show in behind as they are skipped; 300 lines
    // split as 100, 99 and 99 points plus two separators.
    ASSERT_EQ(sim->Control("capture lines 300 series 3 noise 2"), "ok");
    std::vector<std::string> behindTexts;
    QObject::connect(EngineeringFrm->behind, &QLineEdit::textChanged,
                     [&](const QString& text) { behindTexts.push_back(text.toStdString()); });
    Item("Start", "xshoot")->trigger();
    EXPECT_EQ(sim->Messages().back(), "S 0 4 60 ");
    EXPECT_THAT(behindTexts, Contains("Ignoring noise 2"));
    EXPECT_EQ(EngineeringFrm->behind->text(), "xshoot 4 60");
    EXPECT_EQ(EngineeringFrm->scale->text().toStdString(), Statistics({100, 99, 99}));
    const std::pair<QXYSeries*, const char*> series[] = {
        {main->Series1, "X motor"}, {main->Series2, "Y Motor"}, {main->Series3, "Ideal 4 ms"}};
    const int counts[] = {100, 99, 99};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(series[i].first->name(), series[i].second);
        EXPECT_EQ(series[i].first->count(), counts[i]) << series[i].second;
    }
    EXPECT_EQ(main->Series4->count(), 0);
    // The second series divided by the blue scale's first text.
    EXPECT_NEAR(main->Series2->at(0).y(), -2 * 89 / 1.0558, 1e-9);
    EXPECT_TRUE(main->chart->chart()->title().contains("<br>xshoot 4 60"));
    Picture(*main->chart, "engineering-chart.png");

    // 5000 lines: the first 4499 are kept, no "eof" awaited.
    ASSERT_EQ(sim->Control("capture lines 5000"), "ok");
    Item("Start", "xshoot")->trigger();
    // The three series plus their two separators make up exactly the 4499 kept lines; the third
    // series gets what is left, 4499 - 2 * 1666 - 2 = 1165.
    EXPECT_EQ(main->Series1->count() + main->Series2->count() + main->Series3->count() + 2, 4499);
    EXPECT_EQ(main->Series3->count(), 4499 - 2 * 1666 - 2);
    EXPECT_EQ(EngineeringFrm->scale->text().toStdString(), Statistics({1666, 1666, 1165}));
}
