/*
 * Draws text, cached backdrop pictures, simple shapes and the game's objects and players onto SDL
 * surfaces. Text calls go through lookup, which opens the fonts on first need and answers from a
 * table of rendered surfaces or calls render. Backdrops and layers are built once per size and
 * window and then lent out from their own tables. Most shapes end in fillBox, which clips in
 * 64-bit coordinates before SDL's 16-bit rectangles are filled. Fonts, texts and pictures live in
 * file-wide state that is not locked against threads; releaseAll empties it, and later calls fill
 * it again.
 */
#include "canvas.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace canvas {
namespace {

// ---- fonts -----------------------------------------------------------------

struct FaceSize {
    bool bold;
    int points;
};
// Row i describes g_fonts.face[i], and a Face value is cast to that index, so the order here must
// follow the Face enumeration.
constexpr FaceSize kFaceSizes[kFaceCount] = {{true, 14}, {false, 15}, {false, 19}, {false, 26}, {true, 34}, {true, 68}};

// The usual homes of DejaVu Sans: Debian/Ubuntu, Arch, Fedora, and a local install.
constexpr const char* kStandardFontDirs[] = {
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/TTF",
    "/usr/share/fonts/dejavu",
    "/usr/share/fonts/dejavu-sans-fonts",
    "/usr/local/share/fonts",
    "/usr/local/share/fonts/dejavu",
};
constexpr const char* kRegularFile = "DejaVuSans.ttf";
constexpr const char* kBoldFile = "DejaVuSans-Bold.ttf";

// Fonts are opened lazily and all together. Because attempted stays set after a failure, a missing
// font costs one search and one log line rather than one per drawn text.
struct FontState {
    bool attempted = false;   // openFonts ran since the last release
    bool startedTtf = false;  // this module called TTF_Init and owes a TTF_Quit
    bool overridden = false;
    std::string directory;    // the only folder searched when overridden
    // Outside openFonts and closeFonts, either all entries are open or all are null; haveFonts
    // relies on this when it looks at entry 0 alone.
    TTF_Font* face[kFaceCount] = {};
};
FontState g_fonts;

void logLine(const char* text) {
    std::printf("%s\n", text);
    // Flushing makes the line appear at once even when stdout is a pipe or a file and therefore
    // buffered.
    std::fflush(stdout);
}

bool readable(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The first readable file among the searched folders, or "".
std::string findFont(const char* file) {
    // An override replaces the standard folders completely; when the file is not there, nothing
    // else is tried.
    if (g_fonts.overridden) {
        std::string path = g_fonts.directory + "/" + file;
        return readable(path) ? path : std::string();
    }
    for (const char* dir : kStandardFontDirs) {
        std::string path = std::string(dir) + "/" + file;
        if (readable(path)) return path;
    }
    return {};
}

std::string searchedFolders() {
    if (g_fonts.overridden) return g_fonts.directory;
    std::string list;
    for (const char* dir : kStandardFontDirs) {
        if (!list.empty()) list += ", ";
        list += dir;
    }
    return list;
}

// ---- text cache ------------------------------------------------------------

constexpr int kTextCacheSize = 64;
// Counted in bytes, not characters: a text of 40 two-byte UTF-8 characters is 80 bytes long and is
// not cached.
constexpr size_t kMaxCachedText = 63;

// One rendered text, identified by face, colour and exact bytes together. The surface belongs to
// the entry, so other code may blit it but must not free it.
struct CachedText {
    SDL_Surface* surface = nullptr;  // null: the entry is free
    int face = 0;
    Uint32 colour = 0;  // 0xRRGGBB
    unsigned long lastUse = 0;
    char text[kMaxCachedText + 1] = {};
};
CachedText g_texts[kTextCacheSize];
// Advances on each cache hit and each insertion, so the smallest lastUse marks the text that has
// gone unused the longest.
unsigned long g_useClock = 0;
unsigned long g_renders = 0;

void freeTexts() {
    for (CachedText& t : g_texts) {
        if (t.surface) SDL_FreeSurface(t.surface);
        t = CachedText{};
    }
}

// Undoes openFonts. The texts go too, since they were rendered with the fonts being closed, and
// the fonts are closed before TTF_Quit shuts the library down. Clearing attempted lets the next
// openFonts search again.
void closeFonts() {
    freeTexts();
    for (TTF_Font*& f : g_fonts.face) {
        if (f) TTF_CloseFont(f);
        f = nullptr;
    }
    // SDL_ttf is shut down only if it was started here; when other code called TTF_Init, that code
    // keeps responsibility for it.
    if (g_fonts.startedTtf && TTF_WasInit()) TTF_Quit();
    g_fonts.startedTtf = false;
    g_fonts.attempted = false;
}

// Makes the cache key: (232, 76, 61) becomes 0xE84C3D. The fourth byte of SDL_Color is left out,
// so colours differing only there share an entry.
Uint32 packed(SDL_Color c) { return (Uint32(c.r) << 16) | (Uint32(c.g) << 8) | c.b; }

// A new surface holding the rendered text (in the window's format when one is open),
// owned by the caller; null when there is no font or the text is empty.
SDL_Surface* render(Face face, const char* utf8, SDL_Color colour) {
    TTF_Font* font = g_fonts.face[static_cast<int>(face)];
    if (!font || !utf8 || !*utf8) return nullptr;
    SDL_Color c = rgb(colour.r, colour.g, colour.b);
    SDL_Surface* raw = TTF_RenderUTF8_Blended(font, utf8, c);
    if (!raw) return nullptr;
    // Counts only renders that succeeded; a cache hit never gets here.
    ++g_renders;
    if (SDL_GetVideoSurface()) {
        // The converted copy keeps its alpha and spares later blits a format conversion. If
        // converting fails, the raw surface is still usable and is returned instead.
        if (SDL_Surface* converted = SDL_DisplayFormatAlpha(raw)) {
            SDL_FreeSurface(raw);
            raw = converted;
        }
    }
    return raw;
}

// The rendered text: from the cache when it fits there (*owned = false), else a fresh
// surface the caller frees (*owned = true). Null without fonts.
SDL_Surface* lookup(Face face, const char* utf8, SDL_Color colour, bool* owned) {
    *owned = false;
    // The check for an empty text comes first, so such a text does not set off the font search.
    if (!utf8 || !*utf8 || !openFonts()) return nullptr;
    size_t length = std::strlen(utf8);
    // Too long for the entry's text array, so the result bypasses the cache. It can still be null
    // with *owned true, which is why callers test the pointer before freeing.
    if (length > kMaxCachedText) {
        *owned = true;
        return render(face, utf8, colour);
    }
    Uint32 key = packed(colour);
    // The scan looks for a hit and a place to store at once. The first free entry wins; with none
    // free, the smallest lastUse does: among 5, 3 and 9 the entry with 3 is replaced. It must run
    // to the end, because a match may come after the chosen victim.
    CachedText* victim = &g_texts[0];
    for (CachedText& t : g_texts) {
        if (t.surface && t.face == static_cast<int>(face) && t.colour == key && std::strcmp(t.text, utf8) == 0) {
            t.lastUse = ++g_useClock;
            return t.surface;
        }
        if (!t.surface) {
            if (victim->surface) victim = &t;
        } else if (victim->surface && t.lastUse < victim->lastUse) {
            victim = &t;
        }
    }
    // Rendering comes before the old surface is freed, so a failed render leaves the victim's
    // entry intact.
    SDL_Surface* made = render(face, utf8, colour);
    if (!made) return nullptr;
    if (victim->surface) SDL_FreeSurface(victim->surface);
    victim->surface = made;
    victim->face = static_cast<int>(face);
    victim->colour = key;
    victim->lastUse = ++g_useClock;
    // The extra byte is the terminator; with length at most 63 the copy fits the 64-byte array.
    std::memcpy(victim->text, utf8, length + 1);
    return made;
}

// Blits src with its top left corner at (x, y), clipped; coordinates far off the surface
// are dropped before they reach SDL's 16-bit rectangle.
void blitAt(SDL_Surface* src, SDL_Surface* dst, long long x, long long y) {
    // The sums are done in 64 bits. What passes overlaps the target, so x lies between -src->w and
    // dst->w, and y likewise for the heights.
    if (x >= dst->w || y >= dst->h || x + src->w <= 0 || y + src->h <= 0) return;
    SDL_Rect at;
    at.x = static_cast<Sint16>(x);
    at.y = static_cast<Sint16>(y);
    // SDL takes only the position from this rectangle; the size comes from the source surface.
    at.w = 0;
    at.h = 0;
    SDL_BlitSurface(src, nullptr, dst, &at);
}

// ---- backdrops -------------------------------------------------------------

struct CachedBackdrop {
    SDL_Surface* surface = nullptr;
    int width = 0;
    int height = 0;
    // Only compared with the current window, never read through, so it may outlive that window.
    const SDL_Surface* screen = nullptr;  // the window whose format it was converted to
};
CachedBackdrop g_backdrops[kBackdropCount];
CachedBackdrop g_layers[kLayerSlots];

// Channels run from 0 to 255 as floats, so that blending keeps fractions until quantise rounds
// them to bytes.
struct Rgbf {
    float r, g, b;
};

// Does not limit t; callers pass a value from 0 to 1.
Rgbf lerp(Rgbf a, Rgbf b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// An S-shaped ramp from 0 at edge0 to 1 at edge1. The edges may be given in falling order but must
// differ: smooth(1.0, 0.75, 0.875) has t = 0.5 and gives 0.5, while 1.0 gives 0 and 0.75 gives 1.
float smooth(float edge0, float edge1, float x) {
    float t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// A colour gradient through stops (position 0..1, colour), sorted by position.
struct Stop {
    float at;
    Rgbf colour;
};
// Positions outside the stops take the nearest end colour. In paintSky's table, t = 0.225 lies
// halfway between the stops at 0 and 0.45 and gives (89, 140, 207). Two stops at the same position
// would not divide by zero, because the earlier one already catches that t.
template <size_t N>
Rgbf gradient(const Stop (&stops)[N], float t) {
    if (t <= stops[0].at) return stops[0].colour;
    for (size_t i = 1; i < N; ++i)
        if (t <= stops[i].at) return lerp(stops[i - 1].colour, stops[i].colour, (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at));
    return stops[N - 1].colour;
}

// Ordered dithering keeps the smooth gradients free of bands at 8 bits a channel.
constexpr float kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

Uint32 quantise(Rgbf c, int x, int y) {
    // The offset runs from -0.47 to about +0.47 in a pattern repeating every 4 pixels. A channel
    // value of 100 becomes 99 in the 8 cells below 8 and 100 in the other 8, so neighbouring
    // levels mix instead of forming an edge.
    float d = kBayer[y & 3][x & 3] / 16.0f - 0.47f;
    auto channel = [d](float v) { return static_cast<Uint32>(std::clamp(v + d, 0.0f, 255.0f)); };
    // Packed as 0x00RRGGBB, which fits only the masks makeBackdrop creates its surface with.
    return (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// A small fixed pseudo-random sequence, so every backdrop looks the same on every run.
struct Lcg {
    Uint32 state;
    Uint32 next() {
        // The unsigned product wraps at 32 bits, which is the generator's modulus.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so the lowest eight are
        // dropped.
        return state >> 8;
    }
    // Both ends are possible: 65535 / 65535 is exactly 1, so scaling by a width can give the width
    // itself.
    float unit() { return static_cast<float>(next() & 0xFFFF) / 65535.0f; }
};

// An ellipse in pixels: its centre and its two half-axes.
struct Puff {
    float x, y, rx, ry;
};

// Rolling hill lines in pixels from the top, for x in pixels; scale = width / 800.
float farHill(float x, float height, float scale) {
    // Mapping x to an 800-pixel-wide picture keeps the same hills at every width: at width 1600, x
    // = 800 gives u = 400, just as x = 400 does at width 800.
    float u = x / scale;
    // The waves add up to at most 38 * scale either way, so at 800 x 600 the crest stays between
    // rows 340 and 416.
    return height * 0.63f + scale * (20.0f * std::sin(u * 0.0105f + 1.0f) + 13.0f * std::sin(u * 0.027f + 2.2f) +
                                     5.0f * std::sin(u * 0.063f + 0.4f));
}
float nearHill(float x, float height, float scale) {
    float u = x / scale;
    return height * 0.74f + scale * (24.0f * std::sin(u * 0.0078f + 3.1f) + 11.0f * std::sin(u * 0.021f + 0.6f) +
                                     4.0f * std::sin(u * 0.052f + 1.9f));
}

// Computes each pixel from back to front: gradient, sun, clouds, far hills, near hills. It writes
// 32-bit pixels directly, so the surface must have makeBackdrop's format and be locked if it needs
// locking.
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
    const float clouds[][3] = {{0.14f, 0.16f, 1.0f}, {0.47f, 0.10f, 0.8f}, {0.66f, 0.30f, 0.65f}, {0.30f, 0.36f, 0.55f}, {0.93f, 0.42f, 0.5f}};
    // The fixed seed and the order of the draws (dx, dy, r) decide the clouds' shapes; an added or
    // moved draw changes every puff after it.
    Lcg lcg{7};
    for (const auto& c : clouds) {
        float cx = c[0] * w, cy = c[1] * h, size = c[2] * scale;
        for (int i = 0; i < 5; ++i) {
            float dx = (lcg.unit() - 0.5f) * 110.0f * size;
            float dy = (lcg.unit() - 0.5f) * 16.0f * size;
            // For the first cloud at width 800, size is 1 and r falls between 22 and 40, with the
            // puff half as wide again as it is high.
            float r = (22.0f + lcg.unit() * 18.0f) * size;
            puffs.push_back({cx + dx, cy + dy, r * 1.5f, r});
        }
    }
    for (int y = 0; y < h; ++y) {
        // Pitch is in bytes and can exceed w * 4, so the row is found with a byte pointer.
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        // Dividing by h - 1 puts the last row exactly at 1; a one-row picture divides by 1 instead
        // of 0.
        Rgbf base = gradient(sky, static_cast<float>(y) / static_cast<float>(h - 1 > 0 ? h - 1 : 1));
        for (int x = 0; x < w; ++x) {
            Rgbf c = base;
            float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // The sun, a soft glow around a pale disc.
            float d = std::sqrt((fx - sunX) * (fx - sunX) + (fy - sunY) * (fy - sunY));
            // Constant at 0.45 inside the disc, then falling by a factor of e every 70 * scale
            // pixels.
            float glow = 0.45f * std::exp(-std::max(0.0f, d - sunR) / (70.0f * scale));
            c = lerp(c, {255, 240, 200}, glow);
            // The falling edges make the disc solid up to sunR - 1 and gone at sunR + 1, a soft
            // rim two pixels wide.
            c = lerp(c, {255, 248, 222}, smooth(sunR + 1.0f, sunR - 1.0f, d));
            // Clouds.
            float cover = 0.0f, shade = 0.0f;
            for (const Puff& p : puffs) {
                // A cheap bounding-box test, since this loop runs over all the puffs for every
                // pixel.
                if (fy < p.y - p.ry || fy > p.y + p.ry || fx < p.x - p.rx || fx > p.x + p.rx) continue;
                float qx = (fx - p.x) / p.rx, qy = (fy - p.y) / p.ry;
                float q = qx * qx + qy * qy;
                if (q < 1.0f) {
                    float a = smooth(1.0f, 0.75f, q);
                    // Taking the strongest puff instead of a sum merges overlapping puffs into one
                    // cloud. The shade comes from that same puff, and only its lower half darkens,
                    // as a negative qy clamps to 0.
                    if (a > cover) {
                        cover = a;
                        shade = clamp01(qy * 0.8f);
                    }
                }
            }
            if (cover > 0.0f) c = lerp(c, lerp({255, 255, 255}, {214, 222, 238}, shade), cover * 0.92f);
            // Distant hills, then nearer ones, each with an anti-aliased crest.
            float far = farHill(fx, static_cast<float>(h), scale);
            if (fy + 1.0f > far) {
                Rgbf hill = lerp({150, 160, 206}, {170, 176, 214}, clamp01((fy - far) / (60.0f * scale)));
                // The distance below the crest serves as coverage: with far = 100.3, row 99 gets
                // 0, row 100 gets 0.2 and row 101 gets 1.
                c = lerp(c, hill, clamp01(fy - far + 0.5f));
            }
            float near = nearHill(fx, static_cast<float>(h), scale);
            if (fy + 1.0f > near) {
                Rgbf hill = lerp({112, 168, 124}, {86, 136, 104}, clamp01((fy - near) / (120.0f * scale)));
                c = lerp(c, hill, clamp01(fy - near + 0.5f));
            }
            row[x] = quantise(c, x, y);
        }
    }
}

// Uses the hill lines of paintSky, lowered by 30 and 40 scaled pixels and filled with flat dark
// colours, and has the same needs for format and locking. The stars are written afterwards,
// straight over the finished pixels.
void paintNight(SDL_Surface* s) {
    const int w = s->w, h = s->h;
    const float scale = w / 800.0f;
    const Stop night[] = {{0.0f, {12, 16, 40}}, {0.6f, {34, 32, 76}}, {1.0f, {70, 50, 104}}};
    for (int y = 0; y < h; ++y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        Rgbf base = gradient(night, static_cast<float>(y) / static_cast<float>(h - 1 > 0 ? h - 1 : 1));
        for (int x = 0; x < w; ++x) {
            Rgbf c = base;
            float fx = static_cast<float>(x), fy = static_cast<float>(y);
            float far = farHill(fx, static_cast<float>(h), scale) + 30.0f * scale;
            if (fy + 1.0f > far) c = lerp(c, {30, 30, 62}, clamp01(fy - far + 0.5f));
            float near = nearHill(fx, static_cast<float>(h), scale) + 40.0f * scale;
            if (fy + 1.0f > near) c = lerp(c, {20, 20, 44}, clamp01(fy - near + 0.5f));
            row[x] = quantise(c, x, y);
        }
    }
    // Stars, brighter and larger now and then, only above the hills.
    Lcg lcg{2024};
    for (int i = 0; i < 170; ++i) {
        // Scaling by w - 1 keeps x inside the row even when unit() returns 1.
        int x = static_cast<int>(lcg.unit() * (w - 1));
        // Multiplying two draws crowds the stars towards the top; the largest possible y is 0.62 *
        // h.
        int y = static_cast<int>(lcg.unit() * lcg.unit() * h * 0.62f);
        // Gives 120 to 255. Blue gets 20 more below and has to be capped, as 240 would become 260.
        Uint32 v = 120 + (lcg.next() % 136);
        Uint32 star = (v << 16) | (v << 8) | std::min<Uint32>(255, v + 20);
        Uint32* p = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch) + x;
        *p = star;
        // Only 236 to 255 qualify, 20 of the 136 brightness values. The bounds tests keep the
        // pixels to the right and below inside the surface.
        if (v > 235 && x + 1 < w && y + 1 < h) {
            // Half of 255 plus 20 is 147, so this blue needs no cap.
            Uint32 dim = ((v / 2) << 16) | ((v / 2) << 8) | (v / 2 + 20);
            p[1] = dim;
            *reinterpret_cast<Uint32*>(reinterpret_cast<Uint8*>(p) + s->pitch) = dim;
        }
    }
}

void paintConfetti(SDL_Surface* s) {
    const SDL_Color palette[] = {rgb(232, 76, 61), rgb(245, 196, 38), rgb(0, 220, 220), rgb(120, 220, 110),
                                 rgb(250, 250, 250), rgb(170, 120, 240)};
    // Pieces skipped for the name band have already used three draws, so altering the draws or the
    // band changes the pieces that follow.
    Lcg lcg{99};
    for (int i = 0; i < 140; ++i) {
        long long x = static_cast<long long>(lcg.unit() * s->w);
        long long y = static_cast<long long>(lcg.unit() * s->h * 0.9f);
        bool tall = lcg.next() & 1;
        // Keep the band of the winner's name clear.
        if (y > s->h * 0.40f && y < s->h * 0.66f && x > s->w * 0.12f && x < s->w * 0.86f) continue;
        // The short side is 4 to 7 pixels and the long side 8 to 13; tall decides which of them is
        // the height.
        int a = 4 + static_cast<int>(lcg.next() % 4), b = 8 + static_cast<int>(lcg.next() % 6);
        SDL_Color c = palette[lcg.next() % (sizeof palette / sizeof palette[0])];
        // A piece may start on or cross the surface's edge, and fillBox cuts it there.
        fillBox(s, x, y, tall ? a : b, tall ? b : a, pixel(s, darker(c, 0.85f + 0.15f * lcg.unit())));
    }
}

// Returns a new surface that the caller owns, or null if none could be created. The masks must
// match the layout quantise packs.
SDL_Surface* makeBackdrop(Backdrop kind, int width, int height) {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    if (!s) return nullptr;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    // Every kind but Sky starts from the night picture; Celebration then gets confetti on top.
    if (kind == Backdrop::Sky)
        paintSky(s);
    else
        paintNight(s);
    // Unlocked before the confetti and the conversion, because SDL's fills and blits must not run
    // on a locked surface.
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

// ---- pixels ----------------------------------------------------------------

// Runs paint(row, x0, x1) for each visible row span [x0, x1) of y, with the surface locked.
template <typename Paint>
void spans(SDL_Surface* s, long long y, long long x0, long long x1, Paint paint) {
    // Cuts the span to the clip rectangle and drops empty ones, so paint can index pixels without
    // checks of its own. Locking is left to the caller.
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
    // The half measures at the middle of the pixel row. For radius 6, row 0 has v = 5.5 and an
    // inset of 3.6, rounded to 4; row 1 gives 2 and row 5 gives 0.
    float v = r - (static_cast<float>(dy) + 0.5f);
    return static_cast<int>(std::lround(r - std::sqrt(std::max(0.0f, r * r - v * v))));
}

}  // namespace

// ---- fonts and text --------------------------------------------------------

bool openFonts() {
    if (g_fonts.attempted) return haveFonts();
    // Set before anything can fail, so later calls return through haveFonts without searching or
    // logging again.
    g_fonts.attempted = true;
    if (!TTF_WasInit()) {
        if (TTF_Init() < 0) {
            std::string line = std::string("SDL_ttf did not start (") + TTF_GetError() + "): drawing without text";
            logLine(line.c_str());
            return false;
        }
        g_fonts.startedTtf = true;
    }
    std::string regular = findFont(kRegularFile);
    std::string bold = findFont(kBoldFile);
    if (regular.empty() && bold.empty()) {
        std::string line = std::string("Font DejaVu Sans (") + kRegularFile + ") not found in " + searchedFolders() +
                           ": drawing without text";
        logLine(line.c_str());
        return false;
    }
    for (int i = 0; i < kFaceCount; ++i) {
        // Each weight stands in for the other, so a single font file is enough to draw every face.
        const std::string& path = kFaceSizes[i].bold ? (bold.empty() ? regular : bold) : (regular.empty() ? bold : regular);
        g_fonts.face[i] = TTF_OpenFont(path.c_str(), kFaceSizes[i].points);
        if (!g_fonts.face[i]) {
            std::string line = "Font " + path + " could not be opened (" + TTF_GetError() + "): drawing without text";
            logLine(line.c_str());
            // One face failing closes them all, which keeps the all-or-none state that haveFonts
            // and lineHeight depend on.
            for (TTF_Font*& f : g_fonts.face) {
                if (f) TTF_CloseFont(f);
                f = nullptr;
            }
            return false;
        }
    }
    return true;
}

// Reports the present state without starting a search, so it is false until openFonts has
// succeeded.
bool haveFonts() { return g_fonts.face[0] != nullptr; }

// Null returns to the standard folders. Nothing is opened here; the next call that needs a font
// searches the new place.
void setFontDirectory(const char* directory) {
    closeFonts();
    g_fonts.overridden = directory != nullptr;
    g_fonts.directory = directory ? directory : "";
}

// Here y is the top of the text. The full width is returned even when the blit is clipped away,
// and 0 when nothing was rendered.
int drawText(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, int x, int y, Align align) {
    if (!dst) return 0;
    bool owned = false;
    SDL_Surface* t = lookup(face, utf8, colour, &owned);
    if (!t) return 0;
    // With x = 100 and a text 31 wide, Left starts at 100, Center at 85 and Right at 69.
    long long left = align == Align::Left ? x : align == Align::Center ? x - t->w / 2 : x - t->w;
    blitAt(t, dst, left, y);
    int width = t->w;
    if (owned) SDL_FreeSurface(t);
    return width;
}

int drawTextShadow(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, SDL_Color shadowColour, int dx,
                   int dy, int x, int y, Align align) {
    // The shadow goes first so that the text covers it. The two colours are separate cache
    // entries, and the returned width leaves out the shadow's offset.
    drawText(dst, face, utf8, shadowColour, x + dx, y + dy, align);
    return drawText(dst, face, utf8, colour, x, y, align);
}

bool textSize(Face face, const char* utf8, int* width, int* height) {
    // Measures by rendering in white, which takes a cache entry. When the text is about to be
    // drawn in another colour, textSizeIn with that colour lets both calls share one render.
    return textSizeIn(face, utf8, rgb(255, 255, 255), width, height);
}

bool textSizeIn(Face face, const char* utf8, SDL_Color colour, int* width, int* height) {
    *width = 0;
    *height = 0;
    bool owned = false;
    SDL_Surface* t = lookup(face, utf8, colour, &owned);
    // The size stays 0 x 0 here, and the result tells only whether fonts are open at this moment.
    if (!t) return haveFonts();
    *width = t->w;
    *height = t->h;
    if (owned) SDL_FreeSurface(t);
    return true;
}

int lineHeight(Face face) {
    if (!openFonts()) return 0;
    return TTF_FontLineSkip(g_fonts.face[static_cast<int>(face)]);
}

// Counts over the whole run; closing the fonts does not reset it.
unsigned long textRenders() { return g_renders; }

// ---- backdrops -------------------------------------------------------------

SDL_Surface* backdrop(Backdrop kind, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    CachedBackdrop& b = g_backdrops[static_cast<int>(kind)];
    const SDL_Surface* screen = SDL_GetVideoSurface();
    // The surface is lent, not given: it stays valid until this kind is asked for in another size
    // or under another window, or until releaseAll. Callers must not free it.
    if (b.surface && b.width == width && b.height == height && b.screen == screen) return b.surface;
    if (b.surface) SDL_FreeSurface(b.surface);
    b = CachedBackdrop{};
    b.surface = makeBackdrop(kind, width, height);
    // After a failure the entry stays empty, so the next call tries again.
    if (b.surface) {
        b.width = width;
        b.height = height;
        b.screen = screen;
    }
    return b.surface;
}

// Works like backdrop, but the caller supplies the painter, which runs only when the picture is
// rebuilt. The slot does not remember which painter filled it, so each slot should serve one
// picture whose content does not change between calls.
SDL_Surface* layer(int slot, int width, int height, void (*paint)(SDL_Surface* target)) {
    if (slot < 0 || slot >= kLayerSlots || width <= 0 || height <= 0 || !paint) return nullptr;
    CachedBackdrop& l = g_layers[slot];
    const SDL_Surface* screen = SDL_GetVideoSurface();
    if (l.surface && l.width == width && l.height == height && l.screen == screen) return l.surface;
    if (l.surface) SDL_FreeSurface(l.surface);
    l = CachedBackdrop{};
    // Using the window's own format from the start makes a later conversion unnecessary; without a
    // window it is 32-bit RGB.
    const SDL_PixelFormat* f = screen ? screen->format : nullptr;
    SDL_Surface* made = f ? SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, f->BitsPerPixel, f->Rmask, f->Gmask,
                                                 f->Bmask, 0)
                          : SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000, 0x0000FF00,
                                                 0x000000FF, 0);
    if (!made) return nullptr;
    paint(made);
    l.surface = made;
    l.width = width;
    l.height = height;
    l.screen = screen;
    return made;
}

// ---- colours ---------------------------------------------------------------

Uint32 pixel(const SDL_Surface* surface, SDL_Color colour) {
    // The value fits this surface's format only, so it must be computed anew for a surface of
    // another format.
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

// Factor 1 keeps the colour and 0 gives black. Results are cut, not rounded: 201 at 0.5 becomes
// 100.
SDL_Color darker(SDL_Color c, float factor) {
    auto ch = [factor](Uint8 v) { return static_cast<Uint8>(std::clamp(v * factor, 0.0f, 255.0f)); };
    return rgb(ch(c.r), ch(c.g), ch(c.b));
}

// Moves each channel towards 255 by the given share: 100 at 0.5 becomes 177.
SDL_Color lighter(SDL_Color c, float amount) {
    auto ch = [amount](Uint8 v) { return static_cast<Uint8>(std::clamp(v + (255 - v) * amount, 0.0f, 255.0f)); };
    return rgb(ch(c.r), ch(c.g), ch(c.b));
}

// Gives a at t = 0 and b at t = 1: from 200 to 100 at 0.25 is 175.
SDL_Color mix(SDL_Color a, SDL_Color b, float t) {
    auto ch = [t](Uint8 u, Uint8 v) { return static_cast<Uint8>(std::clamp(u + (v - u) * t, 0.0f, 255.0f)); };
    return rgb(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b));
}

SDL_Color teamColour(int team) {
    if (team == 1) return rgb(232, 76, 61);
    if (team == 0) return rgb(245, 196, 38);
    return rgb(190, 190, 200);
}

// ---- shapes ----------------------------------------------------------------

bool clip(const SDL_Surface* surface, long long x, long long y, long long width, long long height, SDL_Rect* out) {
    if (!surface || width <= 0 || height <= 0) return false;
    const SDL_Rect& c = surface->clip_rect;
    long long x0 = std::max<long long>(x, c.x), y0 = std::max<long long>(y, c.y);
    // Limiting both ends to the clip rectangle makes the 16-bit casts below fit. A box at x = -4
    // of width 10, clipped at 0, becomes x = 0, width 6. On a false return, out is left untouched.
    long long x1 = std::min<long long>(x + width, c.x + c.w), y1 = std::min<long long>(y + height, c.y + c.h);
    if (x0 >= x1 || y0 >= y1) return false;
    out->x = static_cast<Sint16>(x0);
    out->y = static_cast<Sint16>(y0);
    out->w = static_cast<Uint16>(x1 - x0);
    out->h = static_cast<Uint16>(y1 - y0);
    return true;
}

void fillBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, Uint32 colour) {
    SDL_Rect r;
    // Empty and negative sizes draw nothing, so the painters can pass insets such as w - 4 without
    // checking for tiny boxes.
    if (clip(surface, x, y, width, height, &r)) SDL_FillRect(surface, &r, colour);
}

void fillRoundBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, int radius,
                  Uint32 colour) {
    if (!surface || width <= 0 || height <= 0) return;
    // Half the shorter side is the limit, so the top and bottom corner rows cannot overlap: a 10 x
    // 8 box with radius 6 uses 4, and its middle part then has height 0.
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
    // The blending below reads and writes 32-bit pixels; other depths get an opaque box instead.
    if (surface->format->BytesPerPixel != 4) {
        fillRoundBox(surface, x, y, width, height, radius, pixel(surface, colour));
        return;
    }
    SDL_Rect any;
    if (!clip(surface, x, y, width, height, &any)) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) < 0) return;
    const SDL_PixelFormat* f = surface->format;
    // The weights add up to 255. Black at alpha 128 over 200 gives 200 * 127 / 255 = 99.
    const Uint32 a = alpha, na = 255 - alpha;
    auto row = [&](long long yy, long long x0, long long x1) {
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
    long long firstRow = std::max<long long>(y, surface->clip_rect.y);
    long long lastRow = std::min<long long>(y + height, surface->clip_rect.y + surface->clip_rect.h);
    // Each row is one span, so no pixel is blended twice, which would show as a darker or stronger
    // patch. Rows outside the clip rectangle are skipped.
    for (long long yy = firstRow; yy < lastRow; ++yy) {
        // The distance to the nearer horizontal edge, so that top and bottom share the corner
        // formula: for y = 10 and height 8, rows 10 and 17 both give 0.
        long long dy = std::min(yy - y, y + height - 1 - yy);
        long long inset = dy < r ? cornerInset(static_cast<int>(r), static_cast<int>(dy)) : 0;
        spans(surface, yy, x + inset, x + width - inset, row);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

// ---- the game's look -------------------------------------------------------

// Solid ground and platforms: a dark outline, a lit top edge and a shaded bottom.
// Crates: a dark outline, a thin light inner frame, plank seams at a third and two thirds of
// the height, and nail heads. The goal: a white glowing rim and a chequered flag on a
// pole above it. The spawn point: a light outline and a small diamond near its top.
// The centre of every box stays in the given colour.
void paintObject(SDL_Surface* dst, const object& item, SDL_Color colour) {
    const box& b = item.box;
    if (!dst || b.width <= 0 || b.height <= 0) return;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;
    const bool goal = item.property == OBJECT_GOAL;
    // The knob on the pole begins 47 pixels above the box, so 48 covers it; the visibility test
    // thus keeps a goal whose flag shows while its box is below the view.
    const long long flagRoom = goal ? 48 : 0, glow = goal ? 4 : 0;
    SDL_Rect visible;
    if (!clip(dst, x - glow, y - glow - flagRoom, w + 2 * glow, h + 2 * glow + flagRoom, &visible)) return;

    const Uint32 fill = pixel(dst, colour);
    const Uint32 dark = pixel(dst, darker(colour, 0.55f));
    const Uint32 light = pixel(dst, lighter(colour, 0.45f));
    // Smaller boxes get only outline and fill, as the inner lines would run into each other.
    const bool detailed = w >= 12 && h >= 12;

    switch (item.property) {
    case OBJECT_CRATE: {
        fillBox(dst, x, y, w, h, dark);
        // Painting the fill 2 pixels in leaves the dark box beneath showing as the outline.
        fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
        if (!detailed) break;
        const Uint32 frame = pixel(dst, lighter(colour, 0.35f));
        const Uint32 seam = pixel(dst, darker(colour, 0.7f));
        fillBox(dst, x + 4, y + 4, w - 8, 1, frame);
        fillBox(dst, x + 4, y + h - 5, w - 8, 1, frame);
        fillBox(dst, x + 4, y + 4, 1, h - 8, frame);
        fillBox(dst, x + w - 5, y + 4, 1, h - 8, frame);
        fillBox(dst, x + 5, y + h / 3, w - 10, 1, seam);
        // Multiplying before dividing keeps the seam nearer two thirds: 33 for a height of 50,
        // where 2 * (h / 3) would give 32.
        fillBox(dst, x + 5, y + (2 * h) / 3, w - 10, 1, seam);
        const Uint32 nail = pixel(dst, darker(colour, 0.45f));
        fillBox(dst, x + 2, y + 2, 2, 2, nail);
        fillBox(dst, x + w - 4, y + 2, 2, 2, nail);
        fillBox(dst, x + 2, y + h - 4, 2, 2, nail);
        fillBox(dst, x + w - 4, y + h - 4, 2, 2, nail);
        break;
    }
    case OBJECT_GOAL: {
        SDL_Color white = rgb(255, 255, 255);
        // The goal is built from the outside in, each layer covering the middle of the one before,
        // so this order matters.
        fillRoundBox(dst, x - 4, y - 4, w + 8, h + 8, 6, pixel(dst, mix(colour, white, 0.45f)));
        fillRoundBox(dst, x - 2, y - 2, w + 4, h + 4, 4, pixel(dst, mix(colour, white, 0.8f)));
        fillBox(dst, x, y, w, h, pixel(dst, white));
        fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
        // The flag: a pole rising from the middle of the top edge, a chequered cloth.
        const long long poleX = x + w / 2 - 1, poleTop = y - 44;
        fillBox(dst, poleX, poleTop, 3, 44, pixel(dst, rgb(70, 62, 58)));
        fillBox(dst, poleX - 1, poleTop - 3, 5, 4, pixel(dst, rgb(250, 220, 90)));
        const Uint32 black = pixel(dst, rgb(28, 28, 34)), paper = pixel(dst, rgb(248, 248, 248));
        // The squares cover 24 x 16 pixels, which leaves a black border one pixel wide around the
        // cloth.
        fillBox(dst, poleX + 3, poleTop + 1, 26, 18, black);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 6; ++col)
                fillBox(dst, poleX + 4 + col * 4, poleTop + 2 + row * 4, 4, 4, ((row + col) & 1) ? black : paper);
        break;
    }
    case OBJECT_SPAWN: {
        fillBox(dst, x, y, w, h, light);
        fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
        if (!detailed) break;
        // Two chevrons pointing down, where the players come in.
        const long long cx = x + w / 2;
        for (long long top : {y + 5, y + 11})
            for (int i = 0; i < 4; ++i) {
                // The two strokes start at cx - 5 and cx + 4 and move one pixel inwards per row,
                // ending at cx - 2 and cx + 1, which makes the V.
                fillBox(dst, cx - 5 + i, top + i, 2, 1, light);
                fillBox(dst, cx + 4 - i, top + i, 2, 1, light);
            }
        break;
    }
    // Any property without a case of its own is painted as solid ground.
    default: {
        fillBox(dst, x, y, w, h, dark);
        fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
        if (!detailed) break;
        fillBox(dst, x + 2, y + 2, w - 4, 3, light);
        fillBox(dst, x + 2, y + h - 4, w - 4, 2, pixel(dst, darker(colour, 0.8f)));
        break;
    }
    }
}

// A player: a dark outline around its box in the given colour, a headband in the team's
// colour, two eyes, and above the box a name tag in the team's colour holding the id.
void paintPlayer(SDL_Surface* dst, const player& who, SDL_Color colour) {
    const box& b = who.box;
    if (!dst || b.width <= 0 || b.height <= 0) return;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;
    const long long tagRoom = 26;
    SDL_Rect visible;
    // The test includes room for the tag above and 16 pixels on either side, so a player just
    // below the view still shows its tag.
    if (!clip(dst, x - 16, y - tagRoom, w + 32, h + tagRoom, &visible)) return;

    const SDL_Color team = teamColour(who.team);
    fillBox(dst, x, y, w, h, pixel(dst, darker(colour, 0.5f)));
    fillBox(dst, x + 2, y + 2, w - 4, h - 4, pixel(dst, colour));
    if (w >= 16 && h >= 16) {
        const long long band = std::max<long long>(3, h / 9);
        fillBox(dst, x + 2, y + h / 8, w - 4, band, pixel(dst, team));
        fillBox(dst, x + 2, y + h / 8 + band, w - 4, 1, pixel(dst, darker(team, 0.7f)));
        const long long eyeW = std::max<long long>(3, w / 8), eyeH = std::max<long long>(4, h / 7);
        // The eyes sit 3 pixels below the headband: for h = 45 the band starts at 5, is 5 high,
        // and the eyes begin at 13.
        const long long eyeY = y + h / 8 + band + 3;
        const Uint32 white = pixel(dst, rgb(250, 250, 250)), pupil = pixel(dst, rgb(24, 28, 40));
        for (long long eyeX : {x + w / 3 - eyeW / 2, x + (2 * w) / 3 - eyeW / 2}) {
            fillBox(dst, eyeX, eyeY, eyeW, eyeH, white);
            // The pupil fills the right half and the lower two thirds of the eye, so the player
            // looks to the right.
            fillBox(dst, eyeX + eyeW / 2, eyeY + eyeH / 3, (eyeW + 1) / 2, (eyeH * 2) / 3, pupil);
        }
    }

    // The name tag; kept on screen when the player stands at the top edge.
    const int luminance = (team.r * 3 + team.g * 6 + team.b) / 10;
    // Dark ink goes on bright tags: yellow gives 194 and grey 191, while red gives 121 and gets
    // white.
    const SDL_Color ink = luminance > 150 ? rgb(40, 32, 20) : rgb(255, 255, 255);
    char id[16];
    std::snprintf(id, sizeof id, "%d", who.id);
    int textW = 0, textH = 0;
    // Measured in the ink used for drawing, so drawText below finds the same cache entry. Without
    // fonts both sizes stay 0 and the tag keeps its minimum of 18 x 16, left blank.
    textSizeIn(Face::Tag, id, ink, &textW, &textH);
    const long long tagW = std::max(18, textW + 10), tagH = std::max(16, textH + 1);
    const long long tagX = x + w / 2 - tagW / 2;
    const long long tagY = std::max<long long>(dst->clip_rect.y, y - tagH - 6);
    fillRoundBox(dst, tagX, tagY, tagW, tagH, 6, pixel(dst, darker(team, 0.6f)));
    fillRoundBox(dst, tagX + 1, tagY + 1, tagW - 2, tagH - 2, 5, pixel(dst, team));
    // The pointer, with rows 7, 5, 3 and 1 wide, is left out when the tag has been held at the top
    // edge and reaches the box.
    if (tagY + tagH < y)
        for (int i = 0; i < 4; ++i) fillBox(dst, x + w / 2 - (3 - i), tagY + tagH + i, 2 * (3 - i) + 1, 1, pixel(dst, team));
    // drawText takes int coordinates, so the 64-bit values are limited before they are narrowed.
    if (tagX > -100000 && tagX < 100000 && tagY > -100000 && tagY < 100000)
        drawText(dst, Face::Tag, id, ink, static_cast<int>(tagX + tagW / 2), static_cast<int>(tagY + (tagH - textH) / 2),
                 Align::Center);
}

// Pointers obtained from backdrop and layer are invalid afterwards. The chosen font folder is
// kept, and everything freed here is made again on demand.
void releaseAll() {
    closeFonts();
    for (CachedBackdrop* cache : {g_backdrops, g_layers}) {
        const int n = cache == g_backdrops ? kBackdropCount : kLayerSlots;
        for (int i = 0; i < n; ++i) {
            if (cache[i].surface) SDL_FreeSurface(cache[i].surface);
            cache[i] = CachedBackdrop{};
        }
    }
}

}  // namespace canvas
