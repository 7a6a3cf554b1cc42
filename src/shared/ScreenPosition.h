#pragma once
// A window's position and size, kept in the registry as four integers under
// a prefix, and always fitted onto the screen before it is used.
#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
