#include "canvas/looks.h"

#include <algorithm>
#include <cstdio>

#include "canvas/colour.h"
#include "canvas/shapes.h"
#include "canvas/text.h"

namespace canvas {

SDL_Color youColour() { return rgb(255, 250, 232); }

namespace {

// A frame of thickness t inside the rectangle (x, y, w, h).
void ring(SDL_Surface* dst, long long x, long long y, long long w, long long h, long long t, Uint32 colour) {
    fillBox(dst, x, y, w, t, colour);
    fillBox(dst, x, y + h - t, w, t, colour);
    fillBox(dst, x, y + t, t, h - 2 * t, colour);
    fillBox(dst, x + w - t, y + t, t, h - 2 * t, colour);
}

// The ink of a name tag on the team's colour.
SDL_Color tagInk(SDL_Color team) {
    const int luminance = (team.r * 3 + team.g * 6 + team.b) / 10;
    return luminance > 150 ? rgb(40, 32, 20) : rgb(255, 255, 255);
}

constexpr const char* kYou = "you";
const SDL_Color kYouInk = {40, 32, 20, 0};

}  // namespace

void prepareLooks() {
    int w = 0, h = 0;
    for (int id = 1; id <= kMaxPlayers; ++id) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", id);
        textSizeIn(Face::Tag, text, tagInk(teamColour(teamOf(id))), &w, &h);
    }
    textSizeIn(Face::Tag, kYou, kYouInk, &w, &h);
}

SDL_Color teamColour(int team) {
    if (team == 1) return rgb(232, 76, 61);
    if (team == 0) return rgb(245, 196, 38);
    return rgb(190, 190, 200);
}

void paintObject(SDL_Surface* dst, const object& item, SDL_Color colour) {
    const box& b = item.box;
    if (!dst || b.width <= 0 || b.height <= 0) return;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;
    const bool goal = item.property == OBJECT_GOAL;
    const long long flagRoom = goal ? 48 : 0, glow = goal ? 4 : 0;
    SDL_Rect visible;
    if (!clip(dst, x - glow, y - glow - flagRoom, w + 2 * glow, h + 2 * glow + flagRoom, &visible)) return;

    const Uint32 fill = pixel(dst, colour);
    const Uint32 dark = pixel(dst, darker(colour, 0.55f));
    const Uint32 light = pixel(dst, lighter(colour, 0.45f));
    const bool detailed = w >= 12 && h >= 12;

    switch (item.property) {
    case OBJECT_CRATE: {
        fillBox(dst, x, y, w, h, dark);
        fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
        if (!detailed) break;
        const Uint32 frame = pixel(dst, lighter(colour, 0.35f));
        const Uint32 seam = pixel(dst, darker(colour, 0.7f));
        fillBox(dst, x + 4, y + 4, w - 8, 1, frame);
        fillBox(dst, x + 4, y + h - 5, w - 8, 1, frame);
        fillBox(dst, x + 4, y + 4, 1, h - 8, frame);
        fillBox(dst, x + w - 5, y + 4, 1, h - 8, frame);
        fillBox(dst, x + 5, y + h / 3, w - 10, 1, seam);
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
        fillRoundBox(dst, x - 4, y - 4, w + 8, h + 8, 6, pixel(dst, mix(colour, white, 0.45f)));
        fillRoundBox(dst, x - 2, y - 2, w + 4, h + 4, 4, pixel(dst, mix(colour, white, 0.8f)));
        fillBox(dst, x, y, w, h, pixel(dst, white));
        fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
        // The flag: a pole rising from the middle of the top edge, a chequered cloth.
        const long long poleX = x + w / 2 - 1, poleTop = y - 44;
        fillBox(dst, poleX, poleTop, 3, 44, pixel(dst, rgb(70, 62, 58)));
        fillBox(dst, poleX - 1, poleTop - 3, 5, 4, pixel(dst, rgb(250, 220, 90)));
        const Uint32 black = pixel(dst, rgb(28, 28, 34)), paper = pixel(dst, rgb(248, 248, 248));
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
                fillBox(dst, cx - 5 + i, top + i, 2, 1, light);
                fillBox(dst, cx + 4 - i, top + i, 2, 1, light);
            }
        break;
    }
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

void paintPlayer(SDL_Surface* dst, const player& who, SDL_Color colour, bool local) {
    const box& b = who.box;
    if (!dst || b.width <= 0 || b.height <= 0) return;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;
    const long long tagRoom = local ? 50 : 26;
    SDL_Rect visible;
    if (!clip(dst, x - 16, y - tagRoom, w + 32, h + tagRoom + 6, &visible)) return;

    const SDL_Color team = teamColour(who.team);
    if (local) ring(dst, x - 5, y - 5, w + 10, h + 10, 3, pixel(dst, youColour()));
    ring(dst, x - 2, y - 2, w + 4, h + 4, 2, pixel(dst, team));
    fillBox(dst, x, y, w, h, pixel(dst, darker(colour, 0.5f)));
    fillBox(dst, x + 2, y + 2, w - 4, h - 4, pixel(dst, colour));
    if (w >= 16 && h >= 16) {
        const long long band = std::max<long long>(3, h / 9);
        fillBox(dst, x + 2, y + h / 8, w - 4, band, pixel(dst, team));
        fillBox(dst, x + 2, y + h / 8 + band, w - 4, 1, pixel(dst, darker(team, 0.7f)));
        const long long eyeW = std::max<long long>(3, w / 8), eyeH = std::max<long long>(4, h / 7);
        const long long eyeY = y + h / 8 + band + 3;
        const Uint32 white = pixel(dst, rgb(250, 250, 250)), pupil = pixel(dst, rgb(24, 28, 40));
        for (long long eyeX : {x + w / 3 - eyeW / 2, x + (2 * w) / 3 - eyeW / 2}) {
            fillBox(dst, eyeX, eyeY, eyeW, eyeH, white);
            fillBox(dst, eyeX + eyeW / 2, eyeY + eyeH / 3, (eyeW + 1) / 2, (eyeH * 2) / 3, pupil);
        }
    }

    // The name tag; kept on screen when the player stands at the top edge.
    const SDL_Color ink = tagInk(team);
    char id[16];
    std::snprintf(id, sizeof id, "%d", who.id);
    int textW = 0, textH = 0;
    textSizeIn(Face::Tag, id, ink, &textW, &textH);
    const long long tagW = std::max(18, textW + 10), tagH = std::max(16, textH + 1);
    const long long tagX = x + w / 2 - tagW / 2;
    const long long tagY = std::max<long long>(dst->clip_rect.y, y - tagH - 6);
    fillRoundBox(dst, tagX, tagY, tagW, tagH, 6, pixel(dst, darker(team, 0.6f)));
    fillRoundBox(dst, tagX + 1, tagY + 1, tagW - 2, tagH - 2, 5, pixel(dst, team));
    if (tagY + tagH < y)
        for (int i = 0; i < 4; ++i) fillBox(dst, x + w / 2 - (3 - i), tagY + tagH + i, 2 * (3 - i) + 1, 1, pixel(dst, team));
    if (tagX > -100000 && tagX < 100000 && tagY > -100000 && tagY < 100000)
        drawText(dst, Face::Tag, id, ink, static_cast<int>(tagX + tagW / 2), static_cast<int>(tagY + (tagH - textH) / 2),
                 Align::Center);

    if (!local) return;

    // The "you" pointer: above the tag, or beside it when the tag is at the top edge.
    int youW = 0, youH = 0;
    textSizeIn(Face::Tag, kYou, kYouInk, &youW, &youH);
    const long long labelW = std::max(26, youW + 10), labelH = tagH;
    long long labelX = x + w / 2 - labelW / 2, labelY = tagY - labelH - 5;
    const bool above = labelY >= dst->clip_rect.y;
    if (!above) {
        labelX = tagX + tagW + 4;
        labelY = tagY;
    }
    const Uint32 mark = pixel(dst, youColour());
    fillRoundBox(dst, labelX, labelY, labelW, labelH, 6, mark);
    if (above)
        for (int i = 0; i < 4; ++i) fillBox(dst, x + w / 2 - (3 - i), labelY + labelH + i, 2 * (3 - i) + 1, 1, mark);
    if (labelX > -100000 && labelX < 100000 && labelY > -100000 && labelY < 100000)
        drawText(dst, Face::Tag, kYou, kYouInk, static_cast<int>(labelX + labelW / 2),
                 static_cast<int>(labelY + (labelH - youH) / 2), Align::Center);
}

}  // namespace canvas
