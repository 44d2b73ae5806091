// Fonts and the cache of rendered texts: the fonts are searched for once per
// releaseAll/setFontDirectory, and each text of up to 63 bytes is rendered once per
// (face, colour) and kept, the least recently used making room.
#include "canvas/text.h"

#include <SDL_ttf.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "caches.h"
#include "canvas/canvas.h"
#include "canvas/colour.h"

namespace canvas {
namespace {

struct FaceSize {
    bool bold;
    int points;
};
constexpr FaceSize kFaceSizes[kFaceCount] = {{true, 14}, {false, 15}, {false, 19}, {false, 26}, {true, 34}, {true, 68}};

// The usual homes of DejaVu Sans: Debian/Ubuntu, Arch, Fedora, and a local install.
constexpr const char* kStandardFontDirs[] = {
    "/usr/share/fonts/truetype/dejavu",   "/usr/share/fonts/TTF",   "/usr/share/fonts/dejavu",
    "/usr/share/fonts/dejavu-sans-fonts", "/usr/local/share/fonts", "/usr/local/share/fonts/dejavu",
};
constexpr const char* kRegularFile = "DejaVuSans.ttf";
constexpr const char* kBoldFile = "DejaVuSans-Bold.ttf";

struct FontState {
    bool attempted = false;   // openFonts ran since the last release
    bool startedTtf = false;  // this module called TTF_Init and owes a TTF_Quit
    bool overridden = false;
    std::string directory;  // the only folder searched when overridden
    TTF_Font* face[kFaceCount] = {};
};
FontState g_fonts;

void logLine(const char* text) {
    std::printf("%s\n", text);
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

constexpr int kTextCacheSize = 64;
constexpr size_t kMaxCachedText = 63;
constexpr int kMaxKeptTexts = 48;  // the rest of the cache stays free for texts that come and go

struct CachedText {
    SDL_Surface* surface = nullptr;  // null: the entry is free
    int face = 0;
    Uint32 colour = 0;  // 0xRRGGBB
    unsigned long lastUse = 0;
    bool kept = false;  // asked for by keepText: never the one to make room
    char text[kMaxCachedText + 1] = {};
};
CachedText g_texts[kTextCacheSize];
unsigned long g_useClock = 0;
unsigned long g_renders = 0;

void freeTexts() {
    for (CachedText& t : g_texts) {
        if (t.surface) SDL_FreeSurface(t.surface);
        t = CachedText{};
    }
}

Uint32 packed(SDL_Color c) { return (Uint32(c.r) << 16) | (Uint32(c.g) << 8) | c.b; }

// A new surface holding the rendered text (in the window's format when one is open),
// owned by the caller; null when there is no font or the text is empty.
SDL_Surface* render(Face face, const char* utf8, SDL_Color colour) {
    TTF_Font* font = g_fonts.face[static_cast<int>(face)];
    if (!font || !utf8 || !*utf8) return nullptr;
    SDL_Color c = rgb(colour.r, colour.g, colour.b);
    SDL_Surface* raw = TTF_RenderUTF8_Blended(font, utf8, c);
    if (!raw) return nullptr;
    ++g_renders;
    if (SDL_GetVideoSurface()) {
        if (SDL_Surface* converted = SDL_DisplayFormatAlpha(raw)) {
            SDL_FreeSurface(raw);
            raw = converted;
        }
    }
    return raw;
}

// The rendered text: from the cache when it fits there (*owned = false), else a fresh
// surface the caller frees (*owned = true). Null without fonts.
SDL_Surface* lookup(Face face, const char* utf8, SDL_Color colour, bool* owned, CachedText** entry = nullptr) {
    *owned = false;
    if (entry) *entry = nullptr;
    if (!utf8 || !*utf8 || !openFonts()) return nullptr;
    size_t length = std::strlen(utf8);
    if (length > kMaxCachedText) {
        *owned = true;
        return render(face, utf8, colour);
    }
    Uint32 key = packed(colour);
    CachedText* victim = nullptr;  // a free entry, else the least recently used one not kept
    for (CachedText& t : g_texts) {
        if (t.surface && t.face == static_cast<int>(face) && t.colour == key && std::strcmp(t.text, utf8) == 0) {
            t.lastUse = ++g_useClock;
            if (entry) *entry = &t;
            return t.surface;
        }
        if (t.kept) continue;
        if (!t.surface) {
            if (!victim || victim->surface) victim = &t;
        } else if (!victim || (victim->surface && t.lastUse < victim->lastUse)) {
            victim = &t;
        }
    }
    if (!victim) {
        *owned = true;
        return render(face, utf8, colour);
    }
    SDL_Surface* made = render(face, utf8, colour);
    if (!made) return nullptr;
    if (entry) *entry = victim;
    if (victim->surface) SDL_FreeSurface(victim->surface);
    victim->surface = made;
    victim->face = static_cast<int>(face);
    victim->colour = key;
    victim->lastUse = ++g_useClock;
    std::memcpy(victim->text, utf8, length + 1);
    return made;
}

// Blits src with its top left corner at (x, y), clipped; coordinates far off the surface
// are dropped before they reach SDL's 16-bit rectangle.
void blitAt(SDL_Surface* src, SDL_Surface* dst, long long x, long long y) {
    if (x >= dst->w || y >= dst->h || x + src->w <= 0 || y + src->h <= 0) return;
    SDL_Rect at;
    at.x = static_cast<Sint16>(x);
    at.y = static_cast<Sint16>(y);
    at.w = 0;
    at.h = 0;
    SDL_BlitSurface(src, nullptr, dst, &at);
}

}  // namespace

void releaseText() {
    freeTexts();
    for (TTF_Font*& f : g_fonts.face) {
        if (f) TTF_CloseFont(f);
        f = nullptr;
    }
    if (g_fonts.startedTtf && TTF_WasInit()) TTF_Quit();
    g_fonts.startedTtf = false;
    g_fonts.attempted = false;
}

bool openFonts() {
    if (g_fonts.attempted) return haveFonts();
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
        const std::string& path = kFaceSizes[i].bold ? (bold.empty() ? regular : bold)
                                                     : (regular.empty() ? bold : regular);
        g_fonts.face[i] = TTF_OpenFont(path.c_str(), kFaceSizes[i].points);
        if (!g_fonts.face[i]) {
            std::string line = "Font " + path + " could not be opened (" + TTF_GetError() + "): drawing without text";
            logLine(line.c_str());
            for (TTF_Font*& f : g_fonts.face) {
                if (f) TTF_CloseFont(f);
                f = nullptr;
            }
            return false;
        }
    }
    return true;
}

bool haveFonts() { return g_fonts.face[0] != nullptr; }

void setFontDirectory(const char* directory) {
    releaseText();
    windowTouched();  // texts on the window may now be drawn differently
    g_fonts.overridden = directory != nullptr;
    g_fonts.directory = directory ? directory : "";
}

int drawText(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, int x, int y, Align align) {
    if (!dst) return 0;
    bool owned = false;
    SDL_Surface* t = lookup(face, utf8, colour, &owned);
    if (!t) return 0;
    long long left = align == Align::Left ? x : align == Align::Center ? x - t->w / 2 : x - t->w;
    blitAt(t, dst, left, y);
    int width = t->w;
    if (owned) SDL_FreeSurface(t);
    return width;
}

int drawTextShadow(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, SDL_Color shadowColour, int dx,
                   int dy, int x, int y, Align align) {
    drawText(dst, face, utf8, shadowColour, x + dx, y + dy, align);
    return drawText(dst, face, utf8, colour, x, y, align);
}

bool keepText(Face face, const char* utf8, SDL_Color colour) {
    if (!utf8 || std::strlen(utf8) > kMaxCachedText) return false;
    int kept = 0;
    for (const CachedText& t : g_texts) kept += t.kept;
    bool owned = false;
    CachedText* entry = nullptr;
    SDL_Surface* t = lookup(face, utf8, colour, &owned, &entry);
    if (owned && t) SDL_FreeSurface(t);
    if (!entry) return false;
    if (entry->kept) return true;
    if (kept >= kMaxKeptTexts) return false;
    entry->kept = true;
    return true;
}

bool textSize(Face face, const char* utf8, int* width, int* height) {
    return textSizeIn(face, utf8, rgb(255, 255, 255), width, height);
}

bool textSizeIn(Face face, const char* utf8, SDL_Color colour, int* width, int* height) {
    *width = 0;
    *height = 0;
    bool owned = false;
    SDL_Surface* t = lookup(face, utf8, colour, &owned);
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

unsigned long textRenders() { return g_renders; }

}  // namespace canvas
