// Full-window pictures painted once and kept: the game's backdrops, and layers that a
// user paints itself. Main thread only. Every surface returned is owned here and stays
// valid until releaseAll (canvas.h) or until the same picture is asked for at another
// size or after the window changed; callers never free it. Sizes are pixels.
#pragma once

#include <SDL.h>

namespace canvas {

enum class Backdrop : int { Sky = 0, Night = 1, Celebration = 2 };
constexpr int kBackdropCount = 3;
// A picture of the given size, painted once and kept (in the window's pixel format when a
// window is open). The same on every run: its random parts come from fixed seeds. Null
// when it cannot be made or a size is not positive.
SDL_Surface* backdrop(Backdrop kind, int width, int height);

// A picture that its user paints once: a surface of width x height in the window's pixel
// format (32-bit RGB without a window), painted by paint on first use and kept.
// slot (0 .. kLayerSlots-1) names the picture; each user of this module keeps to its own
// slot. Null when it cannot be made or an argument is out of range.
constexpr int kLayerSlots = 4;
SDL_Surface* layer(int slot, int width, int height, void (*paint)(SDL_Surface* target));

}  // namespace canvas
