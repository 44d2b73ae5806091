// Painting helpers shared by the draw and graphics libraries (private to them, their
// tests and the screenshots tool): the fonts, a cache of rendered texts, cached
// full-window backdrops, and shape primitives that clip to the target surface in
// 64-bit arithmetic (SDL_Rect holds only 16-bit fields, so no coordinate reaches SDL
// unclipped). Everything here is main-thread only and keeps its state in this module.
#pragma once

#include <SDL.h>

#include "graphics/structure.h"

namespace canvas {

// The type faces, all DejaVu Sans at fixed point sizes.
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
// folders; any other value means only that folder. Closes the open fonts and the text
// cache; the next text opens them again from the new place. Used by tests and tools.
void setFontDirectory(const char* directory);

// Draws utf8 at (x, y) (the top of the text; x is its left edge, centre or right edge
// by align) on dst and returns its width in pixels, 0 when nothing was drawn. Texts of
// up to 63 bytes are rendered once per (face, colour, text) and kept; longer texts are
// rendered for this call alone. Opens the fonts on first use.
int drawText(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, int x, int y,
             Align align = Align::Left);
// Same, with a shadow in shadowColour offset by (dx, dy) drawn first.
int drawTextShadow(SDL_Surface* dst, Face face, const char* utf8, SDL_Color colour, SDL_Color shadowColour,
                   int dx, int dy, int x, int y, Align align = Align::Left);
// Size in pixels of utf8 as drawText would draw it; false (and 0 x 0) without fonts.
bool textSize(Face face, const char* utf8, int* width, int* height);
// Same for the text in that colour: measuring what is then drawn costs one rendering.
bool textSizeIn(Face face, const char* utf8, SDL_Color colour, int* width, int* height);
// Height of a line of the face in pixels (0 without fonts).
int lineHeight(Face face);
// How many texts have been rendered by SDL_ttf so far: a cached text is not counted again.
unsigned long textRenders();

enum class Backdrop : int { Sky = 0, Night = 1, Celebration = 2 };
constexpr int kBackdropCount = 3;
// A picture of the given size, painted once and kept (in the window's pixel format when a
// window is open) until releaseAll or until asked for at another size. Owned here; null
// when it cannot be made.
SDL_Surface* backdrop(Backdrop kind, int width, int height);

// A picture that its user paints once: a surface of width x height in the window's pixel
// format, painted by paint on first use and kept (owned here) until releaseAll or until
// asked for at another size. slot (0 .. kLayerSlots-1) names the picture; each user of
// this module keeps to its own slot. Null when it cannot be made.
constexpr int kLayerSlots = 4;
SDL_Surface* layer(int slot, int width, int height, void (*paint)(SDL_Surface* target));

// Colours.
Uint32 pixel(const SDL_Surface* surface, SDL_Color colour);
SDL_Color rgb(Uint8 r, Uint8 g, Uint8 b);
SDL_Color darker(SDL_Color colour, float factor);   // each channel times factor (0..1)
SDL_Color lighter(SDL_Color colour, float amount);  // amount (0..1) of the way to white
SDL_Color mix(SDL_Color a, SDL_Color b, float t);   // t = 0 gives a, 1 gives b
SDL_Color teamColour(int team);                     // 1 coral, 0 gold, any other grey

// Clips the rectangle to the surface's clip rectangle; false when nothing is left.
bool clip(const SDL_Surface* surface, long long x, long long y, long long width, long long height, SDL_Rect* out);
// Shapes in pixels, clipped; any int values are safe.
void fillBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, Uint32 colour);
void fillRoundBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, int radius,
                  Uint32 colour);
// Blends colour over the box with alpha (0..255); on pixel formats other than 32-bit it
// fills with the colour instead.
void blendRoundBox(SDL_Surface* surface, long long x, long long y, long long width, long long height, int radius,
                   SDL_Color colour, Uint8 alpha);

// One map object / one player at its box in colour, in the look of the game (see
// canvas.cpp). Records with a width or height of zero or less draw nothing.
void paintObject(SDL_Surface* dst, const object& item, SDL_Color colour);
void paintPlayer(SDL_Surface* dst, const player& who, SDL_Color colour);

// Frees every cached text and backdrop, closes the fonts and stops SDL_ttf if openFonts
// started it. Safe to call any number of times; everything is made again on next use.
void releaseAll();

}  // namespace canvas
