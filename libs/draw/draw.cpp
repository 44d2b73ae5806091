// Pictures on the window that initGraphics opened (SDL_GetVideoSurface()); without a
// window every call returns at once. The full-window pictures come from backdrops that
// are painted once and copied, texts are rendered once and cached (canvas/text.h).
// Everything a picture can need (the backdrops at the window's size, every text of the
// players, the load and win screens, the tally's digits) is made when the start menu
// ends (prepareDrawing) and again right after each load screen is on the window, before
// the round, so that no picture of a round and no win screen makes any of it.
//
// The local player is the one whose id the transport gives (udp_client_local_id):
// drawPlayers marks it, and the win screen speaks from its team's side and keeps the
// tally of the rounds each team won in this run.
//
// A picture of the world (the background over the whole window, then objects and
// players) is painted and presented a piece at a time. Its calls only note what the
// picture holds, as a list of items in painting order (picture.h); endDraw paints it:
//
// - The still items (objects that cannot move: ground, platforms, the goal, the spawn
//   point) are painted once into the scene, a copy of the sky kept beside the window,
//   and painted again only when one of them changes.
// - Every other item (crates, players, anything laid over them) is compared with the
//   item at the same place in the list of the picture before. Where one changed, the
//   rectangle it left and the one it entered are dirty; nothing else is.
// - Each dirty rectangle is painted as the whole picture would be inside it (the scene
//   copied in, then with the window clipped to it every item that reaches it, from the
//   first moving one on, in list order), and the rectangles alone go to the window with
//   SDL_UpdateRects.
//
// The window then shows exactly the picture that painting everything in order would
// show. That rests on two rules: everything an item paints lies inside its area, and the
// still items paint opaquely (no blending), so that a moving item under one of them is
// covered again when the still one is repainted after it. Any other picture (the load
// and win screens, a bracket that does not start with the background, a call outside a
// bracket) is painted at once, whole, and presented whole; so is the first picture of
// the world after one of them, or after anyone else painted the window
// (canvas::windowEpoch).
#include "graphics/draw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "canvas/backdrops.h"
#include "canvas/canvas.h"
#include "canvas/colour.h"
#include "canvas/looks.h"
#include "canvas/shapes.h"
#include "canvas/text.h"
#include "network/udp_protocol.h"
#include "picture.h"

namespace {

using canvas::Area;

// ---- Full-window pictures --------------------------------------------------------

// The part of the window that a width x height picture from the top left corner covers.
bool area(SDL_Surface* screen, int width, int height, int* w, int* h) {
    if (!screen) return false;
    *w = std::clamp(width, 0, screen->w);
    *h = std::clamp(height, 0, screen->h);
    return *w > 0 && *h > 0;
}

// Keeps a picture inside a rectangle: sets the surface's clip rectangle for the
// picture's lifetime and puts the previous one back.
class AreaClip {
public:
    AreaClip(SDL_Surface* screen, int x, int y, int w, int h) : screen_(screen) {
        SDL_GetClipRect(screen, &saved_);
        SDL_Rect r;
        r.x = static_cast<Sint16>(x);
        r.y = static_cast<Sint16>(y);
        r.w = static_cast<Uint16>(w);
        r.h = static_cast<Uint16>(h);
        SDL_SetClipRect(screen, &r);
    }
    AreaClip(SDL_Surface* screen, int w, int h) : AreaClip(screen, 0, 0, w, h) {}
    ~AreaClip() { SDL_SetClipRect(screen_, &saved_); }
    AreaClip(const AreaClip&) = delete;
    AreaClip& operator=(const AreaClip&) = delete;

private:
    SDL_Surface* screen_;
    SDL_Rect saved_;
};

bool sameFormat(const SDL_Surface* picture, const SDL_Surface* target) {
    const SDL_PixelFormat* a = picture->format;
    const SDL_PixelFormat* b = target->format;
    return a->BitsPerPixel == b->BitsPerPixel && a->Rmask == b->Rmask && a->Gmask == b->Gmask && a->Bmask == b->Bmask &&
           (picture->flags & (SDL_SRCCOLORKEY | SDL_SRCALPHA)) == 0 && !SDL_MUSTLOCK(picture);
}

// Copies the part r (inside both surfaces) of picture onto the same place of target.
// Surfaces of one pixel format are copied by rows, which does what the blit does at less
// than half its cost (SDL 1.2's blitter copies 8 bytes at a time); any other case blits.
void copyPart(SDL_Surface* picture, SDL_Surface* target, SDL_Rect r) {
    if (sameFormat(picture, target) && (!SDL_MUSTLOCK(target) || SDL_LockSurface(target) == 0)) {
        const int bpp = target->format->BytesPerPixel;
        const size_t bytes = static_cast<size_t>(r.w) * bpp;
        const auto* src = static_cast<const Uint8*>(picture->pixels) + static_cast<size_t>(r.x) * bpp;
        auto* dst = static_cast<Uint8*>(target->pixels) + static_cast<size_t>(r.x) * bpp;
        for (int y = r.y; y < r.y + r.h; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * target->pitch, src + static_cast<size_t>(y) * picture->pitch,
                        bytes);
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        return;
    }
    SDL_Rect to = r;
    SDL_BlitSurface(picture, &r, target, &to);
}

// The backdrop over the top left w x h of target (the window, or the scene beside it).
void blitBackdrop(SDL_Surface* target, canvas::Backdrop kind, int w, int h) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    SDL_Surface* picture = screen ? canvas::backdrop(kind, screen->w, screen->h) : nullptr;
    if (!picture) {
        canvas::fillBox(target, 0, 0, w, h, SDL_MapRGB(target->format, 20, 24, 48));
        return;
    }
    SDL_Rect r;
    r.x = 0;
    r.y = 0;
    r.w = static_cast<Uint16>(std::clamp(w, 0, std::min(picture->w, target->w)));
    r.h = static_cast<Uint16>(std::clamp(h, 0, std::min(picture->h, target->h)));
    if (r.w > 0 && r.h > 0) copyPart(picture, target, r);
}

// The texts of the load screen: prepareDrawing keeps every one of them rendered.
constexpr const char* kLoadingHeading = "Loading level ...";
constexpr const char* kLoadingHint = "Reach the flag first to win the round for your team";
const SDL_Color kWhite = canvas::rgb(255, 255, 255), kNightShadow = canvas::rgb(8, 8, 24);
const SDL_Color kHintInk = canvas::rgb(200, 196, 236);

// Rounds won by team 0 and team 1 in this run, counted by drawWinScr.
int g_roundsWon[2] = {0, 0};
bool g_loadScreenDrawn = false;  // in this bracket: prepare once it is on the window

// The local player's team, or -1 while the transport knows no local id.
int localTeam() {
    const uint32_t me = udp_client_local_id();
    return me >= 1 && me <= kMaxPlayers ? teamOf(static_cast<int>(me)) : -1;
}

const SDL_Color kWinShadow = {10, 8, 30, 0};
const SDL_Color kHint = {214, 210, 240, 0};
const char* const kHintText = "The next round starts in a few seconds";

// The headline of the win screen for team, as the local player (of myTeam) sees it.
void winLine(int team, int myTeam, char* line, size_t size) {
    if (myTeam >= 0 && team == myTeam) {
        std::snprintf(line, size, "Your team wins!");
    } else if (myTeam >= 0) {
        std::snprintf(line, size, "Team %d wins", team);
    } else {
        std::snprintf(line, size, "Team %d wins!", team);
    }
}

const char* tallyLabel(int team) { return team == 1 ? "Team 1:" : "Team 0:"; }
const char* const kTallyHeading = "Rounds won";
const char* const kYourTeam = "(your team)";
const SDL_Color kTallyHeadingColour = {200, 196, 236, 0};

// Draws n digit by digit (each digit is a cached text of its own, so any count
// renders nothing new); returns the width drawn.
int drawNumber(SDL_Surface* screen, int n, SDL_Color colour, int x, int y) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", n);
    int width = 0;
    for (const char* d = digits; *d; ++d) {
        const char one[2] = {*d, '\0'};
        width += canvas::drawText(screen, canvas::Face::Body, one, colour, x + width, y);
    }
    return width;
}

// Makes, and keeps in the text cache (canvas::keepText), every text and backdrop the
// pictures of a round and the win screens need (see the top of this file). After the
// first time these are cache hits, so it runs after every load screen too: that covers
// a window opened again and a local id learnt late.
void prepare(SDL_Surface* screen) {
    for (canvas::Backdrop kind : {canvas::Backdrop::Sky, canvas::Backdrop::Night, canvas::Backdrop::Celebration})
        canvas::backdrop(kind, screen->w, screen->h);
    canvas::prepareLooks();
    canvas::keepText(canvas::Face::Heading, kLoadingHeading, kWhite);
    canvas::keepText(canvas::Face::Heading, kLoadingHeading, kNightShadow);
    canvas::keepText(canvas::Face::Body, kLoadingHint, kHintInk);
    const int myTeam = localTeam();
    for (int team : {0, 1}) {
        char line[40];
        winLine(team, myTeam, line, sizeof line);
        canvas::keepText(canvas::Face::Title, line, canvas::teamColour(team));
        canvas::keepText(canvas::Face::Title, line, kWinShadow);
        canvas::keepText(canvas::Face::Body, tallyLabel(team), canvas::teamColour(team));
        for (char d = '0'; d <= '9'; ++d) {
            const char one[2] = {d, '\0'};
            canvas::keepText(canvas::Face::Body, one, canvas::teamColour(team));
        }
    }
    canvas::keepText(canvas::Face::Body, kHintText, kHint);
    canvas::keepText(canvas::Face::Small, kTallyHeading, kTallyHeadingColour);
    canvas::keepText(canvas::Face::Small, kYourTeam, kTallyHeadingColour);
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
            canvas::fillBox(screen, left + 1 + col * cell, top + 1 + row * cell, cell, cell,
                            ((row + col) & 1) ? black : paper);
}

void paintLoadScreen(SDL_Surface* screen, int w, int h) {
    AreaClip keep(screen, w, h);
    blitBackdrop(screen, canvas::Backdrop::Night, w, h);
    const int cx = w / 2, cy = h / 2;
    canvas::drawTextShadow(screen, canvas::Face::Heading, kLoadingHeading, kWhite, kNightShadow, 2, 3, cx, cy - 140,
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
    canvas::drawText(screen, canvas::Face::Body, kLoadingHint, kHintInk, cx, cy + 80, canvas::Align::Center);
    g_loadScreenDrawn = true;
}

void paintWinScreen(SDL_Surface* screen, int w, int h, int team) {
    AreaClip keep(screen, w, h);
    blitBackdrop(screen, canvas::Backdrop::Celebration, w, h);
    const int cx = w / 2, cy = h / 2;
    bigFlag(screen, cx - 34, cy - 70, 12);
    const int myTeam = localTeam();
    char line[40];
    winLine(team, myTeam, line, sizeof line);
    canvas::drawTextShadow(screen, canvas::Face::Title, line, canvas::teamColour(team), kWinShadow, 3, 4, cx, cy - 40,
                           canvas::Align::Center);

    // The tally of this run: "Team 1: 3   Team 0: 2", the local team marked.
    canvas::drawText(screen, canvas::Face::Small, kTallyHeading, kTallyHeadingColour, cx, cy + 46,
                     canvas::Align::Center);
    // Drawn twice: off the window (x far left, clipped away) to measure it, then centred.
    auto tallyRow = [&](int x) {
        const int start = x;
        for (int t : {1, 0}) {
            const SDL_Color colour = canvas::teamColour(t);
            if (t == 0) x += 40;
            x += canvas::drawText(screen, canvas::Face::Body, tallyLabel(t), colour, x, cy + 68) + 8;
            x += drawNumber(screen, g_roundsWon[t], colour, x, cy + 68);
            if (t == myTeam) {
                x += 8 + canvas::drawText(screen, canvas::Face::Small, kYourTeam, kTallyHeadingColour, x + 8, cy + 71);
            }
        }
        return x - start;
    };
    tallyRow(cx - tallyRow(-100000) / 2);
    canvas::drawText(screen, canvas::Face::Body, kHintText, kHint, cx, cy + 110, canvas::Align::Center);
}

// ---- Pictures of the world --------------------------------------------------------

// What endDraw puts on the window, and what the window held after the last endDraw.
struct Bracket {
    bool open = false;    // between startDraw and endDraw
    bool world = false;   // a picture of the world, noted in `items` and painted by endDraw
    bool direct = false;  // something was painted at once: endDraw presents the whole window
    std::vector<draw_picture::Item> items;
};
Bracket g_bracket;

struct Scene {
    SDL_Surface* surface = nullptr;  // the sky with the still items, the window's size and format
    const SDL_Surface* screen = nullptr;
    const SDL_Surface* sky = nullptr;       // the backdrop it was painted from
    std::vector<draw_picture::Item> still;  // what it holds
};
Scene g_scene;

struct Shown {
    bool valid = false;  // the window holds the picture of the world below and nothing else
    const SDL_Surface* screen = nullptr;
    unsigned long epoch = 0;
    std::vector<draw_picture::Item> moving;  // its items that are not in the scene, in order
};
Shown g_shown;

draw_picture::Presented g_presented;

void presentWhole(SDL_Surface* screen) {
    SDL_Flip(screen);
    g_presented.whole = true;
    g_presented.rects.clear();
}

Area windowArea(const SDL_Surface* screen) { return Area{0, 0, screen->w, screen->h}; }

bool sameItems(const std::vector<draw_picture::Item>& a, const std::vector<draw_picture::Item>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!draw_picture::sameLook(a[i], b[i])) return false;
    return true;
}

// Paints the whole picture inside r (within the window): the scene, then from the first
// moving item that reaches r on, every item that reaches it.
void paintRegion(SDL_Surface* screen, const std::vector<draw_picture::Item>& items, const Area& r) {
    SDL_Rect part;
    if (!canvas::clip(screen, r.x, r.y, r.w, r.h, &part)) return;
    copyPart(g_scene.surface, screen, part);
    const Area clipped{part.x, part.y, part.w, part.h};
    const Area picture = windowArea(screen);
    AreaClip keep(screen, part.x, part.y, part.w, part.h);
    bool after = false;
    for (const draw_picture::Item& item : items) {
        if (!canvas::overlap(item.area, clipped)) continue;
        after = after || !item.still;
        if (after) draw_picture::paint(screen, item, picture);
    }
}

void buildScene(SDL_Surface* screen, const std::vector<draw_picture::Item>& still) {
    if (g_scene.surface &&
        (g_scene.screen != screen || g_scene.surface->w != screen->w || g_scene.surface->h != screen->h)) {
        SDL_FreeSurface(g_scene.surface);
        g_scene.surface = nullptr;
    }
    if (!g_scene.surface) {
        const SDL_PixelFormat* f = screen->format;
        g_scene.surface = SDL_CreateRGBSurface(SDL_SWSURFACE, screen->w, screen->h, f->BitsPerPixel, f->Rmask, f->Gmask,
                                               f->Bmask, 0);
        if (!g_scene.surface) return;
    }
    blitBackdrop(g_scene.surface, canvas::Backdrop::Sky, screen->w, screen->h);
    const Area picture = windowArea(screen);
    for (const draw_picture::Item& item : still) draw_picture::paint(g_scene.surface, item, picture);
    g_scene.screen = screen;
    g_scene.sky = canvas::backdrop(canvas::Backdrop::Sky, screen->w, screen->h);
    g_scene.still = still;
}

// The dirty rectangles between the picture shown and the one to show, clipped to the
// window and merged where they overlap; false when so much changed that the whole
// window is cheaper.
bool dirtyRects(const SDL_Surface* screen, const std::vector<draw_picture::Item>& moving, std::vector<Area>* out) {
    constexpr size_t kMaxRects = 48;
    const Area window = windowArea(screen);
    std::vector<Area> rects;
    auto add = [&](const Area& a) {
        Area r = canvas::meet(a, window);
        if (r.empty()) return;
        // Merge with every rectangle it overlaps, until it overlaps none.
        for (size_t i = 0; i < rects.size();) {
            if (canvas::overlap(rects[i], r)) {
                r = canvas::unite(r, rects[i]);
                rects.erase(rects.begin() + static_cast<long>(i));
                i = 0;
            } else {
                ++i;
            }
        }
        rects.push_back(r);
    };
    const std::vector<draw_picture::Item>& before = g_shown.moving;
    const size_t n = std::max(before.size(), moving.size());
    for (size_t i = 0; i < n; ++i) {
        const bool had = i < before.size(), has = i < moving.size();
        if (had && has && draw_picture::sameLook(before[i], moving[i])) continue;
        if (had) add(before[i].area);
        if (has) add(moving[i].area);
        if (rects.size() > kMaxRects) return false;
    }
    long long pixels = 0;
    for (const Area& r : rects) pixels += r.w * r.h;
    if (pixels * 2 > window.w * window.h) return false;
    *out = std::move(rects);
    return true;
}

// Paints the noted picture of the world and puts it on the window.
void presentWorld(SDL_Surface* screen) {
    const std::vector<draw_picture::Item>& items = g_bracket.items;
    std::vector<draw_picture::Item> still, moving;
    for (const draw_picture::Item& item : items) (item.still ? still : moving).push_back(item);
    const unsigned long epoch = canvas::windowEpoch();
    // The scene lies beside the window: painting on the window leaves it as it is.
    const bool sceneKept = g_scene.surface && g_scene.screen == screen && g_scene.surface->w == screen->w &&
                           g_scene.surface->h == screen->h &&
                           g_scene.sky == canvas::backdrop(canvas::Backdrop::Sky, screen->w, screen->h) &&
                           sameItems(g_scene.still, still);
    if (!sceneKept) buildScene(screen, still);
    if (!g_scene.surface) {
        // No room for the scene: paint the picture whole, in order.
        blitBackdrop(screen, canvas::Backdrop::Sky, screen->w, screen->h);
        for (const draw_picture::Item& item : items) draw_picture::paint(screen, item, windowArea(screen));
        presentWhole(screen);
        g_shown.valid = false;
        return;
    }
    std::vector<Area> rects;
    const bool piecewise = sceneKept && g_shown.valid && g_shown.screen == screen && g_shown.epoch == epoch &&
                           dirtyRects(screen, moving, &rects);
    if (piecewise) {
        std::vector<SDL_Rect> update;
        update.reserve(rects.size());
        for (const Area& r : rects) {
            paintRegion(screen, items, r);
            SDL_Rect u;
            if (canvas::clip(screen, r.x, r.y, r.w, r.h, &u)) update.push_back(u);
        }
        if (!update.empty()) SDL_UpdateRects(screen, static_cast<int>(update.size()), update.data());
        g_presented.whole = false;
        g_presented.rects = std::move(update);
    } else {
        paintRegion(screen, items, windowArea(screen));
        presentWhole(screen);
    }
    g_shown.valid = true;
    g_shown.screen = screen;
    g_shown.epoch = epoch;
    g_shown.moving = std::move(moving);
}

// Paints the items noted so far at once, whole, on the window: the picture stops being
// noted (something else is about to be painted into it).
void paintNotedNow(SDL_Surface* screen) {
    if (g_bracket.world) {
        blitBackdrop(screen, canvas::Backdrop::Sky, screen->w, screen->h);
        for (const draw_picture::Item& item : g_bracket.items) draw_picture::paint(screen, item, windowArea(screen));
    }
    g_bracket.world = false;
    g_bracket.items.clear();
    g_bracket.direct = true;
    g_shown.valid = false;
}

// True when the call is to be noted in the picture of the world; else whatever was noted
// has been painted and the call paints at once.
bool noting(SDL_Surface* screen) {
    if (g_bracket.open && g_bracket.world) return true;
    paintNotedNow(screen);
    return false;
}

// The one way into a picture of the world: every item painted in it is noted here, in
// painting order (see picture.h for how a new kind of item joins).
void note(draw_picture::Item item) {
    int still = 0;
    if (!g_bracket.items.empty()) {
        const draw_picture::Item& last = g_bracket.items.back();
        still = last.stillBefore + (last.still ? 1 : 0);
    }
    item.stillBefore = still;
    g_bracket.items.push_back(item);
}

SDL_Color colourOf(const SDL_Color* colour) { return canvas::rgb(colour->r, colour->g, colour->b); }

// Silence of the server (ms) after which a frame says the connection is being restored.
constexpr int kQuietNoticeMs = 2000;

// While the client's session is being restored (its server restarted), or its server
// has been silent for more than kQuietNoticeMs, a band at the top of the frame says so.
// The transport answers from its own state: no session record here.
bool restoring() { return udp_client_restoring(kQuietNoticeMs) != 0; }

}  // namespace

const draw_picture::Presented& draw_picture::lastPresented() { return g_presented; }

void startDraw(void) {
    g_bracket.open = true;
    g_bracket.world = false;
    g_bracket.direct = false;
    g_bracket.items.clear();
}

void drawBackground(int width, int height) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    int w, h;
    if (!area(screen, width, height, &w, &h)) return;
    const SDL_Rect& c = screen->clip_rect;
    const bool whole = w == screen->w && h == screen->h && c.x == 0 && c.y == 0 && c.w == screen->w && c.h == screen->h;
    if (g_bracket.open && whole && !g_bracket.direct) {
        // The start of a picture of the world (again, if it was started already).
        g_bracket.world = true;
        g_bracket.items.clear();
        return;
    }
    paintNotedNow(screen);
    blitBackdrop(screen, canvas::Backdrop::Sky, w, h);
}

void drawObjects(world* gameWorld, int count, SDL_Color* colour) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen || !gameWorld || !colour) return;
    const SDL_Color c = colourOf(colour);
    const int n = std::clamp(count, 0, kMaxObjects);
    if (!noting(screen)) {
        for (int i = 0; i < n; ++i) canvas::paintObject(screen, gameWorld->objects[i], c);
        return;
    }
    const Area picture = windowArea(screen);
    for (int i = 0; i < n; ++i) {
        const object& o = gameWorld->objects[i];
        if (o.box.width <= 0 || o.box.height <= 0) continue;  // draws nothing
        note(draw_picture::objectItem(o, c, picture));
    }
}

void drawPlayers(world* gameWorld, int count, SDL_Color* colour) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen || !gameWorld || !colour) return;
    const SDL_Color c = colourOf(colour);
    const int n = std::clamp(count, 0, kMaxPlayers);
    const Area picture = windowArea(screen);
    const uint32_t me = udp_client_local_id();
    auto local = [me](const player& who) { return me != 0 && who.id == static_cast<int>(me); };
    // The players are the last layer of a frame of the world; the notice lies over them.
    if (!noting(screen)) {
        for (int i = 0; i < n; ++i) canvas::paintPlayer(screen, gameWorld->players[i], c, local(gameWorld->players[i]));
        if (restoring()) draw_picture::paint(screen, draw_picture::noticeItem(picture), picture);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const player& who = gameWorld->players[i];
        note(draw_picture::playerItem(who, local(who), c, picture));
    }
    if (restoring()) note(draw_picture::noticeItem(picture));
}

void drawLoadScr(int width, int height) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    int w, h;
    if (!area(screen, width, height, &w, &h)) return;
    paintNotedNow(screen);
    paintLoadScreen(screen, w, h);
}

void drawWinScr(int width, int height, int team) {
    if (team == 0 || team == 1) ++g_roundsWon[team];
    SDL_Surface* screen = SDL_GetVideoSurface();
    int w, h;
    if (!area(screen, width, height, &w, &h)) return;
    paintNotedNow(screen);
    paintWinScreen(screen, w, h, team);
}

void endDraw(void) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    const bool world = g_bracket.open && g_bracket.world;
    g_bracket.open = false;
    g_bracket.world = false;
    if (!screen) {
        g_bracket.items.clear();
        g_shown.valid = false;
        return;
    }
    if (world) {
        presentWorld(screen);
    } else {
        g_shown.valid = false;
        presentWhole(screen);
    }
    g_bracket.items.clear();
    g_bracket.direct = false;
    // The load screen is up and the client blocks for the map next: the time to make
    // what later pictures need.
    if (g_loadScreenDrawn) prepare(screen);
    g_loadScreenDrawn = false;
}

void prepareDrawing(void) {
    if (SDL_Surface* screen = SDL_GetVideoSurface()) prepare(screen);
}
