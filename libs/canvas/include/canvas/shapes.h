// Filled shapes on SDL 1.2 surfaces, in pixels. Coordinates and sizes are 64-bit and
// clipped to the surface's clip rectangle before anything reaches SDL (SDL_Rect holds
// only 16-bit fields), so any int values are safe. No state of their own: a call may be
// made from any thread that owns the surface; on the window that is the main thread.
#pragma once

#include <SDL.h>

namespace canvas {

// A rectangle in pixels, unclipped: x, y its top left corner; w or h 0 or less means empty.
struct Area {
    long long x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};
// The smallest rectangle holding both (an empty one adds nothing).
Area unite(const Area& a, const Area& b);
// What the two have in common; empty when nothing.
Area meet(const Area& a, const Area& b);
bool overlap(const Area& a, const Area& b);

// Clips the rectangle to the surface's clip rectangle into *out; false (and *out
// untouched) when nothing is left or surface is null.
bool clip(const SDL_Surface* surface, long long x, long long y, long long width, long long height, SDL_Rect* out);

// colour is a pixel value in the surface's format (see pixel in colour.h).
void fillBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, Uint32 colour);
// radius is clamped to 0 .. half the shorter side.
void fillRoundBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, int radius,
                  Uint32 colour);
// Blends colour over the box with alpha (0..255); on pixel formats other than 32-bit it
// fills with the colour instead. Locks the surface while it reads it when SDL needs that.
void blendRoundBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, int radius,
                   SDL_Color colour, Uint8 alpha);

}  // namespace canvas
