// The painting library shared by the draw and graphics libraries and the screenshots
// tool: colours, shapes, text, backdrops and the game's look, one header each, and the
// one call that frees what they keep. Main thread only, except the pure colour and shape
// functions (see their headers).
#pragma once

#include "canvas/backdrops.h"
#include "canvas/colour.h"
#include "canvas/looks.h"
#include "canvas/shapes.h"
#include "canvas/text.h"

namespace canvas {

// Frees every cached text, backdrop and layer, closes the fonts and stops SDL_ttf if
// openFonts started it. Safe to call any number of times, with or without a window;
// everything is made again on next use.
void releaseAll();

// A count that moves on whenever the window may hold pixels that the drawing library did
// not put there: releaseAll moves it, and so must every painter of the window other than
// the drawing library (the start menu) each time it paints. The drawing library repaints
// only what changed while the count stays where it was at its last picture, and the whole
// window once it has moved.
unsigned long windowEpoch();
void windowTouched();

}  // namespace canvas
