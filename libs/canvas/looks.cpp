/*
 * Paints map objects and players from plain fills laid over each other: a later fill covers the
 * middle or a part of an earlier one, and what stays visible forms the outlines and rings. The
 * picture rectangle decides through inView whether a record is drawn at all, and its top row is
 * where tagOf stops a name tag; the clip rectangle only cuts pixels. objectArea and playerArea
 * repeat the painters' view tests and offsets, so both sides must be changed together. Tag texts
 * come from the text cache, which prepareLooks can fill beforehand.
 */
#include "canvas/looks.h"

#include <algorithm>
#include <cstdio>

#include "canvas/colour.h"
#include "canvas/shapes.h"
#include "canvas/text.h"

namespace canvas {

SDL_Color teamColour(int team) {
    if (team == 1) return rgb(232, 76, 61);
    if (team == 0) return rgb(245, 196, 38);
    return rgb(190, 190, 200);
}

namespace {

// An object is drawn when this part of the picture around its box is in view.
bool inView(const object& item, const Area& picture) {
    const box& b = item.box;
    if (b.width <= 0 || b.height <= 0) return false;
    const bool goal = item.property == OBJECT_GOAL;
    // The flag rises 47 px above the box (a 44 px pole and its knob), which these margins cover;
    // without them a goal just below the picture would lose its visible flag.
    const long long flagRoom = goal ? 48 : 0, glow = goal ? 4 : 0;
    return overlap(Area{static_cast<long long>(b.x) - glow, static_cast<long long>(b.y) - glow - flagRoom,
                        static_cast<long long>(b.width) + 2 * glow,
                        static_cast<long long>(b.height) + 2 * glow + flagRoom},
                   picture);
}

// Widens the 16-bit clip fields to an Area; dst must not be null, so callers test it first.
Area clipArea(const SDL_Surface* dst) {
    const SDL_Rect& c = dst->clip_rect;
    return Area{c.x, c.y, c.w, c.h};
}

}  // namespace

void paintObject(SDL_Surface* dst, const object& item, SDL_Color colour) {
    if (dst) paintObject(dst, item, colour, clipArea(dst));
}

void paintObject(SDL_Surface* dst, const object& item, SDL_Color colour, const Area& picture) {
    if (!dst || !inView(item, picture)) return;
    const box& b = item.box;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;

    const Uint32 fill = pixel(dst, colour);
    const Uint32 dark = pixel(dst, darker(colour, 0.55f));
    const Uint32 light = pixel(dst, lighter(colour, 0.45f));
    // At 12 px the shortest inner line, a crate's seam of w - 10, is still 2 px long. Smaller
    // boxes keep just the outline and the fill.
    const bool detailed = w >= 12 && h >= 12;

    switch (item.property) {
        case OBJECT_CRATE: {
            fillBox(dst, x, y, w, h, dark);
            // Insetting the second fill by 2 leaves a 2 px outline. With a side of 4 or less the
            // inset size is not positive, fillBox draws nothing and the box stays dark.
            fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
            if (!detailed) break;
            const Uint32 frame = pixel(dst, lighter(colour, 0.35f));
            const Uint32 seam = pixel(dst, darker(colour, 0.7f));
            fillBox(dst, x + 4, y + 4, w - 8, 1, frame);
            // The last row of the box is y + h - 1, so y + h - 5 mirrors the top line's inset of
            // 4.
            fillBox(dst, x + 4, y + h - 5, w - 8, 1, frame);
            fillBox(dst, x + 4, y + 4, 1, h - 8, frame);
            fillBox(dst, x + w - 5, y + 4, 1, h - 8, frame);
            // Seams lie at thirds of the height, for h = 32 at rows 10 and 21, and start at inset
            // 5 to stay inside the frame lines.
            fillBox(dst, x + 5, y + h / 3, w - 10, 1, seam);
            fillBox(dst, x + 5, y + (2 * h) / 3, w - 10, 1, seam);
            const Uint32 nail = pixel(dst, darker(colour, 0.45f));
            // The nails fill the 2 px between the outline and the frame line in each corner.
            fillBox(dst, x + 2, y + 2, 2, 2, nail);
            fillBox(dst, x + w - 4, y + 2, 2, 2, nail);
            fillBox(dst, x + 2, y + h - 4, 2, 2, nail);
            fillBox(dst, x + w - 4, y + h - 4, 2, 2, nail);
            break;
        }
        case OBJECT_GOAL: {
            SDL_Color white = rgb(255, 255, 255);
            // The glow goes from the outside in, 4 px and then 2 px beyond the box, with the
            // whiter layer on top. The larger one must come first or it would hide the smaller.
            fillRoundBox(dst, x - 4, y - 4, w + 8, h + 8, 6, pixel(dst, mix(colour, white, 0.45f)));
            fillRoundBox(dst, x - 2, y - 2, w + 4, h + 4, 4, pixel(dst, mix(colour, white, 0.8f)));
            fillBox(dst, x, y, w, h, pixel(dst, white));
            fillBox(dst, x + 2, y + 2, w - 4, h - 4, fill);
            // The flag: a pole rising from the middle of the top edge, a chequered cloth.
            const long long poleX = x + w / 2 - 1, poleTop = y - 44;
            // The pole ends at row y - 1, directly on the box, and so crosses the glow above the
            // top edge.
            fillBox(dst, poleX, poleTop, 3, 44, pixel(dst, rgb(70, 62, 58)));
            fillBox(dst, poleX - 1, poleTop - 3, 5, 4, pixel(dst, rgb(250, 220, 90)));
            const Uint32 black = pixel(dst, rgb(28, 28, 34)), paper = pixel(dst, rgb(248, 248, 248));
            // The 26 x 18 black cloth leaves a 1 px border around 6 x 4 squares of 4 px (24 x 16).
            // objectArea counts on its right edge, poleX + 29.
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
                    // The two strokes close in by 1 px a row from both sides, from 11 px across at
                    // i = 0 to 5 px at i = 3.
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
            // Covers the last two rows of the inner fill, y + h - 4 and y + h - 3, just above the
            // bottom outline.
            fillBox(dst, x + 2, y + h - 4, w - 4, 2, pixel(dst, darker(colour, 0.8f)));
            break;
        }
    }
}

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
    // Weighted brightness on a 0..255 scale. Coral gives (696 + 456 + 61) / 10 = 121 and gets
    // white ink; gold gives 194 and grey 191, and both get dark ink.
    const int luminance = (team.r * 3 + team.g * 6 + team.b) / 10;
    return luminance > 150 ? rgb(40, 32, 20) : rgb(255, 255, 255);
}

constexpr const char* kYou = "you";
const SDL_Color kYouInk = {40, 32, 20, 0};

// Where a player's name tag and, for the local player, its "you" pointer go and what
// they hold: worked out in one place for the painting and for the area they cover.
struct Tag {
    SDL_Color team, ink;
    char id[16];
    int textW = 0, textH = 0;
    long long x = 0, y = 0, w = 0, h = 0;
    bool pointer = false;  // the little pointer under the tag, when there is room for it
    // The "you" pointer: above the tag, or beside it when the tag is at the top edge.
    int youW = 0, youH = 0;
    // These stay zero unless tagOf is called with local true.
    long long labelX = 0, labelY = 0, labelW = 0, labelH = 0;
    bool above = false;
};

// Pure layout apart from measuring text, which may open the fonts. topEdge is the lowest y a tag
// may take. The painter and playerArea must pass the same one, or the area would not match the
// pixels.
Tag tagOf(const player& who, bool local, long long topEdge) {
    Tag t;
    const box& b = who.box;
    t.team = teamColour(who.team);
    t.ink = tagInk(t.team);
    std::snprintf(t.id, sizeof t.id, "%d", who.id);
    // Measured in the ink it is drawn with, because the cache keys on colour as well. Without
    // fonts the size is 0 x 0 and the tag becomes an empty 18 x 16 plate.
    textSizeIn(Face::Tag, t.id, t.ink, &t.textW, &t.textH);
    t.w = std::max(18, t.textW + 10);
    t.h = std::max(16, t.textH + 1);
    t.x = static_cast<long long>(b.x) + b.width / 2 - t.w / 2;
    // For a box at y = 100 and a text 17 px high, h is 18 and the tag starts at 76. It ends at 94,
    // which leaves 4 rows for the pointer before the team ring at 98. With topEdge 0, a box at y =
    // 10 gets its tag at 0 and no pointer, as the tag then reaches past the box's top.
    t.y = std::max<long long>(topEdge, static_cast<long long>(b.y) - t.h - 6);
    t.pointer = t.y + t.h < b.y;
    if (local) {
        textSizeIn(Face::Tag, kYou, kYouInk, &t.youW, &t.youH);
        t.labelW = std::max(26, t.youW + 10);
        t.labelH = t.h;
        t.labelX = static_cast<long long>(b.x) + b.width / 2 - t.labelW / 2;
        // Leaves 5 rows between the label and the tag, 4 for its pointer and 1 free. With the tag
        // at 76 and 18 px high, the label starts at 53.
        t.labelY = t.y - t.labelH - 5;
        t.above = t.labelY >= topEdge;
        if (!t.above) {
            t.labelX = t.x + t.w + 4;
            t.labelY = t.y;
        }
    }
    return t;
}

// A player is drawn when this part of the picture around its box is in view.
bool inView(const player& who, bool local, const Area& picture) {
    const box& b = who.box;
    if (b.width <= 0 || b.height <= 0) return false;
    // The box alone is too small a test: in a picture 600 px high a box at y = 610 is out of sight
    // while its tag still shows. The room above is larger for the local player because of the
    // extra label.
    const long long tagRoom = local ? 50 : 26;
    return overlap(Area{static_cast<long long>(b.x) - 16, static_cast<long long>(b.y) - tagRoom,
                        static_cast<long long>(b.width) + 32, static_cast<long long>(b.height) + tagRoom + 6},
                   picture);
}

}  // namespace

SDL_Color youColour() { return rgb(255, 250, 232); }

void prepareLooks() {
    for (int id = 1; id <= kMaxPlayers; ++id) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", id);
        // The ink must be worked out as in tagOf, or the kept text would have another cache key
        // and be rendered again when drawn.
        keepText(Face::Tag, text, tagInk(teamColour(teamOf(id))));
    }
    keepText(Face::Tag, kYou, kYouInk);
}

void paintPlayer(SDL_Surface* dst, const player& who, SDL_Color colour, bool local) {
    // clipArea reads dst, so null has to be caught here and not just in the overload.
    if (dst) paintPlayer(dst, who, colour, local, clipArea(dst));
}

void paintPlayer(SDL_Surface* dst, const player& who, SDL_Color colour, bool local, const Area& picture) {
    if (!dst || !inView(who, local, picture)) return;
    const box& b = who.box;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;

    const SDL_Color team = teamColour(who.team);
    // This ring covers 5 to 3 px outside the box and the team's ring 2 to 1 px, so they touch
    // without overlapping.
    if (local) ring(dst, x - 5, y - 5, w + 10, h + 10, 3, pixel(dst, youColour()));
    ring(dst, x - 2, y - 2, w + 4, h + 4, 2, pixel(dst, team));
    fillBox(dst, x, y, w, h, pixel(dst, darker(colour, 0.5f)));
    fillBox(dst, x + 2, y + 2, w - 4, h - 4, pixel(dst, colour));
    if (w >= 16 && h >= 16) {
        // For a 32 x 36 box the band is 4 px high at y + 4, its shadow row is y + 8, and the eyes
        // are 4 x 5 at x + 8 and x + 19, starting at y + 11.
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
    const Tag tag = tagOf(who, local, picture.y);
    fillRoundBox(dst, tag.x, tag.y, tag.w, tag.h, 6, pixel(dst, darker(team, 0.6f)));
    // The team's plate is inset by 1 px over the darker one, which leaves a thin rim.
    fillRoundBox(dst, tag.x + 1, tag.y + 1, tag.w - 2, tag.h - 2, 5, pixel(dst, team));
    // Four rows 7, 5, 3 and 1 px wide form a triangle pointing down, centred on the box.
    if (tag.pointer)
        for (int i = 0; i < 4; ++i)
            fillBox(dst, x + w / 2 - (3 - i), tag.y + tag.h + i, 2 * (3 - i) + 1, 1, pixel(dst, team));
    // The layout is 64-bit but drawText takes int, so text is drawn just where the casts keep the
    // value.
    if (tag.x > -100000 && tag.x < 100000 && tag.y > -100000 && tag.y < 100000)
        drawText(dst, Face::Tag, tag.id, tag.ink, static_cast<int>(tag.x + tag.w / 2),
                 static_cast<int>(tag.y + (tag.h - tag.textH) / 2), Align::Center);

    if (!local) return;

    // The "you" pointer: above the tag, or beside it when the tag is at the top edge.
    const Uint32 mark = pixel(dst, youColour());
    fillRoundBox(dst, tag.labelX, tag.labelY, tag.labelW, tag.labelH, 6, mark);
    if (tag.above)
        for (int i = 0; i < 4; ++i)
            fillBox(dst, x + w / 2 - (3 - i), tag.labelY + tag.labelH + i, 2 * (3 - i) + 1, 1, mark);
    if (tag.labelX > -100000 && tag.labelX < 100000 && tag.labelY > -100000 && tag.labelY < 100000)
        drawText(dst, Face::Tag, kYou, kYouInk, static_cast<int>(tag.labelX + tag.labelW / 2),
                 static_cast<int>(tag.labelY + (tag.labelH - tag.youH) / 2), Align::Center);
}

Area objectArea(const object& item, const Area& picture) {
    if (!inView(item, picture)) return Area{};
    const box& b = item.box;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;
    if (item.property != OBJECT_GOAL) return Area{x, y, w, h};
    // The glow around the box, the pole and the cloth of the flag above it (paintObject).
    const long long poleX = x + w / 2 - 1, poleTop = y - 44;
    // On a narrow goal the cloth sticks out past the glow: with x = 100 and w = 40 the glow ends
    // at 144 and the cloth at 148.
    const long long x0 = std::min(x - 4, poleX - 1), x1 = std::max(x + w + 4, poleX + 29);
    const long long y0 = std::min(y - 4, poleTop - 3);
    return Area{x0, y0, x1 - x0, y + h + 4 - y0};
}

Area playerArea(const player& who, bool local, const Area& picture) {
    if (!inView(who, local, picture)) return Area{};
    const box& b = who.box;
    const long long x = b.x, y = b.y, w = b.width, h = b.height;
    // The same layout call as in paintPlayer, so the tag and label rectangles agree with the
    // painted ones.
    const Tag tag = tagOf(who, local, picture.y);
    const long long rim = local ? 5 : 2;  // the rings around the box
    Area area = unite(Area{x - rim, y - rim, w + 2 * rim, h + 2 * rim}, Area{tag.x, tag.y, tag.w, tag.h});
    // The bounding box of the 7, 5, 3, 1 triangle that paintPlayer draws under the tag.
    if (tag.pointer) area = unite(area, Area{x + w / 2 - 3, tag.y + tag.h, 7, 4});
    if (local) {
        area = unite(area, Area{tag.labelX, tag.labelY, tag.labelW, tag.labelH});
        if (tag.above) area = unite(area, Area{x + w / 2 - 3, tag.labelY + tag.labelH, 7, 4});
    }
    return area;
}

}  // namespace canvas
