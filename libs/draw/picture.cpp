/*
 * Turns the objects, players and connection notice of a world picture into self-contained items,
 * then compares and paints them. A maker copies what it is given into the item and works out the
 * rectangle its paint may touch. sameLook tells from two such items whether they look alike, and
 * paint dispatches on the kind to the canvas call that fits. The maker and paint must be given the
 * same picture rectangle, or the noted area no longer matches the pixels painted.
 */
#include "picture.h"

#include "canvas/colour.h"
#include "canvas/looks.h"
#include "canvas/text.h"

namespace draw_picture {

Item objectItem(const object& thing, SDL_Color colour, const canvas::Area& picture) {
    Item item;
    item.kind = Kind::Object;
    item.still = thing.movable == 0;  // crates move; ground, platforms, goal and spawn point do not
    item.colour = colour;
    item.thing = thing;
    item.area = canvas::objectArea(thing, picture);
    return item;
}

Item playerItem(const player& who, bool local, SDL_Color colour, const canvas::Area& picture) {
    Item item;
    item.kind = Kind::Player;
    item.colour = colour;
    item.who = who;
    item.local = local;
    item.area = canvas::playerArea(who, local, picture);
    return item;
}

namespace {

// The notice's band and text: centred at the top of the picture.
constexpr const char* kRestoringText = "The connection is being restored ...";
// Shared by paintNotice and noticeItem: the area is derived from the same numbers as the paint, so
// a change here moves both together.
constexpr int kBandW = 500, kBandH = 40, kBandTop = 12, kTextTop = 20, kShadowDx = 1, kShadowDy = 2;

void paintNotice(SDL_Surface* dst, const canvas::Area& picture) {
    const long long cx = picture.x + picture.w / 2;
    canvas::blendRoundBox(dst, cx - kBandW / 2, picture.y + kBandTop, kBandW, kBandH, 10, canvas::rgb(10, 8, 30), 200);
    canvas::drawTextShadow(dst, canvas::Face::Body, kRestoringText, canvas::rgb(250, 220, 90), canvas::rgb(0, 0, 0),
                           kShadowDx, kShadowDy, static_cast<int>(cx), static_cast<int>(picture.y + kTextTop),
                           canvas::Align::Center);
}

}  // namespace

Item noticeItem(const canvas::Area& picture) {
    Item item;
    item.kind = Kind::Notice;
    const long long cx = picture.x + picture.w / 2;
    canvas::Area area{cx - kBandW / 2, picture.y + kBandTop, kBandW, kBandH};
    // The text counts only if it can be measured; otherwise the band alone is the area. The band
    // spans 12 to 52 below the picture's top and the text starts at 20, so a text higher than 30,
    // with its shadow's 2, reaches past the band and makes the union grow.
    int tw = 0, th = 0;
    if (canvas::textSize(canvas::Face::Body, kRestoringText, &tw, &th)) {
        // Centred as drawText centres it; the shadow lies beside it.
        const canvas::Area text{cx - tw / 2, picture.y + kTextTop, tw + kShadowDx, th + kShadowDy};
        area = canvas::unite(area, text);
    }
    item.area = area;
    return item;
}

namespace {

// Alpha is left out, so two colours that differ only there count as the same.
bool sameColour(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

bool sameBox(const box& a, const box& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool sameArea(const canvas::Area& a, const canvas::Area& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

}  // namespace

bool sameLook(const Item& a, const Item& b) {
    if (a.kind != b.kind || a.still != b.still || a.stillBefore != b.stillBefore || !sameArea(a.area, b.area) ||
        !sameColour(a.colour, b.colour))
        return false;
    switch (a.kind) {
        case Kind::Object: return a.thing.property == b.thing.property && sameBox(a.thing.box, b.thing.box);
        case Kind::Player:
            return a.who.id == b.who.id && a.who.team == b.who.team && a.local == b.local &&
                   sameBox(a.who.box, b.who.box);
        case Kind::Notice: return true;
    }
    return false;
}

void paint(SDL_Surface* dst, const Item& item, const canvas::Area& picture) {
    switch (item.kind) {
        case Kind::Object: canvas::paintObject(dst, item.thing, item.colour, picture); break;
        case Kind::Player: canvas::paintPlayer(dst, item.who, item.colour, item.local, picture); break;
        case Kind::Notice: paintNotice(dst, picture); break;
    }
}

}  // namespace draw_picture
