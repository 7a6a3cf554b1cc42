#pragma once
// A window's position and size, kept in the registry as four integers under
// a prefix, and always fitted onto the screen before it is used.
#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TScreenPosition {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const TScreenPosition&) const = default;
};

struct TScreenSize {
    int32_t Width = 0;
    int32_t Height = 0;
};

TScreenPosition MakeScreenPosition(int32_t left, int32_t top, int32_t width, int32_t height);

// Moves, and where it must shrinks, pos onto a screen of that size.
void FitToScreen(TScreenPosition& pos, TScreenSize screen);
// The same on the current screen (GetScreenSize); unchanged while no screen
// is known.
void FitToScreen(TScreenPosition& pos);

// Moves, and where it must shrinks, pos onto the area (a screen's part
// that windows may take, which need not start at 0, 0).
void FitIntoArea(TScreenPosition& pos, const TScreenPosition& area);
// Where a window's frame goes when it is asked for at wanted: wholly in the
// area, and over none of the keepClear rectangles (other windows' menu bars
// and buttons). The asked-for place, fitted, when it is clear; else the
// clear place nearest to it among those beside the rectangles (one or two
// steps away); else the asked-for place, fitted. The size is kept where it
// fits.
TScreenPosition PlaceClear(const TScreenPosition& wanted, const TScreenPosition& area,
                           const std::vector<TScreenPosition>& keepClear);

// The size of the screen windows are fitted to. The window part installs
// the real screen; without one (no display, the Qt-free tests) it is
// nullopt. nullptr removes the source.
std::optional<TScreenSize> GetScreenSize();
void SetScreenSizeSource(std::function<TScreenSize()> source);

// prefix + "Left", "Top", "Width", "Height"; a value that is missing or no
// integer, and a width or height of 0 or less, takes the default's field.
// The result is fitted to the screen.
TScreenPosition ReadScreenPosition(const TRegValues& values, const std::string& prefix,
                                   const TScreenPosition& defaults);
TScreenPosition ReadScreenPosition(const TRegKey& key, const std::string& prefix,
                                   const TScreenPosition& defaults);
// Writes the four fields as they are, unfitted.
void WriteScreenPosition(TRegValues& values, const std::string& prefix, const TScreenPosition& pos);
bool WriteScreenPosition(TRegKey& key, const std::string& prefix, const TScreenPosition& pos);
