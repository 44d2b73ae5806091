/*
 * Cuts shapes given in 64-bit coordinates down to a surface's clip rectangle and paints what is
 * left. Solid shapes are built from fillBox, which passes through clip before SDL sees a
 * rectangle. blendRoundBox has to read the old pixels, so it locks the surface and writes rows
 * itself, cut by spans. It shares cornerInset with fillRoundBox, which gives both the same
 * outline.
 */
#include "canvas/shapes.h"

#include <algorithm>
#include <cmath>

#include "canvas/colour.h"

namespace canvas {
namespace {

// Runs paint(row, x0, x1) for the part of row y, columns [x0, x1), inside the clip
// rectangle; the caller holds the surface locked.
template <typename Paint>
void spans(SDL_Surface* s, long long y, long long x0, long long x1, Paint paint) {
    const SDL_Rect& c = s->clip_rect;
    if (y < c.y || y >= c.y + c.h) return;
    x0 = std::max<long long>(x0, c.x);
    x1 = std::min<long long>(x1, c.x + c.w);
    if (x0 >= x1) return;
    paint(y, x0, x1);
}

// Half-width of a rounded corner row: how far row dy (0 = outermost) is inset.
int cornerInset(int radius, int dy) {
    float r = static_cast<float>(radius);
    // The 0.5 samples the circle at the middle of the row. Radius 6 gives insets 4, 2, 1, 1, 0, 0
    // from the outermost row inwards.
    float v = r - (static_cast<float>(dy) + 0.5f);
    return static_cast<int>(std::lround(r - std::sqrt(std::max(0.0f, r * r - v * v))));
}

}  // namespace

Area unite(const Area& a, const Area& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const long long x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const long long x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return Area{x0, y0, x1 - x0, y1 - y0};
}

Area meet(const Area& a, const Area& b) {
    if (a.empty() || b.empty()) return Area{};
    const long long x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const long long x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // Right and bottom edges are exclusive, so rectangles that merely touch have nothing in
    // common.
    if (x0 >= x1 || y0 >= y1) return Area{};
    return Area{x0, y0, x1 - x0, y1 - y0};
}

bool overlap(const Area& a, const Area& b) { return !meet(a, b).empty(); }

bool clip(const SDL_Surface* surface, long long x, long long y, long long width, long long height, SDL_Rect* out) {
    if (!surface || width <= 0 || height <= 0) return false;
    const SDL_Rect& c = surface->clip_rect;
    long long x0 = std::max<long long>(x, c.x), y0 = std::max<long long>(y, c.y);
    long long x1 = std::min<long long>(x + width, c.x + c.w), y1 = std::min<long long>(y + height, c.y + c.h);
    if (x0 >= x1 || y0 >= y1) return false;
    // Narrowing is done after the cut; a raw x of 70000 would wrap to 4464 in 16 bits.
    out->x = static_cast<Sint16>(x0);
    out->y = static_cast<Sint16>(y0);
    out->w = static_cast<Uint16>(x1 - x0);
    out->h = static_cast<Uint16>(y1 - y0);
    return true;
}

void fillBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, Uint32 colour) {
    SDL_Rect r;
    if (clip(surface, x, y, width, height, &r)) SDL_FillRect(surface, &r, colour);
}

void fillRoundBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, int radius,
                  Uint32 colour) {
    if (!surface || width <= 0 || height <= 0) return;
    // Half the shorter side keeps the top and bottom corner rows apart: height 9 with radius 6
    // gives r = 4, two sets of 4 rows and 1 row between.
    long long r = std::clamp<long long>(radius, 0, std::min(width, height) / 2);
    for (long long dy = 0; dy < r; ++dy) {
        long long inset = cornerInset(static_cast<int>(r), static_cast<int>(dy));
        fillBox(surface, x + inset, y + dy, width - 2 * inset, 1, colour);
        fillBox(surface, x + inset, y + height - 1 - dy, width - 2 * inset, 1, colour);
    }
    fillBox(surface, x, y + r, width, height - 2 * r, colour);
}

void blendRoundBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, int radius,
                   SDL_Color colour, Uint8 alpha) {
    if (!surface || width <= 0 || height <= 0) return;
    if (surface->format->BytesPerPixel != 4) {
        fillRoundBox(surface, x, y, width, height, radius, pixel(surface, colour));
        return;
    }
    SDL_Rect any;
    // Tested before locking, so a box wholly outside costs no lock.
    if (!clip(surface, x, y, width, height, &any)) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) < 0) return;
    const SDL_PixelFormat* f = surface->format;
    // The weights add up to 255, so a channel cannot overflow: 200 under 100 at alpha 64 gives
    // (200 * 191 + 100 * 64) / 255 = 174.
    const Uint32 a = alpha, na = 255 - alpha;
    auto row = [&](long long yy, long long x0, long long x1) {
        // pitch counts bytes, so the row offset is added before the cast to 32-bit pixels.
        Uint32* p = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + yy * surface->pitch);
        for (long long xx = x0; xx < x1; ++xx) {
            Uint8 r, g, b;
            SDL_GetRGB(p[xx], f, &r, &g, &b);
            p[xx] = SDL_MapRGB(f, static_cast<Uint8>((r * na + colour.r * a) / 255),
                               static_cast<Uint8>((g * na + colour.g * a) / 255),
                               static_cast<Uint8>((b * na + colour.b * a) / 255));
        }
    };
    long long r = std::clamp<long long>(radius, 0, std::min(width, height) / 2);
    // Rows are cut to the clip rectangle up front, so the loop never walks the hidden part of a
    // tall box.
    long long firstRow = std::max<long long>(y, surface->clip_rect.y);
    long long lastRow = std::min<long long>(y + height, surface->clip_rect.y + surface->clip_rect.h);
    for (long long yy = firstRow; yy < lastRow; ++yy) {
        // Distance to the nearer of the top and bottom edges, 0 on the outermost row; from r on
        // the row has full width.
        long long dy = std::min(yy - y, y + height - 1 - yy);
        long long inset = dy < r ? cornerInset(static_cast<int>(r), static_cast<int>(dy)) : 0;
        spans(surface, yy, x + inset, x + width - inset, row);
    }
    // Nothing may return between the lock and this point, or the surface would stay locked.
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

}  // namespace canvas
