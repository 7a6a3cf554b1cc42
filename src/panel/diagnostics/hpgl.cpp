/*
 * Fits the turn, and optionally the per-axis scales, that carry a drawn frame of three corners
 * onto three digitized ones. Corners are handled in polar form around their frame's reference
 * corner. Fit takes a first turn from the skew corners' angles, and FitScales refines turn and
 * scales by alternating bisections over FitError. The result turns the digitized frame back and
 * maps its offset into drawing terms. FitError caches sines and cosines per turn in the mutable
 * turn, so Fit sets polarDrawing and resets that cache before any search.
 */
#include "panel/diagnostics/hpgl.h"

#include "shared/LogOutput.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Two degrees in radians: the half-width of each rotation search.
constexpr long double TwoDegrees = 0.034906585039886591L;
constexpr long double Pi = 3.141592653589793238462643383279502884L;
// Upper bound on the alternating rotate and scale passes in FitScales.
constexpr int PassLimit = 500;
// Far more halvings than a long double's digits need: past about 9e8 the
// midpoint stops moving before the interval reaches its width.
constexpr int HalvingLimit = 128;
// Digitized extents this small against the frame are rounding noise.
constexpr long double DegenerateShare = 1e-12L;

void LogLine(const std::string& text) {
    GetLog()->Write(text, true, true);
}

long double Length(long double x, long double y) {
    return std::sqrt(x * x + y * y);
}

bool Finite(long double value) {
    return std::isfinite(value);
}

// Radius in X and angle in Y of point as seen from ref, each axis first divided by its scale.
THpglPoint PolarOf(const THpglPoint& point, const THpglPoint& ref, long double sx, long double sy) {
    long double dx = (point.X - ref.X) / sx;
    long double dy = (point.Y - ref.Y) / sy;
    return {Length(dx, dy), std::atan2(dy, dx)};
}

// Inverse of PolarOf with rot added to the angle: radius 5 at angle 0, with rot 0 and scales 2 and
// 1, gives ref plus (10, 0).
THpglPoint CartesianOf(const THpglPoint& polar, const THpglPoint& ref, long double rot,
                       long double sx, long double sy) {
    return {std::cos(polar.Y + rot) * polar.X * sx + ref.X,
            std::sin(polar.Y + rot) * polar.X * sy + ref.Y};
}

// Bisection on the error's slope; m stays 0 for an interval already too
// narrow or reversed.
template <typename TError>
long double Bisect(long double lo, long double hi, long double d, const TError& error) {
    long double m = 0;
    // Compares the error just either side of the midpoint, so the error must fall and then rise
    // across the interval for the halving to close on its lowest point.
    for (int halvings = 0; hi - lo > 1e-10L && halvings < HalvingLimit; ++halvings) {
        m = (lo + hi) / 2;
        if (error(m - d) < error(m + d))
            hi = m;
        else
            lo = m;
    }
    return m;
}

} // namespace

THpglFrame THpglOutput::ToPolar(const THpglFrame& frame, long double sx, long double sy) {
    THpglFrame polar{};
    polar.ref = frame.ref;
    polar.skew = PolarOf(frame.skew, frame.ref, sx, sy);
    polar.stretch = PolarOf(frame.stretch, frame.ref, sx, sy);
    return polar;
}

THpglFrame THpglOutput::FromPolar(const THpglFrame& polar, long double rot, long double sx,
                                  long double sy) {
    THpglFrame frame{};
    frame.ref = polar.ref;
    frame.skew = CartesianOf(polar.skew, polar.ref, rot, sx, sy);
    frame.stretch = CartesianOf(polar.stretch, polar.ref, rot, sx, sy);
    return frame;
}

long double THpglOutput::FitError(long double rot, long double sx, long double sy) const {
    // The scale searches hold rot fixed: their turns are the same each call.
    if (rot != turn.rot) {
        turn.rot = rot;
        turn.cosSkew = std::cos(polarDrawing.skew.Y + rot);
        turn.sinSkew = std::sin(polarDrawing.skew.Y + rot);
        turn.cosStretch = std::cos(polarDrawing.stretch.Y + rot);
        turn.sinStretch = std::sin(polarDrawing.stretch.Y + rot);
    }
    const THpglPoint& ref = polarDrawing.ref;
    long double skewX = turn.cosSkew * polarDrawing.skew.X * sx + ref.X;
    long double skewY = turn.sinSkew * polarDrawing.skew.X * sy + ref.Y;
    long double stretchX = turn.cosStretch * polarDrawing.stretch.X * sx + ref.X;
    long double stretchY = turn.sinStretch * polarDrawing.stretch.X * sy + ref.Y;
    // Sum of the distances between each digitized corner, taken from the digitized reference, and
    // the drawn corner turned by rot and scaled.
    return Length(digitize.skew.X - digitize.ref.X - skewX,
                  digitize.skew.Y - digitize.ref.Y - skewY) +
           Length(digitize.stretch.X - digitize.ref.X - stretchX,
                  digitize.stretch.Y - digitize.ref.Y - stretchY);
}

void THpglOutput::SearchRotate() {
    // Only within two degrees of the current turn, with both scales held.
    rotate = Bisect(rotate - TwoDegrees, rotate + TwoDegrees, 0.001L,
                    [this](long double r) { return FitError(r, scale.X, scale.Y); });
}

void THpglOutput::SearchScaleX() {
    // Only between the current scale divided and multiplied by 1.2, with the turn and the other
    // scale held.
    scale.X = Bisect(scale.X / 1.2L, scale.X * 1.2L, 0.0001L,
                     [this](long double s) { return FitError(rotate, s, scale.Y); });
}

void THpglOutput::SearchScaleY() {
    scale.Y = Bisect(scale.Y / 1.2L, scale.Y * 1.2L, 0.0001L,
                     [this](long double s) { return FitError(rotate, scale.X, s); });
}

int THpglOutput::FitScales(long double a0) {
    LogLine("prelim rotate " + FloatToTextG(rotate));
    // The digitized frame with the first turn taken out, at unit scale.
    THpglFrame u = FromPolar(ToPolar(digitize, 1, 1), -rotate, 1, 1);
    long double spanX = drawing.stretch.X - drawing.ref.X;
    long double spanY = drawing.stretch.Y - drawing.ref.Y;
    const long double extentX = u.stretch.X - digitize.ref.X;
    const long double extentY = u.stretch.Y - digitize.ref.Y;
    // A span of 10 or less leaves that axis at 1; otherwise a drawn span of 1000 against an extent
    // of 1010 gives a scale of 1.01.
    scale.X = std::fabs(spanX) > 10 ? extentX / spanX : 1;
    scale.Y = std::fabs(spanY) > 10 ? extentY / spanY : 1;
    const long double rotationOnly = rotate;
    // A first estimate of (nearly) zero would divide by (nearly) zero below:
    // all corners on one spot, or the third corner on the wrong side, where
    // the turn leaves only rounding in one extent. The rotation alone is then
    // the answer.
    const THpglFrame polar = ToPolar(digitize, 1, 1);
    const long double size = std::max(polar.skew.X, polar.stretch.X);
    const auto degenerate = [&](long double span, long double extent) {
        return std::fabs(span) > 10 && std::fabs(extent) <= DegenerateShare * size;
    };
    if (degenerate(spanX, extentX) || degenerate(spanY, extentY) || !Finite(scale.X) ||
        !Finite(scale.Y)) {
        scale = {1, 1};
        return 0;
    }
    // The turn is estimated again from the skew angle once the digitized corners are divided by
    // the first scales.
    rotate = ToPolar(digitize, scale.X, scale.Y).skew.Y - a0;
    LogLine("iter 0 rotate " + FloatToTextG(rotate) + " scale.x " + FloatToTextG(scale.X) +
            " scale.y " + FloatToTextG(scale.Y));
    // prevRotate starts one radian off, so the first pass always runs.
    long double prevRotate = rotate + 1;
    THpglPoint prevScale{2, 2};
    int n = 0;
    while (std::fabs(prevRotate - rotate) > 1e-9L || std::fabs(prevScale.X - scale.X) > 1e-5L ||
           std::fabs(prevScale.Y - scale.Y) > 1e-5L) {
        // n reaches 501 when the limit stops the loop, and that is the count returned.
        if (++n > PassLimit) break;
        prevRotate = rotate;
        prevScale = scale;
        SearchRotate();
        SearchScaleX();
        SearchScaleY();
        // Pass lines give the turn in degrees; the earlier lines give radians.
        LogLine("iter " + std::to_string(n) + " rotate " + FloatToTextG(rotate * 180 / Pi) +
                " scale.x " + FloatToTextG(scale.X) + " scale.y " + FloatToTextG(scale.Y));
        if (!Finite(rotate) || !Finite(scale.X) || !Finite(scale.Y)) {
            // A non-finite result falls back to the turn from before the scale fit, at unit scale.
            rotate = rotationOnly;
            scale = {1, 1};
            break;
        }
    }
    return n;
}

THpglFrame THpglOutput::Fit() {
    LogLine("hpgl.init");
    long double a0 = std::atan2(drawing.skew.Y - drawing.ref.Y, drawing.skew.X - drawing.ref.X);
    polarDrawing = ToPolar(drawing, 1, 1);
    turn.rot = std::numeric_limits<long double>::quiet_NaN();
    THpglFrame p = ToPolar(digitize, 1, 1);
    // First turn: the digitized skew angle less the drawn one; 0.01 rad against 0 gives a rotate
    // of 0.01.
    rotate = p.skew.Y - a0;
    int n = 0;
    if (fitScale)
        n = FitScales(a0);
    else
        scale = {1, 1};
    p = ToPolar(digitize, 1, 1);
    THpglFrame u = FromPolar(p, -rotate, 1, 1);
    long double r = Length(digitize.offset.X, digitize.offset.Y);
    // The digitized offset is turned by rotate and scaled per axis: (10, 0) with rotate 0.01 and
    // unit scale becomes about (9.9995, 0.1).
    long double b = std::atan2(digitize.offset.Y, digitize.offset.X) + rotate;
    drawing.offset = {std::cos(b) * scale.X * r, std::sin(b) * scale.Y * r};
    LogLine("angleofref " + FloatToTextG(a0));
    LogFrame("drawing ", drawing);
    LogFrame("digitize ", digitize);
    LogFrameShort("polar ", p);
    LogFrameShort("unrotated ", u);
    LogLine("rotate " + FloatToTextG(rotate));
    LogLine("scale.x " + FloatToTextG(scale.X));
    LogLine("scale.y " + FloatToTextG(scale.Y));
    LogLine("iter " + std::to_string(n));
    // Returns the turned-back digitized frame; drawing keeps the offset set above.
    return u;
}

void THpglOutput::LogPoint(const std::string& name, const THpglPoint& point) {
    LogLine(name + FloatToTextG(point.X) + "," + FloatToTextG(point.Y));
}

void THpglOutput::LogFrame(const std::string& name, const THpglFrame& frame) {
    LogLine(name);
    LogPoint("ref ", frame.ref);
    LogPoint("skew ", frame.skew);
    LogPoint("stretch ", frame.stretch);
    LogPoint("offset ", frame.offset);
}

void THpglOutput::LogFrameShort(const std::string& name, const THpglFrame& frame) {
    LogLine(name);
    LogPoint("skew ", frame.skew);
    LogPoint("stretch ", frame.stretch);
}
