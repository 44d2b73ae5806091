#include "world/world.h"

#include <cstdio>

#include "core/state.h"
#include "draw/frame.h"
#include "graphics/map.h"

world gameWorld;
int no_players = 6;

namespace {
constexpr int kPlayerSize = 40;
constexpr int kPlayerDelta = 2;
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
    p.box.dx = kPlayerDelta;
    p.box.dy = kPlayerDelta;
    p.box.x = spawn.x;
    p.box.y = spawn.y;
    p.box.width = kPlayerSize;
    p.box.height = kPlayerSize;
    p.team = teamOf(p.id);
}

// The dump's lines are fixed log texts: people and tools (tests, players' scripts)
// match them, so they stay byte for byte, spelling included.
void printWorld() {
    std::puts("------------ Print world data ----------------");
    for (int i = 0; i < no_players; ++i) {
        const player& p = gameWorld.players[i];
        std::printf("Player %d, contains [%d %d %d %d]\n", p.id, p.box.x, p.box.y, p.box.width, p.box.height);
    }
    for (const object& o : gameWorld.objects) {
        std::printf("Object %d, contains [%d %d %d %d] and delta [%d, %d]\n", o.id, o.box.x, o.box.y, o.box.width,
                    o.box.height, o.box.dx, o.box.dy);
    }
    std::puts("----------------- End of world data ------------------------");
}
