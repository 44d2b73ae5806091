// The items of a picture of the world, private to the drawing library: what draw.cpp
// notes for each drawObjects and drawPlayers call and paints at endDraw, repainting only
// the rectangles where an item changed (see draw.cpp).
//
// Every paint that goes into a picture of the world is an item here, with the rectangle
// it touches, and every item goes into the picture through one call, note() in
// draw.cpp, which keeps the list that endDraw compares with the picture before. A new
// thing in that picture (a mark on a player, a notice laid over the world) joins so:
//   1. a Kind below, and the fields its look depends on in Item;
//   2. a maker like objectItem that fills them and sets `area` to a rectangle holding
//      EVERY pixel its paint may change (too small an area leaves stale pixels on the
//      window), its case in sameLook (everything its look depends on) and in paint
//      (canvas calls only, which keep to the clip rectangle);
//   3. note(maker(...)) where it is painted in order: after the players for an overlay.
// Kind::Notice (the connection is being restored) is the worked example of an overlay.
// A thing painted as part of an existing item (say, a mark that paintPlayer draws on
// the local player) only needs that item's area, and its sameLook, to cover it.
// Still items (painted once into the scene) must paint opaquely; moving items may blend.
// Main thread only.
#pragma once

#include <SDL.h>

#include <vector>

#include "canvas/shapes.h"
#include "graphics/structure.h"

namespace draw_picture {

enum class Kind : int { Object, Player, Notice };

struct Item {
    Kind kind = Kind::Object;
    bool still = false;   // painted into the scene once, not in every picture
    int stillBefore = 0;  // still items before it in the picture (set by note in draw.cpp)
    canvas::Area area;    // every pixel its paint may change; window pixels, unclipped
    SDL_Color colour{};   // r, g, b
    object thing{};       // Kind::Object
    player who{};         // Kind::Player
    bool local = false;   // Kind::Player: the local player, marked "you"
    // Kind::Notice ("The connection is being restored ..." over the top of the world)
    // holds nothing more: it always looks the same.
};

// picture: the rectangle the whole picture is painted in (the window).
Item objectItem(const object& thing, SDL_Color colour, const canvas::Area& picture);
Item playerItem(const player& who, bool local, SDL_Color colour, const canvas::Area& picture);
// The band at the top of a picture of the world that says the connection is being
// restored: laid over everything (it blends), so noted after the players.
Item noticeItem(const canvas::Area& picture);

// True when the two paint the same pixels in the same place.
bool sameLook(const Item& a, const Item& b);

// Paints the item on dst, within dst's clip rectangle, as it looks in picture.
void paint(SDL_Surface* dst, const Item& item, const canvas::Area& picture);

// What the last endDraw put on the window: whether the whole window went (SDL_Flip) or
// only the rectangles (SDL_UpdateRects), in window pixels. For the tests.
struct Presented {
    bool whole = false;
    std::vector<SDL_Rect> rects;
};
const Presented& lastPresented();

}  // namespace draw_picture
