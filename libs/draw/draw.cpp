// Pictures on the window that initGraphics opened (SDL_GetVideoSurface()); without a
// window every call returns at once. The full-window pictures come from backdrops that
// are painted once and blitted, texts are rendered once and cached (canvas/text.h), so a
// frame of the world costs one blit, a few hundred rectangle fills and the flip.
#include "graphics/draw.h"

#include <algorithm>
#include <cstring>
#include <cstdio>

#include "canvas/backdrops.h"
#include "canvas/colour.h"
#include "canvas/looks.h"
#include "canvas/shapes.h"
#include "canvas/text.h"
#include "network/udp_protocol.h"

namespace {

// The part of the window that a width x height picture from the top left corner covers.
bool area(SDL_Surface* screen, int width, int height, int* w, int* h) {
    if (!screen) return false;
    *w = std::clamp(width, 0, screen->w);
    *h = std::clamp(height, 0, screen->h);
    return *w > 0 && *h > 0;
}

// Keeps a full-window picture inside its width x height: sets the window's clip
// rectangle for the picture's lifetime and puts the previous one back.
class AreaClip {
public:
    AreaClip(SDL_Surface* screen, int w, int h) : screen_(screen) {
        SDL_GetClipRect(screen, &saved_);
        SDL_Rect r;
        r.x = 0;
        r.y = 0;
        r.w = static_cast<Uint16>(w);
        r.h = static_cast<Uint16>(h);
        SDL_SetClipRect(screen, &r);
    }
    ~AreaClip() { SDL_SetClipRect(screen_, &saved_); }
    AreaClip(const AreaClip&) = delete;
    AreaClip& operator=(const AreaClip&) = delete;

private:
    SDL_Surface* screen_;
    SDL_Rect saved_;
};

void blitBackdrop(SDL_Surface* screen, canvas::Backdrop kind, int w, int h) {
    SDL_Surface* picture = canvas::backdrop(kind, screen->w, screen->h);
    if (!picture) {
        canvas::fillBox(screen, 0, 0, w, h, SDL_MapRGB(screen->format, 20, 24, 48));
        return;
    }
    // The backdrop is made in the window's own format, so a plain copy of rows
    // does what the blit does at less than half its cost (SDL 1.2's blitter
    // copies 8 bytes at a time); any other case keeps the blit.
    const SDL_PixelFormat* a = picture->format;
    const SDL_PixelFormat* b = screen->format;
    const bool sameFormat = a->BitsPerPixel == b->BitsPerPixel && a->Rmask == b->Rmask && a->Gmask == b->Gmask &&
                            a->Bmask == b->Bmask && (picture->flags & (SDL_SRCCOLORKEY | SDL_SRCALPHA)) == 0 &&
                            !SDL_MUSTLOCK(picture);
    const int rows = std::clamp(h, 0, std::min(picture->h, screen->h));
    const int cols = std::clamp(w, 0, std::min(picture->w, screen->w));
    if (sameFormat && (!SDL_MUSTLOCK(screen) || SDL_LockSurface(screen) == 0)) {
        const size_t bytes = static_cast<size_t>(cols) * b->BytesPerPixel;
        const auto* src = static_cast<const Uint8*>(picture->pixels);
        auto* dst = static_cast<Uint8*>(screen->pixels);
        for (int y = 0; y < rows; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * screen->pitch, src + static_cast<size_t>(y) * picture->pitch,
                        bytes);
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
        return;
    }
    SDL_Rect from;
    from.x = 0;
    from.y = 0;
    from.w = static_cast<Uint16>(cols);
    from.h = static_cast<Uint16>(rows);
    SDL_Rect to = from;
    SDL_BlitSurface(picture, &from, screen, &to);
}

// A chequered flag on a pole: pole foot at (x, y), cloth cells of cell pixels.
void bigFlag(SDL_Surface* screen, int x, int y, int cell) {
    const int poleH = cell * 9;
    canvas::fillBox(screen, x, y - poleH, cell / 2 + 1, poleH, SDL_MapRGB(screen->format, 200, 190, 180));
    canvas::fillRoundBox(screen, x - cell / 4, y - poleH - cell / 2, cell, cell, cell / 2,
                         SDL_MapRGB(screen->format, 250, 220, 90));
    const Uint32 black = SDL_MapRGB(screen->format, 28, 28, 34), paper = SDL_MapRGB(screen->format, 248, 248, 248);
    const int left = x + cell / 2 + 1, top = y - poleH + cell / 3;
    canvas::fillBox(screen, left, top, cell * 6 + 2, cell * 4 + 2, black);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 6; ++col)
            canvas::fillBox(screen, left + 1 + col * cell, top + 1 + row * cell, cell, cell, ((row + col) & 1) ? black : paper);
}

// Silence of the server (ms) after which a frame says the connection is being restored.
constexpr int kQuietNoticeMs = 2000;

// While the client's session is being restored (its server restarted), or its
// server has been silent for more than kQuietNoticeMs, a band at the top of the
// frame says so. The transport answers from its own state: no session record here.
void restoringNotice(SDL_Surface* screen) {
    if (!udp_client_restoring(kQuietNoticeMs)) return;
    const int cx = screen->w / 2;
    canvas::blendRoundBox(screen, cx - 250, 12, 500, 40, 10, canvas::rgb(10, 8, 30), 200);
    canvas::drawTextShadow(screen, canvas::Face::Body, "The connection is being restored ...",
                           canvas::rgb(250, 220, 90), canvas::rgb(0, 0, 0), 1, 2, cx, 20, canvas::Align::Center);
}

}  // namespace

// Every picture paints the whole window, so nothing needs preparing.
void startDraw(void) {}

void drawBackground(int width, int height) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    int w, h;
    if (!area(screen, width, height, &w, &h)) return;
    blitBackdrop(screen, canvas::Backdrop::Sky, w, h);
}

void drawObjects(world* gameWorld, int count, SDL_Color* colour) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen || !gameWorld || !colour) return;
    const SDL_Color c = canvas::rgb(colour->r, colour->g, colour->b);
    const int n = std::clamp(count, 0, kMaxObjects);
    for (int i = 0; i < n; ++i) canvas::paintObject(screen, gameWorld->objects[i], c);
}

void drawPlayers(world* gameWorld, int count, SDL_Color* colour) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen || !gameWorld || !colour) return;
    const SDL_Color c = canvas::rgb(colour->r, colour->g, colour->b);
    const int n = std::clamp(count, 0, kMaxPlayers);
    for (int i = 0; i < n; ++i) canvas::paintPlayer(screen, gameWorld->players[i], c);
    restoringNotice(screen);  // the players are the last layer of a frame of the world
}

void drawLoadScr(int width, int height) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    int w, h;
    if (!area(screen, width, height, &w, &h)) return;
    AreaClip keep(screen, w, h);
    blitBackdrop(screen, canvas::Backdrop::Night, w, h);
    const SDL_Color white = canvas::rgb(255, 255, 255), shadow = canvas::rgb(8, 8, 24);
    const int cx = w / 2, cy = h / 2;
    canvas::drawTextShadow(screen, canvas::Face::Heading, "Loading level ...", white, shadow, 2, 3, cx, cy - 140,
                           canvas::Align::Center);
    // A row of crates with a player standing on the middle one.
    object crate{};
    crate.property = OBJECT_CRATE;
    crate.box.width = 44;
    crate.box.height = 44;
    crate.box.y = cy + 10;
    for (int i = -1; i <= 1; ++i) {
        crate.box.x = cx - 22 + i * 52;
        canvas::paintObject(screen, crate, canvas::rgb(0, 0, 255));
    }
    player runner{};
    runner.id = 1;
    runner.team = 1;
    runner.box = {cx - 20, cy - 30, 40, 40, 0, 0};
    canvas::paintPlayer(screen, runner, canvas::rgb(0, 255, 255));
    canvas::drawText(screen, canvas::Face::Body, "Reach the flag first to win the round for your team",
                     canvas::rgb(200, 196, 236), cx, cy + 80, canvas::Align::Center);
}

void drawWinScr(int width, int height, int team) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    int w, h;
    if (!area(screen, width, height, &w, &h)) return;
    AreaClip keep(screen, w, h);
    blitBackdrop(screen, canvas::Backdrop::Celebration, w, h);
    const int cx = w / 2, cy = h / 2;
    bigFlag(screen, cx - 34, cy - 70, 12);
    char line[40];
    std::snprintf(line, sizeof line, "Team %d wins!", team);
    canvas::drawTextShadow(screen, canvas::Face::Title, line, canvas::teamColour(team), canvas::rgb(10, 8, 30), 3, 4,
                           cx, cy - 40, canvas::Align::Center);
    canvas::drawText(screen, canvas::Face::Body, "The next round starts in a few seconds", canvas::rgb(214, 210, 240),
                     cx, cy + 60, canvas::Align::Center);
}

void endDraw(void) {
    if (SDL_Surface* screen = SDL_GetVideoSurface()) SDL_Flip(screen);
}
