/*
 * Works channel by channel: the three blending functions compute in float, clamp to 0..255, cut
 * the fraction off and build the result with rgb, which zeroes the unused byte.
 */
#include "canvas/colour.h"

#include <algorithm>

namespace canvas {

Uint32 pixel(const SDL_Surface* surface, SDL_Color colour) {
    return SDL_MapRGB(surface->format, colour.r, colour.g, colour.b);
}

SDL_Color rgb(Uint8 r, Uint8 g, Uint8 b) {
    SDL_Color c;
    c.r = r;
    c.g = g;
    c.b = b;
    c.unused = 0;
    return c;
}

SDL_Color darker(SDL_Color c, float factor) {
    auto ch = [factor](Uint8 v) { return static_cast<Uint8>(std::clamp(v * factor, 0.0f, 255.0f)); };
    return rgb(ch(c.r), ch(c.g), ch(c.b));
}

SDL_Color lighter(SDL_Color c, float amount) {
    auto ch = [amount](Uint8 v) { return static_cast<Uint8>(std::clamp(v + (255 - v) * amount, 0.0f, 255.0f)); };
    return rgb(ch(c.r), ch(c.g), ch(c.b));
}

SDL_Color mix(SDL_Color a, SDL_Color b, float t) {
    // v - u is a signed int, so a channel can fall: 200 to 100 at t = 0.25 gives 175.
    auto ch = [t](Uint8 u, Uint8 v) { return static_cast<Uint8>(std::clamp(u + (v - u) * t, 0.0f, 255.0f)); };
    return rgb(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b));
}

}  // namespace canvas
