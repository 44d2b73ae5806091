// Pictures in the game window. Main thread only. Every picture is one bracket of
// startDraw ... endDraw; the window must have been opened by initGraphics.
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
// with their id and a mark of their team. Only r, g and b of colour are read.
// While the process's client session is being restored, or its server has been
// silent for more than 2 s (udp_client_restoring), a notice at the top says
// "The connection is being restored ...".
void drawPlayers(world* gameWorld, int count, SDL_Color* colour);

// The "level is loading" screen over the whole window.
void drawLoadScr(int width, int height);

// The win screen for the team number as received (0 or 1; another number is shown as is).
void drawWinScr(int width, int height, int team);

// Ends the picture and puts it on the window before returning.
void endDraw(void);
