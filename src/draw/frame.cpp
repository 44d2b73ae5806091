#include "draw/frame.h"

#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "world/world.h"

SDL_Color* pColor = nullptr;
SDL_Color* oColor = nullptr;

void drawGraphics() {
    startDraw();
    drawBackground(SCREEN_WIDTH, SCREEN_HEIGHT);
    drawObjects(&gameWorld, MAX_OBJECTS, oColor);
    drawPlayers(&gameWorld, no_players, pColor);
    endDraw();
}

void drawLoadScreen() {
    startDraw();
    drawLoadScr(SCREEN_WIDTH, SCREEN_HEIGHT);
    endDraw();
}

void drawWinScreen(int team) {
    startDraw();
    drawWinScr(SCREEN_WIDTH, SCREEN_HEIGHT, team);
    endDraw();
}
