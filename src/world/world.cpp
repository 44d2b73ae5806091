#include "world/world.h"

#include <cstdio>

#include "client/state.h"
#include "draw/frame.h"
#include "graphics/map.h"

world gameWorld;
int no_players = 6;

namespace {
constexpr int PLAYER_SIZE = 40;
constexpr int PLAYER_DELTA = 2;
}  // namespace

void initWorld() {
    // A map that cannot be loaded goes unnoticed: the round runs with what the world holds.
    mapLoad(&gameWorld, "levels/map1.dat");
    drawGraphics();
    for (int i = 0; i < no_players; ++i) {
        initPlayer(i);
    }
    printWorld();
    state = gRunning;
}

void initPlayer(int i) {
    player& p = gameWorld.players[i];
    const struct box& spawn = gameWorld.objects[0].box;
    p.id = i + 1;
    p.box.dx = PLAYER_DELTA;
    p.box.dy = PLAYER_DELTA;
    p.box.x = spawn.x;
    p.box.y = spawn.y;
    p.box.width = PLAYER_SIZE;
    p.box.height = PLAYER_SIZE;
    p.team = i % 2 == 0 ? 1 : 0;
}

void printWorld() {
    std::puts("------------ Print world data ----------------");
    for (int i = 0; i < no_players; ++i) {
        const player& p = gameWorld.players[i];
        std::printf("Player %d, contains [%d %d %d %d]\n", p.id, p.box.x, p.box.y, p.box.width, p.box.height);
    }
    for (const object& o : gameWorld.objects) {
        std::printf("Object %d, contains [%d %d %d %d] and delta [%d, %d]\n", o.id, o.box.x, o.box.y,
                    o.box.width, o.box.height, o.box.dx, o.box.dy);
    }
    std::puts("----------------- End of world data ------------------------");
}
