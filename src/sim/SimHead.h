#pragma once
// The cutter's head: its pen, the motions queued (each begins where the
// one before ends, and takes distance / speed), the segments drawn with
// the pen down, and the fault that stops every motion where it is.
#include "sim/SimOutput.h"

#include <deque>
#include <string>
#include <vector>

struct TSimPoint {
    long long x = 0;
    long long y = 0;
    bool operator==(const TSimPoint&) const = default;
};

struct TSimSegment {
    TSimPoint from;
    TSimPoint to;
    bool operator==(const TSimSegment&) const = default;
};

// "x,y"; false when the text is not two whole numbers.
bool ParseSimPoint(const std::string& text, TSimPoint& point);
std::string SimPointText(TSimPoint point);
// "x1,y1-x2,y2;..." (empty for none).
std::string SimSegmentsText(const std::vector<TSimSegment>& segments);

// Fast enough that tests do not wait for a motion.
constexpr double SimDefaultSpeed = 1e6;

class TSimHead {
public:
    // A motion from where the head will be (at when it is idle) to to,
    // begun when the motion before it ends; drawn when the pen is down.
    void MoveTo(TSimPoint at, TSimPoint to, TSimTime now);
    // Where the last motion queued ends; at when there is none.
    TSimPoint Target(TSimPoint at) const { return motions.empty() ? at : motions.back().path.to; }
    // Where the head is at now; at when it is idle.
    TSimPoint Position(TSimPoint at, TSimTime now) const;
    // Motions not yet ended at now (a stuck head never ends them).
    bool Moving(TSimTime now) const;
    // The end of the last motion once it ended; nothing while one runs.
    std::optional<TSimPoint> Settle(TSimTime now);
    // When the motion in progress ends; nothing while stuck.
    std::optional<TSimTime> EndsAt() const;

    // Stopping keeps the time left of every motion for when it goes on.
    void SetStuck(bool stuck, TSimTime now);
    bool Stuck() const { return stuckSince.has_value(); }

    // The segments drawn since the last ask.
    std::vector<TSimSegment> TakeSegments();

    bool penDown = false;
    double speed = SimDefaultSpeed; // units per second

private:
    struct TMotion {
        TSimSegment path;
        TSimTime start;
        TSimTime end;
    };
    TSimTime Effective(TSimTime now) const { return stuckSince ? *stuckSince : now; }

    std::deque<TMotion> motions;
    std::optional<TSimTime> stuckSince;
    std::vector<TSimSegment> drawn;
};
