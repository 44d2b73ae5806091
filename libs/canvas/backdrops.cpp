// The backdrops, painted pixel by pixel into a 32-bit surface (gradients dithered, fixed
// random seeds) and converted to the window's format once, and the users' layers. What
// depends on one coordinate alone (the hill lines by column, the dither pattern and the
// clouds that reach a row) is worked out once per column or row, not per pixel.
#include "canvas/backdrops.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "caches.h"
#include "canvas/colour.h"
#include "canvas/shapes.h"

namespace canvas {
namespace {

struct CachedBackdrop {
    SDL_Surface* surface = nullptr;
    int width = 0;
    int height = 0;
    const SDL_Surface* screen = nullptr;  // the window whose format it was converted to
};
CachedBackdrop g_backdrops[kBackdropCount];
CachedBackdrop g_layers[kLayerSlots];

struct Rgbf {
    float r, g, b;
};

Rgbf lerp(Rgbf a, Rgbf b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float smooth(float edge0, float edge1, float x) {
    float t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// A colour gradient through stops (position 0..1, colour), sorted by position.
struct Stop {
    float at;
    Rgbf colour;
};
template <size_t N>
Rgbf gradient(const Stop (&stops)[N], float t) {
    if (t <= stops[0].at) return stops[0].colour;
    for (size_t i = 1; i < N; ++i)
        if (t <= stops[i].at)
            return lerp(stops[i - 1].colour, stops[i].colour, (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at));
    return stops[N - 1].colour;
}

// Ordered dithering keeps the smooth gradients free of bands at 8 bits a channel.
constexpr float kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The dither offset of each cell of the 4 x 4 pattern, worked out once per row of it
// by the caller (see ditherRow) rather than per pixel.
struct DitherRow {
    float d[4];
};
DitherRow ditherRow(int y) {
    DitherRow r;
    for (int x = 0; x < 4; ++x) r.d[x] = kBayer[y & 3][x] / 16.0f - 0.47f;
    return r;
}

inline Uint32 channel(float v, float d) {
    // The same clamp and truncation as ever, without a call: v + d is never NaN here.
    float t = v + d;
    t = t < 0.0f ? 0.0f : (t > 255.0f ? 255.0f : t);
    return static_cast<Uint32>(t);
}

inline Uint32 quantise(Rgbf c, const DitherRow& row, int x) {
    const float d = row.d[x & 3];
    return (channel(c.r, d) << 16) | (channel(c.g, d) << 8) | channel(c.b, d);
}

// A small fixed pseudo-random sequence, so every backdrop looks the same on every run.
struct Lcg {
    Uint32 state;
    Uint32 next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    float unit() { return static_cast<float>(next() & 0xFFFF) / 65535.0f; }
};

struct Puff {
    float x, y, rx, ry;
};

// Rolling hill lines in pixels from the top, for x in pixels; scale = width / 800.
float farHill(float x, float height, float scale) {
    float u = x / scale;
    return height * 0.63f + scale * (20.0f * std::sin(u * 0.0105f + 1.0f) + 13.0f * std::sin(u * 0.027f + 2.2f) +
                                     5.0f * std::sin(u * 0.063f + 0.4f));
}
float nearHill(float x, float height, float scale) {
    float u = x / scale;
    return height * 0.74f + scale * (24.0f * std::sin(u * 0.0078f + 3.1f) + 11.0f * std::sin(u * 0.021f + 0.6f) +
                                     4.0f * std::sin(u * 0.052f + 1.9f));
}

// line(x, height, scale) + lift for every column x of a width-pixel picture: the hills are
// functions of the column alone, so each line's sines are worked out once per column.
std::vector<float> hillLine(float (*line)(float, float, float), int width, int height, float scale, float lift) {
    std::vector<float> out(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        out[static_cast<size_t>(x)] = line(static_cast<float>(x), static_cast<float>(height), scale) + lift;
    return out;
}

void paintSky(SDL_Surface* s) {
    const int w = s->w, h = s->h;
    const float scale = w / 800.0f;
    const Stop sky[] = {{0.0f, {54, 104, 186}},
                        {0.45f, {124, 176, 228}},
                        {0.72f, {206, 216, 228}},
                        {1.0f, {250, 212, 172}}};
    const float sunX = w * 0.80f, sunY = h * 0.19f, sunR = 30.0f * scale;
    std::vector<Puff> puffs;
    // Clouds: a few clusters of overlapping ellipses.
    const float clouds[][3] = {
        {0.14f, 0.16f, 1.0f}, {0.47f, 0.10f, 0.8f}, {0.66f, 0.30f, 0.65f}, {0.30f, 0.36f, 0.55f}, {0.93f, 0.42f, 0.5f}};
    Lcg lcg{7};
    for (const auto& c : clouds) {
        float cx = c[0] * w, cy = c[1] * h, size = c[2] * scale;
        for (int i = 0; i < 5; ++i) {
            float dx = (lcg.unit() - 0.5f) * 110.0f * size;
            float dy = (lcg.unit() - 0.5f) * 16.0f * size;
            float r = (22.0f + lcg.unit() * 18.0f) * size;
            puffs.push_back({cx + dx, cy + dy, r * 1.5f, r});
        }
    }
    // The hill lines depend on the column alone: one table each, worked out once.
    const std::vector<float> far = hillLine(farHill, w, h, scale, 0.0f);
    const std::vector<float> near = hillLine(nearHill, w, h, scale, 0.0f);
    std::vector<const Puff*> rowPuffs;
    rowPuffs.reserve(puffs.size());
    for (int y = 0; y < h; ++y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        Rgbf base = gradient(sky, static_cast<float>(y) / static_cast<float>(h - 1 > 0 ? h - 1 : 1));
        const DitherRow dither = ditherRow(y);
        const float fy = static_cast<float>(y);
        // The puffs that reach this row, in their order (the first of equal covers wins).
        rowPuffs.clear();
        for (const Puff& p : puffs)
            if (!(fy < p.y - p.ry || fy > p.y + p.ry)) rowPuffs.push_back(&p);
        const float dy2 = (fy - sunY) * (fy - sunY);
        for (int x = 0; x < w; ++x) {
            Rgbf c = base;
            const float fx = static_cast<float>(x);
            // The sun, a soft glow around a pale disc.
            float d = std::sqrt((fx - sunX) * (fx - sunX) + dy2);
            float glow = 0.45f * std::exp(-std::max(0.0f, d - sunR) / (70.0f * scale));
            c = lerp(c, {255, 240, 200}, glow);
            c = lerp(c, {255, 248, 222}, smooth(sunR + 1.0f, sunR - 1.0f, d));
            // Clouds.
            float cover = 0.0f, shade = 0.0f;
            for (const Puff* p : rowPuffs) {
                if (fx < p->x - p->rx || fx > p->x + p->rx) continue;
                float qx = (fx - p->x) / p->rx, qy = (fy - p->y) / p->ry;
                float q = qx * qx + qy * qy;
                if (q < 1.0f) {
                    float a = smooth(1.0f, 0.75f, q);
                    if (a > cover) {
                        cover = a;
                        shade = clamp01(qy * 0.8f);
                    }
                }
            }
            if (cover > 0.0f) c = lerp(c, lerp({255, 255, 255}, {214, 222, 238}, shade), cover * 0.92f);
            // Distant hills, then nearer ones, each with an anti-aliased crest.
            if (fy + 1.0f > far[x]) {
                Rgbf hill = lerp({150, 160, 206}, {170, 176, 214}, clamp01((fy - far[x]) / (60.0f * scale)));
                c = lerp(c, hill, clamp01(fy - far[x] + 0.5f));
            }
            if (fy + 1.0f > near[x]) {
                Rgbf hill = lerp({112, 168, 124}, {86, 136, 104}, clamp01((fy - near[x]) / (120.0f * scale)));
                c = lerp(c, hill, clamp01(fy - near[x] + 0.5f));
            }
            row[x] = quantise(c, dither, x);
        }
    }
}

void paintNight(SDL_Surface* s) {
    const int w = s->w, h = s->h;
    const float scale = w / 800.0f;
    const Stop night[] = {{0.0f, {12, 16, 40}}, {0.6f, {34, 32, 76}}, {1.0f, {70, 50, 104}}};
    const std::vector<float> far = hillLine(farHill, w, h, scale, 30.0f * scale);
    const std::vector<float> near = hillLine(nearHill, w, h, scale, 40.0f * scale);
    for (int y = 0; y < h; ++y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        Rgbf base = gradient(night, static_cast<float>(y) / static_cast<float>(h - 1 > 0 ? h - 1 : 1));
        const DitherRow dither = ditherRow(y);
        const float fy = static_cast<float>(y);
        for (int x = 0; x < w; ++x) {
            Rgbf c = base;
            if (fy + 1.0f > far[x]) c = lerp(c, {30, 30, 62}, clamp01(fy - far[x] + 0.5f));
            if (fy + 1.0f > near[x]) c = lerp(c, {20, 20, 44}, clamp01(fy - near[x] + 0.5f));
            row[x] = quantise(c, dither, x);
        }
    }
    // Stars, brighter and larger now and then, only above the hills.
    Lcg lcg{2024};
    for (int i = 0; i < 170; ++i) {
        int x = static_cast<int>(lcg.unit() * (w - 1));
        int y = static_cast<int>(lcg.unit() * lcg.unit() * h * 0.62f);
        Uint32 v = 120 + (lcg.next() % 136);
        Uint32 star = (v << 16) | (v << 8) | std::min<Uint32>(255, v + 20);
        Uint32* p = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch) + x;
        *p = star;
        if (v > 235 && x + 1 < w && y + 1 < h) {
            Uint32 dim = ((v / 2) << 16) | ((v / 2) << 8) | (v / 2 + 20);
            p[1] = dim;
            *reinterpret_cast<Uint32*>(reinterpret_cast<Uint8*>(p) + s->pitch) = dim;
        }
    }
}

void paintConfetti(SDL_Surface* s) {
    const SDL_Color palette[] = {rgb(232, 76, 61),   rgb(245, 196, 38),  rgb(0, 220, 220),
                                 rgb(120, 220, 110), rgb(250, 250, 250), rgb(170, 120, 240)};
    Lcg lcg{99};
    for (int i = 0; i < 140; ++i) {
        long long x = static_cast<long long>(lcg.unit() * s->w);
        long long y = static_cast<long long>(lcg.unit() * s->h * 0.9f);
        bool tall = lcg.next() & 1;
        // Keep the band of the winner's name clear.
        if (y > s->h * 0.40f && y < s->h * 0.66f && x > s->w * 0.12f && x < s->w * 0.86f) continue;
        int a = 4 + static_cast<int>(lcg.next() % 4), b = 8 + static_cast<int>(lcg.next() % 6);
        SDL_Color c = palette[lcg.next() % (sizeof palette / sizeof palette[0])];
        fillBox(s, x, y, tall ? a : b, tall ? b : a, pixel(s, darker(c, 0.85f + 0.15f * lcg.unit())));
    }
}

SDL_Surface* makeBackdrop(Backdrop kind, int width, int height) {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    if (!s) return nullptr;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    if (kind == Backdrop::Sky)
        paintSky(s);
    else
        paintNight(s);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (kind == Backdrop::Celebration) paintConfetti(s);
    if (SDL_GetVideoSurface()) {
        if (SDL_Surface* converted = SDL_DisplayFormat(s)) {
            SDL_FreeSurface(s);
            s = converted;
        }
    }
    return s;
}

}  // namespace

SDL_Surface* backdrop(Backdrop kind, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    CachedBackdrop& b = g_backdrops[static_cast<int>(kind)];
    const SDL_Surface* screen = SDL_GetVideoSurface();
    if (b.surface && b.width == width && b.height == height && b.screen == screen) return b.surface;
    if (b.surface) SDL_FreeSurface(b.surface);
    b = CachedBackdrop{};
    b.surface = makeBackdrop(kind, width, height);
    if (b.surface) {
        b.width = width;
        b.height = height;
        b.screen = screen;
    }
    return b.surface;
}

SDL_Surface* layer(int slot, int width, int height, void (*paint)(SDL_Surface* target)) {
    if (slot < 0 || slot >= kLayerSlots || width <= 0 || height <= 0 || !paint) return nullptr;
    CachedBackdrop& l = g_layers[slot];
    const SDL_Surface* screen = SDL_GetVideoSurface();
    if (l.surface && l.width == width && l.height == height && l.screen == screen) return l.surface;
    if (l.surface) SDL_FreeSurface(l.surface);
    l = CachedBackdrop{};
    const SDL_PixelFormat* f = screen ? screen->format : nullptr;
    SDL_Surface* made = f ? SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, f->BitsPerPixel, f->Rmask, f->Gmask,
                                                 f->Bmask, 0)
                          : SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000, 0x0000FF00, 0x000000FF,
                                                 0);
    if (!made) return nullptr;
    paint(made);
    l.surface = made;
    l.width = width;
    l.height = height;
    l.screen = screen;
    return made;
}

void releaseBackdrops() {
    for (CachedBackdrop* cache : {g_backdrops, g_layers}) {
        const int n = cache == g_backdrops ? kBackdropCount : kLayerSlots;
        for (int i = 0; i < n; ++i) {
            if (cache[i].surface) SDL_FreeSurface(cache[i].surface);
            cache[i] = CachedBackdrop{};
        }
    }
}

}  // namespace canvas
