/*
 * Parses and prints the head's points and segment lists, and keeps the head's queue of timed
 * motions. Each motion is appended with a start and end time, so Position, Moving, Settle and
 * EndsAt only read the queue at a given time, interpolating inside the first motion not yet over.
 * A stuck head freezes that time at the moment it stuck, and unsticking shifts every queued motion
 * later by the time lost.
 */
#include "sim/SimHead.h"

#include "sim/SimSettings.h"

#include <cmath>

bool ParseSimPoint(const std::string& text, TSimPoint& point) {
    size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    return ParseSimInteger(text.substr(0, comma), point.x) &&
           ParseSimInteger(text.substr(comma + 1), point.y);
}

std::string SimPointText(TSimPoint point) {
    return SimIntegerText(point.x) + "," + SimIntegerText(point.y);
}

std::string SimSegmentsText(const std::vector<TSimSegment>& segments) {
    std::string text;
    for (const TSimSegment& segment : segments) {
        if (!text.empty()) text += ';';
        text += SimPointText(segment.from) + "-" + SimPointText(segment.to);
    }
    return text;
}

void TSimHead::MoveTo(TSimPoint at, TSimPoint to, TSimTime now) {
    // Chains from the end of the last queued motion, so at only counts when the queue is empty.
    TSimPoint from = motions.empty() ? at : motions.back().path.to;
    TSimTime start = Effective(now);
    if (!motions.empty()) start = std::max(start, motions.back().end);
    // From 0,0 to 3,4 is 5 units; at the default 1e6 units a second, that takes 5 µs.
    const double distance = std::hypot(double(to.x - from.x), double(to.y - from.y));
    const auto duration = std::chrono::duration_cast<TSimTime::duration>(
        std::chrono::duration<double>(distance / speed));
    motions.push_back({{from, to}, start, start + duration});
    // The segment is recorded when the motion is queued, not when the head gets there.
    if (penDown) drawn.push_back({from, to});
}

TSimPoint TSimHead::Position(TSimPoint at, TSimTime now) const {
    const TSimTime t = Effective(now);
    for (const TMotion& motion : motions) {
        if (t >= motion.end) continue;
        // Before a motion begins, the head waits at its start.
        if (t <= motion.start) return motion.path.from;
        const double done = std::chrono::duration<double>(t - motion.start) /
                            std::chrono::duration<double>(motion.end - motion.start);
        const TSimPoint& a = motion.path.from;
        const TSimPoint& b = motion.path.to;
        return {a.x + std::llround(double(b.x - a.x) * done),
                a.y + std::llround(double(b.y - a.y) * done)};
    }
    // Once every motion has ended, the head rests at the last target.
    return motions.empty() ? at : motions.back().path.to;
}

bool TSimHead::Moving(TSimTime now) const {
    return !motions.empty() && (stuckSince || Effective(now) < motions.back().end);
}

std::optional<TSimPoint> TSimHead::Settle(TSimTime now) {
    if (motions.empty() || Moving(now)) return std::nullopt;
    TSimPoint end = motions.back().path.to;
    motions.clear();
    return end;
}

std::optional<TSimTime> TSimHead::EndsAt() const {
    if (stuckSince || motions.empty()) return std::nullopt;
    return motions.back().end;
}

void TSimHead::SetStuck(bool stuck, TSimTime now) {
    if (stuck == Stuck()) return;
    if (stuck) {
        stuckSince = now;
        return;
    }
    // A head stuck for 2 s has each motion start and end 2 s later, so the time left on each is
    // kept.
    const auto lost = now - *stuckSince;
    for (TMotion& motion : motions) {
        motion.start += lost;
        motion.end += lost;
    }
    stuckSince.reset();
}

std::vector<TSimSegment> TSimHead::TakeSegments() {
    std::vector<TSimSegment> taken;
    taken.swap(drawn);
    return taken;
}
