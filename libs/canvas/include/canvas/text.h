// Text in the game's type faces, all DejaVu Sans at fixed point sizes, through SDL_ttf.
// Main thread only: the fonts and the cache of rendered texts are this module's state,
// opened on first use and freed by releaseAll (canvas.h). Sizes and positions are pixels.
#pragma once

#include <SDL.h>

namespace canvas {

enum class Face : int {
    Tag = 0,      // bold 14: player ids, key caps
    Small = 1,    // regular 15: hints
    Body = 2,     // regular 19: menu lines
    Field = 3,    // regular 26: the address field
    Heading = 4,  // bold 34: the load screen
    Title = 5,    // bold 68: the game's name, the win screen
};
constexpr int kFaceCount = 6;

enum class Align : int { Left, Center, Right };

// Opens the fonts (starting SDL_ttf if nobody has) unless that was tried already since
// the last releaseAll/setFontDirectory. When no font can be opened it logs one line on
// stdout saying why and returns false; text then draws as nothing.
bool openFonts();
bool haveFonts();

// Where the fonts are looked for: nullptr (the default) means the standard system font
// folders; any other value (copied) means only that folder. Closes the open fonts and the
// text cache; the next text opens them again from the new place. Used by tests and tools.
void setFontDirectory(const char* directory);

// Draws utf8 at (x, y) (the top of the text; x is its left edge, centre or right edge
// by align) on dst and returns its width in pixels, 0 when nothing was drawn. Texts of
// up to 63 bytes are rendered once per (face, colour, text) and kept; longer texts are
// rendered for this call alone. Opens the fonts on first use.
int drawText(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, int x, int y, Align align = Align::Left);
// Same, with a shadow in shadowColour offset by (dx, dy) drawn first.
int drawTextShadow(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, SDL_Color shadowColour, int dx,
                   int dy, int x, int y, Align align = Align::Left);
// Renders utf8 in that face and colour now, if it is not cached yet, and keeps it cached
// until releaseAll or setFontDirectory: texts kept this way are never pushed out by
// others, so a picture that uses one never renders it. For texts of up to 63 bytes, at
// most 48 of them; false when it could not be kept (no fonts, too long, too many).
bool keepText(Face face, const char* utf8, SDL_Color colour);
// Size in pixels of utf8 as drawText would draw it; false (and 0 x 0) without fonts.
bool textSize(Face face, const char* utf8, int* width, int* height);
// Same for the text in that colour: measuring what is then drawn costs one rendering.
bool textSizeIn(Face face, const char* utf8, SDL_Color colour, int* width, int* height);
// Height of a line of the face in pixels (0 without fonts).
int lineHeight(Face face);
// How many texts have been rendered by SDL_ttf so far: a cached text is not counted again.
unsigned long textRenders();

}  // namespace canvas
