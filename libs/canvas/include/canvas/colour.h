// Colours for painting on SDL 1.2 surfaces. Pure functions of their arguments: no state,
// safe from any thread. Channels are 0..255; the unused byte of every colour made here is 0.
#pragma once

#include <SDL.h>

namespace canvas {

// colour as a pixel value in surface's format (surface must not be null).
Uint32 pixel(const SDL_Surface* surface, SDL_Color colour);
SDL_Color rgb(Uint8 r, Uint8 g, Uint8 b);
SDL_Color darker(SDL_Color colour, float factor);   // each channel times factor (0..1)
SDL_Color lighter(SDL_Color colour, float amount);  // amount (0..1) of the way to white
SDL_Color mix(SDL_Color a, SDL_Color b, float t);   // t = 0 gives a, 1 gives b

}  // namespace canvas
