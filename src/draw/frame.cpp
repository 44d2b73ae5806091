#include "draw/frame.h"

#include "graphics/draw.h"
#include "world/world.h"

SDL_Color* pColor = nullptr;
SDL_Color* oColor = nullptr;

namespace {
constexpr int SCREEN_W = 800;
constexpr int SCREEN_H = 600;
}  // namespace

void drawGraphics() {
    startDraw();
    drawBackground(SCREEN_W, SCREEN_H);
    drawObjects(&gameWorld, MAX_OBJECTS, oColor);
    drawPlayers(&gameWorld, no_players, pColor);
    endDraw();
}

void drawLoadScreen() {
    startDraw();
    drawLoadScr(SCREEN_W, SCREEN_H);
    endDraw();
}

void drawWinScreen(int team) {
    startDraw();
    drawWinScr(SCREEN_W, SCREEN_H, team);
    endDraw();
}
