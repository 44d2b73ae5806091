// Pictures in the game window. Main thread only. Every picture is one bracket of
// startDraw ... endDraw; the window must have been opened by initGraphics. The calls in a
// bracket describe the picture, and endDraw puts it on the window: a picture of the world
// (drawBackground over the whole window first, then objects and players) is painted
// there only where it differs from the picture before, and only those rectangles are
// presented; the window then shows the same pixels as a picture painted whole. Until
// endDraw the window may still hold the picture before. A call outside a bracket paints
// the window at once (and presents nothing).
#pragma once

#include <SDL.h>

#include "graphics/structure.h"

void startDraw(void);

// The sky and scenery over the whole width x height window.
void drawBackground(int width, int height);

// Draws objects[0 .. count-1] (count is clamped to 0..100) at their boxes in colour;
// records with a zero width or height draw nothing. Only r, g and b of colour are read.
void drawObjects(world* gameWorld, int count, SDL_Color* colour);

// Draws players[0 .. count-1] (count is clamped to 0..6) at their boxes in colour,
// with their id and a mark of their team; the local player (the id that
// udp_client_local_id gives) with a light ring and a "you" pointer above it. Only
// r, g and b of colour are read. While the process's client session is being
// restored, or its server has been silent for more than 2 s (udp_client_restoring),
// a notice at the top says "The connection is being restored ...".
void drawPlayers(world* gameWorld, int count, SDL_Color* colour);

// The "level is loading" screen over the whole window. Once it is on the window (at
// endDraw), the backdrops and texts of every later picture are made (once; later
// load screens find them made).
void drawLoadScr(int width, int height);

// The win screen for the team number as received (0 or 1; another number is shown as
// is): "Your team wins!" when it is the local player's team, else "Team N wins", and
// the tally of the rounds each team won in this run. Each call counts one round won
// by that team (0 or 1) for the tally.
void drawWinScr(int width, int height, int team);

// Ends the picture and puts it on the window before returning.
void endDraw(void);

// Paints every backdrop and renders every fixed text the pictures use (the load and win
// screens for teams 0 and 1, the name tags of ids 1 to 6), and keeps them, so that no
// picture pays for them on first use. Needs the window; called by the graphics library
// when the start menu ends. Calling it again costs next to nothing.
void prepareDrawing(void);
