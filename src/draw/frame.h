// What the window shows: one picture of the world per running frame, and the load
// and win screens. Each is exactly one startDraw ... endDraw bracket. Main thread only.
#pragma once

#include <SDL.h>

// Colours of players (0, 255, 255) and objects (0, 0, 255), created at start-up
// and never changed or freed; only r, g and b are set.
extern SDL_Color* pColor;
extern SDL_Color* oColor;

// The background over the whole window (kScreenWidth x kScreenHeight of
// graphics/graphics.h), all 100 objects in oColor, then no_players players in pColor.
void drawGraphics();

// The load screen over the whole window.
void drawLoadScreen();

// The win screen over the whole window for team, the number as received.
void drawWinScreen(int team);
