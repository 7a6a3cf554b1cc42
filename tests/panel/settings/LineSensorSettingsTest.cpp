// The line sensor operations without the page on screen, over a recording
// port whose cutter answers from a list, else from the simulator's table.
#include "PageFixture.h"
#include "panel/settings/LineMenu.h"
#include "shared/Option.h"
#include "shared/utils.h"
#include "sim/SimCutter.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

using S = TLineSetting;

class LineSensorSettingsTest : public TSimPortTest {
protected:
    // Each test drives this object alone, talking to the simulator through the recording port.
    TLineSensorSettings line;
};

// One row holds the writer call, the texts the cutter must receive, the setting key, and the point
// the object should remember afterwards.
struct TWriteCase {
    const char* name;
    std::function<void(TLineSensorSettings&)> write;
    Texts sent;
    S setting;
    TPoint remembered;
};

// One row per writer: what reaches the cutter is the clamped value.
const TWriteCase writeCases[] = {
    {"SensorOffset",
     [](auto& l) {
         // 5080 (5 inch) and -5000 are clamped to ±4064 (4 inch).
         l.WriteSensorOffset({5080, -5000});
     },
     {".wscansensorxoffset;4064:", ".wscansensoryoffset;-4064:"},
     S::SensorOffset,
     {4064, -4064}},
    {"ScanOffset",
     [](auto& l) {
         // X -2000 is clamped to -1016, while Y 17 lies inside the range and passes unchanged.
         l.WriteScanOffset({-2000, 17});
     },
     {".wscanxoffset;-1016:", ".wscanyoffset;17:"},
     S::ScanOffset,
     {-1016, 17}},
    {"ScanOriginOffset",
     [](auto& l) {
         // Both values are clamped to ±29464.
         l.WriteScanOriginOffset({30000, -30000});
     },
     {".wscanoriginxoffset;29464:", ".wscanoriginyoffset;-29464:"},
     S::ScanOriginOffset,
     {29464, -29464}},
    {"ScanLength",
     [](auto& l) { l.WriteScanLength(3); },
     {".wscanlength;10:"},
     S::ScanLength,
     {10, 0}},
    {"ScanVelocity",
     [](auto& l) { l.WriteScanVelocity(0); },
     {".wscanvelocity;1:"},
     S::ScanVelocity,
     {1, 0}},
    {"ScanVelocityHigh",
     [](auto& l) { l.WriteScanVelocity(50); },
     {".wscanvelocity;40:"},
     S::ScanVelocity,
     {40, 0}},
    {"SensorSize",
     [](auto& l) {
         // Sensor size is one command carrying both fields, and 60 and -51 are clamped to ±50.
         l.WriteSensorSize({60, -51});
     },
     {".wsensorsize;50;-50:"},
     S::SensorSize,
     {50, -50}},
    {"TargetFailCount",
     [](auto& l) { l.WriteTargetFailCount(300); },
     {".wtarget;255:"},
     S::TargetFailCount,
     {255, 0}},
    {"TargetFailCountLow",
     [](auto& l) { l.WriteTargetFailCount(-1); },
     {".wtarget;0:"},
     S::TargetFailCount,
     {0, 0}},
    {"ScanDirection",
     [](auto& l) { l.WriteScanDirection(4); },
     {".wscandirection;3:"},
     S::ScanDirection,
     {3, 0}},
    {"ScaleScanDirection",
     [](auto& l) { l.WriteScaleScanDirection(-1); },
     {".wscalescandirection;0:"},
     S::ScaleScanDirection,
     {0, 0}},
    {"SkewScanDirection",
     [](auto& l) { l.WriteSkewScanDirection(2); },
     {".wskewscandirection;2:"},
     S::SkewScanDirection,
     {2, 0}},
    {"ScaleScanOffset",
     [](auto& l) {
         // -1017 and 1017 are each one past the ±1016 limit.
         l.WriteScaleScanOffset({-1017, 1017});
     },
     {".wscalexscanoffset;-1016:", ".wscaleyscanoffset;1016:"},
     S::ScaleScanOffset,
     {-1016, 1016}},
    {"SkewScanOffset",
     [](auto& l) {
         // ±191 lies within range and passes unchanged.
         l.WriteSkewScanOffset({191, -191});
     },
     {".wskewxscanoffset;191:", ".wskewyscanoffset;-191:"},
     S::SkewScanOffset,
     {191, -191}},
    {"ScaleTargetLocation",
     [](auto& l) {
         // 400000 and 70000 are clamped to 304800 and 60960, which are 300 and 60 inch at 1016
         // units per inch.
         l.WriteScaleTargetLocation({400000, 70000});
     },
     {".wscalextargetlocation;304800:", ".wscaleytargetlocation;60960:"},
     S::ScaleTargetLocation,
     {304800, 60960}},
    {"SkewTargetLocation",
     [](auto& l) {
         // A negative location is clamped to 0.
         l.WriteSkewTargetLocation({-1, -1});
     },
     {".wskewxtargetlocation;0:", ".wskewytargetlocation;0:"},
     S::SkewTargetLocation,
     {0, 0}},
    {"SkewPointOn",
     [](auto& l) { l.WriteSkewPoint(true); },
     {".wskewpoint;on:"},
     S::SkewPoint,
     {1, 0}},
    {"SkewPointOff",
     [](auto& l) { l.WriteSkewPoint(false); },
     {".wskewpoint;off:"},
     S::SkewPoint,
     {0, 0}},
};

// gtest prints the row's name when an expectation fails.
void PrintTo(const TWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class Writers : public LineSensorSettingsTest, public testing::WithParamInterface<TWriteCase> {};

TEST_P(Writers, ClampSendAndRememberWhatWasSent) {
    const TWriteCase& c = GetParam();
    c.write(line);
    EXPECT_EQ(Sent(), c.sent);
    const TPoint remembered = line.Remembered(c.setting);
    EXPECT_EQ(remembered.X, c.remembered.X);
    EXPECT_EQ(remembered.Y, c.remembered.Y);
    // Skew point requests wait with a reply limit of 10, every other writer's with 80.
    const int limit = c.setting == S::SkewPoint ? 10 : 80;
    for (const TRecordedRequest& r : port->requests)
        EXPECT_EQ(r.limit, limit) << r.text;
}

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Cases, Writers, testing::ValuesIn(writeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TReadCase {
    const char* name;
    S setting;
    std::deque<std::string> replies;
    Texts sent;
    TPoint value;
};

// "381x" keeps its leading digits, and "E1" reads as 0. Capital "ON" is not on. A one-field sensor
// size leaves Y at 0.
const TReadCase readCases[] = {
    {"SensorOffset",
     S::SensorOffset,
     {"1200", "-300"},
     {".vscansensorxoffset:", ".vscansensoryoffset:"},
     {1200, -300}},
    {"SensorSizeFields", S::SensorSize, {"12,-8"}, {".vsensorsize:"}, {12, -8}},
    {"SensorSizeOneField", S::SensorSize, {"7"}, {".vsensorsize:"}, {7, 0}},
    {"LeadingDigits", S::ScanLength, {"381x"}, {".vscanlength:"}, {381, 0}},
    {"NoDigits", S::TargetFailCount, {"E1"}, {".vtarget:"}, {0, 0}},
    {"SkewPointOn", S::SkewPoint, {"on"}, {".vskewpoint:"}, {1, 0}},
    {"SkewPointCapitals", S::SkewPoint, {"ON"}, {".vskewpoint:"}, {0, 0}},
    {"SkewTargetLocation",
     S::SkewTargetLocation,
     {"2540", "508"},
     {".vskewxtargetlocation:", ".vskewytargetlocation:"},
     {2540, 508}},
};

void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << c.name;
}

class Readers : public LineSensorSettingsTest, public testing::WithParamInterface<TReadCase> {};

TEST_P(Readers, ParseAndRemember) {
    const TReadCase& c = GetParam();
    // The queued replies answer the requests in order, ahead of the simulator's table.
    replies = c.replies;
    const TPoint value = line.ReadLineSetting(c.setting);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(value.X, c.value.X);
    EXPECT_EQ(value.Y, c.value.Y);
    EXPECT_EQ(line.Remembered(c.setting).X, c.value.X);
    EXPECT_EQ(line.Remembered(c.setting).Y, c.value.Y);
}

INSTANTIATE_TEST_SUITE_P(Cases, Readers, testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST_F(LineSensorSettingsTest, EveryReaderAgainstTheSimulator) {
    EXPECT_EQ(line.ReadSensorOffset().X, 1200);
    EXPECT_EQ(line.ReadSensorSize().Y, -8);
    EXPECT_EQ(line.ReadScanVelocity(), 20);
    EXPECT_EQ(line.ReadScaleScanDirection(), 2);
    EXPECT_EQ(line.ReadSkewScanOffset().Y, -191);
    EXPECT_FALSE(line.ReadSkewPoint());
    // Every request answered, each pair with both names.
    EXPECT_EQ(port->requests.size(), 8u);
    EXPECT_FALSE(port->error_flag);
    line.WriteSensorOffset({5080, 0});
    // The writer's 5080 reached the simulator clamped to 4064.
    EXPECT_EQ(sim.settings.Read("scansensorxoffset"), "4064");
    line.WriteSkewPoint(true);
    EXPECT_TRUE(line.ReadSkewPoint());
}

// The main window drops its port while the X request waits (a close, a
// lost device): the Y request must not reach a missing port, nor reopen one.
class PortGoneAfterX : public LineSensorSettingsTest {
protected:
    void SetUp() override {
        LineSensorSettingsTest::SetUp();
        onMessage = [this](const std::string& message) {
            // Only the X request of the skew pair drops the port.
            if (message.find("skewx") != std::string::npos) main.link.SetComPort(nullptr);
        };
        opens = main.link.opens;
    }
    int opens = 0;
};

TEST_F(PortGoneAfterX, TheReaderSendsNoY) {
    const TPoint read = line.ReadSkewScanOffset();
    EXPECT_EQ(Sent(), Texts{".vskewxscanoffset:"});
    // The detached port's wait stops at once: neither value arrives.
    EXPECT_EQ(read.X, 0);
    EXPECT_EQ(read.Y, 0);
    // The dropped port is not reopened.
    EXPECT_EQ(main.link.opens, opens);
}

TEST_F(PortGoneAfterX, TheWriterSendsNoY) {
    line.WriteSkewScanOffset({10, 20});
    EXPECT_EQ(Sent(), Texts{".wskewxscanoffset;10:"});
    EXPECT_EQ(sim.settings.Read("skewxscanoffset"), "10");
    // X reached the simulator, and Y keeps its default of -191.
    EXPECT_EQ(sim.settings.Read("skewyscanoffset"), "-191");
    EXPECT_EQ(main.link.opens, opens);
}

TEST_F(LineSensorSettingsTest, EachOperationOpensAMissingPort) {
    // make_port remains, so the write opens a new port, and that new recording port receives
    // exactly the one write.
    main.link.SetComPort(nullptr);
    line.WriteScanLength(100);
    auto opened = std::static_pointer_cast<TRecordingPort>(main.link.ComPort());
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->requests.size(), 1u);
    EXPECT_EQ(opened->requests[0].text, ".wscanlength;100:");
}

TEST_F(LineSensorSettingsTest, WithoutAnyPortNothingIsSent) {
    // Values read while the port was there.
    ASSERT_EQ(line.ReadSensorSize().X, 12);
    ASSERT_EQ(line.ReadSensorOffset().X, 1200);
    Mark();
    // Without make_port no replacement port can be created.
    main.link.make_port = nullptr;
    main.link.SetComPort(nullptr);
    const int opens = main.link.opens;
    // Nothing came: no value, not the one read before.
    const TPoint read = line.ReadSensorSize();
    EXPECT_EQ(read.X, 0);
    EXPECT_EQ(read.Y, 0);
    line.WriteSensorOffset({1, 1});
    EXPECT_GT(main.link.opens, opens) << "the open command ran";
    // The open command ran, but no port resulted.
    EXPECT_EQ(main.link.ComPort(), nullptr);
    EXPECT_EQ(Sent(), Texts{}) << "nothing went to the port that was dropped";
    // The writer still remembers what it meant to send.
    EXPECT_EQ(line.Remembered(S::SensorOffset).X, 1);
}
