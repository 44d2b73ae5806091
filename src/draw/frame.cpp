/*
 * Passes the shared world, or a full-window screen, to the drawing library as one picture.
 */
#include "draw/frame.h"

#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "world/world.h"

SDL_Color* pColor = nullptr;
SDL_Color* oColor = nullptr;

void drawGraphics() {
    startDraw();
    drawBackground(kScreenWidth, kScreenHeight);
    drawObjects(&gameWorld, kMaxObjects, oColor);
    drawPlayers(&gameWorld, no_players, pColor);
    endDraw();
}

void drawLoadScreen() {
    startDraw();
    drawLoadScr(kScreenWidth, kScreenHeight);
    endDraw();
}

void drawWinScreen(int team) {
    startDraw();
    // Each call adds a won round to the tally of team 0 or 1, so draw once per win.
    drawWinScr(kScreenWidth, kScreenHeight, team);
    endDraw();
}
