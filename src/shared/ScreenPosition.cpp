#include "shared/ScreenPosition.h"

#include <mutex>

namespace {

std::mutex sourceLock;
std::function<TScreenSize()> screenSource;

// One axis: wide arithmetic, so a stored value near the 32-bit limits
// cannot overflow the sum.
void FitAxis(int32_t& start, int32_t& length, int32_t screen) {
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

void FitToScreen(TScreenPosition& pos) {
    if (auto screen = GetScreenSize()) FitToScreen(pos, *screen);
}

std::optional<TScreenSize> GetScreenSize() {
    std::lock_guard guard(sourceLock);
    if (!screenSource) return std::nullopt;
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
    return key.Update([&](TRegValues& values) { WriteScreenPosition(values, prefix, pos); });
}
