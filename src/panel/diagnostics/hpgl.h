#pragma once
// The registration fit: how a drawn square must be turned (and optionally
// stretched) to match three digitized corners, and those corners with the
// turn taken out. Every step goes to the log.
#include "shared/utils.h"

using THpglPoint = TExtendedPoint;

struct THpglFrame {
    THpglPoint ref{};
    THpglPoint skew{};
    THpglPoint stretch{};
    THpglPoint offset{};
};

class THpglOutput {
public:
    // Fits rotate (and scale when fitScale) and drawing.offset; returns the
    // digitized frame turned back by rotate.
    THpglFrame Fit();

    static THpglFrame ToPolar(const THpglFrame& frame, long double sx, long double sy);
    static THpglFrame FromPolar(const THpglFrame& polar, long double rot, long double sx,
                                long double sy);

    long double FitError(long double rot, long double sx, long double sy) const;
    void SearchRotate();
    void SearchScaleX();
    void SearchScaleY();

    static void LogPoint(const std::string& name, const THpglPoint& point);
    static void LogFrame(const std::string& name, const THpglFrame& frame);
    static void LogFrameShort(const std::string& name, const THpglFrame& frame);

    THpglFrame drawing{};
    THpglFrame digitize{};
    THpglPoint scale{};
    long double rotate = 0;
    bool fitScale = false;

private:
    // Returns the pass count; leaves rotate and scale as fitted.
    int FitScales(long double a0);
    THpglFrame polarDrawing{};
    struct TTurn {
        long double rot, cosSkew, sinSkew, cosStretch, sinStretch;
    };
    mutable TTurn turn{};
};
