#include "panel/diagnostics/hpgl.h"

#include "TempDir.h"
#include "TestLog.h"
#include "shared/LogOutput.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;

namespace {

constexpr long double Side = 6096;

THpglFrame Square() {
    THpglFrame f{};
    f.skew = {Side, 0};
    f.stretch = {Side, Side};
    return f;
}

// The corners turned by deg about the origin, then moved by (dx, dy).
THpglFrame Turned(long double deg, long double dx, long double dy) {
    long double a = deg * 3.141592653589793238L / 180;
    auto turn = [&](THpglPoint p) {
        return THpglPoint{p.X * std::cos(a) - p.Y * std::sin(a) + dx,
                          p.X * std::sin(a) + p.Y * std::cos(a) + dy};
    };
    THpglFrame s = Square();
    return {turn(s.ref), turn(s.skew), turn(s.stretch), {}};
}

// The log lines written during one fit, without their time stamps.
class HpglFit : public testing::Test {
protected:
    void SetUp() override {
        UseTestLog();
        SetLocaleSeparators('.', '-');
        GetLog()->Write("fit test", true, true); // the run's header lines come first
        start = ReadWholeFile(GetLog()->FullPath).size();
    }

    THpglFrame Run(const THpglFrame& digitized, bool fitScale) {
        fit.drawing = Square();
        fit.digitize = digitized;
        fit.fitScale = fitScale;
        THpglFrame result = fit.Fit();
        std::istringstream in(ReadWholeFile(GetLog()->FullPath).substr(start));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.find('\r')));
        return result;
    }

    int Count(const std::string& part) const {
        int n = 0;
        for (const auto& line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }

    THpglOutput fit;
    std::vector<std::string> lines;
    size_t start = 0;
};

TEST_F(HpglFit, IdentityEndsAfterOnePassWithTheClosingLines) {
    THpglFrame u = Run(Square(), true);
    EXPECT_NEAR(static_cast<double>(fit.rotate), 0, 1e-9);
    EXPECT_NEAR(static_cast<double>(fit.scale.X), 1, 1e-5);
    EXPECT_NEAR(static_cast<double>(fit.scale.Y), 1, 1e-5);
    EXPECT_NEAR(static_cast<double>(u.stretch.X), 6096, 1e-6);
    EXPECT_NEAR(static_cast<double>(u.stretch.Y), 6096, 1e-6);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), HasSubstr("hpgl.init"));
    EXPECT_EQ(Count("prelim rotate 0"), 1);
    EXPECT_EQ(Count("iter 0 rotate 0 scale.x 1 scale.y 1"), 1);
    EXPECT_EQ(Count("iter 1 rotate "), 1);
    EXPECT_EQ(Count("iter 2 rotate "), 0);
    EXPECT_THAT(lines.back(), testing::EndsWith("iter 1"));
    for (const char* part : {"angleofref 0", "drawing ", "digitize ", "polar ", "unrotated ",
                             "ref 0,0", "skew 6096,0", "stretch 6096,6096", "offset 0,0"})
        EXPECT_GE(Count(part), 1) << part;
}

TEST_F(HpglFit, OneDegreeTurnIsFoundInOnePassAndTakenOut) {
    THpglFrame u = Run(Turned(1, 250, -40), true);
    EXPECT_NEAR(static_cast<double>(fit.rotate), 0.0174533, 1e-7);
    ASSERT_EQ(Count("iter 1 rotate "), 1);
    for (const auto& line : lines) {
        if (line.find("iter 1 rotate ") != std::string::npos) {
            EXPECT_NEAR(std::stod(line.substr(line.find("rotate ") + 7)), 1, 1e-6) << line;
        }
    }
    EXPECT_THAT(lines.back(), testing::EndsWith("iter 1"));
    EXPECT_NEAR(static_cast<double>(u.skew.Y), static_cast<double>(u.ref.Y), 1e-6);
    EXPECT_NEAR(static_cast<double>(u.skew.X - u.ref.X), 6096, 1e-6);
}

TEST_F(HpglFit, ShearedSquareRunsToThePassLimit) {
    THpglFrame sheared{};
    sheared.skew = {6100, 10};
    sheared.stretch = {6110, 6090};
    Run(sheared, true);
    EXPECT_EQ(Count("iter 500 rotate "), 1);
    EXPECT_EQ(Count("iter 501 rotate "), 0);
    EXPECT_THAT(lines.back(), testing::EndsWith("iter 501"));
}

TEST_F(HpglFit, RotationOnlyWritesNoPassLines) {
    Run(Turned(1, 0, 0), false);
    EXPECT_EQ(Count("prelim"), 0);
    EXPECT_EQ(Count("rotate 0 scale"), 0);
    EXPECT_EQ(fit.scale.X, 1);
    EXPECT_EQ(fit.scale.Y, 1);
    EXPECT_THAT(lines.back(), testing::EndsWith("iter 0"));
}

// Every corner read as (0, 0): the first scale estimate is 0.
TEST_F(HpglFit, CoincidentCornersGiveTheFiniteRotationOnlyResult) {
    THpglFrame u = Run(THpglFrame{}, true);
    for (long double v : {fit.rotate, fit.scale.X, fit.scale.Y, u.skew.X, u.skew.Y, u.stretch.X,
                          u.stretch.Y, fit.drawing.offset.X, fit.drawing.offset.Y})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(fit.scale.X, 1);
    EXPECT_EQ(fit.scale.Y, 1);
    EXPECT_THAT(lines.back(), testing::EndsWith("iter 0"));
}

// The third corner taken at the upper left instead of the diagonal one:
// the X extent after the turn is only rounding, which must not be taken for
// a scale and divided by.
TEST_F(HpglFit, WrongThirdCornerGivesTheRotationOnlyResult) {
    fit.drawing = {{0, 0}, {6000, 0}, {6000, 6000}, {}};
    fit.digitize = {{1000, 2000}, {7000, 2000}, {1000, 8000}, {}};
    fit.fitScale = true;
    THpglFrame u = fit.Fit();
    EXPECT_NEAR(static_cast<double>(fit.rotate), 0, 1e-12);
    EXPECT_EQ(fit.scale.X, 1);
    EXPECT_EQ(fit.scale.Y, 1);
    EXPECT_NEAR(static_cast<double>(u.stretch.X - u.ref.X), 0, 1e-6);
    EXPECT_NEAR(static_cast<double>(u.stretch.Y - u.ref.Y), 6000, 1e-6);
    EXPECT_NEAR(static_cast<double>(u.skew.X - u.ref.X), 6000, 1e-6);
}

namespace {

// True when work, run in a child process, ends within limit: a loop that
// never ends fails its test at once, not at the run's time-out. A child
// still running then is killed; it dies with the test in any case.
bool EndsWithin(std::chrono::seconds limit, const std::function<void()>& work) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // As a tied child does: a test gone before the tie was made leaves
        // no child behind either.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        work();
        _exit(0);
    }
    if (child < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Past about 9e8 the bisection's midpoint stops moving before its interval
// is 1e-10 wide; the fit still ends, by its bound on halvings, with the
// scale it found.
TEST_F(HpglFit, ScaleAboveABillionEnds) {
    constexpr long double Big = 2e9L;
    THpglFrame big = Square();
    big.skew.X *= Big;
    big.stretch.X *= Big;
    big.stretch.Y *= Big;
    ASSERT_TRUE(EndsWithin(std::chrono::seconds(10), [&] { Run(big, true); }))
        << "the fit did not end within 10 s";
    start = ReadWholeFile(GetLog()->FullPath).size(); // the child's lines
    THpglFrame u = Run(big, true);
    EXPECT_NEAR(static_cast<double>(fit.rotate), 0, 1e-9);
    EXPECT_NEAR(static_cast<double>(fit.scale.X / Big), 1, 1e-6);
    EXPECT_NEAR(static_cast<double>(fit.scale.Y / Big), 1, 1e-6);
    EXPECT_NEAR(static_cast<double>(u.stretch.X / big.stretch.X), 1, 1e-9);
    EXPECT_EQ(Count("iter 501 rotate "), 0);
}

TEST_F(HpglFit, NarrowDrawnSideKeepsItsScaleEstimateAtOneAndOffsetIsCarried) {
    fit.drawing = Square();
    fit.drawing.stretch.X = 5; // within 10 of ref
    fit.digitize = Turned(0, 0, 0);
    fit.digitize.offset = {100, 0};
    fit.fitScale = false;
    fit.Fit();
    EXPECT_NEAR(static_cast<double>(fit.drawing.offset.X), 100, 1e-9);
    EXPECT_NEAR(static_cast<double>(fit.drawing.offset.Y), 0, 1e-9);
}

TEST(HpglPolar, RoundTripsAndBisectionOnReversedIntervalGivesZero) {
    THpglFrame f{{10, 20}, {110, 20}, {110, 220}, {}};
    THpglFrame p = THpglOutput::ToPolar(f, 1, 2);
    EXPECT_NEAR(static_cast<double>(p.stretch.X), std::sqrt(100.0 * 100 + 100 * 100), 1e-12);
    THpglFrame back = THpglOutput::FromPolar(p, 0, 1, 2);
    EXPECT_NEAR(static_cast<double>(back.stretch.X), 110, 1e-12);
    EXPECT_NEAR(static_cast<double>(back.stretch.Y), 220, 1e-12);
    THpglOutput fit;
    fit.scale = {-1, 1};
    fit.SearchScaleX();
    EXPECT_EQ(fit.scale.X, 0);
}

} // namespace

namespace {

// With the scales fitted too, a drawn side of at most 10 units keeps its
// first scale estimate at 1: the pass-0 line shows it.
TEST_F(HpglFit, NarrowDrawnSideStartsItsScaleAtOneWhenScalesAreFitted) {
    struct TCase {
        THpglPoint drawnStretch;
        const char* iter0;
    };
    const TCase cases[] = {
        {{5, Side}, "iter 0 rotate 0 scale.x 1 scale.y 1"},
        {{-10, Side}, "iter 0 rotate 0 scale.x 1 scale.y 1"},
        {{Side, 10}, "iter 0 rotate 0 scale.x 1 scale.y 1"},
        {{16, Side}, "iter 0 rotate 0 scale.x 381 scale.y 1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iter0);
        lines.clear();
        start = ReadWholeFile(GetLog()->FullPath).size();
        fit.drawing = Square();
        fit.drawing.stretch = c.drawnStretch;
        fit.digitize = Square();
        fit.fitScale = true;
        fit.Fit();
        std::istringstream in(ReadWholeFile(GetLog()->FullPath).substr(start));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.find('\r')));
        EXPECT_EQ(Count(c.iter0), 1);
    }
}

} // namespace

namespace {

constexpr long double Degree = 3.141592653589793238L / 180;

// The drawn square turned by deg and stretched by (sx, sy) in the cutter's
// axes about ref: the frame the fit's own model makes from the square.
THpglFrame Stretched(long double deg, long double sx, long double sy, THpglPoint ref) {
    auto put = [&](THpglPoint p) {
        const long double r = std::sqrt(p.X * p.X + p.Y * p.Y), b = std::atan2(p.Y, p.X);
        return THpglPoint{std::cos(b + deg * Degree) * r * sx + ref.X,
                          std::sin(b + deg * Degree) * r * sy + ref.Y};
    };
    const THpglFrame s = Square();
    return {ref, put(s.skew), put(s.stretch), {}};
}

THpglFrame Mirrored() {
    THpglFrame f = Square();
    f.stretch.X = -Side;
    return f;
}

THpglFrame TurnedWithOffset(long double deg, long double dx, long double dy) {
    THpglFrame f = Turned(deg, dx, dy);
    f.offset = {100, 0};
    return f;
}

struct TFitCase {
    const char* name;
    THpglFrame digitized;
    long double rotate, scaleX, scaleY;
    int passes;
    THpglPoint skew, stretch, offset; // the result's corners, the carried offset
};

void PrintTo(const TFitCase& c, std::ostream* os) {
    *os << c.name;
}

// Independent cases, each with the values it ends at: within the fit's
// tolerances of the turn and stretch that made the frame.
const TFitCase fitCases[] = {
    {"TurnAndStretch",
     Stretched(0.05L, 1.0001L, 1, {1000, 2000}),
     0.000872661612761L,
     1.000099998534L,
     1.000000006037L,
     10,
     {7096.609599536L, 1999.999486394L},
     {7096.609049191L, 8095.999486859L},
     {0, 0}},
    {"NegativeFirstScale",
     Mirrored(),
     0.000000500513039L,
     0,
     0.999999499419L,
     116,
     {6095.999999999L, -0.003051127L},
     {-6095.996948872L, 6096.003051127L},
     {0, 0}},
    {"Tilted185",
     TurnedWithOffset(185, 300, -200),
     -175 * Degree,
     1,
     1,
     1,
     {6396, -200},
     {6396, 5896},
     {-99.619469803L, -8.715574269L}},
};

class FitTable : public HpglFit, public testing::WithParamInterface<TFitCase> {};

TEST_P(FitTable, EndsAtItsPinnedValues) {
    const TFitCase& c = GetParam();
    const THpglFrame u = Run(c.digitized, true);
    EXPECT_NEAR(double(fit.rotate), double(c.rotate), 2e-9);
    EXPECT_NEAR(double(fit.scale.X), double(c.scaleX), 2e-9);
    EXPECT_NEAR(double(fit.scale.Y), double(c.scaleY), 2e-9);
    EXPECT_THAT(lines.back(), testing::EndsWith("iter " + std::to_string(c.passes)));
    EXPECT_EQ(Count("iter " + std::to_string(c.passes) + " rotate "), 1);
    EXPECT_EQ(Count("iter " + std::to_string(c.passes + 1) + " rotate "), 0);
    EXPECT_NEAR(double(u.ref.X), double(c.digitized.ref.X), 1e-9);
    EXPECT_NEAR(double(u.skew.X), double(c.skew.X), 1e-5);
    EXPECT_NEAR(double(u.skew.Y), double(c.skew.Y), 1e-5);
    EXPECT_NEAR(double(u.stretch.X), double(c.stretch.X), 1e-5);
    EXPECT_NEAR(double(u.stretch.Y), double(c.stretch.Y), 1e-5);
    EXPECT_NEAR(double(fit.drawing.offset.X), double(c.offset.X), 1e-6);
    EXPECT_NEAR(double(fit.drawing.offset.Y), double(c.offset.Y), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitTable, testing::ValuesIn(fitCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
