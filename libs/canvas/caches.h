// What releaseAll (canvas.cpp) frees, one call per module that keeps pictures or fonts.
// Private to this library. Main thread only.
#pragma once

namespace canvas {

// Frees the text cache, closes the fonts and stops SDL_ttf if openFonts started it (text.cpp).
void releaseText();
// Frees the cached backdrops and layers (backdrops.cpp).
void releaseBackdrops();

}  // namespace canvas
