/*
 * Fits window rectangles onto a screen or work area, finds a nearby place that avoids given
 * rectangles, and reads and writes positions as four registry values under a prefix. FitToScreen
 * and FitIntoArea both come down to FitAxis on each axis, and PlaceClear builds on FitIntoArea and
 * an overlap test. The screen size comes from a source function that the window part installs,
 * guarded by a mutex; ReadScreenPosition fits its result to that screen when one is known.
 */
#include "shared/ScreenPosition.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex sourceLock;
std::function<TScreenSize()> screenSource;

// One axis: wide arithmetic, so a stored value near the 32-bit limits
// cannot overflow the sum.
void FitAxis(int32_t& start, int32_t& length, int32_t screen) {
    // Start 600 with length 300 on an 800 screen moves to 500; length 1000 moves start to -200,
    // then 0, and the length shrinks to 800. A rectangle that fits is unchanged.
    if (int64_t(start) + length > screen) start = int32_t(int64_t(screen) - length);
    if (start < 0) start = 0;
    if (int64_t(start) + length > screen) length = screen;
}

struct TField {
    const char* Suffix;
    int32_t TScreenPosition::*Member;
    bool MustBePositive;
};
constexpr TField Fields[] = {
    {"Left", &TScreenPosition::Left, false},
    {"Top", &TScreenPosition::Top, false},
    {"Width", &TScreenPosition::Width, true},
    {"Height", &TScreenPosition::Height, true},
};

} // namespace

TScreenPosition MakeScreenPosition(int32_t left, int32_t top, int32_t width, int32_t height) {
    return {left, top, width, height};
}

void FitToScreen(TScreenPosition& pos, TScreenSize screen) {
    FitAxis(pos.Left, pos.Width, screen.Width);
    FitAxis(pos.Top, pos.Height, screen.Height);
}

void FitIntoArea(TScreenPosition& pos, const TScreenPosition& area) {
    // The area's origin is subtracted so fitting works from 0, 0 and is added back afterwards; the
    // wide casts keep the offsets from overflowing in between.
    TScreenPosition relative{int32_t(int64_t(pos.Left) - area.Left),
                             int32_t(int64_t(pos.Top) - area.Top), pos.Width, pos.Height};
    FitToScreen(relative, {area.Width, area.Height});
    pos = {int32_t(int64_t(relative.Left) + area.Left), int32_t(int64_t(relative.Top) + area.Top),
           relative.Width, relative.Height};
}

namespace {

bool Overlap(const TScreenPosition& a, const TScreenPosition& b) {
    // Strict comparisons: rectangles that only share an edge do not overlap, so a place directly
    // beside a rectangle counts as clear.
    return int64_t(a.Left) < int64_t(b.Left) + b.Width &&
           int64_t(b.Left) < int64_t(a.Left) + a.Width &&
           int64_t(a.Top) < int64_t(b.Top) + b.Height && int64_t(b.Top) < int64_t(a.Top) + a.Height;
}

bool Clear(const TScreenPosition& pos, const std::vector<TScreenPosition>& keepClear) {
    for (const TScreenPosition& area : keepClear)
        if (Overlap(pos, area)) return false;
    return true;
}

int64_t Distance(const TScreenPosition& a, const TScreenPosition& b) {
    // The horizontal plus vertical offset of the top-left corners; sizes do not count.
    return std::llabs(int64_t(a.Left) - b.Left) + std::llabs(int64_t(a.Top) - b.Top);
}

// The places just below, above, right and left of each rectangle, the
// other coordinate kept, each fitted into the area.
std::vector<TScreenPosition> PlacesBeside(const TScreenPosition& pos, const TScreenPosition& area,
                                          const std::vector<TScreenPosition>& keepClear) {
    // Fitting may move a place back over a rectangle, so PlaceClear still checks every place with
    // Clear.
    std::vector<TScreenPosition> places;
    for (const TScreenPosition& r : keepClear) {
        const TScreenPosition beside[] = {
            {pos.Left, int32_t(int64_t(r.Top) + r.Height), pos.Width, pos.Height},
            {pos.Left, int32_t(int64_t(r.Top) - pos.Height), pos.Width, pos.Height},
            {int32_t(int64_t(r.Left) + r.Width), pos.Top, pos.Width, pos.Height},
            {int32_t(int64_t(r.Left) - pos.Width), pos.Top, pos.Width, pos.Height},
        };
        for (TScreenPosition place : beside) {
            FitIntoArea(place, area);
            places.push_back(place);
        }
    }
    return places;
}

} // namespace

TScreenPosition PlaceClear(const TScreenPosition& wanted, const TScreenPosition& area,
                           const std::vector<TScreenPosition>& keepClear) {
    TScreenPosition fitted = wanted;
    FitIntoArea(fitted, area);
    if (Clear(fitted, keepClear)) return fitted;
    std::vector<TScreenPosition> places = PlacesBeside(fitted, area, keepClear);
    // Iterates a copy because the pushes below may reallocate places; second steps start only from
    // first-step places that are not clear.
    for (const TScreenPosition& first : std::vector<TScreenPosition>(places))
        if (!Clear(first, keepClear))
            for (const TScreenPosition& second : PlacesBeside(first, area, keepClear))
                places.push_back(second);
    std::optional<TScreenPosition> best;
    for (const TScreenPosition& place : places)
        if (Clear(place, keepClear) && (!best || Distance(place, fitted) < Distance(*best, fitted)))
            best = place;
    return best.value_or(fitted);
}

void FitToScreen(TScreenPosition& pos) {
    if (auto screen = GetScreenSize()) FitToScreen(pos, *screen);
}

std::optional<TScreenSize> GetScreenSize() {
    std::lock_guard guard(sourceLock);
    if (!screenSource) return std::nullopt;
    // The source runs while the lock is held, so it must not call SetScreenSizeSource.
    return screenSource();
}

void SetScreenSizeSource(std::function<TScreenSize()> source) {
    std::lock_guard guard(sourceLock);
    screenSource = std::move(source);
}

TScreenPosition ReadScreenPosition(const TRegValues& values, const std::string& prefix,
                                   const TScreenPosition& defaults) {
    TScreenPosition pos = defaults;
    for (const TField& f : Fields) {
        const TRegValue* v = values.Find(prefix + f.Suffix);
        if (!v || v->Type != TRegType::DWord) continue;
        // Read as a signed 32-bit number, so a negative Left or Top written through
        // WriteScreenPosition's unsigned cast reads back unchanged.
        int32_t number = int32_t(v->Number);
        // A window of no size would be invisible; take the default instead.
        if (f.MustBePositive && number <= 0) continue;
        pos.*f.Member = number;
    }
    FitToScreen(pos);
    return pos;
}

TScreenPosition ReadScreenPosition(const TRegKey& key, const std::string& prefix,
                                   const TScreenPosition& defaults) {
    return ReadScreenPosition(key.ReadValues(), prefix, defaults);
}

void WriteScreenPosition(TRegValues& values, const std::string& prefix,
                         const TScreenPosition& pos) {
    for (const TField& f : Fields)
        values.Set(TRegValue::DWord(prefix + f.Suffix, uint32_t(pos.*f.Member)));
}

bool WriteScreenPosition(TRegKey& key, const std::string& prefix, const TScreenPosition& pos) {
    // All four values are set inside one Update call, and its result is returned.
    return key.Update([&](TRegValues& values) { WriteScreenPosition(values, prefix, pos); });
}
