// The game's look for its records: map objects and players as the game shows them, and
// the teams' colours. Main thread only (a player's name tag is text, see text.h).
// Positions and sizes are the records' boxes, in window pixels; what falls outside the
// target's clip rectangle is not drawn.
#pragma once

#include <SDL.h>

#include "canvas/shapes.h"
#include "graphics/structure.h"

namespace canvas {

SDL_Color teamColour(int team);  // 1 coral, 0 gold, any other grey
SDL_Color youColour();           // the mark of the local player: a warm white

// One map object at its box in colour. Solid ground and platforms: a dark outline, a lit
// top edge and a shaded bottom. Crates: an outline, a light inner frame, plank seams and
// nail heads. The goal: a white glowing rim and a chequered flag on a pole above the box.
// The spawn point: a light outline and two chevrons. The centre of every box stays in
// colour. Records with a width or height of zero or less draw nothing.
void paintObject(SDL_Surface* dst, const object& item, SDL_Color colour);
// Same, as painted whole in the rectangle picture (see paintPlayer below).
void paintObject(SDL_Surface* dst, const object& item, SDL_Color colour, const Area& picture);
// One player: its box in colour with a darker outline, a 2 px ring around the box and a
// headband in its team's colour, two eyes, and above the box a name tag in the team's
// colour holding its id (kept inside the clip rectangle at the top edge). The local
// player (local true) has a 3 px ring in youColour around the team's ring and a "you"
// pointer above its tag (beside the tag when there is no room above). Records without
// area draw nothing.
void paintPlayer(SDL_Surface* dst, const player& who, SDL_Color colour, bool local = false);
// Same, as painted whole in the rectangle picture (what the clip rectangle would be):
// the player is left out when it is out of that picture's view, and its name tag and
// pointer are kept at or below the picture's top row, whatever the clip rectangle is. A
// picture repainted a piece at a time, clip rectangle by clip rectangle, then comes out
// exactly as when it is painted whole with picture as its clip rectangle.
void paintPlayer(SDL_Surface* dst, const player& who, SDL_Color colour, bool local, const Area& picture);
// The texts paintPlayer draws for player ids 1..6 in their teams and for the "you"
// pointer, rendered into the text cache now and kept there (keepText), so that no
// frame renders them.
void prepareLooks();

// Every pixel that paintObject or paintPlayer in that picture may change lies in these
// rectangles; empty for a record that draws nothing. Unclipped window pixels. The
// player's depends on the size of its id's text (fonts are opened on first use).
Area objectArea(const object& item, const Area& picture);
Area playerArea(const player& who, bool local, const Area& picture);

}  // namespace canvas
